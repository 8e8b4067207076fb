import type { UnlistenFn } from "./bridge";

// A view's subscription: undone when the view goes away, by waiting for the registration and
// calling its unsubscribe; a registration or unsubscribe that fails is ignored.
export function subscription(registration: Promise<UnlistenFn>): () => void {
  registration.catch(() => {});
  return () => {
    registration.then(
      (unlisten) => {
        try {
          unlisten();
        } catch {
          // Nothing left to undo.
        }
      },
      () => {},
    );
  };
}
