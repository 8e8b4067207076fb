// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { PermissionStatus } from "../core/shell";
import { permissionsSubtitle, rowGlyph, rowGuidance, rowTexts, rowTone } from "../permissions";
import { PermissionsSection } from "./PermissionsSection";

afterEach(cleanup);

const row = (id: string, status: string, required = true, detail = ""): PermissionStatus => ({
  id,
  status,
  required,
  detail,
});

describe("permission rows", () => {
  type Case = {
    name: string;
    row: PermissionStatus;
    platform: string;
    tone: string;
    glyph: string;
    guidance: string | null;
    title: string;
  };
  const cases: Case[] = [
    {
      name: "microphone denied on Windows",
      row: row("microphone", "denied"),
      platform: "windows",
      tone: "bad",
      glyph: "warning",
      guidance: "Turn on Sondrel in Windows Settings under Privacy & security › Microphone.",
      title: "Microphone",
    },
    {
      name: "microphone denied on Linux",
      row: row("microphone", "denied"),
      platform: "linux",
      tone: "bad",
      glyph: "warning",
      guidance: "Turn this on in Sound settings.",
      title: "Microphone",
    },
    {
      name: "media control unavailable, with its detail",
      row: row("mediaControl", "unavailable", false, "Media control isn't available."),
      platform: "linux",
      tone: "off",
      glyph: "circle",
      guidance: "Media control isn't available.",
      title: "Media control",
    },
    {
      name: "text insertion granted with its note",
      row: row("inputInjection", "granted", true, "In those, your text stays on the clipboard."),
      platform: "windows",
      tone: "ok",
      glyph: "check",
      guidance: "In those, your text stays on the clipboard.",
      title: "Text insertion",
    },
    {
      name: "an unknown id, not determined",
      row: row("camera", "prompt", true, "Needed for video."),
      platform: "windows",
      tone: "bad",
      glyph: "warning",
      guidance: "Needed for video.",
      title: "camera",
    },
    {
      name: "an optional row denied",
      row: row("mediaControl", "denied", false),
      platform: "windows",
      tone: "off",
      glyph: "circle",
      guidance: "Turn this on in Windows Settings.",
      title: "Media control",
    },
  ];
  it.each(cases)("$name", ({ row: r, platform, tone, glyph, guidance, title }) => {
    expect(rowTone(r)).toBe(tone);
    expect(rowGlyph(r)).toBe(glyph);
    expect(rowGuidance(r, platform)).toBe(guidance);
    expect(rowTexts(r, platform).title).toBe(title);
  });

  it.each([
    [null, "Checking what Sondrel can access…"],
    [
      [row("microphone", "granted"), row("mediaControl", "unavailable", false)],
      "Sondrel has everything it needs.",
    ],
    [
      [row("microphone", "denied"), row("mediaControl", "denied", false)],
      "Dictation needs one more permission.",
    ],
    [
      [row("microphone", "denied"), row("globalShortcuts", "prompt")],
      "Dictation needs 2 more permissions.",
    ],
  ])("subtitle %#", (rows, text) => {
    expect(permissionsSubtitle(rows as PermissionStatus[] | null)).toBe(text);
  });
});

describe("the permissions section", () => {
  const ROWS = [
    row("microphone", "denied"),
    row("globalShortcuts", "granted"),
    row("mediaControl", "denied", false),
  ];

  it("shows Waiting… on the pending row and disables the other buttons", () => {
    const onAdvance = vi.fn();
    const { rerender } = render(
      <PermissionsSection
        platform="linux"
        permissions={ROWS}
        pendingId={null}
        onAdvance={onAdvance}
      />,
    );
    expect(screen.getByText("Required")).toBeTruthy();
    expect(screen.getByText("Optional")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings Microphone" }));
    expect(onAdvance).toHaveBeenCalledWith("microphone");
    rerender(
      <PermissionsSection
        platform="linux"
        permissions={ROWS}
        pendingId="microphone"
        onAdvance={onAdvance}
      />,
    );
    const mic = screen.getByRole("button", {
      name: "Open Settings Microphone",
    }) as HTMLButtonElement;
    const media = screen.getByRole("button", {
      name: "Open Settings Media control",
    }) as HTMLButtonElement;
    expect([mic.textContent, mic.disabled, media.textContent, media.disabled]).toEqual([
      "Waiting…",
      true,
      "Open Settings",
      true,
    ]);
    expect(screen.getByText("Allowed")).toBeTruthy();
  });

  it("leaves the group labels out when there is one group, and shows the placeholder first", () => {
    const { rerender } = render(
      <PermissionsSection
        platform="linux"
        permissions={null}
        pendingId={null}
        onAdvance={() => {}}
      />,
    );
    expect(screen.getByText("Checking what Sondrel can access…")).toBeTruthy();
    rerender(
      <PermissionsSection
        platform="linux"
        permissions={[row("microphone", "granted"), row("x", "weird")]}
        pendingId={null}
        onAdvance={() => {}}
      />,
    );
    expect(screen.queryByText("Required")).toBeNull();
    expect(screen.getByText("Not allowed")).toBeTruthy();
  });
});
