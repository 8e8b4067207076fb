import type { Ref } from "react";

import * as d from "./derived";
import type { OverlayModel, OverlayState } from "./overlayModel";
import { AnswerBubble } from "./AnswerBubble";
import { LiveWordsBubble, NoticeDrop, PasteFailureToast, RecoveryDrop } from "./Notices";
import { ProductMark, TranslateGlyph } from "./glyphs";
import { PillGraphic } from "./graphics/PillGraphic";
import { WaveformBars } from "./graphics/WaveformBars";
import { pillSize } from "./styles";
import type { VisualizerFrame } from "../foundation/core/dictation";
import type { FrameFeed } from "./graphics/levelSlot";

function captionText(s: OverlayState): string {
  switch (s.recordingKind) {
    case "translate":
      return s.translateTarget ? `Translating to ${s.translateTarget}` : "Translating";
    case "follow-up":
      return "Listening for your follow-up";
    default:
      return "Assistant is listening";
  }
}

function Pill({
  state,
  frames,
  reducedMotion,
}: {
  state: OverlayState;
  frames: FrameFeed<VisualizerFrame>;
  reducedMotion: boolean;
}) {
  const isActive = d.active(state);
  const style = state.pillStyle;
  const t = state.theme;
  const size = pillSize(style);
  const look = isActive
    ? style === "original"
      ? {
          width: size.width,
          height: size.height,
          opacity: Number(t.activeOpacity),
          background: String(t.activeBg),
          borderColor: String(t.activeBorderColor),
          borderWidth: Number(t.activeBorderWidth),
        }
      : {
          width: size.width,
          height: size.height,
          opacity: 1,
          background: style === "cat" ? "#cceee9" : "#000",
          borderColor: "transparent",
          borderWidth: 0,
        }
    : d.idlePill(state)
      ? {
          width: 44,
          height: 7,
          opacity: Number(t.idleOpacity),
          background: String(t.idleBg),
          borderColor: String(t.idleBorderColor),
          borderWidth: Number(t.idleBorderWidth),
        }
      : {
          width: 0,
          height: 0,
          opacity: 0,
          background: "transparent",
          borderColor: "transparent",
          borderWidth: 0,
        };
  const seconds = isActive ? 0.06 : 0.24;
  return (
    <div className="ov-pill-slot">
      <div
        className="ov-pill"
        data-state={isActive ? "active" : d.idlePill(state) ? "idle" : "gone"}
        data-style={style}
        style={{
          ...look,
          borderStyle: "solid",
          transition: reducedMotion ? "none" : `all ${seconds}s cubic-bezier(0.32, 0, 0.2, 1)`,
        }}
      >
        {d.captionOn(state) && <span className="ov-pill-ring" aria-hidden="true" />}
        {isActive &&
          (style === "original" ? (
            <WaveformBars
              frame={null}
              frameSource={frames.latest}
              syntheticWhenIdle={state.recording}
              colours={[String(t.barColorLow), String(t.barColorMid), String(t.barColorHigh)]}
              paused={reducedMotion}
            />
          ) : (
            <PillGraphic style={style} frames={frames} reducedMotion={reducedMotion} />
          ))}
      </div>
    </div>
  );
}

export function BottomLayout({
  state,
  model,
  frames,
  reducedMotion,
  answerRef,
  dropRef,
  onPanic,
  onCopyRecovery,
}: {
  state: OverlayState;
  model: OverlayModel;
  frames: FrameFeed<VisualizerFrame>;
  reducedMotion: boolean;
  answerRef: Ref<HTMLDivElement>;
  dropRef: Ref<HTMLDivElement>;
  onPanic: () => void;
  onCopyRecovery: () => void;
}) {
  const showLive = d.liveWordsOn(state) && state.chunks.length > 0;
  return (
    <div className="ov-bottom">
      {state.pasteFailure && <PasteFailureToast />}
      {d.bubbleVisible(state) && (
        <AnswerBubble
          ref={answerRef}
          state={state}
          model={model}
          layout="bottom"
          onClose={onPanic}
        />
      )}
      {state.recoveryNotice ? (
        <RecoveryDrop
          ref={dropRef}
          notice={state.recoveryNotice}
          copied={state.recoveryCopied}
          onCopy={onCopyRecovery}
          layout="bottom"
        />
      ) : (
        <NoticeDrop state={state} layout="bottom" />
      )}
      {showLive && <LiveWordsBubble chunks={state.chunks} theme={state.theme} />}
      {d.captionOn(state) && (
        <div className="ov-caption-row">
          <span className="ov-caption">
            {state.recordingKind === "translate" ? (
              <TranslateGlyph size={12} color="#c9b8ff" />
            ) : (
              <span style={{ color: "#c9b8ff" }}>
                <ProductMark height={13} />
              </span>
            )}
            {captionText(state)}
          </span>
        </div>
      )}
      <Pill state={state} frames={frames} reducedMotion={reducedMotion} />
    </div>
  );
}
