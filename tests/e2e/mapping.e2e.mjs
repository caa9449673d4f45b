// Map and filter functions in the real program under Xvfb, against tessaloy-serve seeded by the
// AWS CLI: a MapRows typed into the editor that adds fullName gives an amber fullName column
// in the grid, a FilterRows keeps only some rows, the function saved by name is found in the
// store after "Load saved...", and `while(true){}` shows the sandbox's step-stopped text with
// the rows unmapped. Screenshots of the editor in light and dark.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/mapping.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { KEY, launchOnTable, saveScreenshot, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const TABLE = "People";
const STEP_STOPPED = "A mapping step was stopped after running too long. Check for an infinite loop in your mapping function.";
const FULL_NAME = 'function MapRows(doc: DocumentResult, index: number) {\nreturn { ...doc, fullName: doc.first + " " + doc.last };\n}\nfunction FilterRows(doc: DocumentResult) {\nreturn doc.first !== "Grace";\n}';
const ENDLESS = "function MapRows(doc) {\nwhile(true){}\n}";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("map and filter functions against tessaloy-serve", () => {
  let app, driver, dataDir;
  const js = (script, args = []) => driver.execute(script, args);
  const clickButton = (label) =>
    waitFor(() => js("const b = [...document.querySelectorAll('button')].find((b) => !b.disabled && (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0])); if (b) b.click(); return !!b;", [label]), { what: `the button ${label}` });
  const headers = () => js("return [...document.querySelectorAll('[role=columnheader]')].map((h) => ({ name: h.textContent.trim(), amber: h.className.includes('bg-amber') }))");
  const cells = (col) => js("return [...document.querySelectorAll('[data-testid=grid-row]')].map((r) => r.querySelector(`[data-col=\"${arguments[0]}\"]`)?.textContent ?? null)", [col]);
  const shot = async (name) => {
    mkdirSync(OUT, { recursive: true });
    for (const dark of [false, true]) {
      await js(`document.documentElement.classList.toggle('dark', ${dark})`);
      await sleep(300);
      await saveScreenshot(driver, join(OUT, `mapping-${name}-${dark ? "dark" : "light"}.png`));
    }
    await js("document.documentElement.classList.remove('dark')");
  };
  // Replaces the editor's text by a paste, so the editor's typing aids (closing brackets,
  // indentation) leave the text as it is.
  const setEditorText = async (text) => {
    await waitFor(() => js("return !!document.querySelector('[data-testid=map-function-editor] textarea')"), { what: "the code editor", timeout: 30000 });
    // Select everything; a freshly mounted editor may take a moment to accept the keys.
    await waitFor(async () => {
      await js("document.querySelector('[data-testid=map-function-editor] textarea').focus()");
      await driver.chord([KEY.Control], "a");
      return js("return !!document.querySelector('[data-testid=map-function-editor] .selected-text')");
    }, { what: "the whole text selected", interval: 300 });
    await js("const t = document.querySelector('[data-testid=map-function-editor] textarea'); t.focus(); const data = new DataTransfer(); data.setData('text/plain', arguments[0]); t.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));", [text]);
    const shown = async () => (await js("return document.querySelector('[data-testid=map-function-editor] .view-lines')?.textContent ?? ''")).replace(/\u00a0/g, " ");
    await waitFor(async () => {
      const t = await shown();
      return t.includes(text.split("\n")[1].trim()) && !t.includes("For better type checking");
    }, { what: "the typed text" });
  };

  before(async () => {
    const people = [["u1", "Ada", "Lovelace"], ["u2", "Alan", "Turing"], ["u3", "Grace", "Hopper"]];
    const items = people.map(([pk, first, last]) => ({ pk: { S: pk }, first: { S: first }, last: { S: last } }));
    app = await launchOnTable({ bin: BIN, table: TABLE, keys: [["pk", "S"]], items, outFile: join(OUT, "mapping-output.txt") });
    ({ driver, dataDir } = app);
    // The pointer leaves the tables list, so its tooltip stays out of the screenshots.
    await driver.actions([{ type: "pointer", id: "mouse", actions: [{ type: "pointerMove", origin: "viewport", x: 900, y: 600 }] }]);
  });

  after(() => app?.stop());

  it("a MapRows adding fullName gives an amber fullName column; FilterRows drops a row; the saved function is stored", async () => {
    await clickButton("Map/Filter Results");
    await waitFor(() => js("return !!document.querySelector('[data-testid=map-function-modal]')"), { what: "the editor" });
    // The rows' members complete on a DocumentResult; Escape closes the suggestions, not the dialog.
    await setEditorText("function MapRows(doc: DocumentResult) {\nreturn doc.la");
    await waitFor(async () => {
      await driver.chord([KEY.Control], " ");
      return js("const w = document.querySelector('[data-testid=map-function-editor] .suggest-widget'); return !!w && w.offsetParent !== null && w.textContent.includes('last');");
    }, { what: "the member suggestions", timeout: 30000, interval: 1000 });
    await driver.chord([], KEY.Escape);
    await sleep(300);
    assert.ok(await js("return !!document.querySelector('[data-testid=map-function-modal]')"), "the dialog stays open");
    await setEditorText(FULL_NAME);
    await js("const el = document.querySelector('input[placeholder=\"Function name\"]'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Full names'); el.dispatchEvent(new Event('input', { bubbles: true }));");
    await clickButton("Save");
    await shot("editor");
    await clickButton("Apply");
    await waitFor(async () => (await headers()).some((h) => h.name.startsWith("fullName") && h.amber), { what: "an amber fullName header", timeout: 30000 });
    assert.deepEqual((await cells("fullName")).sort(), ["Ada Lovelace", "Alan Turing"]);
    const banner = await js("return document.querySelector('[data-testid=mapping-banner]')?.textContent ?? ''");
    assert.match(banner, /Map and Filter active/);
    assert.match(banner, /Showing 2 out of 3 rows/);
    assert.ok((await headers()).filter((h) => h.amber).every((h) => h.name.startsWith("fullName")), "only the added column is amber");
    assert.match(await js("return document.querySelector('footer[aria-label=\"Query metadata\"]')?.textContent ?? ''"), /Full names/);
    await shot("grid");

    const store = JSON.parse(readFileSync(join(dataDir, "store.json"), "utf8"));
    const lib = Object.values(store.profiles ?? {})[0]?.mappingFunctions?.[TABLE];
    assert.equal(lib?.tableFunctions?.[0]?.name, "Full names");
    assert.equal(lib.tableFunctions[0].source, FULL_NAME);
  });

  it("while(true){} stops with the step-stopped text and leaves the rows unmapped", async () => {
    await clickButton("Map/Filter Results");
    await setEditorText(ENDLESS);
    await clickButton("Apply");
    const bar = await waitFor(async () => {
      const t = await js("return document.querySelector('[data-testid=mapping-failure]')?.textContent ?? null");
      return t && t.includes(STEP_STOPPED) ? t : null;
    }, { what: "the step-stopped text", timeout: 30000 });
    assert.match(bar, /^Map\/filter failed:/);
    assert.match(bar, /\(showing unfiltered results\)$/);
    assert.equal((await cells("pk")).length, 3);
    // Its fullName column is remembered under the same function id, but a failed run shows none.
    assert.ok(!(await headers()).some((h) => h.name.startsWith("fullName")));
    assert.equal(await js("return document.querySelector('[data-testid=mapping-banner]')"), null);
    await shot("failed");
    // "Clear mapping" on the split button ends it.
    await clickButton("Clear mapping");
    await waitFor(() => js("return !document.querySelector('[data-testid=mapping-failure]')"), { what: "the failure bar to go" });
  });
});
