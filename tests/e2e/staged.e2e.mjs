// Staged changes in the real program under Xvfb against tessaloy-serve, seeded and read back
// with the AWS CLI: a record staged through the bridge shows in the main window's panel once
// the window gains the focus, a delete staged from the document view joins it, "Write" stores
// both (an N of 23 digits unchanged), "Clear All" asks through the native question (answered
// by the automation queue), and the new-item panel stores an item at once.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/staged.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { AWS_ENV, aws } from "./peers.mjs";
import { ELEMENT, KEY, launchOnTable, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const TABLE = "Orders";
const BIG = "12345678901234567890123";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("staged documents against tessaloy-serve", () => {
  let app;
  let endpoint;
  let driver;
  const js = (script, args = []) => driver.execute(script, args);
  const profile = () => app.profile;
  const screenshot = async (name) => {
    mkdirSync(OUT, { recursive: true });
    const png = await waitFor(async () => {
      const bytes = Buffer.from(await driver.screenshot(), "base64");
      return bytes.length > 12000 ? bytes : null;
    }, { what: `a painted ${name}`, timeout: 15000, interval: 250 });
    writeFileSync(join(OUT, `staged-${name}`), png);
  };
  const both = async (name) => {
    for (const dark of [false, true]) {
      await js(`document.documentElement.classList.toggle('dark', ${dark})`);
      await sleep(150);
      await screenshot(`${name}-${dark ? "dark" : "light"}.png`);
    }
    await js("document.documentElement.classList.remove('dark')");
  };
  // The program's own theme switch: the window hears "theme-changed"; the code editor follows.
  const darkShot = async (name) => {
    const emit = (t) => postText(JSON.stringify({ kind: "platform", op: "event.emit", args: { event: "theme-changed", payload: t } }));
    await emit("dark");
    await waitFor(() => js("return document.documentElement.classList.contains('dark') && [...document.querySelectorAll('.monaco-editor')].every((e) => e.classList.contains('vs-dark'))"), { what: "the dark theme" });
    await sleep(300);
    await screenshot(name);
    await emit("light");
    await waitFor(() => js("return !document.documentElement.classList.contains('dark')"), { what: "the light theme" });
  };
  // A message as JSON text, so numbers keep every digit on the way in and out.
  const postText = (text) =>
    driver.executeAsync(`const [t, done] = arguments; window.__QUORVANE_INTERNALS__.postRaw(t).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`, [text]);
  const answerDialog = (answer) => postText(JSON.stringify({ kind: "platform", op: "automation.answer_dialog", args: { answer } }));
  const clickButton = (label) => js("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]); if (b) b.click(); return !!b;", [label]);
  const heading = () => js("return document.querySelector('[data-testid=staged-panel] h2')?.textContent ?? null");
  const focusMain = () => js("window.dispatchEvent(new Event('focus'))");
  const rowCell = (pk, sk) =>
    waitFor(async () => {
      const el = await js(
        `const rows = [...document.querySelectorAll('[data-testid=grid-row]')];
         const r = rows.find((r) => r.querySelector('[data-col=pk]')?.textContent === arguments[0] && r.querySelector('[data-col=sk]')?.textContent === arguments[1]);
         return r ? r.querySelector('[data-col=pk]') : null;`,
        [pk, sk],
      );
      return el ? el[ELEMENT] : null;
    }, { what: `the row ${pk}/${sk}` });
  const getItem = (pk, sk) => execFileSync("aws", ["dynamodb", "get-item", "--table-name", TABLE, "--key", JSON.stringify({ pk: { S: pk }, sk: { N: sk } }), "--endpoint-url", endpoint, "--output", "json"], { env: { ...process.env, ...AWS_ENV }, encoding: "utf8" });

  before(async () => {
    const items = [1, 2, 3, 4].map((i) => ({ pk: { S: `u${i}` }, sk: { N: String(i) }, note: { S: `order ${i}` }, site: { S: "https://example.com/orders" }, createdAt: { S: `2024-01-1${i}T10:00:00Z` } }));
    app = await launchOnTable({ bin: BIN, table: TABLE, keys: [["pk", "S"], ["sk", "N"]], items, outFile: join(OUT, "staged-output.txt"), recordRequests: true });
    ({ driver, endpoint } = app);
  });

  after(() => app?.stop());

  it("a picked row shows in the interactive view with its marks", async () => {
    await driver.click(await rowCell("u1", "1"));
    await waitFor(() => js("return !!document.querySelector('[data-testid=json-view-text]')"), { what: "the document view" });
    assert.equal(await js("return document.querySelector('.key-field')?.textContent"), '"pk"');
    assert.ok(await js("return !!document.querySelector('.date-field-value')"));
    await both("interactive-view");
  });

  it("a record staged through the bridge shows as Staged Documents (1) once the window gains focus", async () => {
    const record = `{"table_name":"${TABLE}","partition_key":"u1","sort_key":"1","document":{"pk":"u1","sk":1,"note":"edited","big":${BIG}},"original_document":{"pk":"u1","sk":1,"note":"order 1","site":"https://example.com/orders","createdAt":"2024-01-11T10:00:00Z"}}`;
    const stored = await postText(`{"kind":"command","cmd":"set_pending_documents","args":{"profile":${JSON.stringify(profile())},"documents":[${record}]},"channels":[]}`);
    assert.equal(stored.ok, true, stored.e);
    await focusMain();
    await waitFor(() => clickButton("View staged"), { what: "the View staged button" });
    await waitFor(async () => (await heading()) === "Staged Documents (1)", { what: "Staged Documents (1)" });
    // The card shows the code editor's inline diff: the stored note removed, the new lines added.
    await waitFor(() => js("return !!document.querySelector('[data-testid=staged-comparison] .monaco-diff-editor .line-insert')"), { what: "the inline diff", timeout: 30000 });
    await screenshot("panel-light.png");
    // Inline: the staged side has (nearly) the whole width, the stored lines show inside it.
    const widths = await js("const box = document.querySelector('[data-testid=staged-comparison]'); const m = box.querySelector('.monaco-diff-editor .editor.modified'); return [box.getBoundingClientRect().width, m ? m.getBoundingClientRect().width : 0]");
    assert.ok(widths[1] > 0.9 * widths[0], `one column, not side by side: ${widths}`);
    await darkShot("panel-dark.png");
    await clickButton("Back to Tables");
  });

  it("a delete staged from the document view joins the list", async () => {
    await driver.click(await rowCell("u2", "2"));
    await waitFor(() => js("return document.querySelector('[data-testid=json-view-text]')?.textContent.includes('\"u2\"')"), { what: "u2 in the document view" }).catch(async (e) => {
      throw new Error(`${e.message}: ${await js("return document.querySelector('[data-testid=json-view-text]')?.textContent")} rows ${await js("return [...document.querySelectorAll('[data-testid=grid-row]')].map((r) => r.dataset.pos + ':' + r.style.top + ':' + r.textContent).join(' / ')")}`);
    });
    await waitFor(() => clickButton("Delete document"), { what: "the delete button" });
    await waitFor(() => clickButton("Stage Deletion"), { what: "the stage-deletion dialog" });
    await waitFor(() => js("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Write 2')"), { what: "Write 2" });
    // The window shows the change at once and stores it right after.
    await waitFor(async () => JSON.parse((await postText(`{"kind":"command","cmd":"get_pending_documents","args":{"profile":${JSON.stringify(profile())}},"channels":[]}`)).v).length === 2, { what: "two stored records" });
  });

  it("the staged documents and back: the table view keeps its rows, sort, scroll and preview, and reads nothing again", async () => {
    const LINES = "Lines";
    aws(endpoint, ["create-table", "--table-name", LINES, "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=pk,AttributeType=S", "AttributeName=sk,AttributeType=N", "--key-schema", "AttributeName=pk,KeyType=HASH", "AttributeName=sk,KeyType=RANGE"]);
    for (let i = 0; i < 80; i += 25) {
      const put = Array.from({ length: Math.min(25, 80 - i) }, (_, j) => ({ PutRequest: { Item: { pk: { S: "l" }, sk: { N: String(i + j + 1) }, note: { S: `line ${i + j + 1}` } } } }));
      aws(endpoint, ["batch-write-item", "--request-items", JSON.stringify({ [LINES]: put })]);
    }
    await js("document.activeElement?.blur()");
    await driver.chord([KEY.Control], "r");
    await waitFor(() => js(`return !!document.querySelector('[data-table-row="${LINES}"]')`), { what: "the new table in the list" });
    await driver.click(await driver.find(`[data-table-row="${LINES}"]`));
    await waitFor(() => js("return document.querySelector('[data-testid=table-view]')?.dataset.table === arguments[0] && document.querySelector('[data-testid=footer-returned]')?.textContent === '80 returned'", [LINES]), { what: "80 returned", timeout: 30000 });
    // Newest sk first, scrolled down the list, one row open in the document view.
    await driver.click(await driver.find("[role=columnheader][data-header=sk]"));
    await waitFor(() => js("return document.querySelector('[role=columnheader][data-header=sk]').getAttribute('aria-sort') === 'descending'"), { what: "the sort" });
    await js("const g = document.querySelector('[role=grid]'); g.scrollTop = 700; g.dispatchEvent(new Event('scroll'));");
    await waitFor(() => js("return [...document.querySelectorAll('[data-testid=grid-row] [data-col=sk]')].some((c) => c.textContent === '50')"), { what: "the rows further down" });
    await driver.click(await rowCell("l", "50"));
    await waitFor(() => js("return document.querySelector('[data-testid=json-view-text]')?.textContent.includes('line 50')"), { what: "line 50 in the document view" });
    // What the user sees of the view: the rows in the grid's viewport in their order, the grid's
    // scroll offset, the sort, the open document and the footer.
    const state = () =>
      js(`const g = document.querySelector('[role=grid]'); const box = g.getBoundingClientRect();
          const seen = [...g.querySelectorAll('[data-testid=grid-row]')].filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > box.top + 1 && b.top < box.bottom - 1; })
            .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((r) => r.querySelector('[data-col=sk]').textContent);
          return { seen, scrollTop: g.scrollTop, sort: g.querySelector('[data-header=sk]').getAttribute('aria-sort'), doc: document.querySelector('[data-testid=json-view-text]')?.textContent ?? null, footer: document.querySelector('[data-testid=footer-returned]').textContent };`);
    const before = await state();
    assert.ok(before.scrollTop > 0 && before.seen.length > 5 && before.seen[0] !== "80", JSON.stringify(before));
    await both("table-before");
    const sent = app.requests.length;
    await js("window.__tableView = document.querySelector('[data-testid=table-view]')");
    await waitFor(() => clickButton("View staged"), { what: "View staged" });
    await waitFor(async () => (await heading()) === "Staged Documents (2)", { what: "the staged panel" });
    assert.equal(await js("return window.__tableView.isConnected && window.__tableView.hidden && getComputedStyle(window.__tableView).display"), "none");
    await clickButton("Back to Tables");
    await waitFor(() => js("return !document.querySelector('[data-testid=staged-panel]') && document.querySelector('[data-testid=table-view]') === window.__tableView && !window.__tableView.hidden"), { what: "the same table view shown again" });
    await sleep(300);
    assert.deepEqual(await state(), before);
    await both("table-after");
    const reads = app.requests.slice(sent).filter((op) => op === "Scan" || op === "Query");
    assert.deepEqual(reads, [], `sent meanwhile: ${app.requests.slice(sent).join(", ")}`);
    // Back to the table the later checks work on.
    await driver.click(await driver.find(`[data-table-row="${TABLE}"]`));
    await waitFor(() => js("return document.querySelector('[data-testid=table-view]')?.dataset.table === arguments[0] && document.querySelector('[data-testid=footer-returned]')?.textContent === '4 returned'", [TABLE]), { what: "Orders again", timeout: 30000 });
  });

  it("Write stores the put with every digit and the delete, and empties the list", async () => {
    await answerDialog(null);
    await clickButton("Write 2");
    await waitFor(() => js("return ![...document.querySelectorAll('button')].some((b) => /^Write \\d/.test(b.textContent.trim()))"), { what: "the list emptied", timeout: 20000 });
    const text = getItem("u1", "1");
    assert.match(text, new RegExp(`"N": "${BIG}"`));
    assert.equal(JSON.parse(text).Item.note.S, "edited");
    const left = aws(endpoint, ["scan", "--table-name", TABLE]).Items.map((i) => `${i.pk.S}/${i.sk.N}`).sort();
    assert.deepEqual(left, ["u1/1", "u3/3", "u4/4"]);
  });

  it("Clear All asks: Cancel keeps the record, Clear All drops it", async () => {
    const record = `{"table_name":"${TABLE}","partition_key":"u3","sort_key":"3","document":{"pk":"u3","sk":3,"note":"x"}}`;
    await postText(`{"kind":"command","cmd":"set_pending_documents","args":{"profile":${JSON.stringify(profile())},"documents":[${record}]},"channels":[]}`);
    await sleep(1100);
    await focusMain();
    await waitFor(() => clickButton("View staged"), { what: "View staged" });
    await waitFor(async () => (await heading()) === "Staged Documents (1)", { what: "the panel" });
    await answerDialog(false);
    await clickButton("Clear All");
    await sleep(500);
    assert.equal(await heading(), "Staged Documents (1)");
    await answerDialog(true);
    await clickButton("Clear All");
    await waitFor(async () => (await heading()) === "Staged Documents (0)", { what: "an empty list" });
    assert.ok(await js("return document.querySelector('[data-testid=staged-panel]').textContent.includes('No staged documents.')"));
    const stored = await postText(`{"kind":"command","cmd":"get_pending_documents","args":{"profile":${JSON.stringify(profile())}},"channels":[]}`);
    assert.deepEqual(JSON.parse(stored.v), []);
    await clickButton("Back to Tables");
  });

  it("the new-item panel stores an item at once", async () => {
    await waitFor(() => clickButton("Create Doc"), { what: "Create Doc" });
    await waitFor(() => js("return !!document.querySelector('[aria-label=\"Document JSON\"]')"), { what: "the panel" });
    assert.equal(await js("return document.querySelector('[aria-label=\"Document JSON\"]').value"), '{\n  "pk": "",\n  "sk": 0\n}');
    await both("create-panel");
    await js(
      `const el = document.querySelector('[aria-label="Document JSON"]');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(el, arguments[0]);
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      [`{"pk":"u9","sk":9,"big":${BIG}}`],
    );
    await clickButton("Store Document");
    await waitFor(() => js("return !document.querySelector('[aria-label=\"Document JSON\"]')"), { what: "the panel closed", timeout: 20000 });
    assert.match(getItem("u9", "9"), new RegExp(`"N": "${BIG}"`));
  });
});
