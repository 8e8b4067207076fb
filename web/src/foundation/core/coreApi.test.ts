// The typed wrappers against the core's own command table: every command they send exists there
// and carries exactly the argument keys the core reads.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { FakeCore } from "../testing/fakeCore";
import * as account from "./account";
import * as commandBridge from "./commandBridge";
import * as commandMode from "./commandMode";
import { replaceCoreBridge } from "./connection";
import { coreCommands } from "./coreTypes.generated";
import * as dictation from "./dictation";
import * as finishing from "./finishing";
import * as importing from "./importing";
import * as meetingAi from "./meetingAi";
import * as meetingStore from "./meetingStore";
import * as offline from "./offline";
import * as recorder from "./recorder";
import * as screenHints from "./screenHints";
import * as shell from "./shell";
import * as updates from "./updates";

function coreTable(): Map<string, { keys: string[]; raw: boolean }> {
  return new Map(
    Object.entries(coreCommands).map(([name, { keys, raw }]) => [name, { keys: [...keys], raw }]),
  );
}

type Call = () => Promise<unknown>;
const bytes = new Uint8Array([37, 80, 68, 70]);

// One call per wrapper that sends a command; optional arguments are given so that their keys
// are checked too.
const calls: Call[] = [
  () => shell.getPlatformInfo(),
  () => shell.getPlatformPermissionsStatus(),
  () => shell.requestPlatformPermission("microphone"),
  () => shell.getHomeAppIcon("Slack"),
  () => shell.syncNativeWindowChrome("dark"),
  () => shell.setVisualizerInteractive(true),
  () => shell.visualizerLayout(),
  () => shell.visualizerNotchBusy(true),
  () => shell.openSettingsWindow(),
  () => shell.resizeTrayPopover(300, 400),
  () => shell.quitApp(),
  () => shell.speedTestVpnActive(),
  () => shell.closePermissionGuide(true),
  () => shell.systemSettingsOpen(),
  () => commandBridge.setVisualizerGlassRegions([]),
  () => commandBridge.meetingSystemAudioStatus(),
  () => account.nativeAuthBeginLogin("google"),
  () => account.nativeAuthCancelLogin(),
  () => account.nativeAuthGetSession(),
  () => account.nativeAuthLogout(),
  () => account.nativeAuthPrepareDictation(),
  () => account.nativeAuthAccountOperation("get_account_state", {}),
  () => account.nativeAuthClientLog("restore", "ok", 12.6),
  () => account.nativeAuthCapabilityBootstrap(),
  () => account.nativeAuthGetSummary("Europe/Paris"),
  () => account.clearAccountGate(),
  () => account.hasAccountSession(),
  () => account.updateAccountGate({ user_id: "u" }),
  () => account.startAuthCallbackServer(),
  () => account.takeAuthCallbackUrl(),
  () => dictation.copySpeechRecovery(3),
  () => dictation.panicResetOverlay(),
  () => dictation.recordDictationMark("shown"),
  () => dictation.setVisualizerHitRegion(null),
  () => dictation.listInputDevices(),
  () => dictation.detectHotkeyConflicts(["Control+Alt+Space"]),
  () => dictation.handleFocusedWindowHotkey("dictation", true),
  () => finishing.recentList(),
  () => finishing.recentCopy("r1"),
  () => finishing.recentClear(),
  () => offline.offlineStatus(),
  () => offline.offlineInitialize(),
  () => offline.offlineStart("fast", true, true),
  () => offline.offlineStop(),
  () => offline.offlineSetKeepReady(true),
  () => offline.offlineRemove(),
  () => offline.offlineRemovePack("fast"),
  () => offline.offlineShowNotice("hello"),
  () => commandMode.armFollowUp([{ role: "user", text: "hi" }]),
  () => commandMode.clearFollowUp(),
  () => commandMode.getHomeWeather(),
  () => meetingStore.meetingsList(),
  () => meetingStore.meetingGet("m"),
  () => meetingStore.meetingSetTitle("m", "t"),
  () => meetingStore.meetingSetTags("m", ["a"]),
  () => meetingStore.meetingSetSpeakerName("m", "s1", "Ada"),
  () => meetingStore.meetingDismissSpeakerGuess("m", "s1"),
  () => meetingStore.meetingSetActionDone("m", 0, true),
  () => meetingStore.meetingClearChat("m"),
  () => meetingStore.meetingTagTurns("m", [1, 2], "Ada"),
  () => meetingStore.meetingDelete("m"),
  () => meetingStore.meetingDeleteAudio("m"),
  () => meetingStore.meetingWaveform("m"),
  () => meetingStore.meetingSaveAudio("m"),
  () => meetingStore.meetingsApplyAudioRetention(),
  () => meetingStore.meetingSaveFile(bytes, "pdf", "Notes: 1/2"),
  () => meetingAi.meetingsSync(),
  () => meetingAi.meetingSummarize("m"),
  () => meetingAi.meetingAsk("m", "why?"),
  () => recorder.meetingRecordStart(true, "cloud", true),
  () => recorder.meetingRecordPause(true),
  () => recorder.meetingRecordStop(),
  () => recorder.meetingLivePeople(),
  () => recorder.meetingNameLatestOthers("Ada"),
  () => recorder.meetingRecorderActive(),
  () => recorder.meetingRecorderResize(200, 40),
  () => recorder.meetingRecorderLayout(),
  () => recorder.meetingRecorderDock(true),
  () => recorder.meetingRecorderPopOut(1, 2),
  () => recorder.meetingRequestSystemAudio(),
  () => recorder.meetingScreenHintsSet(true),
  () => screenHints.meetingScreenHintsApp(),
  () => importing.importAudioStart("/a.m4a", "local"),
  () => importing.importLinkStart("https://example.org", "hybrid"),
  () => importing.importAudioCancel("m"),
  () => updates.updateCheck(),
  () => updates.updateReady(),
  () => updates.updateInstall(),
];

describe("typed core API", () => {
  const core = new FakeCore();
  let restore: () => void;
  beforeAll(async () => {
    restore = replaceCoreBridge(core.window("main"));
    for (const call of calls) await call().catch(() => {});
  });
  afterAll(() => restore());

  const table = coreTable();
  const sent = () => core.recorded.filter((r) => r.kind === "invoke");

  it("reads the core's table", () => {
    expect(table.get("meeting_record_start")?.keys).toEqual(["systemAudio", "mode", "microphone"]);
    expect(table.get("meeting_save_file")?.raw).toBe(true);
  });

  it("sends only commands the core knows, with the keys it reads", () => {
    expect(sent()).toHaveLength(calls.length);
    for (const call of sent()) {
      if (call.kind !== "invoke") continue;
      const entry = table.get(call.command);
      expect(entry, call.command).toBeDefined();
      if (entry!.raw) {
        expect(call.args, call.command).toBeInstanceOf(Uint8Array);
      } else {
        expect(Object.keys(call.args as object).sort(), call.command).toEqual(
          [...entry!.keys].sort(),
        );
      }
    }
  });

  it("covers every command of the table", () => {
    const covered = new Set(sent().map((r) => (r.kind === "invoke" ? r.command : "")));
    const missing = [...table.keys()].filter((name) => !covered.has(name));
    expect(missing).toEqual([]);
  });
});
