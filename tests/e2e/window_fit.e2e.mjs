// The main window on small screens, in the real program under Xvfb: its first size is cut to
// the screen less a margin and centred, a rectangle kept from a larger screen comes back
// inside, and closing the window keeps its rectangle for the next start.
//
//   QUORVANE_BIN=build/bin/quorvane node --test tests/e2e/window_fit.e2e.mjs
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { killPid, launchProgram, programHome, saveScreenshot, startXvfb, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const MARGIN = 40;

// Runs the program on a screen of `width` x `height`, with `stored` in the window state file,
// and hands `check` the driver and the data folder.
async function onScreen(width, height, stored, check) {
  const xvfb = await startXvfb({ screen: `${width}x${height}` });
  let program;
  try {
    const home = programHome(xvfb.display);
    if (stored) writeFileSync(join(home.dataDir, "window-state.json"), JSON.stringify(stored));
    program = await launchProgram(BIN, home.env);
    await waitFor(() => program.driver.execute("return !!document.querySelector('[data-testid=title-bar]')"), { what: "the main page" });
    await check(program.driver, home.dataDir);
  } finally {
    await program?.stop();
    killPid(xvfb.pid);
  }
}

const rect = (driver) => driver.call("GET", driver.s("/window/rect"));

// Every button of the title bar lies inside the screen.
async function buttonsOnScreen(driver, width, height) {
  const r = await rect(driver);
  const boxes = await driver.execute(`return [...document.querySelectorAll('[data-testid=title-bar] button')].map((b) => { const x = b.getBoundingClientRect(); return [x.left, x.top, x.right, x.bottom]; })`);
  assert.ok(boxes.length >= 3, "the title bar has its buttons");
  for (const [l, t, rt, b] of boxes) {
    assert.ok(r.x + l >= 0 && r.y + t >= 0 && r.x + rt <= width && r.y + b <= height, `button at ${l},${t} inside ${width}x${height}`);
  }
}

describe("the main window fits the screen", () => {
  for (const [width, height] of [[1366, 768], [1600, 1000]]) {
    it(`on ${width} x ${height}: cut to the screen less the margin and centred, every title-bar button on screen`, async () => {
      await onScreen(width, height, null, async (driver) => {
        assert.deepEqual(await rect(driver), { x: MARGIN, y: MARGIN, width: width - 2 * MARGIN, height: height - 2 * MARGIN });
        await buttonsOnScreen(driver, width, height);
        await saveScreenshot(driver, join(OUT, `main-window-${width}x${height}.png`));
      });
    });
  }

  it("a rectangle kept from a larger screen comes back inside; a close keeps the new one", async () => {
    await onScreen(1600, 1000, { x: 900, y: 500, width: 2400, height: 1300 }, async (driver, dataDir) => {
      assert.deepEqual(await rect(driver), { x: MARGIN, y: MARGIN, width: 1600 - 2 * MARGIN, height: 1000 - 2 * MARGIN });
      await buttonsOnScreen(driver, 1600, 1000);
      await driver.call("POST", driver.s("/window/rect"), { x: 120, y: 80, width: 1000, height: 700 });
      await waitFor(async () => (await rect(driver)).width === 1000, { what: "the new size" });
      const file = join(dataDir, "window-state.json");
      await driver.executeAsync(`const [done] = arguments; window.__QUORVANE_INTERNALS__.post({ kind: "platform", op: "window.close", args: {} }).then(done, done); setTimeout(done, 500);`).catch(() => {});
      await waitFor(() => existsSync(file) && JSON.parse(readFileSync(file, "utf8")).width === 1000, { what: "the kept rectangle" });
      assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), { x: 120, y: 80, width: 1000, height: 700 });
    });
  });
});
