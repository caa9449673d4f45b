import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/app.css";

/** Mounts a page's view tree on the element "root". */
export function mount(tree: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("missing #root");
  createRoot(root).render(<StrictMode>{tree}</StrictMode>);
}
