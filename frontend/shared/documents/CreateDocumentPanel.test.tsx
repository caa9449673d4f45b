import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { stringifyJson } from "../json";
import { CreateDocumentPanel, keyTemplate } from "./CreateDocumentPanel";

const PK_SK = { keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }] };

describe("keyTemplate", () => {
  it.each([
    ["partition and sort key", PK_SK, '{\n  "pk": "",\n  "sk": ""\n}'],
    ["partition key only", { keySchema: [{ attributeName: "id", keyType: "HASH" }] }, '{\n  "id": ""\n}'],
    ["no description", null, "{}"],
    ["a numeric sort key gives a number", { ...PK_SK, attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }, { attributeName: "sk", attributeType: "N" }] }, '{\n  "pk": "",\n  "sk": 0\n}'],
    ["a numeric partition key too", { keySchema: [{ attributeName: "id", keyType: "HASH" }], attributeDefinitions: [{ attributeName: "id", attributeType: "N" }] }, '{\n  "id": 0\n}'],
  ])("%s", (_what, table, text) => {
    expect(keyTemplate(table)).toBe(text);
  });
});

describe("CreateDocumentPanel", () => {
  const box = () => screen.getByRole("textbox", { name: "Document JSON" }) as HTMLTextAreaElement;
  const store = () => fireEvent.click(screen.getByRole("button", { name: "Store Document" }));

  it.each([
    ["a blank text", "  \n", "Please enter item JSON"],
    ["a comment", '{"pk": "a" // note\n}', "Invalid JSON: "],
    ["a trailing comma", '{"pk": "a",}', "Invalid JSON: "],
  ])("%s is refused before anything is stored", async (_what, text, message) => {
    const onSubmit = vi.fn();
    const onError = vi.fn();
    render(<CreateDocumentPanel tableInfo={PK_SK} onSubmit={onSubmit} isSubmitting={false} onError={onError} />);
    fireEvent.change(box(), { target: { value: text } });
    store();
    expect(screen.getByRole("alert").textContent!.startsWith(message)).toBe(true);
    expect(onError.mock.calls[0][0].startsWith(message)).toBe(true);
    expect(onSubmit).not.toHaveBeenCalled();
    // Typing clears the panel's own error.
    fireEvent.change(box(), { target: { value: "{" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("hands the parsed item over with every digit, then goes back to the template", async () => {
    const onSubmit = vi.fn((_item: unknown) => Promise.resolve());
    render(<CreateDocumentPanel tableInfo={PK_SK} onSubmit={onSubmit} isSubmitting={false} />);
    expect(box().value).toBe(keyTemplate(PK_SK));
    expect(screen.getByText("Include all key attributes: pk, sk")).toBeTruthy();
    fireEvent.change(box(), { target: { value: '{"pk":"a","sk":1,"n":12345678901234567890123}' } });
    store();
    await waitFor(() => expect(box().value).toBe(keyTemplate(PK_SK)));
    expect(stringifyJson(onSubmit.mock.calls[0][0])).toBe('{"pk":"a","sk":1,"n":12345678901234567890123}');
  });

  it("a failed store shows its message and keeps the text; the caller's error comes first", async () => {
    const { rerender } = render(<CreateDocumentPanel tableInfo={PK_SK} onSubmit={() => Promise.reject("The conditional request failed")} isSubmitting={false} />);
    fireEvent.change(box(), { target: { value: '{"pk":"a","sk":1}' } });
    store();
    await screen.findByText("The conditional request failed");
    expect(box().value).toBe('{"pk":"a","sk":1}');
    rerender(<CreateDocumentPanel tableInfo={PK_SK} onSubmit={() => Promise.resolve()} isSubmitting error="No table selected" />);
    expect(screen.getByRole("alert").textContent).toBe("No table selected");
    expect(screen.getByRole("button", { name: "Creating..." })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Reset Template" })).toHaveProperty("disabled", true);
  });

  it("another table's template replaces the text; Reset Template puts it back", () => {
    const { rerender } = render(<CreateDocumentPanel tableInfo={PK_SK} onSubmit={() => Promise.resolve()} isSubmitting={false} />);
    fireEvent.change(box(), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Reset Template" }));
    expect(box().value).toBe(keyTemplate(PK_SK));
    fireEvent.change(box(), { target: { value: "x" } });
    const other = { keySchema: [{ attributeName: "id", keyType: "HASH" }] };
    rerender(<CreateDocumentPanel tableInfo={other} onSubmit={() => Promise.resolve()} isSubmitting={false} />);
    expect(box().value).toBe(keyTemplate(other));
  });
});
