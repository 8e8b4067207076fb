import type { ReactNode } from "react";

export interface SectionProps {
  title: ReactNode;
  subtitle?: ReactNode;
  subtitleTone?: "warn";
  action?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function Section({
  title,
  subtitle,
  subtitleTone,
  action,
  className,
  children,
}: SectionProps) {
  return (
    <section className={["sondrel-section", className].filter(Boolean).join(" ")}>
      <div className="sondrel-section__head">
        <div>
          <h2 className="sondrel-section__title">{title}</h2>
          {subtitle !== undefined && (
            <p
              className={
                subtitleTone === "warn" ? "sondrel-section__sub is-warn" : "sondrel-section__sub"
              }
            >
              {subtitle}
            </p>
          )}
        </div>
        {action}
      </div>
      <div className="sondrel-section__panel">{children}</div>
    </section>
  );
}
