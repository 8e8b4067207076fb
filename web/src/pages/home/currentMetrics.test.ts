// @vitest-environment happy-dom
process.env.TZ = "UTC";
import { beforeEach, describe, expect, it } from "vitest";

import {
  CURRENT_SNAPSHOT_KEY,
  forgetCurrentSnapshot,
  persistSnapshot,
  readCurrentHomeMetrics,
  snapshotKey,
} from "./homeSnapshot";

beforeEach(() => localStorage.clear());

describe("the snapshot other windows read", () => {
  const now = new Date(Date.UTC(2026, 4, 20, 12));
  const day = { localDate: "2026-05-20", words: 400, durationMs: 120_000, sessions: 2, apps: [] };

  it("computes the metrics of the snapshot named current", () => {
    const key = snapshotKey("u1", "UTC");
    expect(persistSnapshot(key, { days: [day], through: "2026-05-21T00:00:00.000Z" })).toBe(true);
    expect(localStorage.getItem(CURRENT_SNAPSHOT_KEY)).toBe(key);
    const metrics = readCurrentHomeMetrics(now);
    expect(metrics?.days.at(-1)?.words).toBe(400);
    expect(metrics?.minutesSaved).toBe(8);
  });

  it("gives null when the name is gone, the snapshot missing or broken", () => {
    expect(readCurrentHomeMetrics(now)).toBeNull();
    const key = snapshotKey("u1", "UTC");
    persistSnapshot(key, { days: [day], through: "2026-05-21T00:00:00.000Z" });
    forgetCurrentSnapshot();
    expect(readCurrentHomeMetrics(now)).toBeNull();
    // The account's own snapshot stays.
    expect(localStorage.getItem(key)).not.toBeNull();
    localStorage.setItem(CURRENT_SNAPSHOT_KEY, key);
    localStorage.setItem(key, JSON.stringify({ days: [{ ...day, words: -1 }], through: "x" }));
    expect(readCurrentHomeMetrics(now)).toBeNull();
    localStorage.setItem(CURRENT_SNAPSHOT_KEY, "sondrel:glide-home:v1:nobody:UTC");
    expect(readCurrentHomeMetrics(now)).toBeNull();
  });
});
