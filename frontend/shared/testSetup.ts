// Every component test starts from an empty page and the injected bridge restored.
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setBridgeForTesting } from "./bridge";

configure({ asyncUtilTimeout: 10000 });

// jsdom lays nothing out: give the tables list room for ten 32 px rows, so the list
// virtualiser draws what a window would.
Object.defineProperty(HTMLElement.prototype, "clientHeight", {
  configurable: true,
  get() {
    const id = (this as HTMLElement).dataset?.testid;
    return id === "tables-scroller" ? 320 : id === "staged-scroller" ? 900 : id === "shared-tables-scroller" ? 224 : 0;
  },
});

afterEach(() => {
  cleanup();
  setBridgeForTesting(undefined);
  document.documentElement.classList.remove("dark");
  localStorage.clear();
});
