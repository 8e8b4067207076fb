import { AccountSessionProvider } from "../account/AccountSessionProvider";
import { useWindowAppearance } from "../foundation/useAppearance";
import { MainWindow } from "./main/MainWindow";

// The main window: the sign-in screens until an account is signed in, then the application.
// The look applies to both.
export function MainView() {
  useWindowAppearance({ syncNative: true });
  return (
    <div data-window-view="main" className="main-view">
      <AccountSessionProvider>
        <MainWindow />
      </AccountSessionProvider>
    </div>
  );
}
