import { EditorWindow } from "../editor/EditorWindow";
import { startLoadingCodeEditor } from "../shared/codeEditor";
import { mount } from "./mount";

// The editor page needs the code editor at once.
startLoadingCodeEditor();

mount(<EditorWindow />, { windowRole: "child" });
