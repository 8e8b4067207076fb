// Keeps the weather card's answer current: at mount, every half hour, on focus, when the page
// is shown again, on a retry and when the account session changes.
import { useEffect, useRef, useState } from "react";

import { prepareAccountSession } from "../../../../account/accountCalls";
import type { AccountSession } from "../../../../foundation/core/account";
import { type HomeWeather, getHomeWeather } from "../../../../foundation/core/commandMode";
import { cachedWeather, isFresh, rememberWeather } from "./weatherCache";

export const WEATHER_REFRESH_MS = 1_800_000;
export const SESSION_EXPIRED = "weather_session_expired";

export interface WeatherState {
  answer: HomeWeather | null;
  failed: boolean;
  retry: () => void;
}

export function useWeather(session: AccountSession | null): WeatherState {
  const [answer, setAnswer] = useState<HomeWeather | null>(cachedWeather);
  const [failed, setFailed] = useState(false);
  const [retries, setRetries] = useState(0);
  const sessionRef = useRef(session);
  useEffect(() => {
    sessionRef.current = session;
  });
  const sessionKey = session ? `${session.user.id}:${session.generation}` : "";

  useEffect(() => {
    let unmounted = false;
    let inFlight = false;

    const ask = async (): Promise<HomeWeather | null> => {
      try {
        return await getHomeWeather();
      } catch (error) {
        if (error !== SESSION_EXPIRED) throw error;
      }
      await prepareAccountSession(sessionRef.current);
      if (unmounted) return null;
      return getHomeWeather();
    };

    const refresh = async () => {
      if (inFlight || document.visibilityState === "hidden") return;
      const cached = cachedWeather();
      if (cached && isFresh(cached, Date.now())) {
        setAnswer(cached);
        setFailed(false);
        return;
      }
      inFlight = true;
      try {
        const fresh = await ask();
        if (fresh) {
          rememberWeather(fresh);
          if (!unmounted) {
            setAnswer(cachedWeather());
            setFailed(false);
          }
        }
      } catch {
        // A shown answer stays; the mark only matters while there is none.
        if (!unmounted) setFailed(true);
      } finally {
        inFlight = false;
      }
    };

    const run = () => void refresh();
    run();
    const timer = setInterval(run, WEATHER_REFRESH_MS);
    window.addEventListener("focus", run);
    document.addEventListener("visibilitychange", run);
    return () => {
      unmounted = true;
      clearInterval(timer);
      window.removeEventListener("focus", run);
      document.removeEventListener("visibilitychange", run);
    };
  }, [retries, sessionKey]);

  return {
    answer,
    failed,
    retry: () => {
      setFailed(false);
      setRetries((count) => count + 1);
    },
  };
}
