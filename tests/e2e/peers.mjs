// The outside peers the window checks run against: tessaloy-serve or dynalite on a free
// loopback port, and the AWS CLI pointed at them with throw-away static keys.
import { execFileSync, spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const SERVE = resolve(process.env.TESSALOY_SERVE ?? "build/bin/tessaloy-serve");

export const AWS_ENV = { AWS_ACCESS_KEY_ID: "AKIDLOCALPEER", AWS_SECRET_ACCESS_KEY: "local-peer-secret", AWS_DEFAULT_REGION: "us-east-1", AWS_PAGER: "" };

/** Runs `aws dynamodb ...` against the endpoint; the parsed JSON output, or null. */
export function aws(endpoint, args) {
  const out = execFileSync("aws", ["dynamodb", ...args, "--endpoint-url", endpoint, "--output", "json"], { env: { ...process.env, ...AWS_ENV }, encoding: "utf8" });
  return out.trim() ? JSON.parse(out) : null;
}

/** Starts "tessaloy-serve" or "dynalite" on port 0; resolves with the process and its address. */
export function startPeer(kind) {
  const [cmd, args] = kind === "tessaloy-serve" ? [SERVE, ["--port", "0"]] : [process.execPath, [join(here, "../dynalite/serve.mjs"), "0"]];
  const proc = spawn(cmd, args, { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolvePeer, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)\n/.exec(out);
      if (m) resolvePeer({ proc, endpoint: `http://127.0.0.1:${m[1]}` });
    });
    proc.on("exit", (code) => reject(new Error(`${kind} ended with ${code}`)));
  });
}
