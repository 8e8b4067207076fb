// The Appearance section: the Window tab edits the look through the appearance layer, the Notch
// tab holds the two switches of the tab at the top of the screen.
import { useEffect, useId, useState } from "react";

import {
  type Appearance,
  type AppearanceEdit,
  appearanceDefaults,
  editAppearance,
  effectiveAccent,
  loadAppearance,
} from "../../../foundation/appearance";
import { onSettingChanged } from "../../../foundation/core/shell";
import { isAppearanceKey } from "../../../foundation/appearance";
import { subscription } from "../../../foundation/subscriptions";
import { AppearanceColorPicker, OpacitySlider } from "../../../foundation/ui/colorControls";
import { SaveNotice } from "../../../foundation/ui/SaveNotice";
import { Section } from "../../../foundation/ui/Section";
import { SettingRow } from "../../../foundation/ui/SettingRow";
import { SmallIcon } from "../../../foundation/ui/SmallIcon";
import { Switch } from "../../../foundation/ui/Switch";
import { COULD_NOT_SAVE } from "../../../foundation/settings/useSetting";
import type { MainSettings, SettingsWrites } from "../mainSettings";
import { DialogSwitchRow } from "./SettingsSections";

export const SWATCHES = ["#6550ff", "#0a84ff", "#30d158", "#ff9f0a", "#ff375f", "#8e8e93"];
export const PREVIEW_BARS = [45, 72, 38, 95, 60, 80];
export const PREVIEW_HEAT = [0.18, 0.5, 0.32, 0.85, 0.24, 0.66, 0.4, 1, 0.28, 0.58, 0.44, 0.74];

// The look as stored, kept current when another window changes it.
function useAppearanceRecord() {
  const [appearance, setAppearance] = useState<Appearance>(appearanceDefaults);
  useEffect(() => {
    let live = true;
    const load = () =>
      loadAppearance()
        .then((next) => live && setAppearance(next))
        .catch(() => {});
    load();
    const undo = subscription(
      onSettingChanged(({ key }) => {
        if (isAppearanceKey(key)) load();
      }),
    );
    return () => {
      live = false;
      undo();
    };
  }, []);
  return [appearance, setAppearance] as const;
}

function WindowTab() {
  const [appearance, setAppearance] = useAppearanceRecord();
  const [editing, setEditing] = useState<"tint" | "accent">("tint");
  const [notice, setNotice] = useState<string | null>(null);
  const matchId = useId();
  const edit = (change: AppearanceEdit) => {
    setNotice(null);
    editAppearance(appearance, change, setAppearance).catch(() => setNotice(COULD_NOT_SAVE));
  };
  const shown = editing === "tint" ? appearance.tintColor : effectiveAccent(appearance);
  const pick = (color: string) =>
    edit(editing === "tint" ? { control: "tint", color } : { control: "accent", color });
  const tint = appearance.tintColor;
  const opacity = Math.min(100, Math.max(0, appearance.tintOpacity)) / 100;
  const accent = effectiveAccent(appearance);
  return (
    <>
      <Section title="Window">
        <SettingRow
          look="dialog"
          title="Theme"
          description="Window and settings chrome"
          control={
            <>
              <SaveNotice text={notice} />
              <div className="sd-segmented" role="group" aria-label="Chrome theme">
                {(
                  [
                    ["dark", "Normal", "moon"],
                    ["highContrast", "High Contrast", "contrast"],
                  ] as const
                ).map(([value, label, icon]) => (
                  <button
                    key={value}
                    type="button"
                    aria-pressed={appearance.chromeTheme === value}
                    onClick={() => edit({ control: "theme", chromeTheme: value })}
                  >
                    <SmallIcon name={icon} />
                    {label}
                  </button>
                ))}
              </div>
            </>
          }
        />
        <div className="sd-appearance">
          <div className="sd-appearance__edit">
            <div className="sd-segmented" role="group" aria-label="Color to edit">
              {(
                [
                  ["tint", "Window tint", "window"],
                  ["accent", "Accent", "bars"],
                ] as const
              ).map(([value, label, icon]) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={editing === value}
                  onClick={() => setEditing(value)}
                >
                  <SmallIcon name={icon} />
                  {label}
                </button>
              ))}
            </div>
            <AppearanceColorPicker
              name={editing === "tint" ? "Tint color" : "Accent color"}
              value={shown}
              onChange={pick}
            />
            <div className="sd-swatches">
              {SWATCHES.map((color) => (
                <button
                  key={color}
                  type="button"
                  className="sd-swatch"
                  style={{ background: color }}
                  title={color}
                  aria-label={`Use ${editing} ${color}`}
                  aria-pressed={color.toLowerCase() === shown.toLowerCase()}
                  onClick={() => pick(color)}
                />
              ))}
            </div>
            {editing === "accent" && (
              <SettingRow
                look="dialog"
                density="compact"
                title="Match window tint"
                titleId={matchId}
                description="Charts and controls follow the tint."
                control={
                  <Switch
                    look="toggle"
                    labelledBy={matchId}
                    checked={appearance.accentLinked}
                    onChange={() => edit({ control: "matchTint", on: !appearance.accentLinked })}
                  />
                }
              />
            )}
          </div>
          <div className="sd-appearance__preview">
            <div className="sd-caption">Live preview</div>
            <div
              className="sd-preview"
              aria-hidden="true"
              style={{ ["--preview-accent" as string]: accent }}
            >
              <div className="sd-preview__tint" style={{ background: tint, opacity }} />
              <div className="sd-preview__sidebar">
                <div className="sd-preview__mark is-active" />
                <div className="sd-preview__mark" />
                <div className="sd-preview__mark" />
                <div className="sd-preview__pill" />
              </div>
              <div className="sd-preview__pane">
                <div className="sd-preview__line" />
                <div className="sd-preview__chart">
                  {PREVIEW_BARS.map((height, i) => (
                    <div key={i} className="sd-preview__bar" style={{ height: `${height}%` }} />
                  ))}
                </div>
                <div className="sd-preview__heat">
                  {PREVIEW_HEAT.map((value, i) => (
                    <div key={i} className="sd-preview__cell" style={{ opacity: value }} />
                  ))}
                </div>
              </div>
            </div>
            <div className="sd-caption">Opacity</div>
            <OpacitySlider
              color={tint}
              value={appearance.tintOpacity}
              onChange={(tintOpacity) => edit({ control: "opacity", tintOpacity })}
            />
          </div>
        </div>
      </Section>
    </>
  );
}

function NotchTab({ settings, writes }: { settings: MainSettings; writes: SettingsWrites }) {
  const [failed, setFailed] = useState<string | null>(null);
  const flip = (key: "showGlideBar" | "showLiveTranscriptBubble") => {
    setFailed(null);
    writes.toggle(key, !settings[key]).catch(() => setFailed(key));
  };
  const notice = (key: string) => <SaveNotice text={failed === key ? COULD_NOT_SAVE : null} />;
  return (
    <Section
      title="At the top of the screen"
      subtitle="Dictation and Assistant answers open from a tab at the top centre"
    >
      <DialogSwitchRow
        look="toggle"
        title="Show Sondrel at rest"
        description="Keep a small Sondrel tab at the top of the screen, so you know it’s ready."
        checked={settings.showGlideBar}
        onChange={() => flip("showGlideBar")}
        notice={notice("showGlideBar")}
      />
      <DialogSwitchRow
        look="toggle"
        title="Live words"
        description="Show your words below the tab as you speak. It doesn’t change what gets pasted."
        checked={Boolean(settings.showLiveTranscriptBubble)}
        onChange={() => flip("showLiveTranscriptBubble")}
        notice={notice("showLiveTranscriptBubble")}
      />
    </Section>
  );
}

export function AppearanceSection({
  settings,
  writes,
}: {
  settings: MainSettings;
  writes: SettingsWrites;
}) {
  const [tab, setTab] = useState<"window" | "notch">("window");
  const tabsId = useId();
  const tabs = [
    ["window", "Window"],
    ["notch", "Notch"],
  ] as const;
  return (
    <>
      <div className="sd-segmented sd-tabs" role="tablist" aria-label="Appearance">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`${tabsId}-${id}`}
            aria-selected={tab === id}
            aria-controls={`${tabsId}-${id}-panel`}
            tabIndex={tab === id ? 0 : -1}
            onClick={() => setTab(id)}
            onKeyDown={(event) => {
              if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
              const next = tab === "window" ? "notch" : "window";
              setTab(next);
              document.getElementById(`${tabsId}-${next}`)?.focus();
            }}
          >
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`${tabsId}-${tab}-panel`} aria-labelledby={`${tabsId}-${tab}`}>
        {tab === "window" ? <WindowTab /> : <NotchTab settings={settings} writes={writes} />}
      </div>
    </>
  );
}
