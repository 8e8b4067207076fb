// The small pictures of the overlay.
export function ProductMark({ height = 14, opacity = 1 }: { height?: number; opacity?: number }) {
  return (
    <svg
      className="ov-mark"
      height={height}
      width={(height * 10) / 13}
      viewBox="0 0 10 13"
      style={{ opacity }}
      aria-hidden="true"
    >
      <path
        d="M5 0.8c1.6 0 2.8 1.2 2.8 2.8v2.6C7.8 7.8 6.6 9 5 9S2.2 7.8 2.2 6.2V3.6C2.2 2 3.4.8 5 .8Z"
        fill="currentColor"
      />
      <path
        d="M1 6.4c0 2.2 1.8 4 4 4s4-1.8 4-4M5 10.4v1.8"
        stroke="currentColor"
        strokeWidth="1.2"
        fill="none"
        strokeLinecap="round"
      />
    </svg>
  );
}

export function TranslateGlyph({
  size = 14,
  color = "#b59cff",
}: {
  size?: number;
  color?: string;
}) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="m5 8 6 6M4 14l6-6 2-3M2 5h12M7 2h1M22 22l-5-10-5 10M14 18h6" />
    </svg>
  );
}

export function Chevron() {
  return (
    <svg
      className="ov-chevron"
      width={15}
      height={15}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="m6 9 6 6 6-6" />
    </svg>
  );
}

export function PastedCheck() {
  return (
    <svg width={12} height={12} viewBox="0 0 12 12" fill="none" aria-hidden="true">
      <path
        d="M2 6.4 4.8 9 10 3"
        stroke="#b59cff"
        strokeWidth="1.8"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
