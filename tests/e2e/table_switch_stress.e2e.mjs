// The main window under the load of a user who exports and moves on at once, in the real
// program against tessaloy-serve: a CSV export whose save dialog is still open while the user
// switches to another table (a new scan streaming its pages, history events arriving), then
// back, round after round. The program must live through it, write every file and show each
// table's rows.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/table_switch_stress.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { AWS_ENV } from "./peers.mjs";
import { launchOnTable, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const ROWS = 600;

const item = (i) => ({ pk: { S: `k${i}` }, n: { N: String(i) }, text: { S: "y".repeat(200) } });

const sdk = createRequire(join(dirname(fileURLToPath(import.meta.url)), "../dynalite/package.json"))("@aws-sdk/client-dynamodb");

let session;

before(async () => {
  mkdirSync(OUT, { recursive: true });
  const items = Array.from({ length: ROWS }, (_, i) => item(i));
  // The program starts on the first 25 items of Alpha; the rest, and Beta, come by the SDK.
  session = await launchOnTable({ bin: BIN, table: "Alpha", keys: [["pk", "S"]], items: items.slice(0, 25), scanLimit: ROWS, outFile: join(OUT, "table-switch-stress-output.txt") });
  const db = new sdk.DynamoDBClient({ endpoint: session.endpoint, region: AWS_ENV.AWS_DEFAULT_REGION ?? "us-east-1", credentials: { accessKeyId: AWS_ENV.AWS_ACCESS_KEY_ID, secretAccessKey: AWS_ENV.AWS_SECRET_ACCESS_KEY } });
  await db.send(new sdk.CreateTableCommand({ TableName: "Beta", BillingMode: "PAY_PER_REQUEST", AttributeDefinitions: [{ AttributeName: "pk", AttributeType: "S" }], KeySchema: [{ AttributeName: "pk", KeyType: "HASH" }] }));
  const writes = [];
  for (const [table, from] of [["Alpha", 25], ["Beta", 0]]) {
    for (let i = from; i < ROWS; i += 25) {
      writes.push(db.send(new sdk.BatchWriteItemCommand({ RequestItems: { [table]: items.slice(i, Math.min(ROWS, i + 25)).map((Item) => ({ PutRequest: { Item } })) } })));
    }
  }
  await Promise.all(writes);
  db.destroy();
});

after(async () => {
  await session?.stop();
});

describe("export, then switch tables while the dialog is open", () => {
  it("four rounds: every file written with its rows, each table's rows shown, the program alive", async () => {
    const { driver } = session;
    const js = (script, args = []) => driver.execute(script, args);
    const post = (message) => driver.executeAsync(`const [m, done] = arguments; window.__QUORVANE_INTERNALS__.post(m).then(done, (e) => done({ error: String(e) }));`, [message]);
    const returned = () => js("return document.querySelector('[data-testid=footer-returned]')?.textContent");
    // The tables list may not know Beta yet: ask it again once.
    await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Refresh')?.click()");
    await waitFor(() => js("return document.querySelector('[data-table-row=Beta]') !== null"), { what: "Beta in the tables list" });
    let table = "Alpha";
    for (let round = 0; round < 4; round++) {
      const file = join(OUT, `switch-${round}.csv`);
      rmSync(file, { force: true });
      // The dialog stays open 1.5 s, as while a user types a name.
      await post({ kind: "platform", op: "automation.answer_dialog", args: { answer: file, afterMs: 1500 } });
      await js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export').click()");
      await js("[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'CSV').click()");
      // Meanwhile: to the other table, whose scan streams its pages.
      table = table === "Alpha" ? "Beta" : "Alpha";
      await driver.click(await driver.find(`[data-table-row="${table}"]`));
      // The export holds the rows shown when it was asked for: Alpha's first 25, then a whole table.
      const rows = round === 0 ? 25 : ROWS;
      await waitFor(() => existsSync(file) && readFileSync(file, "utf8").trim().split("\n").length === rows + 1, { what: `round ${round}: ${file} with ${rows} rows`, timeout: 20000 });
      await waitFor(async () => (await returned()) === `${ROWS} returned`, { what: `round ${round}: ${table}'s rows`, timeout: 20000 });
    }
    // The program still answers.
    assert.equal(await post({ kind: "platform", op: "app.version" }), "1.3.0");
  });
});
