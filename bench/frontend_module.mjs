// A module of the front end as the pages run it, bundled for Node into one piece by rolldown,
// the bundler that builds the pages (it comes with the front end's Vite).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), "../frontend");

// `path` is relative to frontend/; `platform` as rolldown takes it ("node" or "neutral").
export async function importFrontendModule(path, platform = "node") {
  const require = createRequire(join(frontend, "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("rolldown")).href);
  const built = await build({
    input: join(frontend, path),
    platform,
    cwd: frontend,
    // The ES module builds, as the pages' bundle takes them: some packages' "main" is a UMD
    // whose require() calls no bundler can follow.
    resolve: { mainFields: ["module", "main"] },
    write: false,
    logLevel: "silent",
    output: { format: "esm", codeSplitting: false },
  });
  // A file rather than a data: URL: the bundle may make a require() of its own from its URL.
  const dir = mkdtempSync(join(tmpdir(), "frontend-module-"));
  try {
    const file = join(dir, "module.mjs");
    writeFileSync(file, built.output[0].code);
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
