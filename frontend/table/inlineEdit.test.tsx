import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { StagingDialogs } from "../shared/documents/StagingDialogs";
import { tableInfo } from "../shared/documents/testing";
import { InteractiveJsonView } from "../shared/documents/InteractiveJsonView";
import type { PendingDocument } from "../shared/pendingDocuments";
import type { PendingState } from "./types";
import { findByKeys, useInlineEdit } from "./useInlineEdit";

const INFO = tableInfo([["pk", "HASH"], ["sk", "RANGE"]]);
const ROWS = [{ pk: "a", sk: 1, n: 5 }, { pk: "a", sk: 2, n: 7 }];

function Preview({ pending, previewed }: { pending: PendingState; previewed: Record<string, unknown> }) {
  const inline = useInlineEdit({ profile: "p", tableName: "Orders", tableInfo: INFO, pending });
  return (
    <>
      <InteractiveJsonView
        data={inline.edited ?? previewed}
        tableInfo={INFO}
        onEdit={() => inline.toggle(previewed, ROWS)}
        editable={inline.editing}
        onChange={inline.setText}
        onSave={inline.save}
        saveMessage={inline.message?.text ?? null}
        saveMessageVariant={inline.message?.variant}
        openLink={() => {}}
      />
      {inline.editing && <button type="button" onClick={() => inline.toggle(previewed, ROWS)}>Stop editing</button>}
      <StagingDialogs dialogState={inline.staging.dialogState} forceReviewChanges={false} onDismissDateFormatWarning={inline.staging.dismissDateFormatWarning} onDismissSaveConfirmation={inline.staging.dismissSaveConfirmation} />
    </>
  );
}

let bridge: ReturnType<typeof scriptedBridge>["bridge"];
function setup(previewed: Record<string, unknown> = { pk: "a", sk: 1, n: 5 }) {
  bridge = scriptedBridge().bridge;
  setBridgeForTesting(bridge);
  const list: PendingDocument[] = [];
  const pending: PendingState = {
    pendingDocuments: list,
    addPending: vi.fn((d) => void list.push(d)),
    removePending: vi.fn(),
    findPending: (t, pk, sk) => list.find((d) => d.table_name === t && d.partition_key === pk && d.sort_key === sk),
    isLoading: false,
    refresh: vi.fn(),
    markLocalChange: vi.fn(),
  };
  render(<Preview pending={pending} previewed={previewed} />);
  return { pending };
}

describe("inline editing in the table view", () => {
  it("stages the edited preview through the review, into the view's pending list", async () => {
    const { pending } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Edit document" }));
    const box = screen.getByRole("textbox", { name: "Edit document" }) as HTMLTextAreaElement;
    expect(box.value).toBe('{\n  "pk": "a",\n  "sk": 1,\n  "n": 5\n}');
    fireEvent.change(box, { target: { value: '{"pk": "a", "sk": 1, "n": 6}' } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Review Changes");
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved as pending change");
    expect(pending.addPending).toHaveBeenCalledWith({ table_name: "Orders", partition_key: "a", sort_key: "1", document: { pk: "a", sk: 1, n: 6 }, original_document: { pk: "a", sk: 1, n: 5 } });
    expect(pending.refresh).toHaveBeenCalled();
    // Editing the edited row again ends editing.
    fireEvent.click(screen.getByRole("button", { name: "Stop editing" }));
    expect(screen.queryByRole("textbox", { name: "Edit document" })).toBeNull();
  });

  it("edited back to the stored item, the pending record goes", async () => {
    const { pending } = setup();
    pending.pendingDocuments.push({ table_name: "Orders", partition_key: "a", sort_key: "1", document: { pk: "a", sk: 1, n: 9 } });
    fireEvent.click(screen.getByRole("button", { name: "Edit document" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Edit document" }), { target: { value: '{"pk": "a", "sk": 1, "n": 5}' } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Document matches database version, so it was removed from pending");
    expect(pending.removePending).toHaveBeenCalledWith("Orders", "a", "1");
  });

  it("shows a refused save in the bar", async () => {
    const { pending } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Edit document" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Edit document" }), { target: { value: '{"pk": null, "sk": 1}' } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Missing required key field: pk");
    expect(pending.addPending).not.toHaveBeenCalled();
  });

  it("after the staged change is written, the next save compares with the written document", async () => {
    const { pending } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Edit document" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Edit document" }), { target: { value: '{"pk": "a", "sk": 1, "n": 6}' } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    fireEvent.click(await screen.findByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved as pending change");
    act(() => bridge.fire("documents-written", { profile: "p", records: [{ table_name: "Orders", partition_key: "a", sort_key: "1", document: { pk: "a", sk: 1, n: 6 } }] }));
    fireEvent.change(screen.getByRole("textbox", { name: "Edit document" }), { target: { value: '{"pk": "a", "sk": 1, "n": 7}' } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    const review = await screen.findByTestId("review-list");
    expect(review.textContent).toContain("n");
    expect(review.textContent).toContain("old6new7");
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(pending.addPending).toHaveBeenLastCalledWith(expect.objectContaining({ document: { pk: "a", sk: 1, n: 7 }, original_document: { pk: "a", sk: 1, n: 6 } })));
  });

  it("finds the stored row by every key attribute", () => {
    expect(findByKeys(ROWS, { pk: "a", sk: 2, n: 0 }, ["pk", "sk"])).toBe(ROWS[1]);
    expect(findByKeys(ROWS, { pk: "a", sk: 3 }, ["pk", "sk"])).toBeUndefined();
  });
});
