// The table view's grid under load, in headless Chromium with a fake bridge: 100,000 rows
// streamed 50 a page, then scrolled, then searched one key at a time. Prints the longest
// frame while the page loads, while streaming (from the scan's start to its last page) and
// while scrolling, and the time of each search keystroke until the count shows.
//
//   npm --prefix frontend run build && node bench/table_grid_bench.mjs [rows]
import http from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// QUORVANE_BENCH_DIST measures another build of the front end (an earlier one, say).
const dist = resolve(process.env.QUORVANE_BENCH_DIST ?? resolve(here, "../frontend/dist"));
const { chromium } = createRequire(join(here, "../frontend/package.json"))("playwright-core");
const ROWS = Number(process.argv[2] ?? 100000);
const PAGE = 50;

if (!existsSync(join(dist, "table-window.html"))) {
  console.error("build the front end first: npm --prefix frontend run build");
  process.exit(2);
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
const server = http.createServer((req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  const file = join(dist, path === "/" ? "index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

// The fake bridge speaks the shell's text protocol: replies, events and channel messages are
// JSON text. The scan streams pages on timers, as the native side does from its own thread.
const fake = ({ rows, page }) => {
  const callbacks = new Map();
  const listeners = new Map();
  let next = 1;
  const info = { name: "Big", status: "ACTIVE", itemCount: rows, tableSizeBytes: rows * 200, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null, keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }], attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }, { attributeName: "sk", attributeType: "N" }], globalSecondaryIndexes: [], localSecondaryIndexes: [] };
  const item = (i) => ({ pk: `user${i % 977}`, sk: i, name: `Name ${i}`, email: `person${i}@example.com`, updatedAt: new Date(1.7e12 + i * 1000).toISOString(), tags: ["a", "b", String(i % 13)], total: 12345678901234567890123 });
  const stream = (id) => {
    let sent = 0;
    let index = 0;
    const start = performance.now();
    const step = () => {
      const fn = callbacks.get(id);
      if (!fn) return;
      if (sent >= rows) {
        fn({ index: index++, text: JSON.stringify({ type: "complete", totalItems: rows, totalScanned: rows, totalRcu: 0, avgPageMs: 0, avgPageRcu: 0, durationMs: Math.round(performance.now() - start) }) });
        fn({ end: index });
        window.__streamDone = performance.now();
        return;
      }
      const items = [];
      for (let k = 0; k < page && sent < rows; k++) items.push(item(sent++));
      const text = JSON.stringify({ type: "pageReceived", items, count: items.length, scannedCount: items.length, consumedCapacity: null, pageNumber: index + 1, hasMore: sent < rows }).replace('"total":1.2345678901234568e+22', '"total":12345678901234567890123');
      fn({ index: index++, text });
      setTimeout(step, 0);
    };
    setTimeout(step, 0);
  };
  const answer = (m) => {
    const a = m.args ?? {};
    switch (m.cmd ?? m.op) {
      case "get_settings": return { pageSize: page };
      case "get_scan_limit": return rows;
      case "describe_table": return info;
      case "list_saved_queries": case "get_operation_history": return [];
      case "get_capacity_stats": return { totalRcu: 0, totalWcu: 0 };
      case "scan_table_stream":
        window.__frames.phase = "stream";
        window.__streamStart = performance.now();
        stream(Number(String(a.onEvent).split(":")[1]));
        return null;
      default: return null;
    }
  };
  window.__QUORVANE_INTERNALS__ = {
    label: "table_Big",
    post: (m) => Promise.resolve(answer(m)),
    postRaw: (text) => Promise.resolve(JSON.stringify(answer(JSON.parse(text)) ?? null)),
    registerCallback: (fn) => (callbacks.set(next, fn), next++),
    unregisterCallback: (id) => callbacks.delete(id),
    listen: (event, fn) => {
      const set = listeners.get(event) ?? new Set();
      set.add(fn);
      listeners.set(event, set);
      return () => set.delete(fn);
    },
    _event: (event, payload) => listeners.get(event)?.forEach((fn) => fn({ event, payload, payloadText: JSON.stringify(payload) })),
  };
  // The longest gap between two frames, per phase.
  window.__frames = { phase: "load", longest: {} };
  let last = performance.now();
  const tick = (t) => {
    const f = window.__frames;
    f.longest[f.phase] = Math.max(f.longest[f.phase] ?? 0, t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1500, height: 950 } });
  await page.addInitScript(fake, { rows: ROWS, page: PAGE });
  const t0 = Date.now();
  await page.goto(`${base}/table-window.html?table=Big&profile=local:bench`);
  await page.waitForFunction((n) => document.querySelector('[aria-label="Query metadata"]')?.textContent.includes(`${n} returned`) && window.__streamDone, ROWS, { timeout: 600000, polling: 200 });
  const streamMs = Date.now() - t0;
  const inPageMs = await page.evaluate(() => Math.round(window.__streamDone - window.__streamStart));
  const domRows = await page.evaluate(() => document.querySelectorAll("[data-testid=grid-row]").length);

  await page.evaluate(() => (window.__frames.phase = "scroll"));
  await page.evaluate(async () => {
    const g = document.querySelector("[role=grid]");
    for (let i = 0; i < 300; i++) {
      g.scrollTop += 24 * 40;
      if (i % 50 === 25) g.scrollLeft = g.scrollLeft ? 0 : 400;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });

  // The search opens through the window's replay, as a history replay with a term does.
  await page.evaluate(() => window.__QUORVANE_INTERNALS__._event("replay-query", { query: null, scan: null, searchTerm: "x", mappingFn: null }));
  await page.waitForSelector('[aria-label="Search results"]');
  await page.fill('[aria-label="Search results"]', "");
  await page.evaluate(() => (window.__frames.phase = "search"));
  const perKey = [];
  for (const ch of "person4242@") {
    const before = await page.evaluate(() => performance.now());
    await page.keyboard.type(ch);
    const after = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now())))));
    perKey.push(Math.round(after - before));
  }
  const count = await page.evaluate(() => document.querySelector("[data-testid=search-count]")?.textContent ?? "");
  const frames = await page.evaluate(() => window.__frames.longest);
  console.log(`rows ${ROWS} in pages of ${PAGE}: loaded, streamed and shown in ${streamMs} ms (the stream itself ${inPageMs} ms); ${domRows} rows in the page after streaming`);
  console.log(`longest frame: loading ${Math.round(frames.load ?? 0)} ms, streaming ${Math.round(frames.stream)} ms, scrolling ${Math.round(frames.scroll)} ms, searching ${Math.round(frames.search ?? 0)} ms`);
  console.log(`search pass per key (ms, keystroke to painted count): ${perKey.join(" ")}; last count "${count}"`);
} finally {
  await browser.close();
  server.close();
}
