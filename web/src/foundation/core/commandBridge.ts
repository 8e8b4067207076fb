// Commands the command bridge answers itself.
import { call } from "./connection";

export interface GlassRegion {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  viewportHeight: number;
  cornerRadius: number;
}

export const setVisualizerGlassRegions = (regions: GlassRegion[]) =>
  call<boolean>("set_visualizer_glass_regions", { regions });
export const meetingSystemAudioStatus = () => call<string>("meeting_system_audio_status");
