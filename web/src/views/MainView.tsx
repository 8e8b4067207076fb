import { useEffect } from "react";

import { AccountSessionProvider } from "../account/AccountSessionProvider";
import { subscription } from "../foundation/subscriptions";
import { onWindowEvent } from "../foundation/windowEvents";
import { forgetCurrentSnapshot } from "../pages/home/homeSnapshot";
import { useWindowAppearance } from "../foundation/useAppearance";
import { MainWindow } from "./main/MainWindow";

// The main window: the sign-in screens until an account is signed in, then the application.
// The look applies to both.
export function MainView() {
  useWindowAppearance({ syncNative: true });
  // Every way of signing out ends here; the next account must not start on these figures.
  useEffect(
    () =>
      subscription(
        onWindowEvent("account-session-changed", (payload) => {
          if (payload && payload.signedIn === false) forgetCurrentSnapshot();
        }),
      ),
    [],
  );
  return (
    <div data-window-view="main" className="main-view">
      <AccountSessionProvider>
        <MainWindow />
      </AccountSessionProvider>
    </div>
  );
}
