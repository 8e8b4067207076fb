import type { CSSProperties, ReactNode } from "react";

// Line drawings on a 24-unit grid, stroked in the current colour.
const DRAWINGS: Record<string, ReactNode> = {
  mic: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7" />
    </>
  ),
  plug: <path d="M9 3v5M15 3v5M6.5 8h11v3a5.5 5.5 0 0 1-11 0zM12 16.5V21" />,
  memory: (
    <>
      <rect x="4" y="7" width="16" height="10" rx="2" />
      <path d="M8 7v10M12 7v10M16 7v10M7 4v3M17 4v3M7 17v3M17 17v3" />
    </>
  ),
  storage: (
    <>
      <ellipse cx="12" cy="6" rx="7" ry="2.5" />
      <path d="M5 6v12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5V6M5 12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5" />
    </>
  ),
  speed: <path d="M4.5 17a8 8 0 1 1 15 0M12 13l4-4.5M12 14.5a1.5 1.5 0 1 0 0-3" />,
  pencil: <path d="M4 20l1-4L15.5 5.5a2.1 2.1 0 0 1 3 3L8 19zM13.5 7.5l3 3" />,
  waveform: <path d="M3 12h2M7 8v8M11 5v14M15 9v6M19 7v10M21 12h0" />,
  compose: (
    <path d="M12 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6M10 14l1-3 7.5-7.5a1.4 1.4 0 0 1 2 2L13 13z" />
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  search: <path d="M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM15.5 15.5 20 20" />,
  trash: <path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5M14 11v5" />,
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  info: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 11v5.5M12 7.6v.1" />
    </>
  ),
  arrow: <path d="M5 12h14M13 6l6 6-6 6" />,
  undo: <path d="M9 14 4.5 9.5 9 5M4.5 9.5H14a5.5 5.5 0 0 1 0 11h-3" />,
  sync: (
    <path d="M19.5 12a7.5 7.5 0 0 1-13 5.1M4.5 12a7.5 7.5 0 0 1 13-5.1M17.5 3.5v3.4h-3.4M6.5 20.5v-3.4h3.4" />
  ),
  close: <path d="M6 6l12 12M18 6 6 18" />,
  sparkle: (
    <path d="M12 3.5c.6 4.2 2.3 5.9 6.5 6.5-4.2.6-5.9 2.3-6.5 6.5-.6-4.2-2.3-5.9-6.5-6.5 4.2-.6 5.9-2.3 6.5-6.5zM18.5 15.5c.25 1.6.9 2.25 2.5 2.5-1.6.25-2.25.9-2.5 2.5-.25-1.6-.9-2.25-2.5-2.5 1.6-.25 2.25-.9 2.5-2.5z" />
  ),
  warn: <path d="M12 4 2.8 19.5h18.4zM12 10v4.5M12 17v.1" />,
  book: (
    <path d="M4.5 5.5A2 2 0 0 1 6.5 3.5H19.5v14H6.5a2 2 0 0 0-2 2zM4.5 19.5a2 2 0 0 0 2 2h13v-4" />
  ),
  cues: <path d="M4 6h10M4 12h7M4 18h10M17 9l3 3-3 3" />,
  note: <path d="M6 3.5h8.5L19 8v12.5H6zM14.5 3.5V8H19M9 12.5h7M9 16h5" />,
  meeting: (
    <>
      <circle cx="8.5" cy="9" r="3" />
      <circle cx="16" cy="9.5" r="2.5" />
      <path d="M3.5 19a5 5 0 0 1 10 0M13.5 15.2A4.5 4.5 0 0 1 20.5 19" />
    </>
  ),
  voice: <path d="M4 10v4M8 7v10M12 4v16M16 7v10M20 10v4" />,
};

export const ICON_NAMES = Object.keys(DRAWINGS);

export interface IconProps {
  name: string;
  className?: string;
  style?: CSSProperties;
}

export function Icon({ name, className, style }: IconProps) {
  const drawing = DRAWINGS[name];
  if (!drawing) return null;
  return (
    <svg
      viewBox="0 0 24 24"
      width={16}
      height={16}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      style={style}
      data-icon={name}
    >
      {drawing}
    </svg>
  );
}
