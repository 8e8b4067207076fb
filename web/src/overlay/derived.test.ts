import { describe, expect, it } from "vitest";

import * as d from "./derived";
import { type AnswerTurn, initialOverlayState, type OverlayState } from "./overlayModel";

const notch = { notch: true, notchWidth: 0, barHeight: 0, topTaken: false };
const state = (change: Partial<OverlayState>): OverlayState => ({
  ...initialOverlayState(),
  layout: notch,
  ...change,
});
const turn = (cards: { type: string }[] = []): AnswerTurn => ({
  turnId: "1-abcdef",
  userText: "q",
  assistant: { text: "a", sourceUrl: null, citations: [], cards },
});

describe("tab width", () => {
  it.each([
    ["resting", state({ signedIn: true }), 129],
    ["listening without a label", state({ recording: true }), 153],
    ["pasted without a label", state({ justPasted: true }), 199],
    ["listening with a label", state({ recording: true, recordingKind: "command" }), 219],
    ["working", state({ working: true }), 153],
    ["no audio", state({ recording: true, noAudio: true }), 440],
    [
      "collapsed speed test",
      state({ turns: [turn([{ type: "speed_test" }])], collapsed: true }),
      271,
    ],
    ["answer open", state({ turns: [turn()] }), 560],
    [
      "live words",
      state({
        recording: true,
        liveWordsSetting: true,
        chunks: [{ utteranceId: 0, text: "hi", isFinal: false }],
      }),
      440,
    ],
  ])("%s: %i px", (_name, s, width) => {
    expect(d.tabWidth(s)).toBe(width);
  });

  it("the no-audio row alone is 199 px wide", () => {
    expect(95 + d.wingWidth(state({ recording: true, noAudio: true }))).toBe(199);
  });
});

describe("presence of the tab", () => {
  it.each([
    ["signed out and idle", state({}), "absent"],
    ["signed in and idle", state({ signedIn: true }), "resting"],
    ["resting bar switched off", state({ signedIn: true, showGlideBar: false }), "absent"],
    ["meeting recording", state({ signedIn: true, recorderActive: true }), "absent"],
    [
      "full-screen app while idle",
      state({ signedIn: true, layout: { ...notch, topTaken: true } }),
      "absent",
    ],
    [
      "full-screen app while listening",
      state({ recording: true, layout: { ...notch, topTaken: true } }),
      "busy",
    ],
    ["a notice", state({ offlineNotice: "x" }), "busy"],
  ] as const)("%s: %s", (_name, s, presence) => {
    expect(d.notchPresence(s)).toBe(presence);
  });
});

describe("live words default", () => {
  const bottom = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };
  it.each([
    [notch, null, false],
    [bottom, null, true],
    [notch, true, true],
    [bottom, false, false],
  ] as const)("layout notch=%o with setting %o: %o", (layout, setting, on) => {
    expect(d.liveWordsOn(state({ layout, liveWordsSetting: setting }))).toBe(on);
  });
});

describe("labels", () => {
  it.each([
    [
      state({ recordingKind: "translate", translateTarget: null, recording: true }),
      { quiet: "To", text: "another language" },
    ],
    [state({ recordingKind: "follow-up", recording: true }), { text: "Assistant" }],
    [
      state({ recordingKind: "follow-up", recording: true, turns: [turn()] }),
      { text: "Follow-up" },
    ],
    [state({ turns: [turn(), turn()] }), { text: "2 questions" }],
    [state({ turns: [turn()], pendingQuestion: "" }), { text: "2 questions" }],
    [state({ recording: true, turns: [turn()] }), { text: "Dictating" }],
    [state({ recording: true }), null],
  ])("%#", (s, label) => {
    expect(d.notchLabel(s)).toEqual(label);
  });
});
