import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../shared/controls";
import { ThemeProvider, type WindowRole } from "../shared/theme";
import "../shared/app.css";

export interface MountOptions {
  windowRole: WindowRole;
  onError?: (error: unknown, componentStack: string | null | undefined) => void;
}

/** Mounts a page's view tree on the element "root", inside the error boundary and the theme. */
export function mount(tree: ReactNode, { windowRole, onError }: MountOptions): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("missing #root");
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary onError={onError}>
        <ThemeProvider windowRole={windowRole}>{tree}</ThemeProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
}
