import type { CSSProperties, ReactNode } from "react";

export const pageHues = {
  lilac: "#B59CFF",
  sky: "#7CC4FF",
  apricot: "#FFB27A",
  mint: "#7BE0B5",
  coral: "#FF8A8A",
  gold: "#F2C46D",
} as const;

export interface PageTitleProps {
  title: ReactNode;
  count?: number;
  tagline?: ReactNode;
  icon?: ReactNode;
  hue?: string;
  badge?: ReactNode;
  facts?: ReactNode[];
}

export function PageTitle({ title, count, tagline, icon, hue, badge, facts }: PageTitleProps) {
  const tone = hue ?? "rgba(255,255,255,0.8)";
  const pill: CSSProperties = {
    background: `color-mix(in srgb, ${tone} 26%, transparent)`,
    color: `color-mix(in srgb, ${tone} 30%, white)`,
  };
  return (
    <div className="page-title">
      <div className="page-title__line">
        {icon && <span className="page-title__icon">{icon}</span>}
        <h1 className="page-title__text">{title}</h1>
        {count !== undefined && (
          <span className="page-title__pill" style={pill}>
            {count}
          </span>
        )}
        {badge !== undefined && (
          <span className="page-title__pill" style={pill}>
            {badge}
          </span>
        )}
      </div>
      {tagline !== undefined && <p className="page-title__tagline">{tagline}</p>}
      {facts && facts.length > 0 && (
        <div className="page-title__facts">
          {facts.map((fact, i) => (
            <span key={i} className="page-title__fact">
              {fact}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

export interface PageHeaderProps extends PageTitleProps {
  description?: ReactNode;
  action?: ReactNode;
}

export function PageHeader({ description, action, ...title }: PageHeaderProps) {
  return (
    <header className="page-header">
      <PageTitle {...title} tagline={description ?? title.tagline} />
      {action && <div className="page-header__action">{action}</div>}
    </header>
  );
}
