import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetVendorBaseForTesting, setBridgeForTesting } from "../shared/bridge";
import { SettingsProvider } from "../shared/settings";
import { scriptedBridge, type Handler } from "../shared/testing";
import { ReportDialog } from "./ReportDialog";
import { sanitizeReleaseNotes } from "./releaseNotesHtml";
import { CONSENT_TIMEOUT_MS, resetLaunchConsentForTesting, StartupOverlay, TelemetryConsentDialog } from "./TelemetryConsent";
import { formatSize, UpdateDialog } from "./UpdateDialog";
import { nextProgress, progressPercent, useUpdateState } from "./useUpdateState";
import { fetchFlags, fetchReleaseNotes, resetFlagsForTesting } from "./vendor";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
  resetLaunchConsentForTesting();
  resetFlagsForTesting();
  resetVendorBaseForTesting();
});
afterEach(() => vi.unstubAllGlobals());

const VENDOR = "http://127.0.0.1:9";

function startWith(stored: Record<string, unknown>, extra: Record<string, Handler> = {}) {
  let file = { ...stored };
  const s = scriptedBridge({
    get_settings: () => file,
    save_settings: (a) => {
      file = a.settings;
      return null;
    },
    get_scan_limit: () => 100,
    "app.version": () => "1.4.0",
    "app.vendor_origin": () => VENDOR,
    ...extra,
  });
  setBridgeForTesting(s.bridge);
  render(
    <SettingsProvider>
      <StartupOverlay />
    </SettingsProvider>,
  );
  return { s, file: () => file };
}

describe("consent dialog", () => {
  it.each([
    ["Escape", {}, { telemetryConsentVersion: 3 }, null],
    ["a click beside", {}, { telemetryConsentVersion: 3 }, null],
    ["Escape", { telemetryConsent: false }, { telemetryConsent: false, telemetryConsentVersion: 3 }, null],
    ["Count me in", {}, { telemetryConsent: true, telemetryConsentVersion: 3 }, true],
    ["No thanks", { telemetryConsent: true, telemetryConsentVersion: 2 }, { telemetryConsent: false, telemetryConsentVersion: 3, telemetryPromptVersion: "1.4.0" }, false],
  ] as const)("answered by %s from %j stores %j", async (how, stored, saved, consent) => {
    const { s, file } = startWith(stored);
    const dialog = await screen.findByTestId("consent-dialog");
    if (how === "Escape") fireEvent.keyDown(document.body, { key: "Escape" });
    else if (how === "a click beside") fireEvent.mouseDown(screen.getByTestId("consent-dialog-backdrop"));
    else fireEvent.click(screen.getByRole("button", { name: how }));
    await waitFor(() => expect(screen.queryByTestId("consent-dialog")).toBeNull());
    await waitFor(() => expect(s.named("save_settings")).toHaveLength(1));
    expect(file()).toEqual(saved);
    expect(s.named("set_telemetry_consent")).toEqual(consent === null ? [] : [{ enabled: consent }]);
    expect(dialog.isConnected).toBe(false);
  });

  it("its time limit closes it once, as a close: later clicks answer nothing", async () => {
    expect(CONSENT_TIMEOUT_MS).toBe(30_000);
    const answers: string[] = [];
    render(<TelemetryConsentDialog timeoutMs={30} onAnswer={(a) => answers.push(a)} />);
    await waitFor(() => expect(answers).toEqual(["close"]));
    fireEvent.click(screen.getByRole("button", { name: "Count me in" }));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(answers).toEqual(["close"]);
  });

  it("the launch that showed the consent dialog never shows the prompt", async () => {
    const flags = vi.fn(async () => new Response("{}"));
    vi.stubGlobal("fetch", flags);
    const { s } = startWith({});
    await screen.findByTestId("consent-dialog");
    fireEvent.click(screen.getByRole("button", { name: "No thanks" }));
    await waitFor(() => expect(s.named("save_settings")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 30));
    expect(screen.queryByTestId("telemetry-prompt")).toBeNull();
    expect(flags).not.toHaveBeenCalled();
  });

  it("after declining the consent dialog the next launch asks nothing; the launch after an update offers the prompt", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}")));
    const first = startWith({});
    await screen.findByTestId("consent-dialog");
    fireEvent.click(screen.getByRole("button", { name: "No thanks" }));
    await waitFor(() => expect(first.s.named("save_settings")).toHaveLength(1));
    const declined = first.file();
    expect(declined).toEqual({ telemetryConsent: false, telemetryConsentVersion: 3, telemetryPromptVersion: "1.4.0" });
    for (const [version, shown] of [["1.4.0", false], ["1.5.0", true]] as const) {
      cleanup();
      resetLaunchConsentForTesting();
      resetFlagsForTesting();
      startWith(declined, { "app.version": () => version });
      if (shown) await screen.findByTestId("telemetry-prompt");
      else {
        await new Promise((r) => setTimeout(r, 50));
        expect(screen.queryByTestId("consent-dialog")).toBeNull();
        expect(screen.queryByTestId("telemetry-prompt")).toBeNull();
      }
    }
  });
});

describe("telemetry prompt and flags", () => {
  it.each([
    ["an older prompt answer", { telemetryPromptVersion: "1.3.0" }, { offerTelemetryPrompt: true }, true],
    ["the flag saying no", { telemetryPromptVersion: "1.3.0" }, { offerTelemetryPrompt: false }, false],
    ["an answer at this version", { telemetryPromptVersion: "1.4.0" }, {}, false],
    ["a flag that is not a boolean", {}, { offerTelemetryPrompt: "no" }, true],
  ])("declined user with %s: prompt shown %s", async (_, stored, doc, shown) => {
    const fetchMock = vi.fn(async (_url: string) => new Response(JSON.stringify(doc)));
    vi.stubGlobal("fetch", fetchMock);
    const { file, s } = startWith({ telemetryConsent: false, telemetryConsentVersion: 3, ...stored });
    if (shown) {
      await screen.findByTestId("telemetry-prompt");
      expect(fetchMock.mock.calls[0][0]).toBe(`${VENDOR}/flags`);
      fireEvent.click(screen.getByRole("button", { name: "Turn it on" }));
      await waitFor(() => expect(s.named("save_settings")).toHaveLength(1));
      expect(file()).toMatchObject({ telemetryConsent: true, telemetryPromptVersion: "1.4.0" });
    } else {
      await new Promise((r) => setTimeout(r, 50));
      expect(screen.queryByTestId("telemetry-prompt")).toBeNull();
    }
  });

  it.each([
    ["HTTP 500", async () => new Response("{}", { status: 500 })],
    ["a body that is not JSON", async () => new Response("<html>")],
    ["a list", async () => new Response("[false]")],
    ["a network failure", async () => Promise.reject(new TypeError("offline"))],
  ])("%s offers the prompt", async (_, answer) => {
    vi.stubGlobal("fetch", vi.fn(answer));
    setBridgeForTesting(scriptedBridge({ "app.vendor_origin": () => VENDOR }).bridge);
    expect(await fetchFlags()).toEqual({ offerTelemetryPrompt: true });
  });

  it("a flag request slower than its limit is aborted and offers the prompt", async () => {
    vi.stubGlobal("fetch", vi.fn((_url: string, init: RequestInit) => new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))))));
    setBridgeForTesting(scriptedBridge({ "app.vendor_origin": () => VENDOR }).bridge);
    expect(await fetchFlags(20)).toEqual({ offerTelemetryPrompt: true });
  });
});

describe("release notes", () => {
  it("asks /releases with since and until, skips entries without a version and fails on HTTP 500", async () => {
    const fetchMock = vi.fn(async (url: string) =>
      url.includes("until=2.0.0") ? new Response(JSON.stringify([{ version: "v1.9.0", pub_date: "2026-01-31", html: "<p>x</p>" }, { pub_date: "x" }, "text", { version: "" }, { version: "2.0.0", html: 7 }])) : new Response("", { status: 500 }),
    );
    vi.stubGlobal("fetch", fetchMock);
    setBridgeForTesting(scriptedBridge({ "app.vendor_origin": () => `${VENDOR}/` }).bridge);
    expect(await fetchReleaseNotes("1.3.0", "2.0.0")).toEqual([
      { version: "v1.9.0", pubDate: "2026-01-31", html: "<p>x</p>" },
      { version: "2.0.0", pubDate: "", html: "" },
    ]);
    expect(fetchMock.mock.calls[0][0]).toBe(`${VENDOR}/releases?since=1.3.0&until=2.0.0`);
    await expect(fetchReleaseNotes(null, "3.0.0")).rejects.toThrow("Release notes request failed: HTTP 500");
    expect(fetchMock.mock.calls[1][0]).toBe(`${VENDOR}/releases?until=3.0.0`);
  });

  it.each([
    ['<p>ok</p><script>window.hacked = 1</script>', "<p>ok</p>"],
    ['<img src="x" onerror="window.hacked = 1"><h2 onclick="x()">New</h2>', "<h2>New</h2>"],
    ['<a href="javascript:alert(1)">bad</a>', "<a>bad</a>"],
    ['<a href="https://quorvane.app/notes" target="_top" style="color:red">good</a>', '<a href="https://quorvane.app/notes">good</a>'],
    ["<ul><li><code>x</code> <em>y</em> <strong>z</strong></li></ul><iframe src='https://x'></iframe>", "<ul><li><code>x</code> <em>y</em> <strong>z</strong></li></ul>"],
  ])("sanitises %s", (html, out) => {
    expect(sanitizeReleaseNotes(html)).toBe(out);
  });

  function Dialog() {
    const u = useUpdateState();
    return <UpdateDialog update={u} isOpen={u.updateAvailable} onClose={() => {}} />;
  }

  it("the dialog renders hostile notes inert and hands a link click to the opener", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify([{ version: "2.0.0", html: '<h2>New</h2><script>window.hacked=1</script><img src=x onerror="window.hacked=1"><a href="javascript:window.hacked=1">x</a> <a href="https://quorvane.app/r">notes</a>' }]))));
    const s = scriptedBridge({ get_pending_update_metadata: () => ({ version: "2.0.0", currentVersion: "1.3.0", date: "not a date", body: "plain body" }), "app.vendor_origin": () => VENDOR });
    setBridgeForTesting(s.bridge);
    render(<Dialog />);
    const html = await screen.findByTestId("release-note-html");
    expect(html.querySelector("script, img, [onerror]")).toBeNull();
    expect(screen.getByText("x").getAttribute("href")).toBeNull();
    fireEvent.click(screen.getByText("x"));
    const link = screen.getByText("notes");
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await waitFor(() => expect(s.named("opener.open_url")).toEqual([{ url: "https://quorvane.app/r" }]));
    expect((window as unknown as { hacked?: number }).hacked).toBeUndefined();
    expect(screen.queryByText("plain body")).toBeNull();
  });

  it("progress: an unknown total shows the received size only; installing ends in Restart Now", async () => {
    expect(formatSize(0)).toBe("0 B");
    expect(formatSize(512)).toBe("512.00 B");
    expect(formatSize(1.5 * 1024 * 1024)).toBe("1.50 MB");
    let p = nextProgress(undefined, { event: "Started", data: { contentLength: null } });
    p = nextProgress(p, { event: "Progress", data: { chunkLength: 2048 } });
    expect(progressPercent(p)).toBeNull();
    expect(progressPercent({ contentLength: 3, downloaded: 4, finished: false })).toBe(100);
    vi.stubGlobal("fetch", vi.fn(async () => new Response("[]")));
    let finish: () => void = () => {};
    const s = scriptedBridge({
      get_pending_update_metadata: () => ({ version: "2.0.0", currentVersion: "1.3.0", date: null, body: null }),
      "app.vendor_origin": () => VENDOR,
      install_update: () => new Promise<null>((r) => (finish = () => r(null))),
    });
    setBridgeForTesting(s.bridge);
    render(<Dialog />);
    fireEvent.click(await screen.findByRole("button", { name: "Install Update" }));
    await waitFor(() => expect(s.named("install_update")).toHaveLength(1));
    const channel = Number(String(s.named("install_update")[0].onEvent).split(":")[1]);
    act(() => {
      s.bridge.deliver(channel, { index: 0, message: { event: "Started", data: { contentLength: null } } });
      s.bridge.deliver(channel, { index: 1, message: { event: "Progress", data: { chunkLength: 1536 } } });
    });
    expect(screen.getByText("Downloading... 1.50 KB")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Downloading..." }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
    await act(async () => finish());
    fireEvent.click(await screen.findByRole("button", { name: "Restart Now" }));
    await waitFor(() => expect(s.names()).toContain("process.restart"));
    expect(s.named("track_telemetry_event")).toContainEqual({ category: "usage", action: "update_install" });
  });
});

describe("ReportDialog", () => {
  it("a blank title keeps Send disabled; a failure keeps the text and shows the native message", async () => {
    let fail = true;
    const s = scriptedBridge({
      submit_report: () => {
        if (fail) throw "You're sending reports too quickly. Please wait a moment.";
        return null;
      },
    });
    setBridgeForTesting(s.bridge);
    const closed = vi.fn();
    render(<ReportDialog isOpen onClose={closed} />);
    const send = screen.getByRole("button", { name: "Send report" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "   " } });
    expect(send.disabled).toBe(true);
    expect((screen.getByLabelText("Title") as HTMLInputElement).maxLength).toBe(200);
    fireEvent.click(screen.getByRole("button", { name: "Feature Request" }));
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  Dark grid  " } });
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: " please " } });
    fireEvent.click(send);
    expect((await screen.findByRole("alert")).textContent).toBe("You're sending reports too quickly. Please wait a moment.");
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("  Dark grid  ");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await waitFor(() => expect(closed).toHaveBeenCalled());
    expect(s.named("submit_report")[1]).toEqual({ reportType: "feature", title: "Dark grid", description: "please", email: "" });
  });
});
