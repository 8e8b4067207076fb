#include "shell/tray_image.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel::shell {

uint32_t tray_icon_size(double scale_factor) {
  const double scale = std::clamp(scale_factor, 1.0, 4.0);
  const long target = std::lround(scale * 16.0);
  struct Range {
    long up_to;
    uint32_t size;
  };
  static constexpr Range kRanges[] = {{18, 16}, {22, 20}, {26, 24}, {30, 28},
                                      {34, 32}, {38, 36}, {44, 40}, {56, 48}};
  for (const Range& range : kRanges) {
    if (target <= range.up_to) return range.size;
  }
  return 64;
}

TrayImage tray_mark_image(uint32_t size) {
  TrayImage image{size, size, std::vector<uint8_t>(size_t{size} * size * 4, 0)};
  const float s = static_cast<float>(size);
  const float centre = s / 2.0f;
  const float radius = s * 0.47f;
  // Three rounded level bars, as the overlay's pill shows while it listens.
  struct Bar {
    float x, half_height;
  };
  const Bar bars[] = {{0.34f, 0.14f}, {0.5f, 0.24f}, {0.66f, 0.17f}};
  const float bar_half_width = std::max(0.05f * s, 0.75f);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float dist = std::hypot(px - centre, py - centre);
      const float coverage = std::clamp(radius + 0.5f - dist, 0.0f, 1.0f);
      if (coverage <= 0.0f) continue;
      bool on_bar = false;
      for (const Bar& bar : bars) {
        if (std::fabs(px - bar.x * s) <= bar_half_width &&
            std::fabs(py - centre) <= bar.half_height * s) {
          on_bar = true;
        }
      }
      uint8_t* p = &image.rgba[(size_t{y} * size + x) * 4];
      const uint8_t colour[3] = {on_bar ? uint8_t{255} : uint8_t{38},
                                 on_bar ? uint8_t{255} : uint8_t{92},
                                 on_bar ? uint8_t{255} : uint8_t{235}};
      std::copy(colour, colour + 3, p);
      p[3] = static_cast<uint8_t>(std::lround(coverage * 255.0f));
    }
  }
  return image;
}

TrayImage build_tray_icon_image(double scale_factor) {
  return tray_mark_image(tray_icon_size(scale_factor));
}

TrayImage draw_update_badge(const TrayImage& image) {
  TrayImage out = image;
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  const float cx = 0.77f * w, cy = 0.547f * h;
  const float r = 0.16f * w;
  const float d = r + std::max(0.035f * w, 1.0f);
  const float dot[4] = {255.0f, 106.0f, 0.0f, 255.0f};
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const float dist =
          std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
      if (dist > d) continue;
      const float coverage = std::clamp(r + 0.5f - dist, 0.0f, 1.0f);
      uint8_t* p = &out.rgba[(size_t{y} * image.width + x) * 4];
      // The ring disc is opaque black with a hard edge; the dot blends into it.
      const float base[4] = {0.0f, 0.0f, 0.0f, 255.0f};
      for (int c = 0; c < 4; ++c) {
        const float value = std::round(base[c] * (1.0f - coverage) + dot[c] * coverage);
        p[c] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

}  // namespace sondrel::shell
