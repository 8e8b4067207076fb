#include "screen_hints/name_reading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstring>

#include "base/text.hpp"

namespace sondrel::screen_hints {
namespace {

constexpr uint32_t kMinWindowSide = 16;
constexpr uint32_t kMaxGridColumns = 640;

constexpr std::array<std::string_view, 43> kUiWords = {
    "mute",
    "unmute",
    "muted",
    "start video",
    "stop video",
    "participants",
    "chat",
    "share",
    "share screen",
    "record",
    "recording",
    "reactions",
    "react",
    "leave",
    "end",
    "more",
    "security",
    "apps",
    "present now",
    "raise hand",
    "captions",
    "is presenting",
    "you are muted",
    "host",
    "meeting",
    "join",
    "view",
    "speaker view",
    "gallery view",
    "camera",
    "microphone",
    "settings",
    "people",
    "whiteboard",
    "rooms",
    "breakout rooms",
    "zoom",
    "google meet",
    "microsoft teams",
    "webex",
    "waiting",
    "connecting",
    "unstable connection",
};

// A pixel index that floats from a recogniser or a caller cannot push past a frame: NaN and
// negatives give 0, anything past `limit` gives `limit`.
uint32_t clamp_to(double value, uint32_t limit) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(limit)) return limit;
  return static_cast<uint32_t>(value);
}

bool name_character(char32_t c) { return is_alphanumeric(c) || c == U'.' || c == U'\''; }

}  // namespace

bool capture_window(platform::DesktopWindows& windows, CapturedFrame& frame) {
  std::optional<platform::TopLevelWindow> window = windows.describe_window(frame.hwnd);
  if (!window || window->minimized || !window->bounds) return false;
  if (window->bounds->width() < static_cast<int32_t>(kMinWindowSide) ||
      window->bounds->height() < static_cast<int32_t>(kMinWindowSide)) {
    return false;
  }
  std::optional<platform::BgraImage> image = windows.capture_window(frame.hwnd, kMaxFrameWidth);
  if (!image || image->width == 0 || image->height == 0 || image->stride < image->width * 4 ||
      image->pixels.size() < static_cast<size_t>(image->stride) * image->height) {
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(image->width) * 4;
  frame.pixels.resize(row_bytes * image->height);
  for (uint32_t row = 0; row < image->height; ++row) {
    std::memcpy(&frame.pixels[row * row_bytes],
                &image->pixels[static_cast<size_t>(row) * image->stride], row_bytes);
  }
  frame.width = image->width;
  frame.height = image->height;
  frame.stride = image->width * 4;
  return true;
}

std::vector<HighlightBox> find_highlight_boxes(const CapturedFrame& frame) {
  const uint32_t step =
      std::max<uint32_t>(1, platform::shrink_divisor(frame.width, kMaxGridColumns));
  const uint32_t gw = frame.width / step;
  const uint32_t gh = frame.height / step;
  if (gw < 8 || gh < 8) return {};

  const size_t cells = static_cast<size_t>(gw) * gh;
  std::vector<uint8_t> mask(cells, 0);
  for (uint32_t r = 0; r < gh; ++r) {
    for (uint32_t c = 0; c < gw; ++c) {
      const size_t at =
          static_cast<size_t>(r) * step * frame.stride + static_cast<size_t>(c) * step * 4;
      if (at + 3 > frame.pixels.size()) continue;
      const uint8_t b = frame.pixels[at], g = frame.pixels[at + 1], red = frame.pixels[at + 2];
      const int high = std::max({b, g, red});
      const int low = std::min({b, g, red});
      mask[static_cast<size_t>(r) * gw + c] = high >= 150 && high - low >= 80;
    }
  }

  std::vector<HighlightBox> boxes;
  std::vector<uint8_t> visited(cells, 0);
  std::vector<uint32_t> stack;
  std::vector<uint32_t> component;
  for (uint32_t start = 0; start < cells; ++start) {
    if (!mask[start] || visited[start]) continue;
    component.clear();
    stack.assign(1, start);
    visited[start] = 1;
    uint32_t left = gw, right = 0, top = gh, bottom = 0;
    while (!stack.empty()) {
      const uint32_t cell = stack.back();
      stack.pop_back();
      component.push_back(cell);
      const uint32_t c = cell % gw, r = cell / gw;
      left = std::min(left, c);
      right = std::max(right, c);
      top = std::min(top, r);
      bottom = std::max(bottom, r);
      auto visit = [&](uint32_t next) {
        if (mask[next] && !visited[next]) {
          visited[next] = 1;
          stack.push_back(next);
        }
      };
      if (c > 0) visit(cell - 1);
      if (c + 1 < gw) visit(cell + 1);
      if (r > 0) visit(cell - gw);
      if (r + 1 < gh) visit(cell + gw);
    }

    const uint32_t n = static_cast<uint32_t>(component.size());
    const uint32_t bw = right - left + 1, bh = bottom - top + 1;
    if (n < 60 || bw < 40 || bh < 24) continue;
    if (static_cast<float>(n) > 0.35f * static_cast<float>(static_cast<uint64_t>(bw) * bh)) {
      continue;
    }
    const uint32_t band = std::min(bw, bh) / 10;
    uint32_t in_band = 0;
    std::vector<uint8_t> top_columns(bw, 0), bottom_columns(bw, 0), left_rows(bh, 0),
        right_rows(bh, 0);
    for (uint32_t cell : component) {
      const uint32_t c = cell % gw, r = cell / gw;
      const bool in_left = c - left < band, in_right = right - c < band;
      const bool in_top = r - top < band, in_bottom = bottom - r < band;
      if (in_left || in_right || in_top || in_bottom) ++in_band;
      if (in_top) top_columns[c - left] = 1;
      if (in_bottom) bottom_columns[c - left] = 1;
      if (in_left) left_rows[r - top] = 1;
      if (in_right) right_rows[r - top] = 1;
    }
    if (static_cast<float>(in_band) < 0.9f * static_cast<float>(n)) continue;
    auto covered = [](const std::vector<uint8_t>& side) {
      return static_cast<float>(std::count(side.begin(), side.end(), 1)) >=
             0.6f * static_cast<float>(side.size());
    };
    if (!covered(top_columns) || !covered(bottom_columns) || !covered(left_rows) ||
        !covered(right_rows)) {
      continue;
    }
    boxes.push_back({.x = static_cast<float>(left * step),
                     .y = static_cast<float>(top * step),
                     .width = static_cast<float>(bw * step),
                     .height = static_cast<float>(bh * step)});
  }
  return boxes;
}

std::vector<StripLine> ocr_name_strip(platform::OcrEngine& ocr, const CapturedFrame& frame,
                                      const platform::RectF& strip) {
  const uint32_t x0 = clamp_to(strip.x, frame.width);
  const uint32_t y0 = clamp_to(strip.y, frame.height);
  const uint32_t x1 = clamp_to(static_cast<double>(strip.x) + strip.width, frame.width);
  const uint32_t y1 = clamp_to(static_cast<double>(strip.y) + strip.height, frame.height);
  if (!(static_cast<uint64_t>(x1) > static_cast<uint64_t>(x0) + 8 &&
        static_cast<uint64_t>(y1) > static_cast<uint64_t>(y0) + 8)) {
    return {};
  }
  if (frame.pixels.size() < static_cast<size_t>(frame.stride) * frame.height) return {};
  const uint32_t s = y1 - y0 < 120 ? 2 : 1;
  platform::BgraImage image;
  image.width = (x1 - x0) * s;
  image.height = (y1 - y0) * s;
  image.stride = image.width * 4;
  image.pixels.resize(static_cast<size_t>(image.stride) * image.height);
  for (uint32_t j = 0; j < image.height; ++j) {
    const uint8_t* from = &frame.pixels[static_cast<size_t>(y0 + j / s) * frame.stride];
    uint8_t* to = &image.pixels[static_cast<size_t>(j) * image.stride];
    for (uint32_t i = 0; i < image.width; ++i) {
      std::memcpy(to + static_cast<size_t>(i) * 4, from + static_cast<size_t>(x0 + i / s) * 4, 4);
    }
  }

  Result<std::vector<platform::OcrLine>> recognised = ocr.recognize(image);
  if (!recognised) return {};
  std::vector<StripLine> lines;
  const float scale = static_cast<float>(s);
  for (const platform::OcrLine& line : *recognised) {
    if (line.word_bounds.empty()) continue;
    float left = line.word_bounds[0].x, top = line.word_bounds[0].y;
    float right = left + line.word_bounds[0].width, bottom = top + line.word_bounds[0].height;
    for (const platform::RectF& word : line.word_bounds) {
      left = std::min(left, word.x);
      top = std::min(top, word.y);
      right = std::max(right, word.x + word.width);
      bottom = std::max(bottom, word.y + word.height);
    }
    // Mapped from the clipped strip's corner, where the image starts.
    lines.push_back({.text = line.text,
                     .x = left / scale + static_cast<float>(x0),
                     .y = top / scale + static_cast<float>(y0),
                     .width = (right - left) / scale,
                     .height = (bottom - top) / scale});
  }
  return lines;
}

std::optional<StripName> pick_strip_name(std::vector<StripLine> lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const StripLine& a, const StripLine& b) {
    return std::strong_order(a.x, b.x) < 0;
  });
  for (const StripLine& line : lines) {
    if (std::optional<StripName> name = clean_participant_name(line.text)) return name;
  }
  return std::nullopt;
}

std::optional<StripName> clean_participant_name(std::string_view text) {
  std::string s(trim(text));
  const std::string lower = to_lowercase(s);
  const bool is_self = lower == "you" || lower.find("(you)") != std::string::npos ||
                       lower.find("(me)") != std::string::npos;

  for (;;) {
    const size_t open = s.find('(');
    const size_t close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || open >= close) break;
    s = s.substr(0, open) + " " + s.substr(close + 1);
  }
  if (const size_t bar = s.find('|'); bar != std::string::npos) s.resize(bar);
  s = collapse_whitespace(s);

  std::u32string scalars = to_scalars(s);
  size_t first = 0, last = scalars.size();
  while (first < last && !name_character(scalars[first])) ++first;
  while (last > first && !name_character(scalars[last - 1])) --last;
  const std::u32string c_scalars = scalars.substr(first, last - first);
  const std::string c = from_scalars(c_scalars);

  if (is_self &&
      (c.empty() || equal_ignoring_ascii_case(c, "you") || equal_ignoring_ascii_case(c, "me"))) {
    return StripName{.name = "You", .is_self = true};
  }
  if (c.empty()) return std::nullopt;
  if (split_whitespace(c).size() > 5) return std::nullopt;
  if (c_scalars.size() < 2 || c_scalars.size() > 40) return std::nullopt;
  const char32_t lead = c_scalars[0];
  const bool ascii_letter = (lead >= U'a' && lead <= U'z') || (lead >= U'A' && lead <= U'Z');
  if (!ascii_letter && !(lead >= 0xAA && is_alphabetic(lead))) return std::nullopt;
  if (std::count_if(c_scalars.begin(), c_scalars.end(),
                    [](char32_t ch) { return ch >= U'0' && ch <= U'9'; }) > 2) {
    return std::nullopt;
  }
  const std::string c_lower = to_lowercase(c);
  if (std::find(kUiWords.begin(), kUiWords.end(), c_lower) != kUiWords.end()) return std::nullopt;
  return StripName{.name = c, .is_self = is_self};
}

}  // namespace sondrel::screen_hints
