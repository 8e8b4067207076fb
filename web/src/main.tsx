import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./index.css";
import { WindowRoot } from "./WindowRoot";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WindowRoot />
  </StrictMode>,
);
