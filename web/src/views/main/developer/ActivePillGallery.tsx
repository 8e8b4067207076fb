// The style picker of the developer section: one pressed-state button per pill style, each with
// a still preview of its graphic.
import { useState, type CSSProperties, type ReactNode } from "react";

import { GlideStrands } from "../../../overlay/graphics/GlideStrands";
import { frozenGlidePaths } from "../../../overlay/graphics/glideSimulation";
import { newLevelSlot } from "../../../overlay/graphics/levelSlot";
import { StudyDrawing } from "../../../overlay/graphics/StudyGraphic";
import { stillStudyState, studyPillValues } from "../../../overlay/graphics/studySimulation";
import { TributeBars } from "../../../overlay/graphics/TributeBars";
import { TypingCat } from "../../../overlay/graphics/TypingCat";
import { WaveformBarsStill } from "../../../overlay/graphics/WaveformBars";
import { type PillStyleId, type StudyId, pillStyles } from "../../../overlay/styles";

export const GALLERY_SAVE_FAILED = "Could not save the visualizer. Please try again.";

export interface OriginalLook {
  background: string;
  borderWidth: number;
  borderColour: string;
  opacity: number;
}

// The stills are computed once, the first time a gallery is drawn.
let stills: { glide: string[]; studies: Map<StudyId, ReturnType<typeof stillStudyState>> } | null =
  null;
function galleryStills() {
  stills ??= { glide: frozenGlidePaths(), studies: new Map() };
  return stills;
}

function StillPreview({ style }: { style: Exclude<PillStyleId, "original"> }) {
  const [slot] = useState(newLevelSlot);
  const { glide, studies } = galleryStills();
  switch (style) {
    case "cat":
      return <TypingCat slot={slot} thumbnail />;
    case "glide":
      return <GlideStrands slot={slot} frozenPaths={glide} paused />;
    case "winamp-tribute-1":
    case "winamp-tribute-2":
      return <TributeBars slot={slot} thumbnail histogram={style === "winamp-tribute-2"} />;
    default: {
      let state = studies.get(style);
      if (!state) {
        state = stillStudyState(style);
        studies.set(style, state);
      }
      return <StudyDrawing style={style} state={state} tuning={studyPillValues[style]} />;
    }
  }
}

export interface ActivePillGalleryProps {
  selected: PillStyleId;
  onSelect: (id: PillStyleId) => Promise<unknown>;
  originalLook: OriginalLook;
  barColours: [string, string, string];
}

export function ActivePillGallery({
  selected,
  onSelect,
  originalLook,
  barColours,
}: ActivePillGalleryProps) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const choose = async (id: PillStyleId) => {
    if (id === selected || saving) return;
    setSaving(true);
    setError(null);
    try {
      await onSelect(id);
    } catch {
      setError(GALLERY_SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="dev-card dev-gallery" aria-label="Active visualizer style">
      <div className="dev-card__head">
        <h3 className="dev-card__title">Active pill</h3>
        <p className="dev-card__text">
          Choose your look while speaking. Original supports themes; signature styles are ready to
          use.
        </p>
      </div>
      <div className="dev-gallery__grid" role="group" aria-label="Choose an active pill">
        {pillStyles.map((style) => {
          const pressed = style.id === selected;
          let capsuleStyle: CSSProperties = {};
          let preview: ReactNode;
          if (style.id === "original") {
            capsuleStyle = {
              background: originalLook.background,
              border: `${originalLook.borderWidth}px solid ${originalLook.borderColour}`,
              opacity: originalLook.opacity,
            };
            preview = <WaveformBarsStill colours={barColours} />;
          } else {
            preview = <StillPreview style={style.id} />;
          }
          return (
            <button
              key={style.id}
              type="button"
              className="dev-gallery__option"
              aria-pressed={pressed}
              aria-label={style.name}
              disabled={saving}
              data-style={style.id}
              onClick={() => void choose(style.id)}
            >
              <span
                className="dev-gallery__capsule"
                data-style={style.id}
                style={capsuleStyle}
                aria-hidden="true"
              >
                {preview}
              </span>
              <span className="dev-gallery__name">
                {style.name}
                {pressed ? " ✓" : ""}
              </span>
              <span className="dev-gallery__description">{style.description}</span>
              <span className="dev-gallery__detail">{style.detail}</span>
            </button>
          );
        })}
      </div>
      {error && (
        <p role="alert" className="dev-card__error">
          {error}
        </p>
      )}
    </section>
  );
}
