// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../../foundation/core/connection";
import { FakeCore } from "../../foundation/testing/fakeCore";
import { DictionaryOperations, REMEMBER_EVENT } from "../../pages/dictionary/dictionaryOperations";
import {
  REMEMBER_FAILED_TEXT,
  REMEMBER_TIMEOUT_MS,
  RecentDictationRow,
} from "./RecentDictationRow";

const TEXT = "Tell caitlin, we're at the Jolla cove now okay";

let core: FakeCore;
let restore = () => {};
beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore();
  restore = replaceCoreBridge(core.window("tray-popover"));
});
afterEach(() => {
  cleanup();
  restore();
  vi.useRealTimers();
});

const pressed = () =>
  screen
    .getAllByRole("button", { pressed: true })
    .map((b) => b.textContent)
    .join(" ");

function enterFix(onCopy = vi.fn()) {
  render(<RecentDictationRow text={TEXT} meta="Notes · Just now" onCopy={onCopy} />);
  fireEvent.click(screen.getByRole("button", { name: "Fix spelling" }));
  return onCopy;
}
const word = (text: string) => screen.getByRole("button", { name: text });
const spelling = () =>
  screen.getByRole("textbox", { name: "Correct spelling" }) as HTMLInputElement;

describe("the recent dictation row", () => {
  it("copies on a click, Enter or Space outside fix mode", () => {
    const onCopy = vi.fn();
    render(<RecentDictationRow text={TEXT} onCopy={onCopy} />);
    const row = screen.getByText(TEXT).parentElement!;
    fireEvent.click(row);
    fireEvent.keyDown(row, { key: "Enter" });
    fireEvent.keyDown(row, { key: " " });
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(onCopy).toHaveBeenCalledTimes(4);
  });

  it("selects ranges of at most four words and fills the spelling without punctuation", () => {
    enterFix();
    expect(screen.getByText("Tap the word Sondrel got wrong")).toBeTruthy();
    // Words 2 and 7 (from 1): "caitlin," and "cove".
    fireEvent.click(word("caitlin,"));
    fireEvent.click(word("cove"));
    expect(pressed()).toBe("cove");
    fireEvent.click(word("caitlin,"));
    fireEvent.click(word("the"));
    expect(pressed()).toBe("caitlin, we're at the");
    expect(spelling().value).toBe("caitlin we're at the");
    expect(document.activeElement).toBe(spelling());
    fireEvent.click(word("at"));
    expect(pressed()).toBe("at");
    fireEvent.keyDown(spelling(), { key: "Escape" });
    expect(screen.getByRole("button", { name: "Fix spelling" })).toBeTruthy();
  });

  it("gives up after three seconds and ignores a later answer", async () => {
    enterFix();
    fireEvent.click(word("caitlin,"));
    fireEvent.change(spelling(), { target: { value: "Kaitlyn" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remember" })));
    const request = core.recorded.find((r) => r.kind === "emit" && r.event === REMEMBER_EVENT);
    expect(request && "payload" in request && request.payload).toMatchObject({
      word: "Kaitlyn",
      spokenAs: "caitlin,",
    });
    await act(() => vi.advanceTimersByTimeAsync(REMEMBER_TIMEOUT_MS));
    expect(screen.getByRole("status").textContent).toBe(REMEMBER_FAILED_TEXT);
    const { requestId } = (request as { payload: { requestId: string } }).payload;
    act(() => core.play("dictionary-remembered", { requestId, ok: true, listening: true }));
    expect(screen.getByRole("status").textContent).toBe(REMEMBER_FAILED_TEXT);
    expect(core.listenerCount("dictionary-remembered")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("is answered by the main window, which keeps the word", async () => {
    const main = core.window("main");
    const dictionary = new DictionaryOperations({
      store: () => main.store("settings.json"),
      emit: (event, payload) => main.emit(event, payload),
    });
    await main.listen(REMEMBER_EVENT, ({ payload }) => {
      void dictionary.remember(payload as { requestId: string; word: string; spokenAs: string });
    });
    enterFix();
    fireEvent.click(word("Jolla"));
    fireEvent.click(word("cove"));
    fireEvent.change(spelling(), { target: { value: "La Jolla Cove" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Remember" }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("status").textContent).toBe("Sondrel will listen for “La Jolla Cove”");
    expect(dictionary.view.entries).toMatchObject([
      { word: "La Jolla Cove", spokenAs: "Jolla cove" },
    ]);
  });
});
