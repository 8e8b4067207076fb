import { useEffect, useState, type ReactNode } from "react";

export interface PreviewBackdrop {
  id: "midnight" | "pearl" | "sunset" | "coast";
  // Whether labels drawn over this picture need the dark-on-light variant.
  light: boolean;
  background: string;
}

export const previewBackdrops: readonly PreviewBackdrop[] = [
  {
    id: "midnight",
    light: false,
    background: [
      "radial-gradient(circle at 78% 22%, rgba(255, 255, 255, 0.85) 0 1px, transparent 2px)",
      "radial-gradient(circle at 30% 15%, rgba(255, 255, 255, 0.6) 0 1px, transparent 2px)",
      "radial-gradient(ellipse at 20% 110%, rgba(88, 70, 200, 0.55), transparent 60%)",
      "radial-gradient(ellipse at 90% 0%, rgba(40, 90, 180, 0.45), transparent 55%)",
      "linear-gradient(180deg, #05060f 0%, #0d1030 55%, #1a1446 100%)",
    ].join(", "),
  },
  {
    id: "pearl",
    light: true,
    background: [
      "radial-gradient(ellipse at 15% 20%, rgba(255, 236, 245, 0.95), transparent 55%)",
      "radial-gradient(ellipse at 85% 75%, rgba(214, 230, 255, 0.9), transparent 60%)",
      "radial-gradient(ellipse at 60% 30%, rgba(236, 255, 248, 0.8), transparent 50%)",
      "linear-gradient(135deg, #f6f3ee 0%, #ebe8f2 50%, #e2e9f0 100%)",
    ].join(", "),
  },
  {
    id: "sunset",
    light: false,
    background: [
      "radial-gradient(circle at 50% 78%, rgba(255, 214, 120, 0.95) 0 9%, transparent 24%)",
      "linear-gradient(180deg, #2b1650 0%, #8a2c6b 38%, #e4574a 68%, #f7a14a 86%, #3a1a35 86.5%, #1c0f24 100%)",
    ].join(", "),
  },
  {
    id: "coast",
    light: false,
    background: [
      "radial-gradient(ellipse at 70% 105%, rgba(232, 206, 160, 0.9) 0 18%, transparent 40%)",
      "linear-gradient(180deg, #7fb7d8 0%, #a9d3e4 40%, #1f7a8c 41%, #125566 75%, #0b3a48 100%)",
    ].join(", "),
  },
];

export const BACKDROP_ADVANCE_MS = 4000;
export const BACKDROP_FADE_MS = 1000;

export interface PreviewBackdropsProps {
  // The slide show only runs while the page holding the preview is open.
  active?: boolean;
  // Told whether the shown picture wants dark labels; called once on mount and on every change.
  onLightBackdrop?: (light: boolean) => void;
  children?: ReactNode;
}

export function PreviewBackdrops({
  active = true,
  onLightBackdrop,
  children,
}: PreviewBackdropsProps) {
  // `leaving` is the picture being faded out of; it stays opaque under the incoming one so the
  // cross-fade never lets the page show through halfway.
  const [slide, setSlide] = useState<{ shown: number; leaving: number | null }>({
    shown: 0,
    leaving: null,
  });
  const [playing, setPlaying] = useState(true);
  const { shown, leaving } = slide;

  const step = (by: number) =>
    setSlide(({ shown: current }) => ({
      shown: (current + by + previewBackdrops.length) % previewBackdrops.length,
      leaving: current,
    }));

  useEffect(() => {
    if (!active || !playing) return;
    const timer = setInterval(
      () =>
        setSlide(({ shown: current }) => ({
          shown: (current + 1) % previewBackdrops.length,
          leaving: current,
        })),
      BACKDROP_ADVANCE_MS,
    );
    return () => clearInterval(timer);
  }, [active, playing]);

  useEffect(() => {
    if (leaving === null) return;
    const timer = setTimeout(
      () => setSlide((current) => ({ ...current, leaving: null })),
      BACKDROP_FADE_MS,
    );
    return () => clearTimeout(timer);
  }, [shown, leaving]);

  const light = previewBackdrops[shown].light;
  useEffect(() => {
    onLightBackdrop?.(light);
  }, [light, onLightBackdrop]);

  return (
    <div className="preview-backdrops" data-light={light || undefined}>
      {previewBackdrops.map((backdrop, index) => (
        <div
          key={backdrop.id}
          className="preview-backdrops__picture"
          data-backdrop={backdrop.id}
          aria-hidden="true"
          style={{
            background: backdrop.background,
            opacity: index === shown || index === leaving ? 1 : 0,
            zIndex: index === shown ? 2 : index === leaving ? 1 : 0,
            transition: index === shown ? `opacity ${BACKDROP_FADE_MS}ms ease` : "none",
          }}
        />
      ))}
      <div className="preview-backdrops__content">{children}</div>
      <div className="preview-backdrops__controls">
        <button
          type="button"
          aria-label="Previous Slide"
          onClick={() => {
            setPlaying(false);
            step(-1);
          }}
        >
          <ControlIcon path="M15 6l-6 6 6 6" />
        </button>
        <button
          type="button"
          aria-label={playing ? "Pause Slideshow" : "Play Slideshow"}
          onClick={() => setPlaying((was) => !was)}
        >
          <ControlIcon path={playing ? "M9 6v12M15 6v12" : "M8 5.5v13l10-6.5z"} />
        </button>
        <button
          type="button"
          aria-label="Next Slide"
          onClick={() => {
            setPlaying(false);
            step(1);
          }}
        >
          <ControlIcon path="M9 6l6 6-6 6" />
        </button>
      </div>
    </div>
  );
}

function ControlIcon({ path }: { path: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={path} />
    </svg>
  );
}
