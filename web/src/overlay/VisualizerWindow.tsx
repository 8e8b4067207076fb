import { useEffect, useRef } from "react";

import * as dictation from "../foundation/core/dictation";
import * as shell from "../foundation/core/shell";
import { setVisualizerGlassRegions, type GlassRegion } from "../foundation/core/commandBridge";
import { fireAndForget } from "../foundation/errors";
import * as d from "./derived";
import { BottomLayout } from "./BottomLayout";
import { NotchBar } from "./NotchBar";
import { type OverlayModel } from "./overlayModel";
import { SOURCES_POPOVER_ATTRIBUTE } from "./SourcesPill";
import { GlassRegionTracker, HitRegionTracker, type Rect, unionRegion } from "./regions";
import { logFailure, panicReset, useOverlay } from "./useOverlay";
import { useFrameLoop, useReducedMotion } from "./useFrameLoop";
import { useUpdateOffer } from "../updates/updateRoutines";
import "./overlay.css";

const GLASS_ATTRIBUTE = "data-native-command-glass";

function makePageTransparent() {
  for (const element of [document.documentElement, document.body]) {
    element.style.background = "transparent";
    element.style.overflow = "hidden";
  }
  document.body.style.margin = "0";
  document.body.style.padding = "0";
}

const rectOf = (element: Element | null): Rect | null => {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

function copyRecovery(model: OverlayModel) {
  const notice = model.state.recoveryNotice;
  if (!notice) return;
  dictation
    .copySpeechRecovery(notice.sessionId)
    .then(() => model.recoveryCopyFinished(true))
    .catch((error) => {
      console.error("copy_speech_recovery failed", error);
      model.recoveryCopyFinished(false);
    });
}

export function VisualizerWindow() {
  const { model, state: modelState } = useOverlay();
  // Only the notch layout offers a ready update.
  const updateOffer = useUpdateOffer(modelState.layout.notch);
  const state = updateOffer ? { ...modelState, updateOffer } : modelState;
  const reducedMotion = useReducedMotion();
  const rowRef = useRef<HTMLDivElement>(null);
  const answerRef = useRef<HTMLDivElement>(null);
  const dropRef = useRef<HTMLDivElement>(null);
  const hits = useRef(new HitRegionTracker());
  const glass = useRef(new GlassRegionTracker());
  const isInteractive = d.interactive(state);
  const notch = state.layout.notch;

  useEffect(makePageTransparent, []);

  const onPanic = () => {
    dictation.panicResetOverlay().catch(logFailure("panic_reset_overlay"));
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      dictation.panicResetOverlay().catch(logFailure("panic_reset_overlay"));
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  useEffect(() => {
    shell.setVisualizerInteractive(isInteractive).catch(logFailure("set_visualizer_interactive"));
  }, [isInteractive]);

  const notchBusy = notch && d.overlayBusy(state);
  useEffect(() => {
    fireAndForget(shell.visualizerNotchBusy(notchBusy));
  }, [notchBusy]);

  // The answer frame takes focus when the first turn arrives.
  const hasTurns = state.turns.length > 0;
  useEffect(() => {
    if (!hasTurns) return;
    const handle = requestAnimationFrame(() => answerRef.current?.focus({ preventScroll: true }));
    return () => cancelAnimationFrame(handle);
  }, [hasTurns]);

  const measureGlass = () => {
    const element = answerRef.current?.querySelector("[data-answer-glass]");
    const rect = rectOf(element ?? null);
    const regions: GlassRegion[] = [];
    if (rect) {
      let bottom = rect.bottom;
      if (notch) {
        const tab = answerRef.current?.closest(".ov-tab");
        const tabRect = rectOf(tab ?? null);
        if (tabRect) bottom = Math.min(bottom, tabRect.bottom - 22);
      }
      regions.push({
        id: "answer",
        x: rect.left,
        y: rect.top,
        width: rect.right - rect.left,
        height: bottom - rect.top,
        viewportHeight: window.innerHeight,
        cornerRadius: notch ? 0 : 16,
      });
    }
    const changed = glass.current.frame(regions);
    if (!changed) return;
    setVisualizerGlassRegions(changed)
      .then((native) => {
        if (native === true) document.documentElement.setAttribute(GLASS_ATTRIBUTE, "true");
        else document.documentElement.removeAttribute(GLASS_ATTRIBUTE);
      })
      .catch(logFailure("set_visualizer_glass_regions"));
  };

  useFrameLoop(() => {
    const rects = isInteractive
      ? [
          answerRef.current,
          dropRef.current,
          notch ? rowRef.current : null,
          // The open sources menu lies outside the bubble, at the top of the document.
          document.querySelector(`[${SOURCES_POPOVER_ATTRIBUTE}]`),
        ]
          .map(rectOf)
          .filter((r): r is Rect => r !== null)
      : [];
    const send = hits.current.frame(isInteractive, unionRegion(rects, window.innerHeight));
    if (send !== undefined) {
      dictation.setVisualizerHitRegion(send).catch(logFailure("set_visualizer_hit_region"));
    }
    measureGlass();
  });

  useEffect(
    () => () => {
      fireAndForget(setVisualizerGlassRegions([]));
    },
    [],
  );

  const onCopyRecovery = () => copyRecovery(model);

  return (
    <main
      data-window-view="visualizer"
      className="view view--visualizer ov-root"
      data-layout={notch ? "notch" : "bottom"}
    >
      {notch ? (
        <NotchBar
          state={state}
          model={model}
          reducedMotion={reducedMotion}
          rowRef={rowRef}
          answerRef={answerRef}
          dropRef={dropRef}
          onPanic={onPanic}
          onCopyRecovery={onCopyRecovery}
        />
      ) : (
        <BottomLayout
          state={state}
          model={model}
          frames={model.frames}
          reducedMotion={reducedMotion}
          answerRef={answerRef}
          dropRef={dropRef}
          onPanic={onPanic}
          onCopyRecovery={onCopyRecovery}
        />
      )}
    </main>
  );
}

export { panicReset };
