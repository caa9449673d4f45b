// The document editor window in the real program under Xvfb, driven by WebKitWebDriver with
// real keys: a "local:" connection to tessaloy-serve with a table made by the AWS CLI, a
// document opened from the results grid, the code editor and its workers under the content
// policy, a type warning, staging into the stored pending list, split view and the close guard
// (answered by the dialog queue the shell offers only under its automation switch).
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/editor.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { ELEMENT, launchOnTable, saveScreenshot, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const DIST_ASSETS = resolve(process.env.QUORVANE_CONTENT_DIR ?? "build/src/shell/frontend-dist", "assets");
const TABLE = "Orders";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const END = "\uE010";
const BACKSPACE = "\uE003";
const LEFT = "\uE012";
describe("document editor window", () => {
  let app;
  let driver;
  let mainHandle;
  let editorHandle;
  const js = (script, args = []) => driver.execute(script, args);
  const post = (message) =>
    driver.executeAsync(`const [m, done] = arguments; window.__QUORVANE_INTERNALS__.post(m).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`, [message]);
  const screenshot = (name) => {
    mkdirSync(OUT, { recursive: true });
    return saveScreenshot(driver, join(OUT, `editor-${name}`));
  };
  const profile = () => app.profile;
  // Opens a grid row's menu and picks an entry, in the main window.
  const rowMenu = async (sk, entry) => {
    await driver.switchTo(mainHandle);
    await waitFor(() => js(
      `const [sk] = arguments;
       const cell = [...document.querySelectorAll('[data-testid=grid-row] [role=gridcell]')].find((c) => c.dataset.col === 'sk' && c.textContent === sk);
       if (!cell) return false;
       const r = cell.getBoundingClientRect();
       cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
       return true;`, [sk]), { what: `the row ${sk}` });
    await waitFor(() => js("const b = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === arguments[0]); if (b) b.click(); return !!b;", [entry]), { what: entry });
  };
  const inEditor = () => driver.switchTo(editorHandle);
  // The program's own theme switch: every window hears "theme-changed" and follows.
  const setTheme = async (theme) => {
    const sent = await post({ kind: "platform", op: "event.emit", args: { event: "theme-changed", payload: theme } });
    assert.equal(sent.ok, true, sent.e);
    await waitFor(() => js("return document.documentElement.classList.contains('dark') === (arguments[0] === 'dark') && [...document.querySelectorAll('.monaco-editor')].every((e) => e.classList.contains('vs-dark') === (arguments[0] === 'dark'))", [theme]), { what: `the ${theme} theme` });
    await sleep(300);
  };
  const darkShot = async (name) => {
    await setTheme("dark");
    await screenshot(name);
    await setTheme("light");
  };
  // Types as a keyboard does, one key after another, into whatever has the focus.
  const press = (keys) => driver.actions([{ type: "key", id: "keyboard", actions: [...keys].flatMap((k) => [{ type: "keyDown", value: k }, { type: "keyUp", value: k }]) }]);
  const paneText = (pane) => js("return document.querySelector(arguments[0])?.textContent ?? ''", [`[data-testid=editor-pane-${pane}]`]);
  // The editor's line whose text starts with the member name, as the code editor draws it.
  const lineOf = (pane, member) =>
    js(
      `const [pane, member] = arguments;
       const lines = [...document.querySelectorAll('[data-testid=editor-pane-' + pane + '] .view-line')];
       const line = lines.find((l) => l.textContent.replace(/\\u00a0/g, ' ').trim().startsWith('"' + member + '"'));
       return line ? { el: line, text: line.textContent.replace(/\\u00a0/g, ' ') } : null;`,
      [pane, member],
    );

  before(async () => {
    const items = [1, 2, 3].map((i) => ({ pk: { S: "u1" }, sk: { N: String(i) }, amount: { N: String(30 + i) }, note: { S: `order ${i}` } }));
    app = await launchOnTable({ bin: BIN, table: TABLE, keys: [["pk", "S"], ["sk", "N"]], items, outFile: join(OUT, "editor-output.txt"), size: { width: 1500, height: 950 } });
    driver = app.driver;
    mainHandle = await driver.windowHandle();
  });

  after(() => app?.stop());

  it('"Edit in new window" opens the editor, which answers "editor-ready" and shows the document', async () => {
    await rowMenu("1", "Edit in new window");
    await waitFor(async () => (await driver.windowHandles()).length === 2, { what: "the editor window" });
    editorHandle = (await driver.windowHandles()).find((h) => h !== mainHandle);
    await inEditor();
    assert.equal(await driver.title(), "Document Editor - Quorvane");
    await waitFor(async () => (await paneText("single")).includes("Orders | [u1][1]"), { what: "the title" });
    await waitFor(() => js("return !!document.querySelector('[data-testid=editor-pane-single] .monaco-editor .view-lines')"), { what: "the code editor", timeout: 30000 });
  });

  it("the code editor and its workers load under the content policy, and key members are marked", async () => {
    await waitFor(() => js("return document.querySelectorAll('.indexed-field-primary').length === 2"), { what: "the key marks" });
    // The JSON language service runs in its worker: folding and colouring come from it.
    // The three workers the code editor starts come from the program's content under its policy.
    const workers = readdirSync(DIST_ASSETS).filter((f) => /^(json|ts|editor)\.worker-.*\.js$/.test(f));
    for (const kind of ["json", "ts", "editor"]) assert.ok(workers.some((f) => f.startsWith(`${kind}.worker-`)), `${kind} worker in ${workers.join(", ")}`);
    const failed = await driver.executeAsync(
      `const [names, done] = arguments;
       Promise.all(names.map((n) => new Promise((res) => {
         const w = new Worker("/assets/" + n, { type: "module" });
         w.onerror = () => res(n);
         setTimeout(() => { w.terminate(); res(null); }, 1500);
       }))).then((r) => done(r.filter(Boolean)));`,
      [workers],
    );
    assert.deepEqual(failed, []);
    assert.doesNotMatch(app.output(), /Could not create web worker/);
    assert.doesNotMatch(app.output(), /Refused|Content Security Policy/);
    await screenshot("single-key-marks.png");
    await darkShot("single-key-marks-dark.png");
  });

  it("a number edited into a string shows a type warning", async () => {
    const line = await lineOf("single", "amount");
    assert.ok(line, "the amount line");
    await driver.click(line.el[ELEMENT]);
    const value = line.text.trim().replace(/^"amount":\s*/, "");
    await press(END + BACKSPACE.repeat(value.length) + `"99"${value.endsWith(",") ? "," : ""}`);
    await waitFor(async () => (await paneText("single")).includes("(1 type warning)"), { what: "the type warning" });
    assert.match(await paneText("single"), /\(unsaved changes\)/);
    await waitFor(() => js("return document.querySelectorAll('.validation-warning').length === 1"), { what: "the warning mark" });
  });

  it("Save stages the document: the review, then the stored pending list holds it", async () => {
    await js("[...document.querySelectorAll('[data-testid=editor-pane-single] button')].find((b) => b.textContent === 'Save').click()");
    await waitFor(() => js("return document.querySelector('[role=dialog]')?.textContent.includes('Review Changes')"), { what: "the review" });
    assert.match(await js("return document.querySelector('[data-testid=review-summary]').textContent"), /^1 modified$/);
    await screenshot("review-dialog.png");
    await waitFor(() => js("const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Save Changes'); if (b && !b.disabled) { b.click(); return true; } return false;"), { what: "Save Changes enabled" });
    await waitFor(() => js("return [...document.querySelectorAll('[role=status]')].some((n) => n.textContent === 'Saved as pending change')"), { what: "the notice" });
    const stored = await post({ kind: "command", cmd: "get_pending_documents", args: { profile: profile() }, channels: [] });
    assert.equal(stored.ok, true, stored.e);
    assert.equal(stored.v.length, 1);
    assert.deepEqual([stored.v[0].table_name, stored.v[0].partition_key, stored.v[0].sort_key, stored.v[0].document.amount, stored.v[0].original_document.amount], [TABLE, "u1", "1", "99", 31]);
    assert.doesNotMatch(await paneText("single"), /unsaved changes/);
  });

  it('"Edit side-by-side" puts the new document under the shown one', async () => {
    await rowMenu("2", "Edit side-by-side");
    await inEditor();
    await waitFor(async () => (await paneText("top")).includes("[u1][1]") && (await paneText("bottom")).includes("[u1][2]"), { what: "the split view" });
    await waitFor(() => js("return document.querySelectorAll('[data-testid=editor-split-view] .monaco-editor').length === 2"), { what: "two editors" });
    // Each pane's editor has the room of its pane: all six lines of its document show.
    await waitFor(() => js("return ['top', 'bottom'].every((p) => document.querySelectorAll('[data-testid=editor-pane-' + p + '] .view-line').length >= 6)"), { what: "every line in both panes" });
    await sleep(300);
    await screenshot("split-view.png");
    await darkShot("split-view-dark.png");
  });

  it("a close request with unsaved changes asks; Cancel keeps the window, Close lets it go", async () => {
    const line = await lineOf("bottom", "note");
    await driver.click(line.el[ELEMENT]);
    await press(END + LEFT.repeat(2) + "x");
    await waitFor(async () => (await paneText("bottom")).includes("(unsaved changes)"), { what: "the bottom pane dirty" });
    await driver.switchTo(mainHandle);
    assert.equal((await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: false } })).ok, true);
    assert.equal((await post({ kind: "platform", op: "window.close", args: { label: "editor" } })).ok, true);
    await sleep(1500);
    assert.equal((await driver.windowHandles()).length, 2, "the editor stays after Cancel");
    await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: true } });
    await post({ kind: "platform", op: "window.close", args: { label: "editor" } });
    await waitFor(async () => (await driver.windowHandles()).length === 1, { what: "the editor closed" });
  });
});
