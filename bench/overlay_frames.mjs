// What the overlay benchmarks share.

// Resolves once `steady` display frames in a row come at most `gapMs` apart, i.e. the compositor has
// caught up with everything drawn before (the overlay asks for a frame every display frame).
export const QUIET = { steady: 5, gapMs: 25, capMs: 5000 };
export function waitForQuietFrames({ steady, gapMs, capMs }) {
  return new Promise((settle) => {
    const began = performance.now();
    let previous = 0;
    let inRow = 0;
    const frame = (now) => {
      inRow = previous && now - previous <= gapMs ? inRow + 1 : 0;
      previous = now;
      if (inRow >= steady || now - began > capMs) settle();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}
