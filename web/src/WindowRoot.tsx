import { useEffect, useState } from "react";

import { currentWindowLabel } from "./foundation/bridge";
import { type WindowView, windowViewFor } from "./windowView";

export function WindowRoot() {
  const [view, setView] = useState<WindowView | null>(null);

  useEffect(() => {
    setView(windowViewFor(currentWindowLabel()));
  }, []);

  if (!view) return null;
  return <PlaceholderView view={view} />;
}

function PlaceholderView({ view }: { view: WindowView }) {
  return (
    <main data-window-view={view} className="p-4">
      <div className="rounded-xl bg-neutral-900/90 p-6 text-neutral-100 shadow-lg">
        <h1 className="text-2xl font-semibold tracking-tight">{view}</h1>
        <p className="mt-1 text-sm text-neutral-400">This is the {view} window.</p>
      </div>
    </main>
  );
}
