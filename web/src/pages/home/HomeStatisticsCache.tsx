// The Home statistics of the signed-in account: the stored snapshot at once, then a fetch of
// what is missing at every trigger, the newest run winning.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";

import { callAccountOperation } from "../../account/accountCalls";
import type { AccountSession } from "../../foundation/core/account";
import { subscription } from "../../foundation/subscriptions";
import { onWindowEvent, sendWindowEvent } from "../../foundation/windowEvents";
import { type DailyUsage, localDateOf } from "./homeMetrics";
import {
  type HomeStatisticsSnapshot,
  mergeSnapshot,
  markCurrentSnapshot,
  normalizeUsageReply,
  persistSnapshot,
  planFetch,
  readSnapshot,
  snapshotKey,
} from "./homeSnapshot";

export const NOW_REFRESH_MS = 60_000;

export interface HomeStatistics {
  data: HomeStatisticsSnapshot | null;
  now: Date;
  error: boolean;
  retry: () => void;
}

export function useHomeStatistics(
  session: AccountSession,
  refreshNonce: number,
  timeZone: string,
): HomeStatistics {
  const key = snapshotKey(session.user.id, timeZone);
  const [data, setData] = useState<HomeStatisticsSnapshot | null>(() => readSnapshot(key));
  const latest = useRef(data);
  // The snapshot as read from storage needs no second write, only its name as the current one.
  const stored = useRef(data);
  const [now, setNow] = useState(() => new Date());
  const [error, setError] = useState(false);
  const [retries, setRetries] = useState(0);
  const [focuses, setFocuses] = useState(0);

  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), NOW_REFRESH_MS);
    const refresh = () => {
      setNow(new Date());
      setFocuses((value) => value + 1);
    };
    window.addEventListener("focus", refresh);
    const undo = subscription(onWindowEvent("glide-snapshot-refresh", refresh));
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
      undo();
    };
  }, []);

  const today = localDateOf(now);
  const createdAt = session.user.created_at;
  useEffect(() => {
    // A newer run (or leaving) cancels this one; its results are dropped.
    let cancelled = false;
    (async () => {
      const plan = planFetch(new Date(), latest.current, createdAt);
      if (!plan) {
        setError(true);
        return;
      }
      setError(false);
      const fetched: DailyUsage[] = [];
      try {
        for (const chunk of plan.chunks) {
          const reply = await callAccountOperation<unknown>("get_usage_analytics", {
            body: {
              start_inclusive: chunk.start.toISOString(),
              end_exclusive: chunk.end.toISOString(),
              time_zone: timeZone,
            },
          });
          if (cancelled) return;
          fetched.push(...normalizeUsageReply(reply));
        }
      } catch {
        if (!cancelled) setError(true);
        return;
      }
      const next = mergeSnapshot(latest.current, plan, fetched);
      latest.current = next;
      setData(next);
    })();
    return () => {
      cancelled = true;
    };
  }, [session, createdAt, today, timeZone, refreshNonce, retries, focuses]);

  useEffect(() => {
    if (!data?.through) return;
    const written = data === stored.current ? markCurrentSnapshot(key) : persistSnapshot(key, data);
    if (written) {
      sendWindowEvent("glide-snapshot-updated", null).catch(() => {});
    }
  }, [data, key]);

  const retry = useCallback(() => setRetries((value) => value + 1), []);
  return { data, now, error, retry };
}

// Mounted by the main window only while signed in, and keyed by user and time zone so that a
// change of either starts afresh.
export function HomeStatisticsCache({
  session,
  refreshNonce,
  timeZone,
  children,
}: {
  session: AccountSession;
  refreshNonce: number;
  timeZone: string;
  children: (statistics: HomeStatistics) => ReactNode;
}) {
  return children(useHomeStatistics(session, refreshNonce, timeZone));
}
