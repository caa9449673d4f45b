// The outside peers the window checks run against: tessaloy-serve or dynalite on a free
// loopback port, and the AWS CLI pointed at them with throw-away static keys.
import { execFileSync, spawn } from "node:child_process";
import http from "node:http";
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
      if (m) resolvePeer({ proc, port: Number(m[1]), endpoint: `http://127.0.0.1:${m[1]}` });
    });
    proc.on("exit", (code) => reject(new Error(`${kind} ended with ${code}`)));
  });
}

/**
 * A loopback proxy in front of `endpoint` that lists the operation of every request it passes
 * on ("Scan", "Query", ... from X-Amz-Target). The Host header goes on unchanged, so a signed
 * request stays valid. Resolves with { endpoint, requests, close }.
 */
export function recordingProxy(endpoint) {
  const target = new URL(endpoint);
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(String(req.headers["x-amz-target"] ?? "").split(".").pop());
    const out = http.request({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    out.on("error", () => res.destroy());
    req.pipe(out);
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ endpoint: `http://127.0.0.1:${server.address().port}`, requests, close: () => { server.closeAllConnections(); server.close(); } })),
  );
}
