export * from "./Button";
export * from "./inputs";
export * from "./display";
export * from "./SelectList";
export * from "./choices";
export * from "./ErrorBoundary";
export * from "./TableTabStrip";
export * from "./popover";
