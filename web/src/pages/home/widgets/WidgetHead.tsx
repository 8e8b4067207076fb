// The head row of a widget and its empty-state text.
import type { ReactNode } from "react";

export function WidgetHead({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <div className="widget-head">
      <div className="widget-head__title">{title}</div>
      {children !== undefined && children !== null && (
        <div className="widget-head__side">{children}</div>
      )}
    </div>
  );
}

// Empty-state texts that depend on loaded data pass "" until then, so the card stays blank
// instead of claiming there is nothing.
export function WidgetEmpty({ text }: { text: string }) {
  return <div className="widget-empty">{text}</div>;
}

export function Dot({ color }: { color: string }) {
  return <span className="widget-dot" style={{ background: color }} aria-hidden="true" />;
}
