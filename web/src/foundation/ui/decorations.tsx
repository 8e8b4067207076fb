// Small decorative pieces of the main window's pages.

export function VoiceQuote({
  text,
  hue,
  className,
}: {
  text: string;
  hue: string;
  className?: string;
}) {
  return (
    <span className={["voice-quote", className].filter(Boolean).join(" ")}>
      <svg
        viewBox="0 0 20 16"
        width={18}
        height={14}
        fill="none"
        stroke={hue}
        strokeWidth={1.8}
        strokeLinecap="round"
        aria-hidden="true"
      >
        <path d="M2 6v4M6 3v10M10 5v6M14 2v12M18 6v4" />
      </svg>
      <span>“{text}”</span>
    </span>
  );
}

export type ArrowDirection = "downLeft" | "downRight" | "right";

export function CurvedArrow({
  direction,
  className,
}: {
  direction: ArrowDirection;
  className?: string;
}) {
  const right = direction === "right";
  const width = 60;
  const height = right ? 20 : 44;
  const drawing = {
    downLeft: { shaft: "M52 4C46 22 32 34 10 38", head: "M18 31 10 38l9 4" },
    downRight: { shaft: "M8 4c6 18 20 30 42 34", head: "M42 31l8 7-9 4" },
    right: { shaft: "M4 14C18 4 36 4 54 10", head: "M46 4l8 6-8 6" },
  }[direction];
  return (
    <svg
      viewBox={`0 0 ${width} ${height}`}
      width={width}
      height={height}
      fill="none"
      stroke="rgba(255,255,255,0.55)"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      data-direction={direction}
    >
      <path d={drawing.shaft} />
      <path d={drawing.head} />
    </svg>
  );
}

export function LeadHeading({
  first,
  second,
  hue,
}: {
  first: string;
  second: string;
  hue: string;
}) {
  return (
    <h2 className="lead-heading">
      <span>{first}</span>
      <span className="lead-heading__second" style={{ color: hue }}>
        {second}
        <svg
          viewBox="0 0 200 8"
          preserveAspectRatio="none"
          aria-hidden="true"
          className="lead-heading__wave"
        >
          <path
            d="M1 5c20-4 40 2 60-1s40-3 60 0 40 2 78-1"
            stroke={hue}
            strokeWidth={2}
            fill="none"
            strokeLinecap="round"
          />
        </svg>
      </span>
    </h2>
  );
}
