// The rows of the settings dialog's General, Privacy & Data, Permissions & System, My Details
// and About sections. Every value comes from the main window and every change goes through its
// write operations.
import { type ReactNode, useCallback, useEffect, useId, useRef, useState } from "react";

import type { AccountContextValue } from "../../../account/AccountSessionProvider";
import { providerLogo } from "../../../account/AccountSessionProvider";
import { coreBridge } from "../../../foundation/core/connection";
import { recentClear } from "../../../foundation/core/finishing";
import type { PlatformInfo } from "../../../foundation/core/shell";
import { fireAndForget } from "../../../foundation/errors";
import type * as n from "../../../foundation/settings/normalize";
import { settingsStore } from "../../../foundation/settings/store";
import { COULD_NOT_SAVE } from "../../../foundation/settings/useSetting";
import { SaveNotice } from "../../../foundation/ui/SaveNotice";
import { Section } from "../../../foundation/ui/Section";
import { SettingRow } from "../../../foundation/ui/SettingRow";
import { Switch } from "../../../foundation/ui/Switch";
import { SettingsUpdatesRow } from "../../../updates/UpdateViews";
import { Avatar } from "../AccountMenu";
import type { AccountIdentity } from "../accountIdentity";
import type { MainSettings, SettingsWrites, SwitchKey } from "../mainSettings";
import type { InputDeviceState } from "../mainWindowState";
import {
  PROFILE_FIELDS,
  type Profile,
  type ProfileField,
  microphoneChoices,
  normalizeProfile,
  profileFromStored,
  sameProfile,
} from "./settingsRows";

export const DICTATION_LANGUAGES: [string, string][] = [
  ["system", "Detect automatically"],
  ["en", "English"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["pt", "Portuguese"],
  ["ja", "Japanese"],
  ["ko", "Korean"],
  ["zh", "Chinese"],
  ["hi", "Hindi"],
  ["ar", "Arabic"],
];

export const TRANSLATION_LANGUAGES: [string, string][] = [
  ["en", "English"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["it", "Italian"],
  ["pt", "Portuguese"],
  ["nl", "Dutch"],
  ["pl", "Polish"],
  ["ru", "Russian"],
  ["ja", "Japanese"],
  ["ko", "Korean"],
  ["zh", "Chinese"],
  ["ar", "Arabic"],
  ["hi", "Hindi"],
  ["tr", "Turkish"],
  ["vi", "Vietnamese"],
];

const UNITS: [n.MeasurementSystem, string][] = [
  ["imperial", "US (°F, miles, inches)"],
  ["metric", "Metric (°C, km, cm)"],
];

const RECENT_RETENTIONS: [n.RecentRetention, string][] = [
  ["off", "Off"],
  ["1h", "1 hour"],
  ["24h", "24 hours"],
  ["7d", "7 days"],
];

const MEETING_AUDIO: [n.MeetingAudioRetention, string][] = [
  ["keep", "Keep until I delete it"],
  ["30d", "Keep for 30 days"],
  ["none", "Don’t keep audio"],
];

export const CLEARED_MS = 1500;

export const SPOKEN_COMMANDS_TOOLTIP = `Convert spoken punctuation and spacing commands into formatting instructions.

Examples include ${["period", "comma", "new line", "new paragraph", "open quote"]
  .map((command) => `"${command}"`)
  .join(", ")}, and "close quote".`;

export const MAKER = { name: "Kavrint", url: "https://kavrint.com" };
export const WEBSITE = "https://sondrel.app";
export const SUPPORT_EMAIL = "support@sondrel.app";

export interface SectionBodyProps {
  settings: MainSettings;
  writes: SettingsWrites;
  platform: PlatformInfo;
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
    setFailed((current) => {
      const next = new Set(current);
      next.delete(key);
      return next;
    });
    write.catch(() => {
      if (live.current) setFailed((current) => new Set([...current, key]));
    });
  }, []);
  const notice = (key: string) => <SaveNotice text={failed.has(key) ? COULD_NOT_SAVE : null} />;
  return { run, notice };
}

function Select<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
}) {
  return (
    <select
      className="sd-select"
      aria-label={label}
      value={value}
      onChange={(event) => onChange(event.target.value as T)}
    >
      {options.map(([id, text]) => (
        <option key={id} value={id}>
          {text}
        </option>
      ))}
    </select>
  );
}

// A labelled switch row of the dialog; the switch is named by its row's label.
export function DialogSwitchRow({
  title,
  description,
  checked,
  onChange,
  tooltip,
  notice,
  look = "row",
}: {
  title: string;
  description?: ReactNode;
  checked: boolean;
  onChange: () => void;
  tooltip?: string;
  notice?: ReactNode;
  look?: "row" | "toggle";
}) {
  const titleId = useId();
  const descriptionId = useId();
  return (
    <SettingRow
      look="dialog"
      title={title}
      titleId={titleId}
      description={description}
      descriptionId={description ? descriptionId : undefined}
      tooltip={tooltip}
      control={
        <>
          {notice}
          <Switch
            look={look}
            checked={checked}
            labelledBy={titleId}
            describedBy={description ? descriptionId : undefined}
            onChange={onChange}
          />
        </>
      }
    />
  );
}

function SyncIcon() {
  return (
    <svg
      viewBox="0 0 24 24"
      width={16}
      height={16}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M19.5 12a7.5 7.5 0 0 1-13 5.1M4.5 12a7.5 7.5 0 0 1 13-5.1M17.5 3.5v3.4h-3.4M6.5 20.5v-3.4h3.4" />
    </svg>
  );
}

export function GeneralSection({
  settings,
  writes,
  devices,
  reloadDevices,
}: SectionBodyProps & { devices: InputDeviceState; reloadDevices: () => Promise<void> }) {
  const saving = useSaving();
  const microphone = microphoneChoices(settings.inputDevice, devices.list, devices.failed);
  return (
    <>
      <Section title="Language">
        <SettingRow
          look="dialog"
          title="Dictation language"
          description="The language you usually speak."
          control={
            <>
              {saving.notice("language")}
              <Select
                label="Dictation language"
                value={settings.language}
                options={DICTATION_LANGUAGES}
                onChange={(value) => saving.run("language", writes.language(value))}
              />
            </>
          }
        />
        <SettingRow
          look="dialog"
          title="Translate into"
          description="Used only by the translation shortcut."
          control={
            <>
              {saving.notice("translationTargetLanguage")}
              <Select
                label="Translate into language"
                value={settings.translationTargetLanguage}
                options={TRANSLATION_LANGUAGES}
                onChange={(value) =>
                  saving.run("translationTargetLanguage", writes.translationTarget(value))
                }
              />
            </>
          }
        />
        <SettingRow
          look="dialog"
          title="Units"
          description="Used for weather and when AI cleanup writes temperatures and measurements. Dictated numbers are never converted."
          control={
            <>
              {saving.notice("measurementSystem")}
              <Select
                label="Measurement units"
                value={settings.measurementSystem}
                options={UNITS}
                onChange={(value) => saving.run("measurementSystem", writes.units(value))}
              />
            </>
          }
        />
      </Section>
      <Section title="Input">
        <SettingRow
          look="dialog"
          title="Microphone"
          description={microphone.description}
          control={
            <>
              {saving.notice("inputDevice")}
              <Select
                label="Microphone"
                value={microphone.value}
                options={microphone.options.map(({ value, label }) => [value, label] as const)}
                onChange={(value) =>
                  saving.run("inputDevice", writes.microphone(value === "" ? null : value))
                }
              />
              <button
                type="button"
                className="sd-icon-button"
                title="Refresh device list"
                aria-label="Refresh microphone list"
                disabled={devices.loading}
                aria-busy={devices.loading}
                onClick={() => void reloadDevices()}
              >
                <SyncIcon />
              </button>
            </>
          }
        />
        <DialogSwitchRow
          title="Name speakers from the meeting window"
          description="While a meeting records, Sondrel reads the names on Zoom, Meet, Teams, or Webex tiles and notices who is highlighted as speaking. It happens on this computer, and no pictures are kept."
          checked={settings.meetingScreenHints}
          onChange={() => void writes.screenHints(!settings.meetingScreenHints)}
        />
      </Section>
    </>
  );
}

export function PrivacySection({
  settings,
  writes,
  onOpenVantor,
}: SectionBodyProps & { onOpenVantor: () => void }) {
  const saving = useSaving();
  const [clear, setClear] = useState<"idle" | "clearing" | "cleared">("idle");
  useEffect(() => {
    if (clear !== "cleared") return;
    const timer = setTimeout(() => setClear("idle"), CLEARED_MS);
    return () => clearTimeout(timer);
  }, [clear]);
  const off = settings.recentRetention === "off";
  return (
    <>
      <Section title="On this computer" subtitle="Kept only on this computer">
        <SettingRow
          look="dialog"
          title="Recent dictations"
          description="Keeps the text of your last 20 dictations so you can copy one again. Never synced, cleared when you sign out."
          control={
            <>
              {saving.notice("recentRetention")}
              <Select
                label="Recent dictations"
                value={settings.recentRetention}
                options={RECENT_RETENTIONS}
                onChange={(value) => saving.run("recentRetention", writes.recentRetention(value))}
              />
              <button
                type="button"
                className="sd-button"
                disabled={off || clear !== "idle"}
                onClick={() => {
                  setClear("clearing");
                  recentClear()
                    .catch(() => {})
                    .finally(() => setClear("cleared"));
                }}
              >
                {clear === "cleared" ? "Cleared" : "Clear"}
              </button>
            </>
          }
        />
        <SettingRow
          look="dialog"
          title="Meeting audio"
          description="Audio lets you play back any moment of a meeting. Transcripts and summaries are always kept, and you can delete one meeting’s audio anytime."
          control={
            <>
              {saving.notice("meetingAudioRetention")}
              <Select
                label="Keep meeting audio"
                value={settings.meetingAudioRetention}
                options={MEETING_AUDIO}
                onChange={(value) =>
                  saving.run("meetingAudioRetention", writes.meetingAudio(value))
                }
              />
            </>
          }
        />
      </Section>
      <Section title="Offline">
        <SettingRow
          look="dialog"
          title="Keep everything on this computer"
          description="Vantor runs dictation and notes on this computer, so audio never leaves it."
          control={
            <button type="button" className="sd-button" onClick={onOpenVantor}>
              Set up Vantor
            </button>
          }
        />
      </Section>
    </>
  );
}

export function SystemSection({
  settings,
  writes,
  platform,
  permissions,
}: SectionBodyProps & { permissions: ReactNode }) {
  const saving = useSaving();
  const toggle = (key: SwitchKey) => ({
    checked: Boolean(settings[key]),
    onChange: () => saving.run(key, writes.toggle(key, !settings[key])),
    notice: saving.notice(key),
  });
  return (
    <>
      <Section title="On your desktop" subtitle="Where Sondrel shows up, and when">
        <DialogSwitchRow
          title="Launch at login"
          description="Start Sondrel when you sign in, so dictation is ready right away."
          {...toggle("launchAtLogin")}
        />
        <DialogSwitchRow
          title="Show in taskbar"
          description="The system tray icon stays available when this is off."
          {...toggle("showInDock")}
        />
      </Section>
      <Section title="Sound" subtitle="What you hear while you dictate">
        <DialogSwitchRow
          title="Sound effects"
          description="Short cues when dictation starts, finishes, or needs attention."
          {...toggle("soundEffects")}
        />
        <DialogSwitchRow
          title="Pause music while dictating"
          description={
            platform.platform === "windows"
              ? "Pauses the current Windows media session, then resumes when you let go."
              : "Pauses the current media session, then resumes when you let go."
          }
          {...toggle("muteMusic")}
        />
      </Section>
      <Section title="Spoken commands" subtitle="Punctuation and spacing, by voice">
        <DialogSwitchRow
          title="Spoken commands"
          description="Say “period,” “new line,” or “open quote” to insert punctuation and spacing."
          tooltip={SPOKEN_COMMANDS_TOOLTIP}
          {...toggle("spokenCommands")}
        />
      </Section>
      {permissions}
    </>
  );
}

const FIELD_LABELS: Record<ProfileField, { label: string; autoComplete: string; type?: string }> = {
  firstName: { label: "First name", autoComplete: "given-name" },
  lastName: { label: "Last name", autoComplete: "family-name" },
  email: { label: "Email for signatures", autoComplete: "email", type: "email" },
  phone: { label: "Phone", autoComplete: "tel", type: "tel" },
  address: { label: "Address", autoComplete: "street-address" },
};

export const PROFILE_REFRESH_FAILED = "profile refresh failed";

export function DetailsSection({
  settings,
  writes,
  identity,
  onAvatarFailed,
  account,
}: SectionBodyProps & {
  identity: AccountIdentity;
  onAvatarFailed: (url: string) => void;
  account: Pick<AccountContextValue, "refreshAccount" | "signOut"> | null;
}) {
  const [saved, setSaved] = useState<Profile>(() => profileFromStored(settings.userProfile));
  const [form, setForm] = useState<Profile>(saved);
  const [syncing, setSyncing] = useState(false);
  const [signOut, setSignOut] = useState<"idle" | "asking" | "running">("idle");
  const saving = useSaving();
  const formId = useId();

  // Another window's change of the stored profile shows here.
  const stored = settings.userProfile;
  const [seen, setSeen] = useState(stored);
  if (seen !== stored) {
    setSeen(stored);
    const next = profileFromStored(stored);
    if (!sameProfile(next, saved)) {
      setSaved(next);
      setForm(next);
    }
  }

  const save = () => {
    const next = normalizeProfile(form);
    if (sameProfile(next, saved)) {
      setForm(saved);
      return;
    }
    setSaved(next);
    setForm(next);
    saving.run("userProfile", writes.pageData("userProfile", next));
  };

  const syncLatest = async () => {
    setSyncing(true);
    try {
      await account?.refreshAccount();
      const latest = profileFromStored(await settingsStore().get("userProfile"));
      setSaved(latest);
      setForm(latest);
    } catch (failure) {
      console.error(PROFILE_REFRESH_FAILED, failure);
    } finally {
      setSyncing(false);
    }
  };

  return (
    <>
      <div className="sondrel-section">
        <div className="sondrel-section__panel sd-identity">
          <Avatar identity={identity} size={56} onFailed={onAvatarFailed} />
          <div className="sd-identity__text">
            <div className="sd-identity__name">{identity.displayName}</div>
            <div className="sd-row__desc">Your photo and name come from your sign-in.</div>
          </div>
          <button
            type="button"
            className="sd-button"
            disabled={syncing}
            onClick={() => void syncLatest()}
          >
            {syncing ? "Syncing…" : "Sync latest"}
          </button>
        </div>
      </div>
      <Section title="Profile" action={saving.notice("userProfile")}>
        <div className="sd-form">
          {PROFILE_FIELDS.map((field) => {
            const { label, autoComplete, type } = FIELD_LABELS[field];
            const wide = field === "address";
            return (
              <div key={field} className={wide ? "sd-field sd-field--wide" : "sd-field"}>
                <label htmlFor={`${formId}-${field}`}>{label}</label>
                <input
                  id={`${formId}-${field}`}
                  type={type ?? "text"}
                  autoComplete={autoComplete}
                  value={form[field] ?? ""}
                  aria-describedby={wide ? `${formId}-hint` : undefined}
                  onChange={(event) => setForm({ ...form, [field]: event.target.value })}
                  onBlur={save}
                />
                {wide && (
                  <span id={`${formId}-hint`} className="sd-row__desc">
                    Used for local weather and “near me” answers.
                  </span>
                )}
              </div>
            );
          })}
        </div>
      </Section>
      <Section title="Sign-in">
        <div className="sd-signin">
          <div>
            <div className="sd-signin__email">{identity.email}</div>
            {identity.provider && (
              <div className="sd-signin__provider">
                {identity.provider.id !== "email" && providerLogo(identity.provider.id)}
                Signed in with {identity.provider.label}
              </div>
            )}
          </div>
          <div className="sd-signin__buttons">
            {signOut === "idle" ? (
              <button type="button" className="sd-button" onClick={() => setSignOut("asking")}>
                Sign out
              </button>
            ) : (
              <>
                <button
                  type="button"
                  className="sd-button"
                  disabled={signOut === "running"}
                  onClick={() => setSignOut("idle")}
                >
                  Cancel
                </button>
                <button
                  type="button"
                  className="sd-button sd-button--danger"
                  disabled={signOut === "running"}
                  onClick={() => {
                    setSignOut("running");
                    void account?.signOut().finally(() => setSignOut("idle"));
                  }}
                >
                  {signOut === "running" ? "Signing out…" : "Yes, sign out"}
                </button>
              </>
            )}
          </div>
        </div>
      </Section>
    </>
  );
}

function SondrelLogo({ size = 48 }: { size?: number }) {
  return (
    <svg viewBox="0 0 48 48" width={size} height={size} aria-hidden="true">
      <rect width="48" height="48" rx="12" fill="rgb(var(--sd-accent))" />
      <path
        d="M14 26v-4M19 30V18M24 34V14M29 30V18M34 26v-4"
        stroke="#fff"
        strokeWidth={3}
        strokeLinecap="round"
      />
    </svg>
  );
}

function MakerLogo() {
  return (
    <svg viewBox="0 0 20 20" width={18} height={18} aria-hidden="true">
      <path d="M4 3v14M4 10l9-7M4 10l9 7" stroke="currentColor" strokeWidth={2} fill="none" />
    </svg>
  );
}

const openInBrowser = (url: string) => fireAndForget(coreBridge().openUrl(url));

export function AboutSection({ version, platform }: { version: string; platform: PlatformInfo }) {
  return (
    <>
      <div className="sd-about">
        <SondrelLogo />
        <div>
          <div className="sd-identity__name">Sondrel</div>
          <div className="sd-about__version">
            Version {version} for {platform.displayName}
          </div>
        </div>
      </div>
      <div className="sondrel-section">
        <div className="sondrel-section__panel">
          <SettingsUpdatesRow />
          <button type="button" className="sd-link-row" onClick={() => openInBrowser(MAKER.url)}>
            <span>Developer</span>
            <span className="sd-link-row__value">
              <MakerLogo />
              {MAKER.name}
            </span>
          </button>
          <button type="button" className="sd-link-row" onClick={() => openInBrowser(WEBSITE)}>
            <span>Website</span>
            <span className="sd-link-row__value">{WEBSITE.replace("https://", "")}</span>
          </button>
          <button
            type="button"
            className="sd-link-row"
            onClick={() => openInBrowser(`mailto:${SUPPORT_EMAIL}`)}
          >
            <span>Support</span>
            <span className="sd-link-row__value">{SUPPORT_EMAIL}</span>
          </button>
        </div>
        <p className="sd-legal">
          © {MAKER.name}. Sondrel and its logo are trademarks of {MAKER.name}.
        </p>
      </div>
    </>
  );
}
