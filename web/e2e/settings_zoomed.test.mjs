// The settings dialog in every section and state at 200 % (see settings_walk.mjs).
import { settingsWalk } from "./settings_walk.mjs";

settingsWalk(2);
