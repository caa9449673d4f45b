// The command bridge under load in the real program: a dialog's answer held while the page is
// idle long enough for the web engine to drop the script context it handed out with the
// message, then streams, events, commands and windows all at once. The program must live
// through every round and still answer.
//
//   QUORVANE_BIN=build/bin/quorvane node --test tests/e2e/bridge_stress.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { isAlive, killPid, launchProgram, programHome, startXvfb, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
// The engine lets go of an idle script context after 10 s; the answer comes later than that.
const IDLE_MS = Number(process.env.QUORVANE_STRESS_IDLE_MS ?? 11500);

let xvfb;
let program;
let log = "";

const BRIDGE_CALL = `
  const [message, done] = arguments;
  window.__QUORVANE_INTERNALS__.post(message).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
`;
const post = (message) => program.driver.executeAsync(BRIDGE_CALL, [message]);

// Many calls at once from the page: streams from another thread, broadcasts, commands, and a
// table window made and closed. Answers how many calls succeeded, and for how many streams
// every message and the end had arrived when the stream's reply came.
const BURST = `
  const [rounds, done] = arguments;
  const q = window.__QUORVANE_INTERNALS__;
  const calls = [];
  let complete = 0;
  for (let i = 0; i < rounds; i++) {
    let heard = 0;
    let ended = false;
    const id = q.registerCallback((data) => { if ("end" in data) { ended = true; q.unregisterCallback(id); } else heard++; });
    calls.push(q.post({ kind: "command", cmd: "automation_count", args: { onEvent: "__CHANNEL__:" + id, count: 400, fromThread: true }, channels: [id] })
      .then(() => { if (heard === 400 && ended) complete++; }));
    calls.push(q.post({ kind: "platform", op: "event.emit", args: { event: "e2e-stress", payload: { i, text: "x".repeat(2000) } } }));
    calls.push(q.post({ kind: "command", cmd: "get_settings", args: {} }));
    calls.push(q.post({ kind: "platform", op: "window.list", args: {} }));
  }
  const label = "table_stress_" + Date.now();
  calls.push(q.post({ kind: "platform", op: "window.create", args: { label, url: "/table-window.html?table=stress", title: label, width: 400, height: 300 } })
    .then(() => new Promise((r) => setTimeout(r, 300)))
    .then(() => q.post({ kind: "platform", op: "window.close", args: { label } })));
  Promise.allSettled(calls).then((results) => done({ ok: results.filter((r) => r.status === "fulfilled").length, total: results.length, complete }));
`;

before(async () => {
  mkdirSync(OUT, { recursive: true });
  xvfb = await startXvfb();
  const home = programHome(xvfb.display);
  program = await launchProgram(BIN, home.env, (d) => (log += d));
  await program.driver.setTimeouts({ script: IDLE_MS + 30000 });
  await waitFor(() => program.driver.execute("return document.readyState === 'complete' && !!window.__QUORVANE_INTERNALS__"), {
    what: "the main page",
  });
});

after(async () => {
  await program?.stop();
  if (xvfb) killPid(xvfb.pid);
  writeFileSync(join(OUT, "bridge-stress-output.txt"), log);
});

describe("bridge under load", () => {
  it("the engine's own answer to a message carries nothing: replies come only as scripts run in the page", async () => {
    const got = await program.driver.executeAsync(`
      const [done] = arguments;
      const handler = window.webkit.messageHandlers.quorvane;
      (async () => {
        // A number far past the page's own calls, and a message without one: the engine answers
        // both with undefined, and the page's own calls still get their replies.
        const numbered = await handler.postMessage('900000000000000:{"kind":"platform","op":"app.name"}');
        const bare = await handler.postMessage('{"kind":"platform","op":"app.name"}');
        const version = await window.__QUORVANE_INTERNALS__.post({ kind: "platform", op: "app.version" });
        done({ numbered: String(numbered), bare: String(bare), version });
      })().catch((e) => done({ error: String(e) }));
    `);
    assert.deepEqual(got, { numbered: "undefined", bare: "undefined", version: "1.3.0" });
  });

  it("a dialog answered after the page sat idle, then streams, events and windows at once, two rounds", async () => {
    for (let round = 0; round < 2; round++) {
      const file = join(OUT, `stress-${round}.csv`);
      assert.deepEqual(await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: file, afterMs: IDLE_MS } }), { ok: true, value: null });
      // The page waits for the answer and does nothing else meanwhile.
      const saved = await post({ kind: "platform", op: "dialog.save", args: { title: "Export", defaultPath: "x.csv" } });
      assert.deepEqual(saved, { ok: true, value: file }, `round ${round}: the dialog's answer`);
      const burst = await program.driver.executeAsync(BURST, [20]);
      assert.equal(burst.ok, burst.total, `round ${round}: every call answered`);
      // A reply travels behind the messages its command sent before it.
      assert.equal(burst.complete, 20, `round ${round}: every stream whole when its reply came`);
      assert.ok(isAlive(program.programPid), `round ${round}: the program is alive`);
    }
  });
});
