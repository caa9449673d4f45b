import { afterEach, expect, it } from "vitest";
import { setBridgeForTesting } from "./bridge";
import { tableWindowLabel, onCloseRequested, createWindow } from "./windows";
import { fakeBridge } from "./testing";

afterEach(() => setBridgeForTesting(undefined));

it.each([
  ["Orders", "table_Orders"],
  ["my-table.v2", "table_my_table_v2"],
  ["Ünïcode täble", "table__n_code_t_ble"],
])("tableWindowLabel(%s)", (name, label) => {
  expect(tableWindowLabel(name)).toBe(label);
});

it("window operations go to the shell's platform operations", async () => {
  const bridge = fakeBridge();
  setBridgeForTesting(bridge);
  let asked = 0;
  await createWindow("editor", { url: "/editor.html", title: "Document Editor - Quorvane", width: 1200, height: 800 });
  const release = await onCloseRequested(() => (asked += 1));
  bridge.fire("window-close-requested", null);
  await release();
  bridge.fire("window-close-requested", null);
  expect(asked).toBe(1);
  expect(bridge.sent).toEqual([
    {
      kind: "platform",
      op: "window.create",
      args: { label: "editor", url: "/editor.html", title: "Document Editor - Quorvane", width: 1200, height: 800 },
    },
    { kind: "platform", op: "window.intercept_close", args: { enabled: true } },
    { kind: "platform", op: "window.intercept_close", args: { enabled: false } },
  ]);
});
