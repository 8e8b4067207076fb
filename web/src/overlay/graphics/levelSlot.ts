// The shared input of a running graphic: the host writes it at its own pace, the animation reads
// it every frame, so a new frame never restarts anything.
export interface LevelSlot {
  level: number;
  cat: { rms: number; time: number };
}

// Live frames without a re-render per frame: the latest one, and a call for each new one.
export interface FrameFeed<F> {
  latest(): F | null;
  subscribe(listener: (frame: F) => void): () => void;
}

export const newLevelSlot = (): LevelSlot => ({ level: 0, cat: { rms: 0, time: -Infinity } });

export function writeLevelSlot(slot: LevelSlot, level: number, rms: number, time: number) {
  slot.level = level;
  slot.cat = { rms, time };
}
