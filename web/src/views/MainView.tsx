import { AccountSessionProvider } from "../account/AccountSessionProvider";
import { MainWindow } from "./main/MainWindow";

// The main window: the sign-in screens until an account is signed in, then the application.
export function MainView() {
  return (
    <AccountSessionProvider>
      <MainWindow />
    </AccountSessionProvider>
  );
}
