import { App } from "../main/App";
import { mount } from "./mount";

mount(<App />);
