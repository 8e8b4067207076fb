// Application icons for the widgets, asked of the core once per name and kept for the window's
// life.
import { useEffect, useState } from "react";

import { getHomeAppIcon } from "../../../foundation/core/shell";

const RETRY_DELAYS_MS = [400, 800];

const known = new Map<string, string>();
const pending = new Map<string, Promise<string | null>>();

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function askCore(name: string): Promise<string | null> {
  for (let attempt = 0; attempt <= RETRY_DELAYS_MS.length; attempt++) {
    if (attempt > 0) await wait(RETRY_DELAYS_MS[attempt - 1]);
    try {
      const url = await getHomeAppIcon(name);
      if (typeof url === "string" && url !== "") {
        known.set(name, url);
        return url;
      }
    } catch {
      // Tried again below; the letter stands in meanwhile.
    }
  }
  // Forgotten, so that a later render asks again.
  pending.delete(name);
  return null;
}

export function knownAppIcon(name: string): string | null {
  return known.get(name) ?? null;
}

export function loadAppIcon(name: string): Promise<string | null> {
  const url = known.get(name);
  if (url) return Promise.resolve(url);
  let running = pending.get(name);
  if (!running) {
    running = askCore(name);
    pending.set(name, running);
  }
  return running;
}

export function resetAppIconsForTests() {
  known.clear();
  pending.clear();
}

export function appIconLetter(name: string | null | undefined): string {
  const first = [...(name ?? "").trim()][0];
  return first ? first.toUpperCase() : "—";
}

export function AppIcon({ name, size = 28 }: { name: string | null | undefined; size?: number }) {
  const key = (name ?? "").trim();
  const [loaded, setLoaded] = useState<{ key: string; url: string | null }>({
    key,
    url: key ? knownAppIcon(key) : null,
  });
  const url = loaded.key === key ? loaded.url : key ? knownAppIcon(key) : null;
  useEffect(() => {
    if (!key || knownAppIcon(key)) return;
    let live = true;
    void loadAppIcon(key).then((found) => {
      if (live) setLoaded({ key, url: found });
    });
    return () => {
      live = false;
    };
  }, [key]);
  if (url) {
    return (
      <img
        className="app-icon app-icon--image"
        src={url}
        alt=""
        width={size}
        height={size}
        draggable={false}
      />
    );
  }
  return (
    <span
      className="app-icon"
      aria-hidden="true"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.46) }}
    >
      {appIconLetter(key)}
    </span>
  );
}
