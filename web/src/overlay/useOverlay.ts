// Connects an OverlayModel to the core: start-up reads, the event subscriptions and the calls the
// dictation events cause.
import { useEffect, useState, useSyncExternalStore } from "react";

import type { UnlistenFn } from "../foundation/bridge";
import { on } from "../foundation/core/connection";
import * as account from "../foundation/core/account";
import * as commandMode from "../foundation/core/commandMode";
import * as dictation from "../foundation/core/dictation";
import * as finishing from "../foundation/core/finishing";
import * as offline from "../foundation/core/offline";
import * as shell from "../foundation/core/shell";
import * as speech from "../foundation/core/speech";
import { fireAndForget } from "../foundation/errors";
import { pageGuess } from "../foundation/platform";
import { settingsStore } from "../foundation/settings/store";
import { measurementSystemForLocale } from "../foundation/settings/normalize";
import { type AnswerTurn, OverlayModel, type OverlayState } from "./overlayModel";
import { conversationOf } from "./answerParts";
import { loadActiveStyle, loadTheme } from "./styles";

export function logFailure(command: string) {
  return (error: unknown) => console.error(`${command} failed`, error);
}

// The core keeps the conversation for the next follow-up only while follow-ups are allowed; a
// refused arm leaves its previous conversation in place.
export function syncFollowUp(turns: AnswerTurn[], allowed: boolean) {
  if (allowed) {
    commandMode.armFollowUp(conversationOf(turns)).catch(logFailure("arm_follow_up"));
  } else {
    commandMode.clearFollowUp().catch(logFailure("clear_follow_up"));
  }
}

async function readSettings(): Promise<Partial<OverlayState>> {
  const store = settingsStore();
  const [glide, live, measurement, hotkey] = await Promise.all([
    store.get("showGlideBar"),
    store.get("showLiveTranscriptBubble"),
    store.get("measurementSystem"),
    store.get("commandHotkey"),
  ]);
  const pillStyle = await loadActiveStyle(store);
  const theme = await loadTheme(store);
  return {
    showGlideBar: glide !== false,
    liveWordsSetting: typeof live === "boolean" ? live : null,
    measurementSystem:
      measurement === "metric" || measurement === "imperial"
        ? measurement
        : measurementSystemForLocale(typeof navigator === "undefined" ? "" : navigator.language),
    commandHotkey: typeof hotkey === "string" ? hotkey : pageGuess().defaultHotkeys.command,
    pillStyle,
    theme,
  };
}

function afterTwoFrames(run: () => void) {
  if (typeof requestAnimationFrame === "undefined") return run();
  requestAnimationFrame(() => requestAnimationFrame(run));
}

export function connectOverlay(model: OverlayModel): () => void {
  let live = true;
  const subscriptions: Promise<UnlistenFn>[] = [];
  const start = async () => {
    try {
      const settings = await readSettings();
      if (live) model.applySettings(settings);
    } catch (error) {
      console.error("overlay settings could not be read", error);
    }
    if (!live) return;
    subscriptions.push(
      dictation.onStartRecording((event) => {
        model.startRecording(event);
        fireAndForget(dictation.recordDictationMark("ui_show_received"));
        afterTwoFrames(() => fireAndForget(dictation.recordDictationMark("ui_rendered")));
      }),
      dictation.onStopAndProcess((event) => model.stopAndProcess(event)),
      speech.onStreamReady((event) => model.streamReady(event)),
      speech.onStreamReset((event) => model.streamReset(event)),
      speech.onAsrTranscript((event) => model.asrTranscript(event)),
      dictation.onAudioVisualizerFrame((frame) => model.visualizerFrame(frame)),
      finishing.onPasteComplete((event) => model.pasteComplete(event)),
      finishing.onCommandModeWorking((event) => model.commandModeWorking(event)),
      finishing.onCommandModeAnswer((event) => model.commandModeAnswer(event)),
      finishing.onCommandModePasted((event) => model.commandModePasted(event)),
      finishing.onDictationPasted((event) => model.dictationPasted(event)),
      finishing.onPasteInjectionFailed((event) => model.pasteInjectionFailed(event)),
      on("meeting-recorder", () => model.meetingRecorder()),
      on<{ signedIn: boolean }>("account-session-changed", (event) =>
        model.accountSessionChanged(event),
      ),
      shell.onVisualizerLayout((layout) => model.setLayout(layout)),
      shell.onSettingChanged(({ key, value }) => model.settingChanged(key, value)),
      dictation.onOverlayPanicReset(() => panicReset(model)),
      dictation.onAudioDeviceWarning((event) => model.audioDeviceWarning(event)),
      dictation.onSpeechRecovery((event) => model.speechRecovery(event)),
      account.onAccountGateMessage((event) => model.accountGateMessage(event)),
      offline.onOfflineNotice((text) => model.offlineNotice(text)),
      offline.onOfflineStatusChanged((event) => model.offlineStatusChanged(event)),
    );
    commandMode.clearFollowUp().catch(logFailure("clear_follow_up"));
    shell
      .visualizerLayout()
      .then((layout) => live && model.setLayout(layout))
      .catch(logFailure("visualizer_layout"));
    account
      .hasAccountSession()
      .then((signedIn) => live && model.setSignedIn(signedIn === true))
      .catch(() => live && model.setSignedIn(false));
  };
  fireAndForget(start());
  return () => {
    live = false;
    for (const subscription of subscriptions) {
      subscription.then((unlisten) => unlisten()).catch(() => {});
    }
  };
}

export function panicReset(model: OverlayModel) {
  model.panicReset();
  shell.setVisualizerInteractive(false).catch(logFailure("set_visualizer_interactive"));
  commandMode.clearFollowUp().catch(logFailure("clear_follow_up"));
}

export function useOverlay(): { model: OverlayModel; state: OverlayState } {
  const [model] = useState(() => new OverlayModel({ syncFollowUp }));
  useEffect(() => {
    const disconnect = connectOverlay(model);
    return () => {
      disconnect();
    };
  }, [model]);
  useEffect(() => () => model.dispose(), [model]);
  const state = useSyncExternalStore(model.subscribe, () => model.state);
  return { model, state };
}
