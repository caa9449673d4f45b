import { App } from "../main/App";
import { SettingsProvider } from "../shared/settings";
import { installCrashHandlers, reportBoundaryCrash } from "../shared/telemetry";
import { loadCodeEditorWhenIdle } from "../shared/codeEditor";
import { mount } from "./mount";

installCrashHandlers();
mount(
  <SettingsProvider>
    <App />
  </SettingsProvider>,
  { windowRole: "main", onError: reportBoundaryCrash },
);
loadCodeEditorWhenIdle();
