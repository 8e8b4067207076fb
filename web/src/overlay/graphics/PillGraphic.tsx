import { useEffect, useRef, useState } from "react";

import type { PillStyleId, StudyId } from "../styles";
import { useFrameLoop } from "../useFrameLoop";
import { GlideStrands } from "./GlideStrands";
import { type LevelFrame, frameAmplitude, styleLevel } from "./levels";
import { type FrameFeed, newLevelSlot, writeLevelSlot } from "./levelSlot";
import { StudyGraphic } from "./StudyGraphic";
import { TributeBars } from "./TributeBars";
import { TypingCat } from "./TypingCat";

// The graphic of one style as the pill shows it. New frames only refresh the level slot.
export function PillGraphic({
  style,
  frames,
  preview = false,
  reducedMotion = false,
}: {
  style: Exclude<PillStyleId, "original">;
  frames?: FrameFeed<LevelFrame>;
  preview?: boolean;
  reducedMotion?: boolean;
}) {
  // One mutable slot for the graphic's life; writing it never re-renders.
  const [slot] = useState(newLevelSlot);
  useEffect(() => {
    if (preview || !frames) return;
    const write = (frame: LevelFrame | null) =>
      writeLevelSlot(slot, styleLevel(frame, style), frameAmplitude(frame), performance.now());
    write(frames.latest());
    return frames.subscribe(write);
  }, [slot, frames, style, preview]);
  const startedAt = useRef<number | null>(null);
  useFrameLoop((now) => {
    startedAt.current ??= now;
    const t = (now - startedAt.current) / 1000;
    const m = Math.max(0, Math.sin(1.7 * t)) * (0.35 + 0.65 * Math.abs(Math.sin(8.3 * t)));
    writeLevelSlot(slot, styleLevel({ level: 0.45 * m }, style), 0.02 * m, now);
  }, preview && !reducedMotion);
  const paused = reducedMotion;
  const s = slot;
  let graphic;
  switch (style) {
    case "cat":
      graphic = <TypingCat slot={s} paused={paused} />;
      break;
    case "glide":
      graphic = <GlideStrands slot={s} paused={paused} />;
      break;
    case "winamp-tribute-1":
    case "winamp-tribute-2":
      graphic = <TributeBars slot={s} paused={paused} histogram={style === "winamp-tribute-2"} />;
      break;
    default:
      graphic = <StudyGraphic style={style as StudyId} slot={s} paused={paused} />;
  }
  return (
    <div
      className="ov-pill-graphic"
      data-style={style}
      style={{ padding: style === "cat" ? 0 : "3px 5px" }}
    >
      {graphic}
    </div>
  );
}
