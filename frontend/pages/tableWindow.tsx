import { SettingsProvider } from "../shared/settings";
import { TableWindow } from "../table/TableWindow";
import { mount } from "./mount";

mount(
  <SettingsProvider>
    <TableWindow />
  </SettingsProvider>,
  { windowRole: "child" },
);
