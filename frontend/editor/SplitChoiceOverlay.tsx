// The choice where a side-by-side document goes: the top half replaces, the bottom half splits.
import { isMacPlatform } from "../shared/platform";

export const topChoiceKeys = () => (isMacPlatform() ? "⌘1" : "Ctrl+1");
export const bottomChoiceKeys = () => (isMacPlatform() ? "⌘2" : "Ctrl+2");

export function SplitChoiceOverlay({ onChoose }: { onChoose: (pane: "top" | "bottom") => void }) {
  const half = "flex flex-1 items-center justify-center text-4xl font-semibold text-white/90 transition-colors hover:bg-black/40";
  return (
    <div data-testid="split-choice-overlay" className="fixed inset-0 z-[65] flex flex-col bg-black/30 backdrop-blur-sm">
      <button type="button" data-testid="split-choice-top" className={half} onClick={() => onChoose("top")}>
        {topChoiceKeys()}
      </button>
      <div className="h-px bg-white/50" />
      <button type="button" data-testid="split-choice-bottom" className={half} onClick={() => onChoose("bottom")}>
        {bottomChoiceKeys()}
      </button>
    </div>
  );
}
