#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_windows.hpp"
#include "platform/ocr_engine.hpp"

// The image and text steps of screen hints: capture the meeting window, find the coloured
// outlines around the active speaker's tile, read the bottom of such a tile and decide which
// piece of that text is a participant's name. Plain functions on the calling thread.
namespace sondrel::screen_hints {

inline constexpr uint32_t kMaxFrameWidth = 1280;

// One window's picture: 4 bytes a pixel (blue, green, red, ignored), rows top to bottom, stride
// width * 4. The watcher keeps one per window and refills it.
struct CapturedFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  platform::WindowId hwnd = 0;
};

// The bounding rectangle of one outline, in frame pixels.
struct HighlightBox {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const HighlightBox&, const HighlightBox&) = default;
};

struct StripLine {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const StripLine&, const StripLine&) = default;
};

// A participant's name as read, and whether it names the local user ("Jane Doe (You)").
struct StripName {
  std::string name;
  bool is_self = false;
  friend bool operator==(const StripName&, const StripName&) = default;
};

// Refills `frame` from its window, shrunk to at most 1280 pixels wide. False (the frame keeping
// its old pixels) when the window is gone or minimised, smaller than 16 pixels a side, or the
// capture failed.
bool capture_window(platform::DesktopWindows& windows, CapturedFrame& frame);

// The thin, closed, bright-coloured outlines of the frame, in scan order of their top-left cell.
std::vector<HighlightBox> find_highlight_boxes(const CapturedFrame& frame);

// The lines recognised in `strip` (frame pixels), mapped back to frame pixels; empty on any
// failure, a strip too small, or no recogniser.
std::vector<StripLine> ocr_name_strip(platform::OcrEngine& ocr, const CapturedFrame& frame,
                                      const platform::RectF& strip);

// The leftmost line that is a name.
std::optional<StripName> pick_strip_name(std::vector<StripLine> lines);

// The participant's name in one label, or none for a UI word or anything unlike a name.
std::optional<StripName> clean_participant_name(std::string_view text);

}  // namespace sondrel::screen_hints
