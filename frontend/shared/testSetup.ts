// Every component test starts from an empty page and the injected bridge restored.
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setBridgeForTesting } from "./bridge";

configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
  setBridgeForTesting(undefined);
  document.documentElement.classList.remove("dark");
  localStorage.clear();
});
