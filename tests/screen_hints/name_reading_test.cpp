#include "screen_hints/name_reading.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop_windows.hpp"
#include "platform/fake/fake_ocr_engine.hpp"
#include "screen_hints/frame_drawing.hpp"

namespace sondrel::screen_hints {
namespace {

using test::draw_outline;
using test::fill;
using test::frame_of;

constexpr test::Colour kGreen{40, 200, 60};

TEST(FindHighlightBoxes, AcceptsOnlyThinClosedColouredOutlines) {
  struct Case {
    const char* what;
    uint32_t w, h;
    std::function<void(CapturedFrame&)> draw;
    std::vector<HighlightBox> boxes;
  };
  const std::vector<Case> cases = {
      {"a 2-cell outline of 50 x 30 cells",
       600,
       300,
       [](CapturedFrame& f) { draw_outline(f, 100, 50, 50, 30, 2, kGreen); },
       {{100, 50, 50, 30}}},
      {"the same with its top side missing",
       600,
       300,
       [](CapturedFrame& f) {
         draw_outline(f, 100, 50, 50, 30, 2, kGreen);
         fill(f, 100, 50, 50, 2, test::kDark);
       },
       {}},
      {"a filled coloured avatar",
       600,
       300,
       [](CapturedFrame& f) { fill(f, 100, 50, 50, 30, kGreen); },
       {}},
      {"a thick white border",
       600,
       300,
       [](CapturedFrame& f) {
         draw_outline(f, 100, 50, 200, 120, 6, {255, 255, 255});
       },
       {}},
      {"a grey border",
       600,
       300,
       [](CapturedFrame& f) {
         draw_outline(f, 100, 50, 200, 120, 3, {128, 128, 128});
       },
       {}},
      {"too small: 39 x 30 cells",
       600,
       300,
       [](CapturedFrame& f) { draw_outline(f, 100, 50, 39, 30, 2, kGreen); },
       {}},
      // 960 x 540 after the shrink: step 2, so the outline's size is counted in cells of 2 px.
      {"a 1920-wide window's frame, step 2",
       960,
       540,
       [](CapturedFrame& f) {
         draw_outline(f, 200, 100, 300, 200, 4, {230, 120, 20});
         draw_outline(f, 600, 100, 78, 200, 4, kGreen);  // 39 cells wide
       },
       {{200, 100, 300, 200}}},
      {"in scan order of their first cell",
       600,
       300,
       [](CapturedFrame& f) {
         draw_outline(f, 300, 40, 100, 60, 2, kGreen);
         draw_outline(f, 20, 60, 100, 60, 2, kGreen);
         draw_outline(f, 150, 150, 100, 60, 2, {30, 30, 220});
       },
       {{300, 40, 100, 60}, {20, 60, 100, 60}, {150, 150, 100, 60}}},
      {"under 8 cells high",
       2000,
       30,
       [](CapturedFrame& f) { draw_outline(f, 0, 0, 2000, 30, 1, kGreen); },
       {}},
  };
  for (const Case& c : cases) {
    CapturedFrame frame = frame_of(c.w, c.h);
    c.draw(frame);
    EXPECT_EQ(find_highlight_boxes(frame), c.boxes) << c.what;
  }
}

TEST(CaptureWindow, RefillsTheFrameShrunkAndKeepsItOnFailure) {
  platform::fake::FakeDesktopWindows windows;
  platform::BgraImage picture{.width = 1920, .height = 1080, .stride = 1920 * 4};
  picture.pixels.assign(size_t{1920} * 1080 * 4, 0);
  for (uint32_t y = 0; y < 1080; ++y) {
    for (uint32_t x = 0; x < 1920; ++x) {
      uint8_t* p = &picture.pixels[(size_t{y} * 1920 + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x >> 8);
    }
  }
  platform::TopLevelWindow window{.id = 7,
                                  .title = "Zoom Meeting",
                                  .bounds = platform::Rect{0, 0, 1920, 1080},
                                  .visible = true};
  windows.set_windows({window});
  windows.set_picture(7, picture);
  CapturedFrame frame{.hwnd = 7};
  ASSERT_TRUE(capture_window(windows, frame));
  EXPECT_EQ(frame.width, 960u);
  EXPECT_EQ(frame.height, 540u);
  EXPECT_EQ(frame.stride, 960u * 4);
  const uint8_t* p = &frame.pixels[(size_t{100} * 960 + 300) * 4];  // pixel (600, 200)
  EXPECT_EQ(p[0], 600 % 256);
  EXPECT_EQ(p[1], 200);
  EXPECT_EQ(p[2], 600 >> 8);

  const std::vector<uint8_t> kept = frame.pixels;
  window.minimized = true;
  windows.set_windows({window});
  EXPECT_FALSE(capture_window(windows, frame));
  window.minimized = false;
  window.bounds = platform::Rect{0, 0, 15, 400};
  windows.set_windows({window});
  EXPECT_FALSE(capture_window(windows, frame));
  windows.set_windows({});
  EXPECT_FALSE(capture_window(windows, frame));
  EXPECT_EQ(frame.pixels, kept);
  EXPECT_EQ(frame.width, 960u);

  // Up to 1280 wide the frame is the window's own size.
  window.bounds = platform::Rect{0, 0, 600, 300};
  windows.set_windows({window});
  platform::BgraImage small{.width = 600, .height = 300, .stride = 2400};
  small.pixels.assign(size_t{2400} * 300, 9);
  windows.set_picture(7, small);
  ASSERT_TRUE(capture_window(windows, frame));
  EXPECT_EQ(frame.width, 600u);
  EXPECT_EQ(frame.pixels, small.pixels);
}

platform::OcrLine line(const char* text, std::vector<platform::RectF> words) {
  return {.text = text, .word_bounds = std::move(words)};
}

TEST(OcrNameStrip, ClipsDoublesAndMapsLinesBack) {
  CapturedFrame frame = frame_of(600, 300);
  // A marker pixel at (100, 200) shows where the strip's image starts and how it is scaled.
  uint8_t* marker = &frame.pixels[(size_t{200} * 600 + 100) * 4];
  marker[0] = 1, marker[1] = 2, marker[2] = 3;
  struct Case {
    platform::RectF strip;
    bool read;
    uint32_t w, h;
  };
  const std::vector<Case> cases = {
      {{100, 200, 9, 9}, true, 18, 18},             // 9 x 9: read, doubled
      {{100, 200, 8, 20}, false, 0, 0},             // 8 wide: too small
      {{100, 200, 200, 100}, true, 400, 200},       // under 120 high: doubled
      {{100, 160, 200, 120}, true, 200, 120},       // 120 high: as it is
      {{-50, 200, 160, 400}, true, 220, 200},       // clipped to the frame: 110 x 100
      {{700, 200, 50, 50}, false, 0, 0},            // outside the frame
      {{100.7f, 200.9f, 20.9f, 30}, true, 42, 60},  // truncated: 100..121, 200..230
  };
  for (const Case& c : cases) {
    platform::fake::FakeOcrEngine ocr;
    ocr.set_standing_result(std::vector<platform::OcrLine>{});
    ocr_name_strip(ocr, frame, c.strip);
    ASSERT_EQ(ocr.images().size(), c.read ? 1u : 0u) << c.strip.x << "," << c.strip.height;
    if (!c.read) continue;
    const platform::BgraImage image = ocr.images()[0];
    EXPECT_EQ(image.width, c.w);
    EXPECT_EQ(image.height, c.h);
    EXPECT_EQ(image.stride, c.w * 4);
  }

  platform::fake::FakeOcrEngine ocr;
  ocr.set_standing_result(std::vector<platform::OcrLine>{
      line("Jane Doe", {{10, 20, 40, 16}, {54, 18, 50, 20}}),
      line("no words", {}),
      line("Muted", {{300, 22, 60, 14}}),
  });
  std::vector<StripLine> lines = ocr_name_strip(ocr, frame, {100, 200, 200, 100});
  ASSERT_EQ(ocr.images().size(), 1u);
  const platform::BgraImage image = ocr.images()[0];
  for (uint32_t at : {0u, 1u, image.width, image.width + 1}) {
    EXPECT_EQ(image.pixels[at * 4 + 0], 1) << at;  // the marker, doubled both ways
    EXPECT_EQ(image.pixels[at * 4 + 2], 3) << at;
  }
  EXPECT_EQ(image.pixels[2 * 4], test::kDark.b);
  const std::vector<StripLine> expected = {
      {.text = "Jane Doe", .x = 105, .y = 209, .width = 47, .height = 10},
      {.text = "Muted", .x = 250, .y = 211, .width = 30, .height = 7},
  };
  EXPECT_EQ(lines, expected);

  ocr.set_standing_result(make_error("no recogniser for English"));
  EXPECT_TRUE(ocr_name_strip(ocr, frame, {100, 200, 200, 100}).empty());
}

TEST(CleanParticipantName, NamesSelfMarksAndUiWords) {
  struct Case {
    std::string text;
    std::optional<StripName> name;
  };
  const std::vector<Case> cases = {
      {"Jane Doe", StripName{"Jane Doe", false}},
      {"  Jane   Doe \u00a0", StripName{"Jane Doe", false}},
      {"Jane Doe (You)", StripName{"Jane Doe", true}},
      {"You", StripName{"You", true}},
      {"(me)", StripName{"You", true}},
      {"Jane Doe | Host", StripName{"Jane Doe", false}},
      {"\u2022 Jane", StripName{"Jane", false}},
      {"Dr. Jane O'Neil", StripName{"Dr. Jane O'Neil", false}},
      {"Jane (Guest) Doe (Host)", StripName{"Jane", false}},
      {"\u00c9lodie Martin", StripName{"\u00c9lodie Martin", false}},
      {"Mute", std::nullopt},
      {"Gallery View", std::nullopt},
      {"UNSTABLE CONNECTION", std::nullopt},
      {"J", std::nullopt},
      {"123 Main", std::nullopt},
      {"Room 1234", std::nullopt},
      {"Room 12", StripName{"Room 12", false}},
      {"Anna Maria de la Cruz Ortega", std::nullopt},
      {"Anna Maria de la Cruz", StripName{"Anna Maria de la Cruz", false}},
      {std::string(41, 'a'), std::nullopt},
      {std::string(40, 'a'), StripName{std::string(40, 'a'), false}},
      {"", std::nullopt},
      {"---", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_participant_name(c.text), c.name) << c.text;
}

TEST(PickStripName, TriesLinesFromTheLeft) {
  auto at = [](const char* text, float x) { return StripLine{.text = text, .x = x}; };
  EXPECT_EQ(pick_strip_name({at("Muted", 200), at("Jane Doe", 10)}),
            (StripName{"Jane Doe", false}));
  EXPECT_EQ(pick_strip_name({at("Muted", 10), at("Jane Doe", 60)}), (StripName{"Jane Doe", false}));
  EXPECT_EQ(pick_strip_name({at("John Roe", 10), at("Jane Doe", 10)}),
            (StripName{"John Roe", false}));  // stable
  EXPECT_EQ(pick_strip_name({at("Muted", 10), at("Share", 60)}), std::nullopt);
  EXPECT_EQ(pick_strip_name({}), std::nullopt);
}

}  // namespace
}  // namespace sondrel::screen_hints
