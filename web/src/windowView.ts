export type WindowView = "main" | "visualizer" | "tray-popover" | "recorder";

// Every window loads the same page; its label picks the view, and any label without a view of its
// own gets the main window's.
export function windowViewFor(label: string): WindowView {
  switch (label) {
    case "visualizer":
    case "tray-popover":
    case "recorder":
      return label;
    default:
      return "main";
  }
}
