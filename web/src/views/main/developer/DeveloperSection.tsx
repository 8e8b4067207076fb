// The settings dialog's Developer section: five tabs for the transcription and command options,
// the style lab, the legacy pill and bubble look, and the log of the last dictation.
import { type ReactNode, useCallback, useEffect, useId, useRef, useState } from "react";

import { prefersReducedMotion } from "../../../foundation/motion";
import * as n from "../../../foundation/settings/normalize";
import { COULD_NOT_SAVE } from "../../../foundation/settings/useSetting";
import { PreviewBackdrops } from "../../../foundation/ui/PreviewBackdrops";
import { SaveNotice } from "../../../foundation/ui/SaveNotice";
import { StateSwitch } from "../../../foundation/ui/ThemeInspector";
import { PillGraphic } from "../../../overlay/graphics/PillGraphic";
import { WaveformBarsDemo } from "../../../overlay/graphics/WaveformBars";
import { type PillStyleId, type ThemeValues, normalizeStyle } from "../../../overlay/styles";
import type { DevLog } from "../devLog";
import type { MainSettings, SettingsWrites } from "../mainSettings";
import { ActivePillGallery } from "./ActivePillGallery";
import {
  ASR_TIMEOUT_OPTIONS,
  CLEANUP_MODELS,
  CLEANUP_TIMEOUT_OPTIONS,
  DEVELOPER_TABS,
  type DeveloperTab,
  FINANCE_OPTIONS,
  LOG_EMPTY_TEXT,
  WEB_SEARCH_OPTIONS,
  cleanupModelDescription,
  copyButtonLook,
  copyLogLines,
  formatMs,
  logLineColour,
} from "./developerModel";
import {
  BubbleThemeCard,
  PillThemeCard,
  type ThemeEditorState,
  themeOrDefaults,
  useThemeEditor,
} from "./ThemeEditor";
import { VisualizerLab } from "./VisualizerLab";
import "./developer.css";

// What the main window keeps of the section while it runs.
export interface DeveloperView {
  tab: DeveloperTab;
  editor: "pill" | "bubble";
  pillState: "idle" | "active";
}

export function useDeveloperView() {
  const [view, setView] = useState<DeveloperView>({
    tab: "pipeline",
    editor: "pill",
    pillState: "idle",
  });
  const update = useCallback(
    (change: Partial<DeveloperView>) => setView((current) => ({ ...current, ...change })),
    [],
  );
  return { view, update };
}

export interface DeveloperLogProps {
  log: DevLog;
  end: React.RefObject<HTMLElement | null>;
  markCopied: () => void;
}

export interface DeveloperSectionProps {
  settings: MainSettings;
  writes: SettingsWrites;
  view: ReturnType<typeof useDeveloperView>;
  devLog: DeveloperLogProps;
}

// Runs a write; a failed one leaves "Couldn't save" beside its control until the next try.
function useSaving() {
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const run = useCallback((key: string, write: Promise<unknown>) => {
    setFailed((current) => new Set([...current].filter((k) => k !== key)));
    return write.catch((failure: unknown) => {
      if (live.current) setFailed((current) => new Set([...current, key]));
      throw failure;
    });
  }, []);
  const notice = (key: string) => <SaveNotice text={failed.has(key) ? COULD_NOT_SAVE : null} />;
  return { run, notice };
}

function Card({
  title,
  text,
  children,
  after,
}: {
  title: string;
  text?: ReactNode;
  children?: ReactNode;
  after?: ReactNode;
}) {
  return (
    <section className="dev-card">
      <div className="dev-card__head dev-card__head--row">
        <div>
          <h3 className="dev-card__title">{title}</h3>
          {text && <p className="dev-card__text">{text}</p>}
        </div>
        <div className="dev-card__control">{children}</div>
      </div>
      {after}
    </section>
  );
}

function PipelineTab({ settings, writes }: Pick<DeveloperSectionProps, "settings" | "writes">) {
  const saving = useSaving();
  const write = <
    K extends
      | "dictationCleanupModel"
      | "elevenLabsNoVerbatim"
      | "asrFinalizeTimeoutMs"
      | "finalCleanupTimeoutMs",
  >(
    key: K,
    value: MainSettings[K],
  ) => void saving.run(key, writes.developer(key, value)).catch(() => {});
  const checkId = useId();
  return (
    <>
      <Card
        title="Cleanup model"
        text="Chooses the single model used after ASR to apply your Style cleanup settings."
        after={
          <p className="dev-card__note">
            {cleanupModelDescription(settings.dictationCleanupModel)}
          </p>
        }
      >
        {saving.notice("dictationCleanupModel")}
        <select
          className="sd-select"
          aria-label="Cleanup model"
          value={settings.dictationCleanupModel}
          onChange={(event) =>
            write(
              "dictationCleanupModel",
              event.target.value as MainSettings["dictationCleanupModel"],
            )
          }
        >
          {CLEANUP_MODELS.map((model) => (
            <option key={model.value} value={model.value}>
              {model.label}
            </option>
          ))}
        </select>
      </Card>
      <Card
        title="ElevenLabs no_verbatim"
        text="Off keeps ElevenLabs more literal. Turn on only if you want ElevenLabs to remove verbatim speech before Sondrel cleanup."
      >
        {saving.notice("elevenLabsNoVerbatim")}
        <label className="dev-check" htmlFor={checkId}>
          <input
            id={checkId}
            type="checkbox"
            aria-label="ElevenLabs no_verbatim"
            checked={settings.elevenLabsNoVerbatim}
            onChange={(event) => write("elevenLabsNoVerbatim", event.target.checked)}
          />
          {settings.elevenLabsNoVerbatim ? "On" : "Off"}
        </label>
      </Card>
      <Card
        title="ASR finalize timeout"
        text="How long Sondrel waits after release for the ASR provider's final commit before using the best available transcript."
      >
        {saving.notice("asrFinalizeTimeoutMs")}
        <select
          className="sd-select"
          aria-label="ASR finalize timeout"
          value={settings.asrFinalizeTimeoutMs}
          onChange={(event) => write("asrFinalizeTimeoutMs", Number(event.target.value))}
        >
          {ASR_TIMEOUT_OPTIONS.map((ms) => (
            <option key={ms} value={ms}>
              {formatMs(ms)}
            </option>
          ))}
        </select>
      </Card>
      <Card
        title="Final cleanup timeout"
        text="How long Sondrel waits for the final cleanup model before pasting the raw assembled transcript."
      >
        {saving.notice("finalCleanupTimeoutMs")}
        <select
          className="sd-select"
          aria-label="Final cleanup timeout"
          value={settings.finalCleanupTimeoutMs}
          onChange={(event) => write("finalCleanupTimeoutMs", Number(event.target.value))}
        >
          {CLEANUP_TIMEOUT_OPTIONS.map((ms) => (
            <option key={ms} value={ms}>
              {formatMs(ms)}
            </option>
          ))}
        </select>
      </Card>
    </>
  );
}

function CommandsTab({ settings, writes }: Pick<DeveloperSectionProps, "settings" | "writes">) {
  const saving = useSaving();
  return (
    <>
      <Card
        title="Command mode web search"
        text={
          <>
            The provider behind the command mode’s <code>web_search</code> tool. Set{" "}
            <code>BRAVE_SEARCH_API_KEY</code> and/or <code>FIRECRAWL_API_KEY</code> in{" "}
            <code>.env.local</code> (copy <code>.env.example</code>).
          </>
        }
      >
        {saving.notice("commandWebSearchProvider")}
        <select
          className="sd-select"
          aria-label="Web search provider for command mode"
          value={settings.commandWebSearchProvider}
          onChange={(event) =>
            void saving
              .run(
                "commandWebSearchProvider",
                writes.developer(
                  "commandWebSearchProvider",
                  event.target.value as (typeof n.WEB_SEARCH_PROVIDERS)[number],
                ),
              )
              .catch(() => {})
          }
        >
          {WEB_SEARCH_OPTIONS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </Card>
      <Card
        title="Visual answer cards (finance / weather)"
        text={
          <>
            Stored as <code>commandFinanceProvider</code>. Multi-provider uses Alpha Vantage for
            stock symbol search and daily stock charts; Binance first for crypto (Binance.US when
            this computer’s public address is in the United States, looked up at most once a day and
            cached, else the global service; the other service is tried on a geographic block, HTTP
            451 or 403, or empty data; <code>BINANCE_API_BASE</code> and{" "}
            <code>BINANCE_SKIP_IP_GEO_LOOKUP=1</code> force a service or skip the lookup); CoinGecko
            when both fail or the asset is not listed; futures through Yahoo Finance. yfinance only
            answers finance lookups and history through the built-in Yahoo Finance client.
          </>
        }
      >
        {saving.notice("commandFinanceProvider")}
        <select
          className="sd-select"
          aria-label="Finance provider for command mode"
          value={settings.commandFinanceProvider}
          onChange={(event) =>
            void saving
              .run(
                "commandFinanceProvider",
                writes.developer(
                  "commandFinanceProvider",
                  event.target.value as (typeof n.FINANCE_PROVIDERS)[number],
                ),
              )
              .catch(() => {})
          }
        >
          {FINANCE_OPTIONS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </Card>
    </>
  );
}

function IdlePill({ theme }: { theme: ThemeValues }) {
  return (
    <span
      className="dev-preview__idle"
      style={{
        background: String(theme.idleBg),
        border: `${theme.idleBorderWidth}px solid ${theme.idleBorderColor}`,
        opacity: Number(theme.idleOpacity),
      }}
    />
  );
}

function ActivePill({
  theme,
  style,
  width = 100,
  height = 30,
}: {
  theme: ThemeValues;
  style: PillStyleId;
  width?: number;
  height?: number;
}) {
  const reduced = typeof window !== "undefined" && prefersReducedMotion();
  const bars: [string, string, string] = [
    String(theme.barColorLow),
    String(theme.barColorMid),
    String(theme.barColorHigh),
  ];
  if (style === "original") {
    return (
      <span
        className="dev-preview__active"
        style={{
          width,
          height,
          background: String(theme.activeBg),
          border: `${theme.activeBorderWidth}px solid ${theme.activeBorderColor}`,
          opacity: Number(theme.activeOpacity),
        }}
      >
        <WaveformBarsDemo colours={bars} />
      </span>
    );
  }
  const cat = style === "cat";
  return (
    <span
      className="dev-preview__active"
      style={{
        width: cat ? 200 : width,
        height: cat ? 60 : height,
        background: cat ? "#cceee9" : "#000",
      }}
    >
      <PillGraphic style={style} preview reducedMotion={reduced} />
    </span>
  );
}

function PillTab({ settings, writes, view }: Omit<DeveloperSectionProps, "devLog">) {
  const editor: ThemeEditorState = useThemeEditor();
  const theme = themeOrDefaults(editor.groups);
  const style = normalizeStyle(settings.activeVisualizerStyle);
  const saving = useSaving();
  const [light, setLight] = useState(false);
  const { editor: shown, pillState } = view.view;
  return (
    <>
      <Card
        title="Position"
        text="Legacy pill above the Dock or taskbar, for testing. Everyone else is on the notch. The styles below only apply at the bottom."
      >
        {saving.notice("devVisualizerPosition")}
        <div className="sd-segmented" role="group" aria-label="Visualizer position">
          {(
            [
              ["notch", "Notch"],
              ["bottom", "Bottom of screen"],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              aria-pressed={settings.devVisualizerPosition === id}
              onClick={() =>
                void saving
                  .run("devVisualizerPosition", writes.visualizerPosition(id))
                  .catch(() => {})
              }
            >
              {label}
            </button>
          ))}
        </div>
      </Card>
      <section className="dev-card dev-preview" aria-label="Pill preview">
        <PreviewBackdrops active onLightBackdrop={setLight}>
          <div className="dev-preview__scene" data-light={light || undefined}>
            <span className="dev-preview__label">On your desktop</span>
            <span
              className="dev-preview__bubble"
              style={{
                background: String(theme.bubbleBg),
                opacity: Number(theme.bubbleOpacity),
                border: `${theme.bubbleBorderWidth}px solid ${theme.bubbleBorderColor}`,
                color: String(theme.bubbleTextColor),
              }}
            >
              "This is how your dictation will appear."
            </span>
            <div className="dev-preview__pills">
              <figure>
                <IdlePill theme={theme} />
                <figcaption>Idle State</figcaption>
              </figure>
              <figure>
                <ActivePill theme={theme} style={style} />
                <figcaption>Active State</figcaption>
              </figure>
            </div>
          </div>
        </PreviewBackdrops>
      </section>
      <div className="sd-segmented dev-editor-switch" role="group" aria-label="Editor">
        {(
          [
            ["pill", "Pill", "M5 9h14a3 3 0 0 1 0 6H5a3 3 0 0 1 0-6z"],
            ["bubble", "Bubble", "M4 5h16v10H9l-5 4z"],
          ] as const
        ).map(([id, label, icon]) => (
          <button
            key={id}
            type="button"
            aria-pressed={shown === id}
            onClick={() => view.update({ editor: id })}
          >
            <svg
              viewBox="0 0 24 24"
              fill="none"
              stroke="currentColor"
              strokeWidth="2"
              aria-hidden="true"
            >
              <path d={icon} />
            </svg>
            {label}
          </button>
        ))}
      </div>
      {shown === "pill" ? (
        <>
          <ActivePillGallery
            selected={style}
            onSelect={(id) => writes.developer("activeVisualizerStyle", id)}
            originalLook={{
              background: String(theme.activeBg),
              borderWidth: Number(theme.activeBorderWidth),
              borderColour: String(theme.activeBorderColor),
              opacity: Number(theme.activeOpacity),
            }}
            barColours={[
              String(theme.barColorLow),
              String(theme.barColorMid),
              String(theme.barColorHigh),
            ]}
          />
          {style === "original" && editor.groups && (
            <>
              <StateSwitch
                label="Pill state to edit"
                value={pillState}
                onChange={(value) => view.update({ pillState: value })}
                options={[
                  {
                    value: "idle",
                    name: "Idle",
                    hint: "Waiting for your hotkey",
                    preview: <IdlePill theme={theme} />,
                  },
                  {
                    value: "active",
                    name: "Active",
                    hint: "While you speak",
                    preview: <ActivePill theme={theme} style="original" width={60} height={18} />,
                  },
                ]}
              />
              <PillThemeCard editor={editor} groups={editor.groups} pillState={pillState} />
            </>
          )}
        </>
      ) : (
        editor.groups && <BubbleThemeCard editor={editor} groups={editor.groups} />
      )}
    </>
  );
}

function LogsTab({ devLog }: { devLog: DeveloperLogProps }) {
  const { log, end, markCopied } = devLog;
  const { lines, copied } = log;
  const look = copyButtonLook(copied);
  return (
    <section className="dev-card">
      <div className="dev-card__head dev-card__head--row">
        <div>
          <h3 className="dev-card__title">Terminal Output</h3>
          <p className="dev-card__text">Logs from the last voice input</p>
        </div>
        <button
          type="button"
          className="sd-button"
          disabled={lines.length === 0}
          aria-label={look.label}
          title={look.tooltip}
          onClick={async () => {
            const clipboard = navigator.clipboard;
            const ok = await copyLogLines(lines, (text) =>
              clipboard ? clipboard.writeText(text) : Promise.reject(new Error("no clipboard")),
            );
            if (ok) markCopied();
          }}
        >
          {look.text}
        </button>
      </div>
      <div className="dev-terminal" tabIndex={0} role="log" aria-label="Developer logs">
        {lines.length === 0 ? (
          <p style={{ color: "#555" }}>{LOG_EMPTY_TEXT}</p>
        ) : (
          lines.map((line, index) => (
            <div key={index} className="dev-terminal__line" style={{ color: logLineColour(line) }}>
              {line}
            </div>
          ))
        )}
        <span ref={end as React.RefObject<HTMLSpanElement>} />
      </div>
    </section>
  );
}

export function DeveloperSection({ settings, writes, view, devLog }: DeveloperSectionProps) {
  const tabsId = useId();
  const { tab } = view.view;
  const select = (next: DeveloperTab) => {
    view.update({ tab: next });
    document.getElementById(`${tabsId}-${next}`)?.focus();
  };
  let body: ReactNode;
  switch (tab) {
    case "pipeline":
      body = <PipelineTab settings={settings} writes={writes} />;
      break;
    case "commands":
      body = <CommandsTab settings={settings} writes={writes} />;
      break;
    case "visualizer":
      body = <VisualizerLab inputDevice={settings.inputDevice} />;
      break;
    case "pill":
      body = <PillTab settings={settings} writes={writes} view={view} />;
      break;
    case "logs":
      body = <LogsTab devLog={devLog} />;
      break;
  }
  return (
    <div className="dev-section">
      <div className="sd-segmented sd-tabs" role="tablist" aria-label="Developer section">
        {DEVELOPER_TABS.map(([id, label], index) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`${tabsId}-${id}`}
            aria-selected={tab === id}
            aria-controls={`${tabsId}-panel`}
            tabIndex={tab === id ? 0 : -1}
            onClick={() => view.update({ tab: id })}
            onKeyDown={(event) => {
              const count = DEVELOPER_TABS.length;
              const to =
                event.key === "ArrowRight"
                  ? (index + 1) % count
                  : event.key === "ArrowLeft"
                    ? (index - 1 + count) % count
                    : event.key === "Home"
                      ? 0
                      : event.key === "End"
                        ? count - 1
                        : null;
              if (to === null) return;
              event.preventDefault();
              select(DEVELOPER_TABS[to][0]);
            }}
          >
            {label}
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        id={`${tabsId}-panel`}
        aria-labelledby={`${tabsId}-${tab}`}
        className="dev-panel"
      >
        {body}
      </div>
    </div>
  );
}
