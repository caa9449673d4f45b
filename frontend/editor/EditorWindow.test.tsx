import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge, type Handler } from "../shared/testing";
import { ThemeProvider } from "../shared/theme";
import { EditorWindow } from "./EditorWindow";
import { tableInfo } from "../shared/documents/testing";

// The code editor needs a real page; a text area stands in for it here.
vi.mock("../shared/documents/JsonCodeEditor", () => ({
  JsonCodeEditor: ({ value, onChange }: { value: string; onChange?: (t: string) => void }) => <textarea data-testid="code" value={value} onChange={(e) => onChange?.(e.target.value)} />,
}));

const INFO = tableInfo([["pk", "HASH"]]);

function start(handlers: Record<string, Handler> = {}) {
  const stored = new Map<string, unknown[]>();
  const s = scriptedBridge({
    get_settings: () => ({ forceReviewChanges: false }),
    get_aws_profile: () => "A",
    get_pending_documents: ({ profile }) => stored.get(profile) ?? null,
    set_pending_documents: ({ profile, documents }) => {
      stored.set(profile, documents);
      return null;
    },
    ...handlers,
  }, "editor");
  setBridgeForTesting(s.bridge);
  render(
    <ThemeProvider windowRole="child">
      <EditorWindow />
    </ThemeProvider>,
  );
  const send = (payload: unknown) => act(() => s.bridge.fire("load-document", payload));
  return { ...s, stored, send };
}

const edit = (pane: string, text: string) => fireEvent.change(screen.getByTestId(pane).querySelector("textarea")!, { target: { value: text } });
const saveIn = (pane: string) => fireEvent.click(screen.getByTestId(pane).querySelector("button")!);

describe("EditorWindow", () => {
  it("says it is ready once it listens, and again when asked", async () => {
    const s = start();
    await waitFor(() => expect(s.named("event.emit").filter((a) => a.event === "editor-ready")).toHaveLength(1));
    act(() => s.bridge.fire("request-editor-ready", null));
    await waitFor(() => expect(s.named("event.emit").filter((a) => a.event === "editor-ready")).toHaveLength(2));
    expect(s.names()).toContain("get_aws_profile");
  });

  it("stages each document into the list of the connection it came from", async () => {
    const s = start();
    s.stored.set("A", [{ table_name: "Other", partition_key: "x", sort_key: null, document: { id: "x" } }]);
    await screen.findByTestId("editor-empty");
    await s.send({ document: { pk: "a1", v: 1 }, tableInfo: INFO, tableName: "T", splitView: false, profile: "A" });
    await s.send({ document: { pk: "b1", v: 1 }, tableInfo: INFO, tableName: "T", splitView: true, splitPosition: "bottom", profile: "B" });
    expect(screen.getByTestId("editor-pane-top").textContent).toContain("T | [a1]");
    expect(screen.getByTestId("editor-pane-bottom").textContent).toContain("T | [b1]");
    edit("editor-pane-top", '{"pk": "a1", "v": 2}');
    expect(screen.getByTestId("editor-pane-top").textContent).toContain("(unsaved changes)");
    saveIn("editor-pane-top");
    await screen.findByText("Saved as pending change");
    expect(s.named("set_pending_documents").map((a) => a.profile)).toEqual(["A"]);
    // What another window staged before stays in the list.
    expect(s.stored.get("A")!.map((r: any) => r.partition_key)).toEqual(["x", "a1"]);
    expect(s.stored.has("B")).toBe(false);
    expect(screen.getByTestId("editor-pane-top").textContent).not.toContain("(unsaved changes)");
  });

  it("without a profile every save fails with the staging flow's message", async () => {
    const s = start({ get_aws_profile: () => null });
    await s.send({ document: { pk: "a1" }, tableInfo: INFO, tableName: "T", splitView: false, profile: null });
    edit("editor-pane-single", '{"pk": "a1", "n": 1}');
    saveIn("editor-pane-single");
    const notice = await screen.findByText("Cannot save: No AWS profile selected");
    expect(notice.closest("[role=status]")?.getAttribute("data-variant")).toBe("error");
  });

  it("asks before a close request drops unsaved changes", async () => {
    const answers = [false, true];
    const s = start({ "dialog.ask": () => answers.shift() });
    await waitFor(() => expect(s.names()).toContain("window.intercept_close"));
    await s.send({ document: { pk: "a1" }, tableInfo: INFO, tableName: "T", splitView: false });
    edit("editor-pane-single", '{"pk": "a1", "n": 1}');
    act(() => s.bridge.fire("window-close-requested", null));
    await waitFor(() => expect(s.named("dialog.ask")).toHaveLength(1));
    expect(s.named("dialog.ask")[0]).toMatchObject({
      message: "You have unsaved changes. Are you sure you want to close the editor window?\n\nYour changes will be lost.",
      title: "Unsaved Changes",
      kind: "warning",
      okLabel: "Close",
      cancelLabel: "Cancel",
    });
    expect(s.names()).not.toContain("window.destroy");
    act(() => s.bridge.fire("window-close-requested", null));
    await waitFor(() => expect(s.names()).toContain("window.destroy"));
  });

  it("Escape closes at once when nothing is unsaved", async () => {
    const s = start();
    await s.send({ document: { pk: "a1" }, tableInfo: INFO, tableName: "T", splitView: false });
    edit("editor-pane-single", "   ");
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(s.names()).toContain("window.close"));
    expect(s.names()).not.toContain("dialog.ask");
  });

  it("a side-by-side document without a position waits for the choice; Escape drops it", async () => {
    const s = start();
    await s.send({ document: { pk: "a1" }, tableInfo: INFO, tableName: "T", splitView: false });
    await s.send({ document: { pk: "b1" }, tableInfo: INFO, tableName: "T", splitView: true });
    expect(screen.getByTestId("split-choice-overlay").textContent).toContain("Ctrl+1");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("split-choice-overlay")).toBeNull();
    expect(s.names()).not.toContain("window.close");
    await s.send({ document: { pk: "b1" }, tableInfo: INFO, tableName: "T", splitView: true });
    fireEvent.keyDown(window, { key: "2", ctrlKey: true });
    expect(screen.getByTestId("editor-pane-top").textContent).toContain("[a1]");
    expect(screen.getByTestId("editor-pane-bottom").textContent).toContain("[b1]");
  });

  it("once its staged change is written, the stored version it compares against is the written one", async () => {
    const s = start();
    await s.send({ document: { pk: "a1", v: 1 }, tableInfo: INFO, tableName: "T", splitView: false, profile: "A", originalDatabaseItem: { pk: "a1", v: 1 } });
    edit("editor-pane-single", '{"pk": "a1", "v": 2}');
    saveIn("editor-pane-single");
    fireEvent.click(await screen.findByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved as pending change");
    expect(s.stored.get("A")![0]).toMatchObject({ document: { pk: "a1", v: 2 }, original_document: { pk: "a1", v: 1 } });
    // Another connection's write of the same key changes nothing here.
    act(() => s.bridge.fire("documents-written", { profile: "B", records: [{ table_name: "T", partition_key: "a1", sort_key: null, document: { pk: "a1", v: 9 } }] }));
    act(() => s.bridge.fire("documents-written", { profile: "A", records: [{ table_name: "T", partition_key: "a1", sort_key: null, document: { pk: "a1", v: 2 } }] }));
    edit("editor-pane-single", '{"pk": "a1", "v": 2, "w": 1}');
    saveIn("editor-pane-single");
    const review = await screen.findByTestId("review-list");
    // Only the new member is listed: v's written change is not offered again.
    expect([...review.querySelectorAll("li")].map((li) => li.getAttribute("data-path"))).toEqual(["w"]);
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(s.stored.get("A")![0]).toMatchObject({ document: { pk: "a1", v: 2, w: 1 }, original_document: { pk: "a1", v: 2 } }));
  });
});
