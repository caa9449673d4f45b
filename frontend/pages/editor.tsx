import { EditorWindow } from "../editor/EditorWindow";
import { mount } from "./mount";

mount(<EditorWindow />, { windowRole: "child" });
