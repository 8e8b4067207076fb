import { useEffect, useRef } from "react";

import type { PillStyleId, StudyId } from "../styles";
import { useFrameLoop } from "../useFrameLoop";
import { GlideStrands } from "./GlideStrands";
import { type LevelFrame, frameAmplitude, styleLevel } from "./levels";
import { newLevelSlot } from "./levelSlot";
import { StudyGraphic } from "./StudyGraphic";
import { TributeBars } from "./TributeBars";
import { TypingCat } from "./TypingCat";

// The graphic of one style as the pill shows it. New frames only refresh the level slot.
export function PillGraphic({
  style,
  frame,
  preview = false,
  reducedMotion = false,
}: {
  style: Exclude<PillStyleId, "original">;
  frame: LevelFrame | null;
  preview?: boolean;
  reducedMotion?: boolean;
}) {
  const slot = useRef(newLevelSlot());
  useEffect(() => {
    if (preview) return;
    slot.current.level = styleLevel(frame, style);
    slot.current.cat = { rms: frameAmplitude(frame), time: performance.now() };
  }, [frame, style, preview]);
  const startedAt = useRef<number | null>(null);
  useFrameLoop((now) => {
    startedAt.current ??= now;
    const t = (now - startedAt.current) / 1000;
    const m = Math.max(0, Math.sin(1.7 * t)) * (0.35 + 0.65 * Math.abs(Math.sin(8.3 * t)));
    slot.current.cat = { rms: 0.02 * m, time: now };
    slot.current.level = styleLevel({ level: 0.45 * m }, style);
  }, preview && !reducedMotion);
  const paused = reducedMotion;
  const s = slot.current;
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
    <div className="ov-pill-graphic" data-style={style} style={{ padding: style === "cat" ? 0 : "3px 5px" }}>
      {graphic}
    </div>
  );
}
