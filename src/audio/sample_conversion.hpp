#pragma once

#include <cstdint>

namespace sondrel::audio {

// A device sample as a float, 1.0 being full scale. A non-finite float sample (NaN, infinity)
// becomes 0: such a sample carries no sound, and passing it on would make the level analysis
// meaningless and its conversion to an integer undefined.
float sample_to_float(float sample);
// x / 32767, so that converting back with `float_to_pcm16` gives x (-32768 gives -32767).
float sample_to_float(int16_t sample);
// (u - 32767.5) / 32767.5: 0 is -1.0, 32767 and 32768 lie either side of 0, 65535 is 1.0.
float sample_to_float(uint16_t sample);

// Clamps to [-1, 1], scales by 32767 and truncates toward zero, all in 32-bit float arithmetic.
// `sample` must be finite (what `sample_to_float` returns is).
int16_t float_to_pcm16(float sample);

}  // namespace sondrel::audio
