import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./fonts.css";
import "./index.css";
import { installLinkGuard } from "./foundation/links";
import { applyPlatformAttribute, pageGuess } from "./foundation/platform";
import { WindowRoot } from "./WindowRoot";

// Set before the first paint, so the platform looks never flash.
applyPlatformAttribute(pageGuess());
installLinkGuard();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WindowRoot />
  </StrictMode>,
);
