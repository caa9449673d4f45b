// What the user wrote is what is stored, in the real program under Xvfb against tessaloy-serve,
// seeded and read back with the AWS CLI: an item with every set kind, a binary, nested values and
// a 23-digit number edited in the editor window and written through the staged list keeps every
// type and every untouched byte; a staged document whose item another client changed meanwhile is
// refused on its card while the other is written; a batch the server rejects shows as failed in
// the operation history; two tables opened in turn keep their own known columns.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/kept_data.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { aws } from "./peers.mjs";
import { ELEMENT, KEY, launchOnTable, saveScreenshot, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const ALPHA = "Alpha";
const BETA = "Beta";
const BIG = "12345678901234567890123";
const STALE = "The item has changed since it was loaded. Reload it to see the current version before saving.";
const END = "\uE010";
const LEFT = "\uE012";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Binary values go in as the AWS CLI takes them and are compared as it prints them (base64).
const RICH = {
  pk: { S: "t1" },
  sk: { N: "1" },
  ss: { SS: ["red", "blue"] },
  ns: { NS: ["1", "2.5", "-7"] },
  bs: { BS: ["AAEC", "/w=="] },
  b: { B: "3q2+7w==" },
  m: { M: { inner: { S: "old" }, depth: { M: { n: { N: "42" }, tags: { SS: ["p", "q"] }, raw: { B: "AQID" }, list: { L: [{ S: "x" }, { N: "1" }, { BOOL: true }, { NULL: true }] } } } } },
  big: { N: BIG },
  alpha_only: { S: "a" },
};
const plain = (pk, sk, note) => ({ pk, sk, note, alpha_only: "a" });
const SIMPLE = [1, 2].map((i) => ({ pk: { S: `s${i}` }, sk: { N: String(i) }, note: { S: `note ${i}` }, alpha_only: { S: "a" } }));

describe("edited data is kept as stored", () => {
  let app;
  let driver;
  let endpoint;
  let mainHandle;
  const js = (script, args = []) => driver.execute(script, args);
  const shot = (name) => {
    mkdirSync(OUT, { recursive: true });
    return saveScreenshot(driver, join(OUT, `kept-${name}.png`));
  };
  const post = (message) =>
    driver.executeAsync(`const [m, done] = arguments; window.__QUORVANE_INTERNALS__.post(m).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`, [message]);
  const command = async (cmd, args) => {
    const r = await post({ kind: "command", cmd, args, channels: [] });
    assert.equal(r.ok, true, r.e);
    return r.v;
  };
  const answerDialog = (answer) => post({ kind: "platform", op: "automation.answer_dialog", args: { answer } });
  const clickButton = (label) => js("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]); if (b && !b.disabled) b.click(); return !!b && !b.disabled;", [label]);
  const heading = () => js("return document.querySelector('[data-testid=staged-panel] h2')?.textContent ?? null");
  const press = (keys) => driver.actions([{ type: "key", id: "keyboard", actions: [...keys].flatMap((k) => [{ type: "keyDown", value: k }, { type: "keyUp", value: k }]) }]);
  const getItem = (pk, sk) => aws(endpoint, ["get-item", "--consistent-read", "--table-name", ALPHA, "--key", JSON.stringify({ pk: { S: pk }, sk: { N: sk } })]).Item;
  const stage = (records) => command("set_pending_documents", { profile: app.profile, documents: records });
  const openStaged = async (n) => {
    // The window reads the stored list again when it gains the focus (at most once a second).
    await waitFor(async () => {
      await js("window.dispatchEvent(new Event('focus'))");
      return (await heading()) !== null || (await clickButton("View staged"));
    }, { what: "the View staged button", interval: 600 });
    await waitFor(async () => (await heading()) === `Staged Documents (${n})`, { what: `Staged Documents (${n})` });
  };
  const closeStaged = async () => {
    await clickButton("Back to Tables");
    await waitFor(async () => (await heading()) === null, { what: "the table view again" });
  };
  const writeAll = async (n) => {
    // The outcome is told by a native message, answered here by the automation queue.
    await answerDialog(null);
    await waitFor(() => clickButton(`Write ${n}`), { what: `Write ${n}` });
  };
  const columnSets = (tableName) => command("get_column_sets", { profile: app.profile, tableName });

  before(async () => {
    app = await launchOnTable({ bin: BIN, table: ALPHA, keys: [["pk", "S"], ["sk", "N"]], items: [RICH, ...SIMPLE], outFile: join(OUT, "kept-output.txt"), size: { width: 1500, height: 950 } });
    ({ driver, endpoint } = app);
    mainHandle = await driver.windowHandle();
  });

  after(() => app?.stop());

  it("one nested string edited in the editor window and written keeps every set, binary, nested value and digit", async () => {
    const stored = getItem("t1", "1");
    await waitFor(() => js(
      `const row = [...document.querySelectorAll('[data-testid=grid-row]')].find((r) => r.querySelector('[data-col=pk]')?.textContent === 't1');
       const cell = row?.querySelector('[data-col=pk]');
       if (!cell) return false;
       const r = cell.getBoundingClientRect();
       cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
       return true;`), { what: "the row t1" });
    await waitFor(() => js("const b = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'Edit in new window'); if (b) b.click(); return !!b;"), { what: "Edit in new window" });
    await waitFor(async () => (await driver.windowHandles()).length === 2, { what: "the editor window" });
    const editor = (await driver.windowHandles()).find((h) => h !== mainHandle);
    await driver.switchTo(editor);
    const pane = "[data-testid=editor-pane-single]";
    const innerLine = () => js(
      `const [pane] = arguments;
       const line = [...document.querySelectorAll(pane + ' .view-line')].find((l) => l.textContent.replace(/\\u00a0/g, ' ').trim().startsWith('"inner"'));
       const cursor = document.querySelector(pane + ' .cursors-layer .cursor');
       return line ? { el: line, text: line.textContent.replace(/\\u00a0/g, ' ').trim(), caretHere: !!cursor && Math.abs(parseFloat(cursor.style.top) - parseFloat(line.style.top)) < 2 } : null;`, [pane]);
    try {
      const line = await waitFor(innerLine, { what: "the nested line", timeout: 30000 });
      assert.equal(line.text.replace(/,$/, ""), '"inner": "old"');
      // A click while the editor still lays itself out can land elsewhere: click until the
      // caret is on that line, then put it after "old", before its closing quote (and comma).
      await waitFor(async () => {
        const l = await innerLine();
        await driver.click(l.el[ELEMENT]);
        await sleep(250);
        return (await innerLine())?.caretHere;
      }, { what: "the caret on the nested line", timeout: 30000, interval: 500 });
      await press(END + LEFT.repeat(line.text.endsWith(",") ? 2 : 1) + "X");
      await waitFor(async () => (await innerLine())?.text.replace(/,$/, "") === '"inner": "oldX"', { what: "the edited line" });
      await waitFor(() => js("return document.querySelector(arguments[0])?.textContent.includes('(unsaved changes)')", [pane]), { what: "the edit" });
      await shot("editor-edited");
      await js("[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Save').click()", [pane]);
      await waitFor(() => js("return document.querySelector('[role=dialog]')?.textContent.includes('Review Changes')"), { what: "the review" });
      assert.match(await js("return document.querySelector('[data-testid=review-summary]').textContent"), /^1 modified$/);
      await shot("editor-review");
      await waitFor(() => js("const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Save Changes'); if (b && !b.disabled) { b.click(); return true; } return false;"), { what: "Save Changes" });
      await waitFor(() => js("return [...document.querySelectorAll('[role=status]')].some((n) => n.textContent === 'Saved as pending change')"), { what: "the notice" });
    } catch (e) {
      // Let the close guard's question go, so the window closes below.
      await answerDialog(true).catch(() => {});
      throw e;
    } finally {
      // Whatever happened in the editor, the later checks work in the main window.
      await driver.call("DELETE", driver.s("/window")).catch(() => {});
      await driver.switchTo(mainHandle);
    }

    // The staged record carries the document the edit started from, which the write checks
    // the stored item against.
    const [record] = await command("get_pending_documents", { profile: app.profile });
    assert.deepEqual([record.document.m.inner, record.original_document.m.inner, record.original_document.big], ["oldX", "old", record.document.big]);
    await openStaged(1);
    await waitFor(() => js("return !!document.querySelector('[data-testid=staged-comparison] .monaco-diff-editor .line-insert')"), { what: "the card's diff", timeout: 30000 });
    await sleep(300);
    await shot("staged-edit");
    await writeAll(1);
    await waitFor(async () => (await heading()) === "Staged Documents (0)", { what: "the list emptied", timeout: 20000 });
    const now = getItem("t1", "1");
    const expected = structuredClone(stored);
    expected.m.M.inner.S = "oldX";
    // Every attribute as the AWS CLI prints it: types, set members, base64 bytes and digits.
    assert.deepEqual(now, expected);
    for (const name of Object.keys(stored).filter((n) => n !== "m")) assert.equal(JSON.stringify(now[name]), JSON.stringify(stored[name]), name);
    assert.equal(JSON.stringify(now.m.M.depth), JSON.stringify(stored.m.M.depth));
    await closeStaged();
  });

  it("a staged document whose item another client changed is refused on its card and stays staged; the other is written", async () => {
    await stage([
      { table_name: ALPHA, partition_key: "s1", sort_key: "1", document: { ...plain("s1", 1, "mine 1") }, original_document: plain("s1", 1, "note 1") },
      { table_name: ALPHA, partition_key: "s2", sort_key: "2", document: { ...plain("s2", 2, "mine 2") }, original_document: plain("s2", 2, "note 2") },
    ]);
    // Another client changes s2 after it was staged: one attribute updated, one added.
    aws(endpoint, ["update-item", "--table-name", ALPHA, "--key", JSON.stringify({ pk: { S: "s2" }, sk: { N: "2" } }), "--update-expression", "SET note = :n, added = :a", "--expression-attribute-values", JSON.stringify({ ":n": { S: "theirs" }, ":a": { N: "7" } })]);
    await openStaged(2);
    await writeAll(2);
    await waitFor(async () => (await heading()) === "Staged Documents (1)", { what: "one record left", timeout: 20000 });
    const card = await waitFor(() => js(
      "const c = document.querySelector('[data-testid=staged-card]'); return c ? { text: c.textContent, refusal: c.querySelector('[data-testid=staged-refusal]')?.textContent ?? null } : null"), { what: "the refused card" });
    assert.match(card.text, /s2/);
    assert.equal(card.refusal, STALE);
    await shot("staged-refused");
    assert.equal(getItem("s1", "1").note.S, "mine 1");
    const theirs = getItem("s2", "2");
    assert.deepEqual([theirs.note, theirs.added], [{ S: "theirs" }, { N: "7" }]);
    const left = await command("get_pending_documents", { profile: app.profile });
    assert.deepEqual(left.map((r) => r.partition_key), ["s2"]);
    await answerDialog(true);
    await clickButton("Clear All");
    await waitFor(async () => (await heading()) === "Staged Documents (0)", { what: "the list cleared" });
    await closeStaged();
  });

  it("a batch the server rejects (a key of the wrong type) shows as failed in the operation history, with its error", async () => {
    await stage([{ table_name: ALPHA, partition_key: "bad", sort_key: "one", document: { pk: "bad", sk: "one", note: "wrong key type" } }]);
    await openStaged(1);
    await writeAll(1);
    // Nothing was written: the record stays.
    await waitFor(async () => (await command("get_pending_documents", { profile: app.profile })).length === 1 && !(await js("return !!document.querySelector('[data-testid=staged-panel] [aria-busy=true]')")), { what: "the write to end" });
    await sleep(500);
    assert.equal(await heading(), "Staged Documents (1)");
    await answerDialog(true);
    await clickButton("Clear All");
    await waitFor(async () => (await heading()) === "Staged Documents (0)", { what: "the list cleared" });
    await closeStaged();
    const history = await command("get_operation_history", { profile: app.profile });
    const failed = (Array.isArray(history) ? history : history.entries ?? []).filter((e) => typeof e.error === "string" && e.error !== "");
    assert.ok(failed.length >= 1, `a failed entry in ${JSON.stringify(history).slice(0, 2000)}`);
    await waitFor(() => js("const b = document.querySelector('[data-testid=title-bar] [aria-label=\"Operation history\"]'); if (b) b.click(); return !!b;"), { what: "Operation history" });
    const shown = await waitFor(() => js(
      "const c = document.querySelector('[data-testid=history-card][data-failed]'); return c ? { text: c.textContent, error: c.querySelector('[data-testid=history-error]')?.textContent ?? '' } : null"), { what: "a failed history card", timeout: 20000 });
    assert.match(shown.text, /Batch Write/);
    assert.match(shown.text, /Failed/);
    assert.ok(shown.error.length > 0);
    assert.equal(shown.error, failed[0].error);
    // The history keeps successful writes apart: the earlier writes are not marked failed.
    assert.ok(await js("return [...document.querySelectorAll('[data-testid=history-card]')].some((c) => !c.dataset.failed && c.textContent.includes('Batch Write'))"));
    await shot("history-failed");
    await js("document.querySelectorAll('[data-testid=history-panel-backdrop]').forEach((b) => b.click())");
  });

  it("two tables opened in turn keep their own known columns", async () => {
    aws(endpoint, ["create-table", "--table-name", BETA, "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=id,AttributeType=S", "--key-schema", "AttributeName=id,KeyType=HASH"]);
    aws(endpoint, ["put-item", "--table-name", BETA, "--item", JSON.stringify({ id: { S: "b1" }, beta_only: { S: "b" } })]);
    await js("document.activeElement?.blur()");
    await driver.chord([KEY.Control], "r");
    const open = async (table, n) => {
      await waitFor(() => js(`return !!document.querySelector('[data-table-row="${table}"]')`), { what: `${table} in the list` });
      await driver.click(await driver.find(`[data-table-row="${table}"]`));
      await waitFor(() => js("return document.querySelector('[data-testid=table-view]')?.dataset.table === arguments[0] && document.querySelector('[data-testid=footer-returned]')?.textContent === arguments[1]", [table, `${n} returned`]), { what: `${table} open`, timeout: 30000 });
    };
    const known = async (table) => (await columnSets(table))?.knownColumns ?? [];
    await open(BETA, 1);
    await waitFor(async () => (await known(BETA)).includes("beta_only"), { what: "Beta's known columns" });
    await open(ALPHA, 3);
    await waitFor(async () => (await known(ALPHA)).includes("alpha_only"), { what: "Alpha's known columns" });
    await sleep(800);
    const [alpha, beta] = [await known(ALPHA), await known(BETA)];
    assert.ok(!alpha.includes("beta_only"), `Alpha: ${alpha}`);
    assert.ok(!beta.includes("alpha_only") && !beta.includes("note"), `Beta: ${beta}`);
    // Alpha's column manager lists only Alpha's attributes.
    await waitFor(() => clickButton("Customize Columns"), { what: "Customize Columns" });
    await waitFor(() => js("return document.getElementById('column-manager-title')?.textContent === 'Visible Attributes'"), { what: "the column manager" });
    const listed = await js("return [...document.querySelectorAll('[role=dialog] [data-column]')].map((li) => li.dataset.column)");
    assert.ok(listed.includes("alpha_only") && !listed.includes("beta_only"), `listed: ${listed}`);
    await shot("alpha-columns");
    await driver.chord([], KEY.Escape);
    await waitFor(() => js("return !document.getElementById('column-manager-title')"), { what: "the column manager closed" });
    await open(BETA, 1);
    await waitFor(() => clickButton("Customize Columns"), { what: "Customize Columns in Beta" });
    await waitFor(() => js("return document.getElementById('column-manager-title')?.textContent === 'Visible Attributes'"), { what: "Beta's column manager" });
    const betaListed = await js("return [...document.querySelectorAll('[role=dialog] [data-column]')].map((li) => li.dataset.column)");
    assert.deepEqual(betaListed.sort(), ["beta_only", "id"]);
    await shot("beta-columns");
  });
});
