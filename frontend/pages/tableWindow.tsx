import { TableWindow } from "../table/TableWindow";
import { mount } from "./mount";

mount(<TableWindow />);
