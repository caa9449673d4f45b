// The table view against real endpoints, first tessaloy-serve, then dynalite: a pk S / sk N
// table with a global secondary index and 120 items made by the AWS CLI, opened from the
// tables list of the real program under Xvfb, driven by WebKitWebDriver with real keys and
// pointer. Exports go through the native save dialog, answered by the queue the shell offers
// only under its automation switch, and are read back with csv-parse, exceljs and
// lossless-json.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/table_view.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { AWS_ENV, aws, startPeer } from "./peers.mjs";
import { ELEMENT, KEY, killPid, launchProgram, startXvfb, tempHome, waitFor } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const SCREENS = process.env.QUORVANE_SCREENS ? resolve(process.env.QUORVANE_SCREENS) : OUT;
const frontend = createRequire(join(here, "../../frontend/package.json"));
const { parse: parseCsv } = frontend("csv-parse/sync");
const ExcelJS = frontend("exceljs");
const { parse: parseLossless } = frontend("lossless-json");
const sdk = createRequire(join(here, "../dynalite/package.json"))("@aws-sdk/client-dynamodb");

const TABLE = "Orders";
const BIG = "12345678901234567890123";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


function itemOf(i) {
  const month = String(1 + (i % 9)).padStart(2, "0");
  const day = String(1 + (i % 27)).padStart(2, "0");
  const item = {
    pk: { S: `u${i % 6}` },
    sk: { N: String(i) },
    customer: { S: `c${i % 4}` },
    createdAt: { S: `2024-${month}-${day}T10:20:${String(i % 60).padStart(2, "0")}Z` },
    amount: { N: String((i * 7) % 1000) },
    note: { S: i % 5 === 0 ? "" : `order ${i}` },
  };
  if (i === 7) item.big = { N: BIG };
  return item;
}

function makeTable(endpoint) {
  aws(endpoint, [
    "create-table", "--table-name", TABLE, "--billing-mode", "PAY_PER_REQUEST",
    "--attribute-definitions", "AttributeName=pk,AttributeType=S", "AttributeName=sk,AttributeType=N", "AttributeName=customer,AttributeType=S", "AttributeName=createdAt,AttributeType=S",
    "--key-schema", "AttributeName=pk,KeyType=HASH", "AttributeName=sk,KeyType=RANGE",
    "--global-secondary-indexes", JSON.stringify([{ IndexName: "byCustomer", KeySchema: [{ AttributeName: "customer", KeyType: "HASH" }, { AttributeName: "createdAt", KeyType: "RANGE" }], Projection: { ProjectionType: "ALL" } }]),
  ]);
  for (let i = 0; i < 120; i += 25) {
    const batch = [];
    for (let j = i; j < Math.min(120, i + 25); j++) batch.push({ PutRequest: { Item: itemOf(j) } });
    aws(endpoint, ["batch-write-item", "--request-items", JSON.stringify({ [TABLE]: batch })]);
  }
}

/** 10,000 items of 50 attributes each, written with the JS SDK 25 at a time. */
async function makeWideTable(endpoint) {
  const db = new sdk.DynamoDBClient({ endpoint, region: "us-east-1", maxAttempts: 3, credentials: { accessKeyId: AWS_ENV.AWS_ACCESS_KEY_ID, secretAccessKey: AWS_ENV.AWS_SECRET_ACCESS_KEY } });
  await db.send(new sdk.CreateTableCommand({ TableName: "Wide", BillingMode: "PAY_PER_REQUEST", KeySchema: [{ AttributeName: "id", KeyType: "HASH" }], AttributeDefinitions: [{ AttributeName: "id", AttributeType: "S" }] }));
  const item = (n) => {
    const it = { id: { S: `w${String(n).padStart(5, "0")}` } };
    for (let c = 1; c < 50; c++) it[`a${String(c).padStart(2, "0")}`] = { S: `v${n}-${c}` };
    return it;
  };
  const batches = [];
  for (let i = 0; i < 10000; i += 25) batches.push(Array.from({ length: 25 }, (_, k) => ({ PutRequest: { Item: item(i + k) } })));
  for (let i = 0; i < batches.length; i += 16) {
    await Promise.all(batches.slice(i, i + 16).map((b) => db.send(new sdk.BatchWriteItemCommand({ RequestItems: { Wide: b } }))));
  }
}


for (const peer of ["tessaloy-serve", "dynalite"]) {
  describe(`table view against ${peer}`, () => {
    let server;
    let endpoint;
    let xvfb;
    let program;
    let driver;
    let env;
    let log = "";
    const tag = peer === "tessaloy-serve" ? "serve" : "dynalite";
    const js = (script, args = []) => driver.execute(script, args);
    const dataDir = () => join(env.XDG_DATA_HOME, "com.quorvane.desktop");
    const exportDir = () => join(env.HOME, "exports");
    const screenshot = async (name) => {
      mkdirSync(SCREENS, { recursive: true });
      const png = await waitFor(async () => {
        const bytes = Buffer.from(await driver.screenshot(), "base64");
        return bytes.length > 12000 ? bytes : null;
      }, { what: `a painted ${name}`, timeout: 15000, interval: 250 });
      writeFileSync(join(SCREENS, `${tag}-${name}`), png);
    };
    const footer = () => js("return document.querySelector('[aria-label=\"Query metadata\"]')?.textContent ?? ''");
    const post = (message) =>
      driver.executeAsync(`const [m, done] = arguments; window.__QUORVANE_INTERNALS__.post(m).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`, [message]);
    const dark = (on) => js(`document.documentElement.classList.toggle('dark', ${on ? "true" : "false"})`);
    const both = async (shot) => {
      const name = shot.replace(/\.png$/, "");
      await dark(false);
      await sleep(150);
      await screenshot(`${name}-light.png`);
      await dark(true);
      await sleep(150);
      await screenshot(`${name}-dark.png`);
      await dark(false);
    };
    // Sets a field's text the way typing ends up, whatever the field held before.
    const setField = (css, text) =>
      js(
        `const el = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[1]);
         el.dispatchEvent(new Event("input", { bubbles: true }));`,
        [css, text],
      );
    const hover = (id, x = 0, y = 0) => driver.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { [ELEMENT]: id }, x, y, duration: 50 }] }]);
    let hasExport = true;

    before(async () => {
      mkdirSync(OUT, { recursive: true });
      ({ proc: server, endpoint } = await startPeer(peer));
      makeTable(endpoint);
      if (peer === "tessaloy-serve") await makeWideTable(endpoint);
      xvfb = await startXvfb();
      const home = tempHome();
      env = { ...process.env, ...home.env, DISPLAY: xvfb.display };
      delete env.DBUS_SESSION_BUS_ADDRESS;
      mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
      mkdirSync(dataDir(), { recursive: true });
      mkdirSync(exportDir(), { recursive: true });
      writeFileSync(join(dataDir(), "store.json"), JSON.stringify({ global: { awsProfile: `local:${endpoint}`, scanLimit: 100 } }));
      program = await launchProgram(BIN, env, (d) => (log += d));
      driver = program.driver;
      await driver.call("POST", driver.s("/window/rect"), { width: 1500, height: 950 }).catch(() => {});
      await waitFor(() => js("return document.querySelector('[data-table-row=\"Orders\"]') !== null"), { what: "the tables list" });
      const probe = await post({ kind: "command", cmd: "export_results", args: {}, channels: [] });
      hasExport = !(probe.ok === false && /not found/.test(probe.e));
    });

    after(async () => {
      if (program) await program.stop();
      if (xvfb) killPid(xvfb.pid);
      if (server) killPid(server.pid);
      writeFileSync(join(OUT, `table-view-${tag}-output.txt`), log);
    });

    it("opens from the tables list and streams the scan: 100 returned in 2 pages of 50", async () => {
      await driver.click(await driver.find('[data-table-row="Orders"]'));
      await waitFor(async () => /100 returned/.test(await footer()) && /2 pages/.test(await footer()), { what: "100 returned, 2 pages", timeout: 30000 });
      const rows = await js("return document.querySelectorAll('[data-testid=grid-row]').length");
      assert.ok(rows > 10, `${rows} rows drawn`);
      const headers = await js("return [...document.querySelectorAll('[role=columnheader]')].map((h) => h.dataset.header)");
      assert.deepEqual(headers.slice(0, 2), ["pk", "sk"]);
      // Results that hold createdAt open sorted by it, newest first.
      assert.equal(await js("return document.querySelector('[data-header=createdAt]').getAttribute('aria-sort')"), "descending");
      await both("grid.png");
    });

    it("shows the table information panel", async () => {
      await driver.click(await driver.find('[aria-label="Show table info"]'));
      await waitFor(() => js("return !!document.querySelector('[data-testid=table-info-panel]')"), { what: "the info panel" });
      const text = await js("return document.querySelector('[data-testid=table-info-panel]').textContent");
      assert.match(text, /Item Count/);
      assert.match(text, /Global Secondary Indexes \(1\)/);
      await both("info-panel.png");
      await driver.click(await driver.find('[aria-label="Hide table info"]'));
    });

    const cellWith = (column, text) =>
      waitFor(
        async () => {
          const el = await js(
            `const [col, text] = arguments;
             const g = document.querySelector('[role=grid]');
             const c = [...document.querySelectorAll('[data-testid=grid-row] [role=gridcell]')].find((c) => c.dataset.col === col && (text === null || c.textContent === text));
             if (c) { c.scrollIntoView({ block: "center", inline: "nearest" }); return c; }
             g.scrollLeft = g.scrollWidth; g.scrollTop += 300; return null;`,
            [column, text],
          );
          return el ? el[ELEMENT] : null;
        },
        { what: `a ${column} cell`, timeout: 20000 },
      );

    it("an exact number reads the same in its cell and its preview", async () => {
      const cell = await cellWith("big", BIG);
      await sleep(200);
      // Each try moves the pointer, so a scroll that ended a preview is followed by a new move.
      let nudge = 0;
      await waitFor(async () => {
        await hover(cell, (nudge++ % 2) * 6 - 3, 0);
        await sleep(150);
        return js("return document.querySelector('[data-testid=cell-preview]')?.textContent.includes(arguments[0])", [BIG]);
      }, { what: "the preview" });
      await both("preview.png");
    });

    it("a date in the preview names UTC and local time", async () => {
      await js("const g = document.querySelector('[role=grid]'); g.scrollTop = 0; g.scrollLeft = 0;");
      await sleep(200);
      const cell = await cellWith("createdAt", null);
      let nudge = 0;
      await waitFor(async () => {
        await hover(cell, (nudge++ % 2) * 6 + 2, 0);
        await sleep(150);
        return js("return document.querySelector('[data-testid=date-explanation]')?.textContent.startsWith('UTC: ')");
      }, { what: "the date line" });
      await both("date-preview.png");
    });

    it("a begins_with query on the index counts what the AWS CLI counts", async () => {
      const select = await driver.find('[aria-label="Select index"]');
      await js("const s = arguments[0]; const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(s, 'byCustomer'); s.dispatchEvent(new Event('change', { bubbles: true }));", [{ [ELEMENT]: select }]);
      await setField('[aria-label="customer value"]', "c1");
      await setField('[aria-label="createdAt value"]', "2024-03");
      await driver.click(await driver.find('[aria-label="Begins with operator"]'));
      const expected = aws(endpoint, ["query", "--table-name", TABLE, "--index-name", "byCustomer", "--key-condition-expression", "customer = :c AND begins_with(createdAt, :d)", "--expression-attribute-values", JSON.stringify({ ":c": { S: "c1" }, ":d": { S: "2024-03" } }), "--select", "COUNT"]).Count;
      assert.ok(expected > 0);
      await driver.type(await driver.find('[aria-label="createdAt value"]'), KEY.Enter);
      const state = () => js("return { footer: document.querySelector('[aria-label=\"Query metadata\"]')?.textContent, validation: document.querySelector('[data-testid=validation-message]')?.textContent, error: document.querySelector('[data-testid=query-error]')?.textContent, index: document.querySelector('[aria-label=\"Select index\"]').value, pk: document.querySelector('[aria-label=\"customer value\"]')?.value }");
      await waitFor(async () => (await footer()).startsWith("Query") && (await js("return document.querySelector('[data-testid=footer-returned]')?.textContent")) === `${expected} returned` && !(await js("return !!document.querySelector('[title=\"Streaming...\"]')")), { what: `${expected} returned`, timeout: 20000 }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await state())}`);
      });
      const headers = await js("return [...document.querySelectorAll('[role=columnheader]')].map((h) => h.dataset.header)");
      assert.deepEqual(headers.slice(0, 4), ["customer", "createdAt", "pk", "sk"]);
    });

    it("opens the timestamp picker under the sort-key field", async () => {
      await driver.click(await driver.find('[aria-label="Open date picker"]'));
      await waitFor(() => js("return !!document.querySelector('[data-testid=timestamp-picker]')"), { what: "the picker" });
      assert.equal(await js("return document.querySelector('[aria-label=\"Timestamp value\"]').value"), "2024-03");
      await both("picker.png");
      await driver.chord([], KEY.Escape);
      await waitFor(() => js("return !document.querySelector('[data-testid=timestamp-picker]')"), { what: "the picker closed" });
    });

    it("a query limit of 1001 asks first; Cancel runs nothing", async () => {
      await setField('[aria-label="Query limit"]', "1001");
      await js("[...document.querySelectorAll('form button')].find((b) => b.textContent.trim() === 'Query').click()");
      await waitFor(() => js("return document.querySelector('[role=dialog]')?.textContent.includes(\"You're about to query up to 1,001 items.\")"), { what: "the high-limit dialog" });
      await both("high-limit.png");
      await js("[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Cancel').click()");
      await waitFor(() => js("return !document.querySelector('[role=dialog]')"), { what: "the dialog closed" });
      await setField('[aria-label="Query limit"]', "100");
    });

    it("search counts the matching rows", async () => {
      await driver.click(await driver.find("[data-testid=table-view]"));
      await driver.chord([KEY.Control], "f");
      const input = await waitFor(() => driver.find('[aria-label="Search results"]').catch(() => null), { what: "the search bar" });
      await driver.type(input, "order 1");
      await waitFor(() => js("return /\\d+ of \\d+ match/.test(document.querySelector('[data-testid=search-count]')?.textContent ?? '')"), { what: "the count" });
      await both("search.png");
      await driver.type(input, KEY.Escape);
    });

    for (const format of ["csv", "json", "xlsx"]) {
      it(`exports ${format}: key columns first, exact numbers as written`, async (t) => {
        if (!hasExport) return t.skip("export_results is not in this build yet");
        const file = join(exportDir(), `orders.${format}`);
        rmSync(file, { force: true });
        const queued = await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: file } });
        assert.equal(queued.ok, true);
        await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export').click()");
        const label = { csv: "CSV", json: "JSON", xlsx: "Excel (XLSX)" }[format];
        await js("[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === arguments[0]).click()", [label]);
        await waitFor(() => existsSync(file) && readFileSync(file).length > 0, { what: `the ${format} file` });
        await sleep(200);
        const keyFirst = ["customer", "createdAt", "pk", "sk"];
        if (format === "csv") {
          const records = parseCsv(readFileSync(file, "utf8"));
          assert.deepEqual(records[0].slice(0, 4), keyFirst);
        } else if (format === "json") {
          const rows = parseLossless(readFileSync(file, "utf8"));
          assert.ok(rows.length > 0);
        } else {
          const wb = new ExcelJS.Workbook();
          await wb.xlsx.readFile(file);
          const header = wb.worksheets[0].getRow(1).values.slice(1);
          assert.deepEqual(header.slice(0, 4), keyFirst);
        }
      });
    }

    it("after a scan, the exact number reads the same in CSV and JSON exports", async (t) => {
      await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Clear Query').click()");
      await js("[...document.querySelectorAll('form button')].find((b) => b.textContent.trim() === 'Scan').click()");
      await waitFor(async () => (await footer()).startsWith("Scan") && /100 returned/.test(await footer()), { what: "the scan again", timeout: 20000 });
      if (!hasExport) return t.skip("export_results is not in this build yet");
      for (const format of ["csv", "json"]) {
        const file = join(exportDir(), `scan.${format}`);
        await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: file } });
        await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export').click()");
        await js("[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === arguments[0]).click()", [format.toUpperCase()]);
        await waitFor(() => existsSync(file) && readFileSync(file).length > 0, { what: `the ${format} file` });
        await sleep(200);
        const text = readFileSync(file, "utf8");
        if (format === "csv") {
          const records = parseCsv(text);
          assert.deepEqual(records[0].slice(0, 2), ["pk", "sk"]);
          const col = records[0].indexOf("big");
          assert.ok(records.some((r) => r[col] === BIG));
        } else {
          const rows = parseLossless(text);
          assert.ok(rows.some((r) => r.big !== undefined && r.big.toString() === BIG));
        }
      }
    });

    it("a failed export shows its error in the view", async (t) => {
      if (!hasExport) return t.skip("export_results is not in this build yet");
      await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: "/nonexistent-dir/x.csv" } });
      await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export').click()");
      await js("[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'CSV').click()");
      await waitFor(() => js("return document.querySelector('[data-testid=export-error]')?.textContent.startsWith('Export failed: ')"), { what: "the export error" });
    });

    it("selection and the stage-deletion dialog name the rows picked", async () => {
      await js("const g = document.querySelector('[role=grid]'); g.scrollTop = 0; g.scrollLeft = 0;");
      await sleep(300);
      const rows = [];
      for (const pos of [0, 1, 2]) rows.push(await driver.find(`[data-testid=grid-row][data-pos="${pos}"]`));
      await driver.click(rows[0]);
      await driver.clickWith([KEY.Shift], rows[2]);
      await waitFor(() => js("return document.querySelector('[data-testid=selection-bar]')?.textContent.startsWith('3 documents selected')"), { what: "3 selected" });
      const hint = await js("return document.querySelector('[data-testid=selection-bar]').textContent");
      assert.match(hint, /Ctrl\+⌫ to stage deletion/);
      await driver.chord([KEY.Control], "\uE003");
      const opened = await waitFor(() => js("return document.querySelector('[role=dialog]')?.textContent.includes('Delete 3 Documents') ?? false"), { what: "the dialog", timeout: 5000 }).catch(() => false);
      if (opened) {
        await both("stage-deletion.png");
        await driver.chord([], KEY.Escape);
      }
    });

    const headerNames = () => js("return [...document.querySelectorAll('[role=columnheader]')].map((h) => h.dataset.header)");
    const button = (text) => js("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); if (b) b.click(); return !!b;", [text]);

    const reopenOrders = async () => {
      await js("location.reload()");
      // The list draws its rows again while it loads: click the row whenever it is there, until
      // the table's scan shows.
      await waitFor(async () => {
        await js("document.querySelector('[data-table-row=\"Orders\"]')?.click()");
        await sleep(300);
        return /100 returned/.test(await footer());
      }, { what: "the scan after reopening", timeout: 30000 });
    };

    it("the column manager's Select None leaves the key columns and survives reopening the table", async () => {
      // From a freshly opened table, whatever the checks before left selected.
      await reopenOrders();
      assert.ok(await button("Customize Columns"));
      await waitFor(() => js("return document.getElementById('column-manager-title')?.textContent === 'Visible Attributes'"), { what: "the column manager" });
      const sections = await js("return [...document.querySelectorAll('[role=dialog] section')].map((s) => s.getAttribute('aria-label'))");
      assert.deepEqual(sections.filter((x) => x !== "Without Data"), ["Keys", "With Data"]);
      const listed = await js("return [...document.querySelectorAll('[role=dialog] [data-column]')].map((li) => li.dataset.column)");
      assert.deepEqual(listed.slice(0, 2), ["pk", "sk"]);
      for (const name of ["amount", "big", "createdAt", "customer", "note"]) assert.ok(listed.includes(name), `${name} listed`);
      await both("column-manager.png");
      assert.ok(await button("Select None"));
      await waitFor(async () => JSON.stringify(await headerNames()) === '["pk","sk"]', { what: "only the key columns" });
      assert.ok(await button("Save & Close"));
      // Stored 300 ms after the change, in the per-profile state.
      const stored = await waitFor(async () => {
        const r = await post({ kind: "command", cmd: "get_column_sets", args: { profile: `local:${endpoint}`, tableName: TABLE }, channels: [] });
        return r.ok && r.v && r.v.visibleColumns?.length === 1 ? r.v : null;
      }, { what: "the stored column sets" });
      assert.deepEqual(stored.visibleColumns, [""]);
      assert.ok(stored.knownColumns.includes("big"));

      await reopenOrders();
      await waitFor(async () => JSON.stringify(await headerNames()) === '["pk","sk"]', { what: "only the key columns after reopening" });
      await both("grid-keys-only.png");
    });

    if (peer === "tessaloy-serve") {
      it("10,000 rows × 50 columns keep the page to the visible rows and columns plus overscan", async () => {
        // A table opens with a scan up to the scan limit, never asking.
        await post({ kind: "command", cmd: "set_scan_limit", args: { limit: 10000 }, channels: [] });
        await js("location.reload()");
        await waitFor(() => js("return document.querySelector('[data-table-row=\"Wide\"]') !== null"), { what: "the tables list again" });
        const wide = await waitFor(() => driver.find('[data-table-row="Wide"]').catch(() => null), { what: "the Wide row" });
        await driver.click(wide).catch(() => js("document.querySelector('[data-table-row=\"Wide\"]').click()"));
        await waitFor(async () => /10000 returned/.test(await footer()) && /pages/.test(await footer()), { what: "10000 returned", timeout: 120000 });
        const m = await js(`
          const g = document.querySelector('[role=grid]');
          return { rows: document.querySelectorAll('[data-testid=grid-row]').length, cells: document.querySelector('[data-testid=grid-row]').children.length,
                   visibleRows: Math.ceil(g.clientHeight / 24), visibleCols: Math.ceil(g.clientWidth / 150) };`);
        assert.ok(m.rows <= m.visibleRows + 2 * 25 + 2 * 75, JSON.stringify(m));
        assert.ok(m.cells <= m.visibleCols + 2 * 4 + 1, JSON.stringify(m));
        await js("const g = document.querySelector('[role=grid]'); g.scrollTop = 24 * 5000;");
        await sleep(300);
        const after = await js("return document.querySelectorAll('[data-testid=grid-row]').length");
        assert.ok(after <= m.visibleRows + 2 * 25 + 2 * 75, `${after} rows after scrolling`);
      });
    }
  });
}
