import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";

// Three pages, one per kind of window. The native build embeds everything under the output
// folder, so the output holds only what the pages load.
export default defineConfig({
  plugins: [tailwindcss()],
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
