#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/geometry.hpp"
#include "platform/image.hpp"

namespace sondrel::platform {

// One recognised line of text.
struct OcrLine {
  std::string text{};
  // One rectangle per word, in the recognised image's pixels, in reading order.
  std::vector<RectF> word_bounds{};

  friend bool operator==(const OcrLine&, const OcrLine&) = default;
};

// Text recognition in the user's language. Blocking (it may take tens of milliseconds); callable
// from any thread.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;

  // The lines of the image in the engine's order. Error: no recogniser for the user's language,
  // or the recognition failed.
  virtual Result<std::vector<OcrLine>> recognize(const BgraImage& image) = 0;
};

}  // namespace sondrel::platform
