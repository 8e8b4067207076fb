import { useEffect, useState } from "react";

import type { OverlayModel } from "./overlayModel";
import { LevelMeterModel, METER_TICK_MS } from "./levelMeter";
import { meterLevel } from "./graphics/levels";

// Seven bars, newest at the right, fed by the model's frames.
export function LevelMeter({
  model,
  reducedMotion,
}: {
  model: OverlayModel;
  reducedMotion: boolean;
}) {
  const [bars, setBars] = useState<number[]>(() => new Array(7).fill(0));
  useEffect(() => {
    const meter = new LevelMeterModel();
    const stop = model.onFrame((frame) => meter.push(meterLevel(frame)));
    const timer = setInterval(() => setBars(meter.tick()), METER_TICK_MS);
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [model]);
  return (
    <svg className="ov-meter" width={30} height={16} viewBox="0 0 30 16" aria-hidden="true">
      {bars.map((v, i) => {
        const h = 2.5 + v * 13.5;
        return (
          <rect
            key={i}
            x={i * 4.5}
            y={(16 - h) / 2}
            width={2.5}
            height={h}
            rx={1.25}
            fill="#b59cff"
            style={reducedMotion ? undefined : { transition: "height 0.16s, y 0.16s" }}
          />
        );
      })}
    </svg>
  );
}
