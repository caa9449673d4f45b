// Confines a drawing failure to the part of the page it wraps.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { TriangleAlert } from "lucide-react";
import { Button } from "./Button";

interface Props {
  onError?: (error: unknown, componentStack: string | null | undefined) => void;
  fallback?: ReactNode;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ErrorBoundary] Caught error:", error, info.componentStack);
    this.props.onError?.(error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    const e = this.state.error;
    const message = e instanceof Error && e.message ? e.message : "An unexpected error occurred";
    return (
      <div className="flex h-full min-h-[12rem] flex-col items-center justify-center gap-3 p-8 text-center">
        <span className="flex h-12 w-12 items-center justify-center rounded-full bg-red-100 text-red-600 dark:bg-red-900/50 dark:text-red-400">
          <TriangleAlert size={24} />
        </span>
        <h2 className="text-lg font-semibold">Something went wrong</h2>
        <p className="max-w-md text-sm text-slate-600 dark:text-slate-300">{message}</p>
        <Button color="blue" inline onClick={() => this.setState({ error: null, failed: false })}>
          Try again
        </Button>
      </div>
    );
  }
}
