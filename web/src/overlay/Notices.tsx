import { useLayoutEffect, useRef, useState, type Ref } from "react";

import type { SpeechRecovery } from "../foundation/core/dictation";
import { pageGuess } from "../foundation/platform";
import * as d from "./derived";
import type { Chunk } from "./liveWords";
import { notchLiveText } from "./liveWords";
import type { OverlayState } from "./overlayModel";
import type { ThemeValues } from "./styles";
import { NO_AUDIO_TEXT, pasteFailureText } from "./texts";

type Layout = "notch" | "bottom";

export function LiveWordsDrop({ chunks }: { chunks: Chunk[] }) {
  const { earlier, last } = notchLiveText(chunks);
  return (
    <div className="ov-drop ov-live-notch" aria-live="polite">
      {earlier && <span className="ov-live-earlier">{earlier} </span>}
      <span className="ov-live-last">{last}</span>
    </div>
  );
}

export function NoticeDrop({ state, layout }: { state: OverlayState; layout: Layout }) {
  const text = layout === "notch" && state.noAudio ? NO_AUDIO_TEXT : d.notice(state);
  if (!text) return null;
  return layout === "notch" ? (
    <div className="ov-drop" role="alert">
      {text}
    </div>
  ) : (
    <div className="ov-toast ov-toast--notice" role="alert">
      {text}
    </div>
  );
}

export function RecoveryDrop({
  ref,
  notice,
  copied,
  onCopy,
  layout,
}: {
  ref?: Ref<HTMLDivElement>;
  notice: SpeechRecovery;
  copied: boolean;
  onCopy: () => void;
  layout: Layout;
}) {
  return (
    <div
      ref={ref}
      className={layout === "notch" ? "ov-drop ov-drop--action" : "ov-toast ov-toast--recovery"}
      role="status"
    >
      <span>{notice.message}</span>
      <button type="button" onClick={onCopy}>
        {copied ? "Copied" : notice.action}
      </button>
    </div>
  );
}

export function PasteFailureToast() {
  return (
    <div className="ov-toast ov-toast--paste-failure" role="alert">
      {pasteFailureText(pageGuess().platform)}
    </div>
  );
}

// The bottom layout's words: an off-flow copy is measured and the visible box follows its size,
// at once when the text grew and gently when it shrank.
export function LiveWordsBubble({ chunks, theme }: { chunks: Chunk[]; theme: ThemeValues }) {
  const measure = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number; height: number; grew: boolean } | null>(null);
  const box = {
    background: String(theme.bubbleBg),
    border: `${theme.bubbleBorderWidth}px solid ${theme.bubbleBorderColor}`,
    color: String(theme.bubbleTextColor),
  };
  const text = chunks.map((chunk, i) => (
    <span
      key={chunk.utteranceId}
      className={chunk.isFinal ? "ov-chunk ov-chunk--final" : "ov-chunk"}
    >
      {chunk.text}
      {i < chunks.length - 1 ? " " : ""}
    </span>
  ));
  useLayoutEffect(() => {
    const element = measure.current;
    if (!element) return;
    const read = () => {
      const rect = element.getBoundingClientRect();
      setSize((old) => {
        if (old && old.width === rect.width && old.height === rect.height) return old;
        const grew = !old || rect.width * rect.height >= old.width * old.height;
        return { width: rect.width, height: rect.height, grew };
      });
    };
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div className="ov-live-bubble-row">
      <div
        ref={measure}
        className="ov-live-bubble ov-live-bubble--measure"
        style={box}
        aria-hidden="true"
      >
        <p>{text}</p>
      </div>
      <div
        className="ov-live-bubble"
        style={{
          ...box,
          width: size?.width,
          height: size?.height,
          transition: size && !size.grew ? "width 0.24s linear, height 0.24s linear" : "none",
        }}
        aria-live="polite"
      >
        <p>{text}</p>
      </div>
    </div>
  );
}
