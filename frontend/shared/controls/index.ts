// The titled dialog (./Dialog) is imported from its own module, not from here: that way its
// markup is bundled with the views that show it rather than with every page.
export * from "./Button";
export * from "./inputs";
export * from "./display";
export * from "./SelectList";
export * from "./choices";
export * from "./ErrorBoundary";
export * from "./TableTabStrip";
export * from "./popover";
export * from "./Modal";
