// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { MeetingDetail } from "../foundation/core/meetingModel";
import { useFakeCore } from "../foundation/testing/useFakeCore";
import { MeetingDocument, type MeetingDocumentProps, MeetingPlayer } from "./MeetingDocument";
import { detailOf } from "./meetingFixtures";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const flush = async () => {
  await act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
};

describe("the meeting document", () => {
  const fake = useFakeCore();
  const invoked = (command: string) =>
    fake.core.recorded.flatMap((entry) =>
      entry.kind === "invoke" && entry.command === command ? [entry.args] : [],
    );

  function show(detail: MeetingDetail, patch: Partial<MeetingDocumentProps> = {}) {
    const edits: Promise<unknown>[] = [];
    const props: MeetingDocumentProps = {
      detail,
      view: "transcript",
      onView: () => {},
      playable: true,
      time: 0,
      flashTurn: null,
      liveStatus: null,
      liveText: null,
      screenHints: false,
      onScreenHints: () => {},
      tagVocabulary: [],
      tagColorOf: () => ({ id: "blue", hex: "#78b9ff" }) as never,
      onSetTagColor: () => {},
      suggestTag: async () => null,
      onSeek: () => {},
      onNotice: () => {},
      onEdit: (work) => void edits.push(work.catch(() => {})),
      ...patch,
    };
    const view = render(<MeetingDocument {...props} />);
    return { ...view, props, edits };
  }

  it("commits a changed title on leaving, not one of spaces, and turns pasted lines into spaces", async () => {
    fake.core.handle("meeting_set_title", () => null);
    show(detailOf({ id: "m", title: "Weekly" }));
    const title = screen.getByRole("textbox", { name: "Meeting title" }) as HTMLTextAreaElement;
    fireEvent.change(title, { target: { value: "   " } });
    fireEvent.blur(title);
    expect(title.value).toBe("Weekly");
    fireEvent.change(title, { target: { value: "Plan\nfor Q2" } });
    expect(title.value).toBe("Plan for Q2");
    fireEvent.blur(title);
    await flush();
    expect(invoked("meeting_set_title")).toEqual([{ id: "m", title: "Plan for Q2" }]);
  });

  it("puts the stored title back when the core refuses a new one", async () => {
    fake.core.handle("meeting_set_title", () => {
      throw "Couldn't save the title.";
    });
    const { edits } = show(detailOf({ id: "m", title: "Weekly" }));
    const title = screen.getByRole("textbox", { name: "Meeting title" }) as HTMLTextAreaElement;
    fireEvent.change(title, { target: { value: "Retro" } });
    fireEvent.blur(title);
    expect(title.value).toBe("Retro");
    await flush();
    expect(edits).toHaveLength(1);
    expect(title.value).toBe("Weekly");
  });

  it("opens the Others chip empty while recording and tags only that block's turns", async () => {
    fake.core.handle("meeting_tag_turns", () => null).handle("meeting_screen_hints_app", () => null);
    const detail = detailOf({
      id: "m",
      status: "recording",
      speakers: [
        { id: "you", name: "You" },
        { id: "others", name: "Others" },
      ],
      turns: [
        { speakerId: "others", start: 0, end: 1, text: "a" },
        { speakerId: "you", start: 1, end: 2, text: "b" },
        { speakerId: "others", start: 2, end: 3, text: "c" },
        { speakerId: "others", start: 3, end: 4, text: "d" },
      ],
    });
    show(detail);
    const chips = screen.getAllByRole("button", { name: /Others/ });
    fireEvent.click(chips[1]);
    const input = screen.getByRole("textbox", { name: "Speaker name" }) as HTMLInputElement;
    expect(input.value).toBe("");
    expect(input.placeholder).toBe("Who’s speaking?");
    fireEvent.change(input, { target: { value: "Ana" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await flush();
    expect(invoked("meeting_tag_turns")).toEqual([{ id: "m", turnIndexes: [2, 3], name: "Ana" }]);
    expect(invoked("meeting_set_speaker_name")).toEqual([]);
  });

  it("shows no chips for a single voice, and marks missing, playing and flashed turns", () => {
    const detail = detailOf({
      id: "m",
      speakers: [{ id: "s1", name: null }],
      turns: [
        { speakerId: "s1", start: 0, end: 4, text: "One." },
        { speakerId: "s1", start: 4, end: 8, text: null },
        { speakerId: "s1", start: 8, end: 12, text: "Three." },
      ],
    });
    const { container } = show(detail, { time: 5, flashTurn: 2 });
    expect(container.querySelectorAll(".mt-chip")).toHaveLength(0);
    expect(screen.getByText("Couldn’t transcribe this part.")).toBeTruthy();
    expect(container.querySelector('[data-turn="1"]')?.className).toContain("is-playing");
    expect(container.querySelector('[data-turn="2"]')?.className).toContain("is-flash");
    expect(screen.getAllByTitle("Play from here")).toHaveLength(3);
  });

  it("asks for the meeting app at once and every ten seconds while recording with hints off", async () => {
    vi.useFakeTimers();
    let app: string | null = null;
    fake.core.handle("meeting_screen_hints_app", () => app);
    const detail = detailOf({ id: "m", status: "recording" });
    const onScreenHints = vi.fn();
    const { rerender, props } = show(detail, { onScreenHints });
    await flush();
    expect(invoked("meeting_screen_hints_app")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Name speakers" })).toBeNull();
    app = "Zoom";
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    await flush();
    expect(invoked("meeting_screen_hints_app")).toHaveLength(2);
    expect(screen.getByText(/people on this Zoom call/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Name speakers" }));
    expect(onScreenHints).toHaveBeenCalledWith(true);
    // Hints on: the poll stops and the offer goes.
    rerender(<MeetingDocument {...props} screenHints />);
    await act(async () => {
      vi.advanceTimersByTime(30_000);
    });
    expect(invoked("meeting_screen_hints_app")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Name speakers" })).toBeNull();
  });

  it("keeps the position and playing across a new source for the same meeting", async () => {
    fake.core.handle("meeting_waveform", () => []);
    const detail = detailOf({ id: "m", audioPath: "/a/audio.wav" });
    const { container, rerender } = render(
      <MeetingPlayer detail={detail} onAudio={() => {}} onTime={() => {}} time={0} />,
    );
    const audio = container.querySelector("audio") as HTMLAudioElement;
    const play = vi.spyOn(audio, "play").mockResolvedValue();
    Object.defineProperty(audio, "currentTime", { value: 0, writable: true, configurable: true });
    audio.currentTime = 37;
    fireEvent.timeUpdate(audio);
    fireEvent.play(audio);
    rerender(
      <MeetingPlayer
        detail={{ ...detail, audioPath: "/a/audio.m4a" }}
        onAudio={() => {}}
        onTime={() => {}}
        time={0}
      />,
    );
    // The new source's load puts the element back to the start.
    audio.currentTime = 0;
    fireEvent.pause(audio);
    fireEvent.loadedMetadata(audio);
    expect(audio.currentTime).toBe(37);
    expect(play).toHaveBeenCalledTimes(1);
    await flush();
    expect(invoked("meeting_waveform")).toEqual([{ id: "m" }, { id: "m" }]);
  });
});
