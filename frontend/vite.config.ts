import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";

// Every page is one document around its own content: the head with its title, and the body.
// The theme is set before the body is drawn, so a dark window never shows light first; the
// shell's content policy admits that script by the hash of its text.
const pageShell = (title: string, bodyClass: string) => `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <link rel="icon" type="image/svg+xml" href="/quorvane.svg" />
    <title>${title}</title>
    <script>
      try {
        if (localStorage.getItem("quorvane:theme") === "dark") {
          document.documentElement.classList.add("dark");
        }
      } catch (_) {}
    </script>
  </head>
  <body class="bg-slate-100 text-slate-900 dark:bg-slate-900 dark:text-slate-100${bodyClass ? ` ${bodyClass}` : ""}">
`;

// A page file starts with "<!-- page: TITLE -->", or "<!-- page: TITLE; body: CLASSES -->".
const pages = (): Plugin => ({
  name: "quorvane-pages",
  transformIndexHtml: {
    order: "pre",
    handler: (html) =>
      html.replace(/^<!-- page: (.*?)(?:; body: (.*?))? -->\n([\s\S]*)$/, (_, title: string, bodyClass: string | undefined, content: string) => `${pageShell(title, bodyClass ?? "")}${content}  </body>\n</html>\n`),
  },
});

export default defineConfig({
  plugins: [pages(), tailwindcss()],
  // JSX through Oxc's automatic runtime; no Babel pass is needed for these pages.
  oxc: { jsx: { runtime: "automatic", importSource: "react" } },
  clearScreen: false,
  // The code editor's workers are modules of their own, served from the program's content.
  worker: { format: "es" },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari16",
    // The content security policy allows no inline module code, so keep the preload
    // helper in a file of its own rather than inlined.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      // The icon library marks its modules for React server components; pages have none.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      // Content names carry no hash: the program embeds its content and serves it from its own
      // scheme, where no cache outlives the build, so a name need only be unique. Names are
      // repeated in every import, preload list and page; without a hash they cost fewer bytes
      // and the compressed size no longer depends on the hashes an edit happens to draw.
      output: { entryFileNames: "assets/[name].js", chunkFileNames: "assets/[name].js", assetFileNames: "assets/[name][extname]" },
      input: {
        index: resolve(__dirname, "index.html"),
        editor: resolve(__dirname, "editor.html"),
        "table-window": resolve(__dirname, "table-window.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["shared/testSetup.ts"],
    // Component tests drive real timers and a simulated user; a busy machine needs the room.
    testTimeout: 30000,
  },
});
