// The legacy pill and bubble theme cards: preset select, name, Save, Rename, Delete, Reset and the
// colour, opacity and width rows. The operations are those of themeEditor.ts; this file runs
// their store steps and shows "Couldn't save" (with the stored values again) when one fails.
import { useCallback, useEffect, useRef, useState } from "react";

import type { Store } from "../../../foundation/bridge";
import { onSettingChanged } from "../../../foundation/core/shell";
import { SerialQueue } from "../../../foundation/serialQueue";
import { announceSetting, settingsStore } from "../../../foundation/settings/store";
import { COULD_NOT_SAVE } from "../../../foundation/settings/useSetting";
import { subscription } from "../../../foundation/subscriptions";
import { SaveNotice } from "../../../foundation/ui/SaveNotice";
import {
  ColorRow,
  GradientRow,
  InspectorGroup,
  SliderRow,
} from "../../../foundation/ui/ThemeInspector";
import {
  type ThemeName,
  type ThemeValue,
  type ThemeValues,
  loadTheme,
  themeDefaults,
  themeNameOfKey,
} from "../../../overlay/styles";
import {
  type EditorGroup,
  type EditorKind,
  type EditorResult,
  type StoreStep,
  changeValue,
  choosePreset,
  deletePreset,
  editorKeys,
  hasUnsavedChanges,
  initialGroup,
  isCustom,
  presetOptions,
  readCustomPresets,
  renamePreset,
  resetPreset,
  savePreset,
} from "./themeEditor";

async function runSteps(store: Store, steps: readonly StoreStep[]) {
  for (const step of steps) {
    if ("write" in step) await store.set(step.write, step.value);
    else if ("save" in step) await store.save();
    else await announceSetting(step.announce, step.value);
  }
}

async function loadGroups(store: Store) {
  const values = await loadTheme(store);
  const group = async (kind: EditorKind, fallback: string) => {
    const selected = await store.get(editorKeys[kind].selected);
    return initialGroup(
      kind,
      typeof selected === "string" ? selected : fallback,
      readCustomPresets(await store.get(editorKeys[kind].custom)),
      values,
    );
  };
  return {
    values,
    pill: await group("pill", editorKeys.pill.builtins[0].id),
    bubble: await group("bubble", editorKeys.bubble.builtins[0].id),
  };
}

export type Groups = Awaited<ReturnType<typeof loadGroups>>;

// The two groups as stored, the operations on them and the failure notice.
export function useThemeEditor(store: Store = settingsStore()) {
  const [groups, setGroups] = useState<Groups | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const shown = useRef<Groups | null>(null);
  const queue = useRef(new SerialQueue());
  const live = useRef(true);

  const reload = useCallback(
    () =>
      loadGroups(store).then(
        (next) => {
          if (!live.current) return;
          shown.current = next;
          setGroups(next);
        },
        () => {},
      ),
    [store],
  );

  useEffect(() => {
    live.current = true;
    void reload();
    // Another window's theme write shows here too; the editor's own announcements change nothing.
    const undo = subscription(
      onSettingChanged(({ key, value }) => {
        const name = themeNameOfKey(key);
        const current = shown.current;
        if (!name || !current || current.values[name] === value) return;
        const values = { ...current.values, [name]: value as ThemeValue };
        const kind: EditorKind = name.startsWith("bubble") ? "bubble" : "pill";
        const next = {
          ...current,
          values,
          [kind]: { ...current[kind], values: editorKeys[kind].of(values) },
        };
        shown.current = next;
        setGroups(next);
      }),
    );
    return () => {
      live.current = false;
      undo();
    };
  }, [reload]);

  const apply = useCallback(
    (kind: EditorKind, operation: (group: EditorGroup) => EditorResult) => {
      const current = shown.current;
      if (!current) return;
      const { group, steps } = operation(current[kind]);
      const next = { ...current, values: { ...current.values, ...group.values }, [kind]: group };
      shown.current = next;
      setGroups(next);
      if (steps.length === 0) return;
      setNotice(null);
      void queue.current
        .run(() => runSteps(store, steps))
        .catch(() => {
          if (!live.current) return;
          setNotice(COULD_NOT_SAVE);
          void reload();
        });
    },
    [store, reload],
  );

  const setName = useCallback((kind: EditorKind, nameInput: string) => {
    const current = shown.current;
    if (!current) return;
    const next = { ...current, [kind]: { ...current[kind], nameInput } };
    shown.current = next;
    setGroups(next);
  }, []);

  return { groups, notice, apply, setName };
}

export type ThemeEditorState = ReturnType<typeof useThemeEditor>;

const num = (value: ThemeValue | undefined, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;
const str = (value: ThemeValue | undefined, fallback: string) =>
  typeof value === "string" ? value : fallback;
const percent = (v: number) => `${Math.round(v)}%`;
const px = (v: number) => `${v}px`;

function PresetBar({
  kind,
  group,
  editor,
}: {
  kind: EditorKind;
  group: EditorGroup;
  editor: ThemeEditorState;
}) {
  const custom = isCustom(group, group.selected);
  const now = () => Date.now();
  return (
    <div className="dev-presets">
      <select
        className="sd-select"
        aria-label={kind === "pill" ? "Pill preset" : "Bubble preset"}
        value={group.selected}
        onChange={(event) => editor.apply(kind, (g) => choosePreset(kind, g, event.target.value))}
      >
        {presetOptions(kind, group).map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
      <input
        className="sd-field dev-presets__name"
        aria-label="Preset name"
        placeholder="Preset name..."
        value={group.nameInput}
        onChange={(event) => editor.setName(kind, event.target.value)}
      />
      <button
        type="button"
        className="sd-button"
        onClick={() => editor.apply(kind, (g) => savePreset(kind, g, now()))}
      >
        Save
      </button>
      <button
        type="button"
        className="sd-button"
        disabled={!custom}
        onClick={() => editor.apply(kind, (g) => renamePreset(kind, g, now()))}
      >
        Rename preset
      </button>
      <button
        type="button"
        className="sd-button"
        disabled={!custom}
        onClick={() => editor.apply(kind, (g) => deletePreset(kind, g))}
      >
        Delete preset
      </button>
      <button
        type="button"
        className="sd-button"
        onClick={() => editor.apply(kind, (g) => resetPreset(kind, g))}
      >
        Reset
      </button>
    </div>
  );
}

function CardHead({
  title,
  text,
  group,
  notice,
}: {
  title: string;
  text: string;
  group: EditorGroup;
  notice: string | null;
}) {
  const dirty = hasUnsavedChanges(group);
  return (
    <div className="dev-card__head dev-card__head--row">
      <div>
        <h3 className="dev-card__title">
          {title}
          {dirty && (
            <span
              className="dev-dot"
              title="Unsaved changes"
              role="img"
              aria-label="Unsaved changes"
            />
          )}
        </h3>
        <p className="dev-card__text">{text}</p>
      </div>
      <SaveNotice text={notice} />
    </div>
  );
}

export function PillThemeCard({
  editor,
  groups,
  pillState,
}: {
  editor: ThemeEditorState;
  groups: Groups;
  pillState: "idle" | "active";
}) {
  const group = groups.pill;
  const v = group.values;
  const change = (name: ThemeName, value: string | number) =>
    editor.apply("pill", (g) => changeValue("pill", g, name, value));
  const prefix = pillState === "idle" ? "idle" : "active";
  const title = pillState === "idle" ? "Idle" : "Active";
  const bg = `${prefix}Bg` as ThemeName;
  const opacity = `${prefix}Opacity` as ThemeName;
  const borderColour = `${prefix}BorderColor` as ThemeName;
  const borderWidth = `${prefix}BorderWidth` as ThemeName;
  return (
    <section className="dev-card">
      <CardHead
        title="Original theme"
        text="Customize the original pill’s idle and active appearance."
        group={group}
        notice={editor.notice}
      />
      <PresetBar kind="pill" group={group} editor={editor} />
      <div className="theme-inspector">
        <InspectorGroup title={`${title} background`}>
          <ColorRow
            label="Color"
            value={str(v[bg], "#000000")}
            fallback="#000000"
            withAlpha
            onChange={(value) => change(bg, value)}
          />
          <SliderRow
            label="Pill opacity"
            value={Math.round(num(v[opacity], 1) * 100)}
            min={5}
            max={100}
            step={5}
            format={percent}
            onChange={(value) => change(opacity, value / 100)}
          />
        </InspectorGroup>
        <InspectorGroup title={`${title} border`}>
          <ColorRow
            label="Color"
            value={str(v[borderColour], "#5E5E5E")}
            fallback="#5E5E5E"
            withAlpha
            onChange={(value) => change(borderColour, value)}
          />
          <SliderRow
            label="Width"
            value={num(v[borderWidth], 0)}
            min={0}
            max={4}
            step={0.25}
            format={px}
            onChange={(value) => change(borderWidth, value)}
          />
        </InspectorGroup>
        {pillState === "active" && (
          <InspectorGroup title="Audio bars" wide>
            <GradientRow
              label="Gradient"
              stops={[
                { label: "Quiet", color: str(v.barColorLow, "#000000") },
                { label: "Mid", color: str(v.barColorMid, "#000000") },
                { label: "Loud", color: str(v.barColorHigh, "#000000") },
              ]}
              onChange={(index, colour) =>
                change((["barColorLow", "barColorMid", "barColorHigh"] as const)[index], colour)
              }
            />
          </InspectorGroup>
        )}
      </div>
    </section>
  );
}

export function BubbleThemeCard({ editor, groups }: { editor: ThemeEditorState; groups: Groups }) {
  const group = groups.bubble;
  const v = group.values;
  const change = (name: ThemeName, value: string | number) =>
    editor.apply("bubble", (g) => changeValue("bubble", g, name, value));
  return (
    <section className="dev-card">
      <CardHead
        title="Text Bubble"
        text="Live transcript appearance"
        group={group}
        notice={editor.notice}
      />
      <PresetBar kind="bubble" group={group} editor={editor} />
      <div className="theme-inspector">
        <InspectorGroup title="Text & background">
          <ColorRow
            label="Text"
            value={str(v.bubbleTextColor, "#ffffff")}
            fallback="#ffffff"
            onChange={(value) => change("bubbleTextColor", value)}
          />
          <ColorRow
            label="Background"
            value={str(v.bubbleBg, "#1A1A1A")}
            fallback="#1A1A1A"
            withAlpha
            onChange={(value) => change("bubbleBg", value)}
          />
          <SliderRow
            label="Opacity"
            value={Math.round(num(v.bubbleOpacity, 1) * 100)}
            min={5}
            max={100}
            step={5}
            format={percent}
            onChange={(value) => change("bubbleOpacity", value / 100)}
          />
        </InspectorGroup>
        <InspectorGroup title="Border">
          <ColorRow
            label="Color"
            value={str(v.bubbleBorderColor, "#ffffff")}
            fallback="#ffffff"
            withAlpha
            onChange={(value) => change("bubbleBorderColor", value)}
          />
          <SliderRow
            label="Width"
            value={num(v.bubbleBorderWidth, 0)}
            min={0}
            max={4}
            step={0.25}
            format={px}
            onChange={(value) => change("bubbleBorderWidth", value)}
          />
        </InspectorGroup>
      </div>
    </section>
  );
}

export const themeOrDefaults = (groups: Groups | null): ThemeValues =>
  groups ? groups.values : themeDefaults;
