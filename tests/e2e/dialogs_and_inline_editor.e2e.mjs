// Settings drop-downs, keys inside a dialog, the document view's inline code editor and a
// failing watch in the real program under Xvfb against tessaloy-serve, at the main window's
// first size, with real keys and pointer; the saved item is read back with the AWS CLI.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/dialogs_and_inline_editor.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { aws } from "./peers.mjs";
import { KEY, childrenOf, killPid, launchOnTable, saveScreenshot, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const SERVE = resolve(process.env.TESSALOY_SERVE ?? "build/bin/tessaloy-serve");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const SCREENS = process.env.QUORVANE_SCREENS ? resolve(process.env.QUORVANE_SCREENS) : OUT;
const TABLE = "Orders";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const keys = (driver, list) => driver.actions([{ type: "key", id: "keyboard", actions: list.flatMap((k) => [{ type: "keyDown", value: k }, { type: "keyUp", value: k }]) }]);
const ARROW_DOWN = "\uE015";
const ARROW_UP = "\uE013";
const HOME = "\uE011";
const END = "\uE010";

describe("dialogs and the inline editor against tessaloy-serve", () => {
  let app;
  let driver;
  const js = (script, args = []) => driver.execute(script, args);
  // The program's own theme switch: the window hears "theme-changed" and the code editor follows.
  const setTheme = (theme) =>
    driver.executeAsync("const [t, done] = arguments; window.__QUORVANE_INTERNALS__.postRaw(t).then(() => done(true), () => done(false));", [
      JSON.stringify({ kind: "platform", op: "event.emit", args: { event: "theme-changed", payload: theme } }),
    ]);
  const both = async (name) => {
    for (const theme of ["light", "dark"]) {
      await setTheme(theme);
      await waitFor(() => js("return document.documentElement.classList.contains('dark') === arguments[0] && [...document.querySelectorAll('.monaco-editor')].every((e) => e.classList.contains('vs-dark') === arguments[0])", [theme === "dark"]), { what: `the ${theme} theme` });
      await sleep(200);
      await saveScreenshot(driver, join(SCREENS, `${name}-${theme}.png`));
    }
    await setTheme("light");
  };
  const activeTab = () => js("return document.querySelector('[role=tab][aria-selected=true][data-tab-table]')?.getAttribute('data-tab-table') ?? null");

  before(async () => {
    mkdirSync(SCREENS, { recursive: true });
    app = await launchOnTable({
      bin: BIN,
      table: TABLE,
      keys: [["pk", "S"]],
      items: [{ pk: { S: "a1" }, n: { N: "1" } }, { pk: { S: "a2" }, n: { N: "2" } }],
      outFile: join(OUT, "dialogs-and-inline-editor.log"),
      size: { width: 1680, height: 1260 },
    });
    driver = app.driver;
    aws(app.endpoint, ["create-table", "--table-name", "Zeta", "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=pk,AttributeType=S", "--key-schema", "AttributeName=pk,KeyType=HASH"]);
    await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Refresh')?.click()");
    await waitFor(() => js("return document.querySelector('[data-table-row=Zeta]') !== null"), { what: "the second table" });
  });
  let revived = null;
  after(async () => {
    await app?.stop();
    if (revived) killPid(revived.pid);
  });

  it("Settings drop-downs open inside the window, reachable with the pointer; keys stay in the dialog", async () => {
    assert.equal(await activeTab(), TABLE);
    await driver.click(await driver.find("button[aria-label=Settings]"));
    await waitFor(() => js("return document.querySelector('[data-testid=settings-dialog]') !== null"), { what: "the settings dialog" });
    for (const [label, shot] of [["Max recent tables", "settings-max-recent"], ["Default Watch Interval", "settings-watch-interval"], ["Table Info Cache Duration", "settings-cache-duration"]]) {
      const button = await driver.find(`[data-testid=settings-dialog] button[aria-label="${label}"]`);
      await js("arguments[0].scrollIntoView({ block: 'nearest' })", [{ "element-6066-11e4-a52e-4f735466cecf": button }]);
      await driver.click(button);
      await waitFor(() => js("return document.querySelector(arguments[0]) !== null", [`[role=listbox][aria-label="${label}"]`]), { what: `the ${label} list` });
      await sleep(100);
      const fit = await js(
        `const list = document.querySelector(arguments[0]); const r = list.getBoundingClientRect();
         const options = [...list.querySelectorAll('[role=option]')];
         const last = options[options.length - 1]; last.scrollIntoView({ block: 'nearest' }); const lr = last.getBoundingClientRect();
         const hit = document.elementFromPoint(lr.left + lr.width / 2, lr.top + lr.height / 2);
         return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: innerWidth, height: innerHeight, hitIsOption: hit === last || last.contains(hit) };`,
        [`[role=listbox][aria-label="${label}"]`],
      );
      assert.ok(fit.top >= 0 && fit.bottom <= fit.height && fit.left >= 0 && fit.right <= fit.width, `${label}: ${JSON.stringify(fit)}`);
      assert.equal(fit.hitIsOption, true, `${label}: the pointer reaches the last option`);
      await both(shot);
      // Escape closes the list only.
      await keys(driver, [KEY.Escape]);
      await waitFor(() => js("return document.querySelector('[role=listbox]') === null"), { what: "the list to close" });
      assert.equal(await js("return document.querySelector('[data-testid=settings-dialog]') !== null"), true);
    }
    // No update feed is configured in this build: the check says it failed, and why.
    await js("[...document.querySelectorAll('[data-testid=settings-dialog] button')].find((b) => b.textContent.trim() === 'Check for updates').click()");
    const failure = await waitFor(() => js("return document.querySelector('[data-testid=update-check-failure]')?.textContent ?? null"), { what: "the failed check", timeout: 30000 });
    assert.ok(failure.startsWith("Update check failed: "), failure);
    assert.equal(await js("return document.body.innerText.includes('Up to date!')"), false);
    await both("settings-update-check-failed");
    // Arrows and Enter on a closed list and in a field reach nothing behind the dialog.
    const recent = await driver.find('[data-testid=settings-dialog] button[aria-label="Max recent tables"]');
    await js("arguments[0].focus()", [{ "element-6066-11e4-a52e-4f735466cecf": recent }]);
    await keys(driver, [ARROW_DOWN, ARROW_DOWN, KEY.Escape, ARROW_UP, KEY.Escape]);
    await sleep(300);
    assert.equal(await activeTab(), TABLE);
    assert.equal(await js("return document.querySelectorAll('[role=tab][data-tab-table]').length"), 1);
    // Pick with the pointer: the click lands on the option, not on the backdrop.
    await driver.click(recent);
    await waitFor(() => js("return document.querySelector('[role=listbox]') !== null"), { what: "the list" });
    const option = (await driver.findAll("[role=listbox] [role=option]"))[1];
    await driver.click(option);
    await waitFor(() => js("return document.querySelector('[role=listbox]') === null"), { what: "the list to close" });
    assert.equal(await js("return document.querySelector('[data-testid=settings-dialog]') !== null"), true);
    assert.equal(await js("return document.querySelector('[data-testid=settings-dialog] button[aria-label=\"Max recent tables\"]').textContent.trim()"), "5");
    await keys(driver, [KEY.Escape]);
    await waitFor(() => js("return document.querySelector('[data-testid=settings-dialog]') === null"), { what: "the dialog to close" });
  });

  it("the inline editor is the code editor: a syntax error is marked, Ctrl+S stages the edit, Write stores it", async () => {
    await driver.click(await driver.find("[data-testid=grid-row]"));
    await waitFor(() => js("return document.querySelector('[data-testid=document-preview]') !== null"), { what: "the document view" });
    await js("document.querySelector('[data-testid=document-preview] button[aria-label=\"Edit document\"]').click()");
    await waitFor(() => js("return document.querySelector('[data-testid=inline-code-editor] .monaco-editor .view-lines') !== null"), { what: "the code editor", timeout: 30000 });
    await js("document.querySelector('[data-testid=inline-code-editor] textarea').focus()");
    // "{," on the first line: a syntax error.
    await driver.chord([KEY.Control], HOME);
    await keys(driver, [END, ","]);
    await waitFor(() => js("return document.querySelector('[data-testid=preview-syntax-count]')?.textContent"), { what: "the syntax count" });
    await waitFor(() => js("return document.querySelector('[data-testid=inline-code-editor] .validation-error') !== null"), { what: "the syntax mark" });
    assert.equal(await js("return [...document.querySelectorAll('[data-testid=document-preview] button')].find((b) => b.textContent.trim() === 'Save').disabled"), true);
    await js("document.querySelector('[data-testid=inline-code-editor] .validation-error')?.scrollIntoView()");
    await both("inline-editor-syntax-error");
    // Ctrl+S with the error does nothing.
    await driver.chord([KEY.Control], "s");
    await sleep(300);
    assert.equal(await js("return document.body.innerText.includes('Review Changes')"), false);
    // Replace the comma with a new member, then save with Ctrl+S.
    await keys(driver, ["\uE003"]);
    await keys(driver, [..." \"note\": 7,"]);
    await waitFor(() => js("return document.querySelector('[data-testid=preview-syntax-count]') === null"), { what: "the error to go", timeout: 5000 });
    await driver.chord([KEY.Control], "s");
    await waitFor(() => js("return document.body.innerText.includes('Review Changes')"), { what: "the review" });
    await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save Changes')?.click()");
    await waitFor(() => js("return document.body.innerText.includes('Saved as pending change')"), { what: "the staged save" });
    await both("inline-editor-saved");
    await js("[...document.querySelectorAll('button')].find((b) => /^Write \\d+$/.test(b.textContent.trim()))?.click()");
    // The first row of the grid is either item; the edited one gains the member, keeps the rest.
    await waitFor(() => {
      const items = aws(app.endpoint, ["scan", "--table-name", TABLE]).Items;
      const noted = items.filter((i) => i.note);
      return noted.length === 1 && noted[0].note.N === "7" && noted[0].n.N === (noted[0].pk.S === "a1" ? "1" : "2");
    }, { what: "the stored item", timeout: 20000, interval: 500 });
  });

  it("a watch whose server goes away shows the poll's error text; good polls clear it", async () => {
    const pk = await driver.find("input[placeholder='Enter pk value...']");
    await driver.type(pk, "a2");
    await waitFor(() => js("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Query'); if (b) b.click(); return !!b"), { what: "the Query button" });
    await waitFor(() => js("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Watch this query'); return b && !b.disabled"), { what: "the query to run", timeout: 20000 });
    await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Watch this query').click()");
    await waitFor(() => js("return document.querySelector('button[aria-label=\"Poll interval\"]') !== null"), { what: "the watch dialog" });
    await driver.click(await driver.find("button[aria-label='Poll interval']"));
    await driver.click((await driver.findAll("[role=listbox][aria-label='Poll interval'] [role=option]"))[0]);
    await waitFor(() => js("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Start Watch'); return b && !b.disabled"), { what: "Start Watch", timeout: 20000 });
    await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Start Watch').click()");
    await driver.click(await driver.find("button[aria-label='Active watches']"));
    await waitFor(() => js("return document.querySelector('[data-testid=watch-card][data-watch-status=active]') !== null"), { what: "the active watch" });
    // The server goes away: the next poll fails with the client's text.
    const port = new URL(app.endpoint).port;
    const serve = childrenOf(process.pid).find((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("tessaloy-serve"));
    assert.ok(serve, "the test's tessaloy-serve");
    killPid(serve);
    const shown = await waitFor(() => js("return document.querySelector('[data-testid=watch-last-error]')?.textContent ?? null"), { what: "the poll's error text", timeout: 40000 });
    assert.match(await js("return document.querySelector('[data-testid=watch-card]').textContent"), /consecutive poll failure/);
    await both(`watch-poll-error`);
    // Back on the same port with the table: the next good poll clears the count and the text.
    revived = spawn(SERVE, ["--port", port], { stdio: ["ignore", "pipe", "inherit"] });
    await waitFor(() => fetch(app.endpoint, { method: "POST" }).then(() => true, () => false), { what: "the server back" });
    aws(app.endpoint, ["create-table", "--table-name", TABLE, "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=pk,AttributeType=S", "--key-schema", "AttributeName=pk,KeyType=HASH"]);
    await waitFor(() => js("return document.querySelector('[data-testid=watch-last-error]') === null && !/consecutive poll/.test(document.querySelector('[data-testid=watch-card]').textContent)"), { what: "the failures to clear", timeout: 40000 });
    assert.ok(shown.length > 0);
  });
});
