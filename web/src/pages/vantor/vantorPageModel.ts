// The Vantor page's decisions, apart from drawing them: which pack it shows, what the fit line
// and the go control say, what the setup panel offers, and the slider's arithmetic.
import {
  type OfflineStatus,
  type PackStatus,
  type VantorPack,
  findVantorPack,
  isInProgress,
  isOn,
  packStatusOf,
  vantorPackCatalog,
  vantorSetupProgress,
} from "./vantorModel";

const DEFAULT_PACK = "essential-clear";

// The user's choice, else what the engine runs or set up, else Clear unless this computer cannot
// run it; an id the catalog does not know shows Clear.
export function shownPack(choice: string | null, status: OfflineStatus): VantorPack {
  let fallback: string | null = null;
  if (packStatusOf(status, DEFAULT_PACK)?.eligible === false) {
    fallback =
      vantorPackCatalog.find((pack) => packStatusOf(status, pack.id)?.eligible === true)?.id ??
      null;
  }
  const id = choice ?? status.pack ?? status.installed ?? fallback ?? DEFAULT_PACK;
  return findVantorPack(id) ?? vantorPackCatalog[1];
}

export function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function fitIndicator(status: OfflineStatus): { fits: boolean; text: string } {
  if (status.packs.length === 0)
    return { fits: true, text: "Checking what this computer can run…" };
  const eligible = vantorPackCatalog.filter(
    (pack) => packStatusOf(status, pack.id)?.eligible === true,
  );
  if (eligible.length === vantorPackCatalog.length)
    return { fits: true, text: "This computer can run all four" };
  if (eligible.length === 0)
    return { fits: false, text: "This computer doesn’t have enough power for Vantor" };
  return {
    fits: false,
    text: `This computer can run ${joinNames(eligible.map((pack) => pack.name))}`,
  };
}

export type GoControl =
  | { kind: "checking"; label: string }
  | { kind: "ineligible"; text: string; tooltip: string }
  | { kind: "on"; text: string }
  | {
      kind: "start";
      label: string;
      downloaded: boolean;
      disabled: boolean;
      hint: string;
      args: { pack: string; download: boolean };
    };

export function goControl(pack: VantorPack, status: OfflineStatus, busy: boolean): GoControl {
  const packStatus = packStatusOf(status, pack.id);
  if (!packStatus) return { kind: "checking", label: "Checking your computer…" };
  if (!packStatus.eligible)
    return {
      kind: "ineligible",
      text: `Your computer doesn’t have enough power for ${pack.name}. Pick a smaller one to use Vantor.`,
      tooltip: packStatus.reason,
    };
  const on = isOn(status);
  if (status.pack === pack.id && on)
    return {
      kind: "on",
      text: `${pack.name} is on. Turn it off with the Vantor switch in the sidebar.`,
    };
  const downloaded = packStatus.downloaded || status.installed === pack.id;
  const partial = !downloaded && packStatus.cachedBytes > 0;
  const label = downloaded
    ? on
      ? `Switch to ${pack.name}`
      : `Turn on ${pack.name}`
    : partial
      ? `Finish downloading ${pack.name}`
      : `Get ${pack.name} and turn on`;
  return {
    kind: "start",
    label,
    downloaded,
    disabled: busy,
    hint: downloaded
      ? "It’s already on your computer, so no internet is needed."
      : "About 3 minutes, one time",
    args: { pack: pack.id, download: !downloaded },
  };
}

// The line under the go control about this pack's files, when there are any.
export function packOnDisk(
  pack: VantorPack,
  status: OfflineStatus,
  busy: boolean,
): {
  onDisk: boolean;
  remove: { disabled: boolean; tooltip?: string; packStatus: PackStatus } | null;
} | null {
  const packStatus = packStatusOf(status, pack.id);
  if (!packStatus) return null;
  const onDisk = packStatus.downloaded || status.installed === pack.id;
  if (!onDisk && !(packStatus.cachedBytes > 0)) return null;
  if (!(packStatus.cachedBytes > 0)) return { onDisk, remove: null };
  const shared = !(packStatus.removableBytes > 0);
  return {
    onDisk,
    remove: {
      disabled: busy || isInProgress(status.phase) || shared,
      tooltip: shared
        ? "Another downloaded choice uses the same files. Remove that one first."
        : undefined,
      packStatus,
    },
  };
}

export const hasDownloads = (status: OfflineStatus) =>
  status.diskBytes > 0 || status.packs.some((pack) => pack.cachedBytes > 0);

export interface SetupPanelModel {
  failed: boolean;
  label: string;
  headRight: string;
  barLabel: string;
  percent: number | null;
  valueText: string;
  indeterminate: boolean;
  fillPercent: number;
  offLine: string | null;
  alert: string | null;
  detail: string | null;
  retry: { pack: string; download: boolean } | null;
  stopLabel: "Pause" | "Cancel" | null;
}

export function setupPanel(status: OfflineStatus): SetupPanelModel {
  const progress = vantorSetupProgress(status);
  const failed = status.phase === "failed";
  const headRight =
    progress.percent !== null
      ? `${progress.percent}% downloaded`
      : progress.currentStep >= 0
        ? `Step ${progress.currentStep + 1} of 4`
        : "Needs attention";
  let retry: SetupPanelModel["retry"] = null;
  if (failed && status.pack) {
    const pack = status.pack;
    retry = {
      pack,
      download: status.installed !== pack && packStatusOf(status, pack)?.downloaded !== true,
    };
  }
  return {
    failed,
    label: progress.label,
    headRight,
    barLabel: status.phase === "downloading" ? "AI models download" : "Vantor setup",
    percent: progress.percent,
    valueText: `${progress.label}. ${progress.detail}`,
    indeterminate: progress.percent === null && !failed,
    fillPercent: progress.percent ?? 100,
    offLine: failed ? "Vantor is off. Regular online dictation is available." : null,
    alert: failed ? status.error || progress.detail : null,
    detail: failed ? null : progress.detail,
    retry,
    stopLabel: failed ? null : status.phase === "downloading" ? "Pause" : "Cancel",
  };
}

export type VantorConfirmation =
  { kind: "remove-all" } | { kind: "remove-one"; packStatus: PackStatus };

export interface ConfirmationModel {
  title: string;
  text: string;
  note: string | null;
  action: string;
  command: { name: "offline_remove" } | { name: "offline_remove_pack"; args: { pack: string } };
}

const inUse = (status: OfflineStatus, id: string) =>
  status.pack === id && status.phase !== "off" && status.phase !== "failed";

export function confirmation(
  open: VantorConfirmation,
  status: OfflineStatus,
  formatBytes: (n: number) => string,
): ConfirmationModel {
  if (open.kind === "remove-all")
    return {
      title: "Remove all Vantor AI?",
      text: "This turns Vantor off and removes every downloaded AI from your computer, including unfinished downloads. Your notes, dictionary, and settings stay.",
      note: null,
      action: "Turn off and remove all",
      command: { name: "offline_remove" },
    };
  const { packStatus } = open;
  const name = findVantorPack(packStatus.id)?.name ?? packStatus.id;
  const using = inUse(status, packStatus.id);
  return {
    title: `Remove ${name} from this computer?`,
    text: `This frees ${formatBytes(packStatus.removableBytes ?? 0)}. Anything another downloaded choice also uses stays. You can download ${name} again anytime.`,
    note: using ? `${name} is in use, so Vantor turns off first.` : null,
    action: using ? "Turn off and remove" : "Remove",
    command: { name: "offline_remove_pack", args: { pack: packStatus.id } },
  };
}

// The slider: x within the track's box to a fraction of the stops' span, whose ends sit at the
// centres of the first and last of four equal columns.
export function sliderFraction(x: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.min(Math.max((x - left - 0.125 * width) / (0.75 * width), 0), 1);
}

export const stopAt = (fraction: number) => Math.round(fraction * (vantorPackCatalog.length - 1));

export const DRAG_THRESHOLD_PX = 4;
export const STRETCH_RETURN_MS = 70;

export function knobStretch(dx: number, dt: number): number {
  const speed = dt > 0 ? Math.abs(dx) / dt : dx === 0 ? 0 : Infinity;
  return Math.round(Math.min(speed * 0.18, 0.35) * 1000) / 1000;
}

export function stopAfterKey(index: number, key: string): number | null {
  const last = vantorPackCatalog.length - 1;
  if (key === "ArrowRight" || key === "ArrowUp") return Math.min(index + 1, last);
  if (key === "ArrowLeft" || key === "ArrowDown") return Math.max(index - 1, 0);
  return null;
}
