// A page built only for the browser tests (never part of the shipped bundle): the six update
// views in their hosts' frames, and the overlay's drop, in one state of the core chosen by the
// address (?state=checking&theme=highContrast). The core is the in-page fake; the test presses
// the install buttons itself for the "updating" and "refused" states.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "../../src/fonts.css";
import "../../src/index.css";
import "../../src/views/main/mainWindow.css";
import "../../src/overlay/overlay.css";
import { replaceCoreBridge } from "../../src/foundation/core/connection";
import { FakeCore } from "../../src/foundation/testing/fakeCore";
import { runUpdateCheck } from "../../src/updates/updateRoutines";
import {
  AccountMenuUpdateItem,
  NavUpdateButton,
  SettingsUpdatesRow,
  TrayUpdateButton,
  TrayUpdateCheckItem,
  UpdateCheckingIndicator,
  UpdateOfferDrop,
} from "../../src/updates/UpdateViews";
import "./updates.css";

const query = new URLSearchParams(location.search);
const state = query.get("state") ?? "none";
document.documentElement.dataset.chromeTheme =
  query.get("theme") === "highContrast" ? "highContrast" : "dark";

const REFUSED = "Finish dictating, recording or importing first.";
const ready = state === "ready" || state === "updating" || state === "refused";
const core = new FakeCore()
  .handle("update_ready", () => (ready ? { version: "1.0.16", notes: null } : null))
  .handle("update_check", () => {
    if (state === "checking") return new Promise(() => {});
    if (state === "error") throw "The update server did not answer.";
    return null;
  })
  .handle("update_install", () => {
    if (state === "updating") return new Promise(() => {});
    throw REFUSED;
  });
replaceCoreBridge(core.window("main"));
(window as unknown as { __core: FakeCore }).__core = core;
if (state === "checking" || state === "current" || state === "error") runUpdateCheck();

const offer = {
  version: "1.0.16",
  error: state === "refused" ? REFUSED : "",
  restart: () => {},
  later: () => {},
};

function Page() {
  return (
    <div className="hx-updates">
      <section className="hx-updates__host" aria-label="Sidebar">
        <aside className="main-sidebar hx-updates__sidebar">
          <div className="main-sidebar__bottom">
            <NavUpdateButton />
            <button className="nav-item account-nav-item" aria-haspopup="menu">
              <span className="account-avatar account-avatar--initials" aria-hidden="true">
                AL
              </span>
              <span className="account-nav-item__name">Ada</span>
              <UpdateCheckingIndicator />
            </button>
          </div>
        </aside>
        <div className="account-menu hx-updates__menu" role="menu" aria-label="Settings">
          <div className="account-menu__group" role="group">
            <AccountMenuUpdateItem onClose={() => {}} />
          </div>
        </div>
      </section>
      <section className="hx-updates__host" aria-label="Settings">
        <div className="sondrel-section__panel">
          <SettingsUpdatesRow />
        </div>
      </section>
      <section className="hx-updates__host view--tray window-glass" aria-label="Tray">
        <TrayUpdateButton />
        <footer className="tray-footer">
          <TrayUpdateCheckItem />
        </footer>
      </section>
      {ready && (
        // The overlay never takes keyboard focus; its drop is shown here for the pointer only.
        <section
          className="hx-updates__host hx-updates__overlay ov-root"
          aria-label="Overlay"
          inert
        >
          <div className="ov-tab" data-presence="busy" data-body="offer">
            <div className="ov-body" data-body="offer">
              <UpdateOfferDrop offer={offer} />
            </div>
          </div>
        </section>
      )}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Page />
  </StrictMode>,
);
