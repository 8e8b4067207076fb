// Commands the command bridge answers itself.
import { call } from "./connection";
import type * as core from "./coreTypes.generated";

export type GlassRegion = core.VisualizerGlassRegion;

export const setVisualizerGlassRegions = (regions: GlassRegion[]) =>
  call<boolean>("set_visualizer_glass_regions", { regions });
export const meetingSystemAudioStatus = () => call<string>("meeting_system_audio_status");
