// The settings dialog in every section and state at 100 % (see settings_walk.mjs).
import { settingsWalk } from "./settings_walk.mjs";

settingsWalk(1);
