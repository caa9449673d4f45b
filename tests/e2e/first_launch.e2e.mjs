// The first start on a machine without AWS files: the real program under Xvfb with an empty
// home, on the screen sizes of small laptops, driven through WebKitWebDriver. The main area
// must say that no profile is configured and its three offers must each lead somewhere.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/first_launch.e2e.mjs
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { aws, startPeer } from "./peers.mjs";
import { ANSWERED_CONSENT, killPid, launchProgram, programHome, saveScreenshot, startXvfb, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const SCREENS = process.env.QUORVANE_SCREENS ? resolve(process.env.QUORVANE_SCREENS) : OUT;
mkdirSync(SCREENS, { recursive: true });
mkdirSync(OUT, { recursive: true });

const started = [];
after(async () => {
  for (const stop of started.reverse()) await stop();
});

// One program run on a screen of `size` with an empty home (settings hold only the consent
// answer and the theme).
async function firstStart(size, theme) {
  const xvfb = await startXvfb({ screen: `${size.width}x${size.height}` });
  const home = programHome(xvfb.display);
  writeFileSync(join(home.dataDir, "settings.json"), JSON.stringify({ ...ANSWERED_CONSENT, theme }));
  let log = "";
  const program = await launchProgram(BIN, home.env, (d) => (log += d));
  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    await program.stop();
    killPid(xvfb.pid);
    writeFileSync(join(OUT, `first-launch-${size.width}x${size.height}-${theme}.log`), log);
  };
  started.push(stop);
  const { driver } = program;
  const js = (script, args = []) => driver.execute(script, args);
  await waitFor(() => js("return document.querySelector('[data-testid=no-profile-screen]') !== null"), { what: "the no-profile screen", timeout: 30000 });
  return { driver, js, stop };
}

const clickText = (js, selector, text) =>
  js("const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); if (!el) return false; el.click(); return true;", [selector, text]);

describe("first start without AWS configuration", () => {
  for (const size of [{ width: 1366, height: 768 }, { width: 1600, height: 1000 }]) {
    for (const theme of ["light", "dark"]) {
      it(`${size.width}x${size.height} ${theme}: plain words and three offers, no client error`, async () => {
        const { driver, js, stop } = await firstStart(size, theme);
        const text = await js("return document.body.innerText");
        assert.ok(!text.includes("Failed to initialize AWS client"), text);
        assert.ok(text.includes("No AWS profile is configured"), text);
        const offers = await js("return [...document.querySelectorAll('[data-testid=no-profile-screen] section')].map((s) => s.getAttribute('aria-label'))");
        assert.deepEqual(offers, ["Add endpoint connection", "Endpoints detected on this computer", "New local database"]);
        // Every offer's button lies inside the page as it is shown.
        const inView = await js(
          "return [...document.querySelectorAll('[data-testid=no-profile-screen] button')].every((b) => { const r = b.getBoundingClientRect(); return r.width > 0 && r.bottom <= innerHeight && r.right <= innerWidth; })",
        );
        assert.equal(inView, true);
        await saveScreenshot(driver, join(SCREENS, `first-launch-${size.width}x${size.height}-${theme}-window.png`));
        await stop();
      });
    }
  }

  it("an endpoint added by host and port connects, and shows its tables", async () => {
    const { proc, port, endpoint } = await startPeer("tessaloy-serve");
    started.push(async () => killPid(proc.pid));
    aws(endpoint, ["create-table", "--table-name", "Orders", "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=pk,AttributeType=S", "--key-schema", "AttributeName=pk,KeyType=HASH"]);
    const { driver, js, stop } = await firstStart({ width: 1600, height: 1000 }, "light");
    assert.equal(await clickText(js, "[data-testid=no-profile-screen] button", "Add endpoint connection"), true);
    await waitFor(() => js("return document.getElementById('add-conn-host') !== null"), { what: "the add-connection dialog" });
    const host = await driver.find("#add-conn-host");
    await driver.clear(host);
    await driver.type(host, "127.0.0.1");
    const portField = await driver.find("#add-conn-port");
    await driver.clear(portField);
    await driver.type(portField, String(port));
    assert.equal(await clickText(js, "[role=dialog] button", "Connect"), true);
    await waitFor(() => js("return document.getElementById('add-conn-host') === null"), { what: "the dialog to close", timeout: 15000 });
    const name = `127.0.0.1:${port}`;
    await waitFor(() => js("return document.querySelector(arguments[0]) !== null", [`[aria-label="Connect to ${name}"]`]), { what: "the endpoint in the list" });
    await driver.click(await driver.find(`[aria-label="Connect to ${name}"]`));
    await waitFor(() => js("return document.querySelector('[data-table-row=Orders]') !== null"), { what: "the endpoint's tables", timeout: 30000 });
    assert.equal(await js("return document.querySelector('[data-testid=no-profile-screen]')"), null);
    await stop();
  });

  it("a new local database made from the main window becomes the connection", async () => {
    const { driver, js, stop } = await firstStart({ width: 1366, height: 768 }, "light");
    assert.equal(await clickText(js, "[data-testid=no-profile-screen] button", "New local database"), true);
    await waitFor(() => js("return document.getElementById('localdb-name') !== null"), { what: "the creation dialog" });
    await driver.type(await driver.find("#localdb-name"), "scratch");
    await saveScreenshot(driver, join(SCREENS, "first-launch-new-local-database.png"));
    assert.equal(await clickText(js, "[role=dialog] button", "Create"), true);
    await waitFor(() => js("return document.querySelector('[data-testid=no-profile-screen]') === null && document.querySelector('[data-testid=tables-heading]')?.textContent === 'Tables (0)'"), { what: "the new database as the connection", timeout: 30000 });
    const title = await js("return document.body.innerText");
    assert.ok(title.includes("scratch"), title);
    assert.ok(!title.includes("Failed to initialize"), title);
    await saveScreenshot(driver, join(SCREENS, "first-launch-local-database-connected.png"));
    await stop();
  });
});
