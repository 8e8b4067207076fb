// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useFakeCore } from "../../../foundation/testing/useFakeCore";
import { AppIcon, appIconLetter, loadAppIcon, resetAppIconsForTests } from "./appIcon";

const PICTURE = "data:image/png;base64,iVBORw0KGgo=";

beforeEach(() => {
  resetAppIconsForTests();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("loadAppIcon", () => {
  const fake = useFakeCore();

  // The core answers in turn from `replies`: a text, or an Error to fail the call.
  function scriptIcons(replies: (string | null | Error)[]) {
    const asked: number[] = [];
    const start = Date.now();
    fake.core.handle("get_home_app_icon", () => {
      asked.push(Date.now() - start);
      const reply = replies.shift() ?? null;
      if (reply instanceof Error) throw reply.message;
      return reply;
    });
    return asked;
  }

  it("tries three times, 400 ms then 800 ms apart, then forgets the name", async () => {
    const asked = scriptIcons([new Error("no icon"), "", null]);
    let result: string | null | undefined;
    void loadAppIcon("Slack").then((url) => (result = url));
    await vi.advanceTimersByTimeAsync(399);
    expect(asked).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual([0, 400]);
    await vi.advanceTimersByTimeAsync(799);
    expect(asked).toEqual([0, 400]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual([0, 400, 1200]);
    expect(result).toBeNull();

    // Forgotten: the next load asks again.
    void loadAppIcon("Slack");
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toHaveLength(4);
  });

  it("keeps the first picture for the window's life", async () => {
    const asked = scriptIcons(["", PICTURE]);
    const first = loadAppIcon("Mail");
    await vi.advanceTimersByTimeAsync(400);
    await expect(first).resolves.toBe(PICTURE);
    await expect(loadAppIcon("Mail")).resolves.toBe(PICTURE);
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked).toHaveLength(2);
  });

  it("asks once for two widgets showing the same app", async () => {
    const asked = scriptIcons([PICTURE]);
    const { container } = render(
      <>
        <AppIcon name="Figma" size={64} />
        <AppIcon name="Figma" />
      </>,
    );
    expect(container.textContent).toBe("FF");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(asked).toHaveLength(1);
    const pictures = container.querySelectorAll("img");
    expect(pictures).toHaveLength(2);
    expect(pictures[0].getAttribute("src")).toBe(PICTURE);
    expect(pictures[0].getAttribute("width")).toBe("64");
  });

  it("asks nothing for no name", async () => {
    const asked = scriptIcons([PICTURE]);
    const { container } = render(<AppIcon name={null} />);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(asked).toHaveLength(0);
    expect(container.textContent).toBe("—");
  });

  it.each([
    ["slack", "S"],
    [" élan", "É"],
    ["", "—"],
    [null, "—"],
  ])("the letter of %j is %s", (name, want) => {
    expect(appIconLetter(name)).toBe(want);
  });
});
