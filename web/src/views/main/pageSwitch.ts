// The main window's current page. Leaving the Notes page first saves the open note; when that
// save fails the window stays on Notes, so the unsaved text is still on screen to retry.
import { type RefObject, useCallback, useRef, useState } from "react";

// `leave` is read at each switch, so it may be set after the hook is called.
export function usePageSwitch<Page extends string>(
  initial: Page,
  holdingPage: Page,
  leave: RefObject<() => Promise<boolean>>,
) {
  const [page, setPage] = useState<Page>(initial);
  const current = useRef(initial);
  // The page asked for while the note is being saved; the latest request wins.
  const wanted = useRef<Page | null>(null);

  const show = useCallback((next: Page) => {
    current.current = next;
    setPage(next);
  }, []);

  const switchPage = useCallback(
    async (next: Page): Promise<boolean> => {
      if (wanted.current !== null) {
        wanted.current = next;
        return true;
      }
      if (current.current !== holdingPage || next === holdingPage) {
        show(next);
        return true;
      }
      wanted.current = next;
      let left = false;
      try {
        left = await leave.current();
      } finally {
        const target = wanted.current;
        wanted.current = null;
        if (left) show(target);
      }
      return left;
    },
    [holdingPage, leave, show],
  );

  return [page, switchPage] as const;
}
