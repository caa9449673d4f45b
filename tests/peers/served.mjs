// For the JS SDK checks: the SDK packages installed beside dynalite, and tessaloy-serve on a
// free loopback port (stopped by the caller with server.kill("SIGTERM")).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const requirePeer = createRequire(path.join(here, "../dynalite/package.json"));

// Starts `binary --port 0` and resolves with { server, port } once it says where it listens.
export async function startServe(binary) {
  const server = spawn(binary, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = /^listening on 127\.0\.0\.1:(\d+)\n/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on("exit", (code) => reject(new Error(`tessaloy-serve ended with ${code}`)));
  });
  return { server, port };
}

// Client options for the server on `port`, with dummy credentials and no retries.
export function clientOptions(port) {
  return {
    endpoint: `http://127.0.0.1:${port}`, region: "us-east-1", maxAttempts: 1,
    credentials: { accessKeyId: "AKIDLOCALPEER", secretAccessKey: "local-peer-secret" },
  };
}
