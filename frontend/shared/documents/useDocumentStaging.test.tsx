import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useImperativeHandle, forwardRef, createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../bridge";
import { scriptedBridge } from "../testing";
import { tableInfo } from "./testing";
import { StagingDialogs } from "./StagingDialogs";
import { useDocumentStaging, type SaveCallbacks, type SaveRequest, type StagingOptions } from "./useDocumentStaging";

type Harness = { save: (r: SaveRequest, cb: SaveCallbacks) => Promise<void> };

const Host = forwardRef<Harness, Partial<StagingOptions>>(function Host(props, ref) {
  const s = useDocumentStaging({ profile: "p", isPendingLoading: false, addPending: () => {}, removePending: () => {}, ...props });
  useImperativeHandle(ref, () => ({ save: s.save }));
  return <StagingDialogs dialogState={s.dialogState} forceReviewChanges={false} onDismissDateFormatWarning={s.dismissDateFormatWarning} onDismissSaveConfirmation={s.dismissSaveConfirmation} />;
});

const INFO = tableInfo([["pk", "HASH"], ["sk", "RANGE"]]);
const STORED = { pk: "u1", sk: 1, name: "Ann", when: "2024-01-15" };

function setup(options: Partial<StagingOptions> = {}) {
  setBridgeForTesting(scriptedBridge().bridge);
  const addPending = vi.fn();
  const removePending = vi.fn();
  const ref = createRef<Harness>();
  render(<Host ref={ref} addPending={addPending} removePending={removePending} {...options} />);
  const outcome = { saved: vi.fn(), error: vi.fn(), notReady: vi.fn() };
  const save = (content: string, extra: Partial<SaveRequest> = {}) =>
    act(() => {
      void ref.current!.save({ content, tableName: "T", tableInfo: INFO, originalDatabaseItem: STORED, ...extra }, { onSaved: outcome.saved, onError: outcome.error, onNotReady: outcome.notReady });
    });
  return { addPending, removePending, outcome, save, ref };
}

describe("the save flow", () => {
  it.each([
    ["a comment", '{"pk": "u1", "sk": 1 // c\n}', /^Invalid JSON: /],
    ["a list", "[1]", /^Missing required key field: pk$/],
    ["null", "null", /^Validation error: /],
    ["a null key", '{"pk": "u1", "sk": null}', /^Missing required key field: sk$/],
  ])("refuses %s", async (_, text, message) => {
    const { outcome, save, addPending } = setup();
    await save(text);
    await waitFor(() => expect(outcome.error).toHaveBeenCalledWith(expect.stringMatching(message)));
    expect(addPending).not.toHaveBeenCalled();
  });

  it("needs a profile and a loaded list", async () => {
    const a = setup({ profile: null });
    await a.save(JSON.stringify(STORED));
    await waitFor(() => expect(a.outcome.error).toHaveBeenCalledWith("No AWS profile selected"));
    const b = setup({ isPendingLoading: true });
    await b.save(JSON.stringify(STORED));
    await waitFor(() => expect(b.outcome.notReady).toHaveBeenCalled());
  });

  it("takes an unchanged document out of the pending list", async () => {
    const { outcome, save, removePending, addPending } = setup();
    await save(JSON.stringify(STORED, null, 4));
    await waitFor(() => expect(outcome.saved).toHaveBeenCalledWith({ outcome: "removed", message: "Document matches database version, so it was removed from pending", keys: { partitionKey: "u1", sortKey: "1" } }));
    expect(removePending).toHaveBeenCalledWith("T", "u1", "1", "p");
    expect(addPending).not.toHaveBeenCalled();
  });

  it("stages reordered members without a review", async () => {
    const { outcome, save, addPending } = setup();
    await save('{"name": "Ann", "pk": "u1", "sk": 1, "when": "2024-01-15"}');
    await waitFor(() => expect(outcome.saved).toHaveBeenCalledWith(expect.objectContaining({ outcome: "added", message: "Saved as pending change" })));
    expect(screen.queryByText("Review Changes")).toBeNull();
    expect(addPending.mock.calls[0][0]).toEqual({ table_name: "T", partition_key: "u1", sort_key: "1", document: { name: "Ann", pk: "u1", sk: 1, when: "2024-01-15" }, original_document: STORED });
  });

  it("stages under a changed key after the review, and a new item has no original", async () => {
    const { outcome, save, addPending } = setup();
    await save(JSON.stringify({ ...STORED, sk: 2 }));
    await screen.findByText("Review Changes");
    expect(screen.getByTestId("review-summary").textContent).toBe("1 modified");
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(outcome.saved).toHaveBeenCalled());
    expect(addPending.mock.calls[0][0]).toMatchObject({ partition_key: "u1", sort_key: "2" });

    await save('{"pk": "n", "sk": 3}', { originalDatabaseItem: undefined });
    await waitFor(() => expect(addPending).toHaveBeenCalledTimes(2));
    expect(addPending.mock.calls[1][0]).not.toHaveProperty("original_document");
  });

  it("warns of a date's new form; Cancel ends the save, Save Anyway goes on to the review", async () => {
    const { outcome, save, addPending } = setup();
    await save(JSON.stringify({ ...STORED, when: "01/16/2024" }));
    await screen.findByText("Date Format Changes Detected");
    expect(screen.getByText(/ISO 8601 date only/).textContent).toContain("US date (MM/DD/YYYY)");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByText("Date Format Changes Detected")).toBeNull());

    await save(JSON.stringify({ ...STORED, when: "tomorrow" }));
    await screen.findByText(/Not a recognized date/);
    fireEvent.click(screen.getByRole("button", { name: "Save Anyway" }));
    await screen.findByText("Review Changes");
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Review Changes")).toBeNull());
    expect(addPending).not.toHaveBeenCalled();
    expect(outcome.saved).not.toHaveBeenCalled();
    expect(outcome.error).not.toHaveBeenCalled();
  });

  it("Escape pressed the moment a dialog shows closes it: the key is heard from the first frame", async () => {
    const { save, outcome } = setup();
    // Pressed from the page's first look at the dialog, before React's later work has run.
    const observer = new MutationObserver(() => {
      if (screen.queryByText("Review Changes")) {
        observer.disconnect();
        fireEvent.keyDown(window, { key: "Escape" });
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    void save(JSON.stringify({ ...STORED, name: "Bo" }));
    await waitFor(() => expect(observer.takeRecords()).toEqual([]));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(screen.queryByText("Review Changes")).toBeNull();
    expect(outcome.saved).not.toHaveBeenCalled();
  });

  it("lets mapped changes be left out", async () => {
    const { outcome, save, addPending } = setup();
    await save(JSON.stringify({ ...STORED, name: "ANN", extra: "m" }), { mappedFields: new Set(["name", "extra"]) });
    await screen.findByText("2 mapped fields detected");
    expect(screen.getByRole("button", { name: "Save Changes (2 mapped)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Exclude all" }));
    expect(screen.getByText(/0 will be written, 2 excluded/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(outcome.saved).toHaveBeenCalledWith(expect.objectContaining({ message: "Saved as pending change (2 mapped fields excluded)" })));
    expect(addPending.mock.calls[0][0].document).toEqual(STORED);
  });

  it("serves two requests that both need a review one after the other", async () => {
    const { outcome, save, addPending } = setup();
    await save(JSON.stringify({ ...STORED, name: "first" }));
    await save(JSON.stringify({ ...STORED, sk: 9, name: "second" }));
    await screen.findByText("Review Changes");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(screen.getByText('"first"')).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await screen.findByText('"second"');
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(outcome.saved).toHaveBeenCalledTimes(1));
    expect(addPending.mock.calls[0][0].document.name).toBe("second");
  });
});

describe("ScrollGatedButton", () => {
  it("enables the save once the list is read to its end", async () => {
    const { scrolledToEnd } = await import("./StagingDialogs");
    expect(scrolledToEnd({ scrollTop: 0, clientHeight: 300, scrollHeight: 301 })).toBe(true);
    expect(scrolledToEnd({ scrollTop: 0, clientHeight: 300, scrollHeight: 900 })).toBe(false);
    expect(scrolledToEnd({ scrollTop: 598, clientHeight: 300, scrollHeight: 900 })).toBe(true);
    expect(scrolledToEnd({ scrollTop: 500, clientHeight: 300, scrollHeight: 900 })).toBe(false);
  });
});
