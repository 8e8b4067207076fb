import type { ReactNode } from "react";

// The icons of the settings dialog's segmented buttons.
const DRAWINGS: Record<string, ReactNode> = {
  capsule: <rect x="3" y="8" width="18" height="8" rx="4" />,
  bubble: (
    <path d="M5 5h14a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-8l-4 3.5V17H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2z" />
  ),
  pencil: <path d="M4 20l1-4L15.5 5.5a2.1 2.1 0 0 1 3 3L8 19zM13.5 7.5l3 3" />,
  trash: <path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13" />,
  moon: <path d="M19.5 14.5A8 8 0 0 1 9.5 4.5a8 8 0 1 0 10 10z" />,
  contrast: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 3.5v17a8.5 8.5 0 0 0 0-17z" fill="currentColor" />
    </>
  ),
  window: (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d="M3.5 9h17" />
    </>
  ),
  bars: <path d="M6 19v-6M12 19V5M18 19v-9" />,
};

export const SMALL_ICON_NAMES = Object.keys(DRAWINGS);

export function SmallIcon({ name, className }: { name: string; className?: string }) {
  const drawing = DRAWINGS[name];
  if (!drawing) return null;
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      data-icon={name}
    >
      {drawing}
    </svg>
  );
}
