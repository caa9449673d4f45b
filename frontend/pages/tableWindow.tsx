import { SettingsProvider } from "../shared/settings";
import { TableWindow } from "../table/TableWindow";
import { loadCodeEditorWhenIdle } from "../shared/codeEditor";
import { mount } from "./mount";

mount(
  <SettingsProvider>
    <TableWindow />
  </SettingsProvider>,
  { windowRole: "child" },
);
loadCodeEditorWhenIdle();
