#include "screen_hints/screen_hints.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_desktop_windows.hpp"
#include "platform/fake/fake_ocr_engine.hpp"
#include "screen_hints/frame_drawing.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::screen_hints {
namespace {

using namespace std::chrono_literals;
using meeting_recorder::LevelHistory;
using meeting_recorder::NameSightings;

TEST(BoxKey, RoundsTwentiethsOfTheFrame) {
  struct Case {
    HighlightBox box;
    uint32_t w, h;
    BoxKey key;
  };
  const std::vector<Case> cases = {
      {{15, 15, 300, 150}, 600, 300, {1, 1, 10, 10}},  // 0.5 rounds away from zero
      {{14, 22, 299, 151}, 600, 300, {0, 1, 10, 10}},  // 0.47 and 1.47 round down
      {{-40, -1, 0, 0}, 600, 300, {0, 0, 0, 0}},       // negatives give 0
      {{2, 3, 1e12f, 1e30f}, 0, 0, {40, 60, 4294967295u, 4294967295u}},  // size 0 counts as 1
  };
  for (const Case& c : cases) EXPECT_EQ(box_key(c.box, c.w, c.h), c.key) << c.box.x;
}

NameSighting seen(const char* name, double at, bool is_self = false) {
  return {.name = name, .at_seconds = at, .is_self = is_self};
}

TEST(NamesSeenBetween, NeedsThreeFifthsOfTheOthersSightings) {
  const std::vector<NameSighting> three_two = {seen("Jane", 10), seen("John", 11), seen("Jane", 12),
                                               seen("John", 13), seen("Jane", 14)};
  EXPECT_EQ(names_seen_between(three_two, 10, 14), "Jane");
  const std::vector<NameSighting> two_two(three_two.begin(), three_two.begin() + 4);
  EXPECT_EQ(names_seen_between(two_two, 10, 14), std::nullopt);
  EXPECT_EQ(names_seen_between({}, 0, 100), std::nullopt);
  EXPECT_EQ(names_seen_between(three_two, 30, 40), std::nullopt);
  // Both ends included, half a second out.
  const std::vector<NameSighting> edges = {seen("Jane", 9.5), seen("Jane", 20.5),
                                           seen("John", 9.4)};
  EXPECT_EQ(names_seen_between(edges, 10, 20), "Jane");
  const std::vector<NameSighting> self = {seen("You", 10, true), seen("You", 10, true),
                                          seen("Jane", 10)};
  EXPECT_EQ(names_seen_between(self, 10, 10), "Jane");
}

TEST(LearnedNames, SpansAroundOthersSightings) {
  const std::vector<NameSighting> sightings = {seen("Jane", 10), seen("Jane Doe", 11, true),
                                               seen("John", 12.5)};
  const std::vector<NameSpan> expected = {{9.4, 10.6, "Jane"}, {11.9, 13.1, "John"}};
  const std::vector<NameSpan> spans = learned_names(sightings, 0.6);
  ASSERT_EQ(spans.size(), expected.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_DOUBLE_EQ(spans[i].start, expected[i].start);
    EXPECT_DOUBLE_EQ(spans[i].end, expected[i].end);
    EXPECT_EQ(spans[i].name, expected[i].name);
  }
  EXPECT_TRUE(learned_names({}, 0.6).empty());
}

// The fake desktop and recogniser with costs on the manual clock, and a window that can vanish
// between being found and being checked.
class TimedWindows : public platform::fake::FakeDesktopWindows {
 public:
  explicit TimedWindows(ManualClock& clock) : clock_(clock) {}
  std::optional<platform::TopLevelWindow> describe_window(platform::WindowId window) override {
    if (gone_on_check) return std::nullopt;
    return FakeDesktopWindows::describe_window(window);
  }
  std::optional<platform::BgraImage> capture_window(platform::WindowId window,
                                                    uint32_t max_width) override {
    clock_.advance(capture_cost);
    return FakeDesktopWindows::capture_window(window, max_width);
  }
  std::atomic<bool> gone_on_check{false};
  Clock::Duration capture_cost{};

 private:
  ManualClock& clock_;
};

class TimedOcr : public platform::fake::FakeOcrEngine {
 public:
  explicit TimedOcr(ManualClock& clock) : clock_(clock) {}
  Result<std::vector<platform::OcrLine>> recognize(const platform::BgraImage& image) override {
    clock_.advance(read_cost);
    return FakeOcrEngine::recognize(image);
  }
  Clock::Duration read_cost{};

 private:
  ManualClock& clock_;
};

struct Status {
  HintState state;
  std::optional<MeetingApp> app;
  friend bool operator==(const Status&, const Status&) = default;
};

platform::BgraImage picture_with_outlines(int count) {
  // Small, so that the many frames of a watch stay quick under the sanitizers.
  CapturedFrame frame = test::frame_of(200, 80);
  for (int i = 0; i < count; ++i) {
    test::draw_outline(frame, 2 + 65 * static_cast<uint32_t>(i), 10, 60, 40, 2, {40, 200, 60});
  }
  return {
      .width = frame.width, .height = frame.height, .stride = frame.stride, .pixels = frame.pixels};
}

platform::TopLevelWindow zoom_window(platform::WindowId id, int w = 200, int h = 80) {
  return {.id = id,
          .title = "Zoom Meeting " + std::to_string(id),
          .process_id = 1,
          .executable_path = "/opt/zoom/zoom",
          .bounds = platform::Rect{0, 0, w, h},
          .visible = true};
}

std::vector<platform::OcrLine> label(const char* name) {
  return {{.text = name, .word_bounds = {{4, 4, 60, 20}}}};
}

// run_screen_hints on its own thread, driven by a manual clock: each tick waits until the
// watcher sleeps, then moves time on.
class Watch : public ::testing::Test {
 protected:
  void SetUp() override { ocr.set_standing_result(std::vector<platform::OcrLine>{}); }
  void TearDown() override { stop(); }

  void start() {
    start_time = clock.steady_now();
    thread = std::thread([this] {
      run_screen_hints(stop_flag, callbacks(), {.windows = &windows, .ocr = &ocr, .clock = &clock});
      finished = true;
    });
    settle();
  }
  void settle() { ASSERT_TRUE(clock.wait_for_sleepers(1)); }
  void tick(Clock::Duration by, int times = 1) {
    for (int i = 0; i < times; ++i) {
      settle();
      clock.advance(by);
    }
    settle();
  }
  void stop() {
    stop_flag = true;
    while (thread.joinable()) {
      if (clock.wait_for_sleepers(1, 20ms)) clock.advance(100ms);
      if (finished) thread.join();
    }
  }

  HintCallbacks callbacks() {
    return {.clock =
                [this] {
                  return std::chrono::duration<double>(clock.steady_now() - start_time).count();
                },
            .status =
                [this](HintState state, MeetingApp app) {
                  std::lock_guard lock(mutex);
                  statuses.push_back(
                      {state, state == HintState::looking ? std::nullopt : std::optional(app)});
                },
            .log =
                [this](const std::string& line) {
                  std::lock_guard lock(mutex);
                  logs.push_back(line);
                  if (line.find("Stopped watching") != std::string::npos) ++stopped_watching;
                },
            .collect =
                [this](NameSighting sighting) {
                  std::lock_guard lock(mutex);
                  sightings.push_back(std::move(sighting));
                }};
  }

  std::vector<Status> status_list() {
    std::lock_guard lock(mutex);
    return statuses;
  }
  std::vector<std::string> log_list() {
    std::lock_guard lock(mutex);
    return logs;
  }
  std::vector<NameSighting> sighting_list() {
    std::lock_guard lock(mutex);
    return sightings;
  }
  size_t reads() { return ocr.images().size(); }

  void show_meeting(int outlines = 1) {
    windows.set_windows({zoom_window(1)});
    windows.set_picture(1, picture_with_outlines(outlines));
  }

  ManualClock clock;
  TimedWindows windows{clock};
  TimedOcr ocr{clock};
  std::atomic<bool> stop_flag{false};
  std::atomic<bool> finished{false};
  Clock::SteadyTime start_time;
  std::thread thread;
  std::mutex mutex;
  std::vector<Status> statuses;
  std::vector<std::string> logs;
  std::vector<NameSighting> sightings;
  int stopped_watching = 0;
};

const Status kLooking{HintState::looking, std::nullopt};
const Status kLearningZoom{HintState::learning, MeetingApp::zoom};
const Status kLearnedZoom{HintState::learned, MeetingApp::zoom};

TEST_F(Watch, LooksOnceThenSearchesSilently) {
  start();
  tick(5s, 4);
  EXPECT_EQ(status_list(), std::vector<Status>{kLooking});
  EXPECT_TRUE(log_list().empty());

  // A window that is gone before it is checked: one line, another 5 s wait, no status.
  show_meeting();
  windows.gone_on_check = true;
  tick(5s);
  EXPECT_EQ(log_list(), std::vector<std::string>{
                            "[ScreenHints] Couldn't watch Zoom: The meeting window closed."});
  EXPECT_EQ(status_list(), std::vector<Status>{kLooking});
  windows.gone_on_check = false;
  tick(4900ms);
  EXPECT_EQ(log_list().size(), 1u);
  tick(100ms);
  EXPECT_EQ(log_list().back(), "[ScreenHints] Watching Zoom (Zoom Meeting 1)");
  EXPECT_EQ(status_list(), (std::vector<Status>{kLooking, kLearningZoom}));
  EXPECT_EQ(windows.captures(), 0);  // the status goes out before the first wait
}

TEST_F(Watch, LearnsAtOneFrameASecondThenSlowsDownUntilANewName) {
  show_meeting();
  ocr.set_standing_result(label("Jane Doe"));
  start();
  EXPECT_EQ(status_list(), std::vector<Status>{kLearningZoom});
  tick(500ms);
  EXPECT_EQ(windows.captures(), 0);
  tick(500ms);
  EXPECT_EQ(windows.captures(), 1);
  ASSERT_EQ(sighting_list().size(), 1u);
  EXPECT_EQ(sighting_list()[0], (NameSighting{"Jane Doe", 1.0, false}));
  EXPECT_EQ(log_list().back(), "[ScreenHints] Learned a name (1 so far)");

  tick(500ms, 20);  // 10 s while learning: 10 frames
  EXPECT_EQ(windows.captures(), 11);
  tick(500ms, 220);  // to 120 s since the name was first seen
  EXPECT_EQ(status_list(), (std::vector<Status>{kLearningZoom, kLearnedZoom}));
  const int learned_at = windows.captures();
  tick(500ms, 20);  // 10 s learned: one frame every 2.5 s
  EXPECT_EQ(windows.captures() - learned_at, 4);

  // The reading is renewed every 30 s; a new name there sends the watcher back to learning.
  ocr.set_standing_result(label("John Roe"));
  tick(500ms, 60);
  EXPECT_EQ(status_list(), (std::vector<Status>{kLearningZoom, kLearnedZoom, kLearningZoom}));
  EXPECT_EQ(log_list().back(), "[ScreenHints] Learned a name (2 so far)");
  const int relearning_at = windows.captures();
  tick(500ms, 20);
  EXPECT_EQ(windows.captures() - relearning_at, 10);
  // Every frame gave a sighting, each stamped with its frame's clock, from cached readings too.
  const std::vector<NameSighting> all = sighting_list();
  EXPECT_EQ(all.size(), static_cast<size_t>(windows.captures()));
  EXPECT_EQ(all.back().name, "John Roe");
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i].at_seconds, all[i - 1].at_seconds);
}

TEST_F(Watch, CachesReadingsForThirtySecondsNamedOrNot) {
  show_meeting();
  start();
  tick(1s, 30);  // no name in the tile: read at 1 s, remembered as nothing until 30 s old
  EXPECT_EQ(reads(), 1u);
  EXPECT_TRUE(sighting_list().empty());
  tick(1s);
  EXPECT_EQ(reads(), 2u);

  ocr.set_standing_result(label("Jane Doe"));
  tick(1s, 30);  // read again at 61 s
  EXPECT_EQ(reads(), 3u);
  EXPECT_EQ(sighting_list().size(), 1u);
  tick(1s, 29);  // the name comes from the cache until 90 s
  EXPECT_EQ(reads(), 3u);
  EXPECT_EQ(sighting_list().size(), 30u);
  tick(1s);
  EXPECT_EQ(reads(), 4u);
}

TEST_F(Watch, ReadsOnlyTheFirstTwoBoxes) {
  show_meeting(3);
  ocr.queue_result(label("Ann Lee"));
  ocr.queue_result(label("Bob Ray"));
  ocr.set_standing_result(label("Cy Twombly"));
  start();
  tick(1s);
  EXPECT_EQ(reads(), 2u);
  const std::vector<NameSighting> expected = {{"Ann Lee", 1.0, false}, {"Bob Ray", 1.0, false}};
  EXPECT_EQ(sighting_list(), expected);
}

TEST_F(Watch, SelfReadingsNeverCountTowardLearning) {
  show_meeting();
  ocr.set_standing_result(label("Jane Doe (You)"));
  start();
  tick(1s, 130);
  EXPECT_EQ(status_list(), std::vector<Status>{kLearningZoom});
  ASSERT_EQ(sighting_list().size(), 130u);
  EXPECT_EQ(sighting_list()[0], (NameSighting{"Jane Doe", 1.0, true}));
  for (const std::string& line : log_list()) EXPECT_EQ(line.find("Learned"), std::string::npos);
}

TEST_F(Watch, TheRefindEndsAWatchForAnotherWindow) {
  show_meeting();
  start();
  tick(1s, 14);
  EXPECT_EQ(stopped_watching, 0);
  windows.set_windows({zoom_window(1), zoom_window(2, 1200, 700)});
  tick(1s);
  const std::vector<std::string> logs = log_list();
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[logs.size() - 2], "[ScreenHints] Stopped watching Zoom");
  EXPECT_EQ(logs.back(), "[ScreenHints] Watching Zoom (Zoom Meeting 2)");
  EXPECT_EQ(status_list(), std::vector<Status>{kLearningZoom});  // the same (state, app)

  // The window closes: the watch ends at the next re-find, and looking follows.
  windows.set_windows({});
  tick(1s, 15);
  EXPECT_EQ(stopped_watching, 2);
  EXPECT_EQ(status_list(), (std::vector<Status>{kLearningZoom, kLooking}));
}

TEST_F(Watch, StopsWithinATenthOfASecond) {
  start();
  tick(2s);
  stop_flag = true;
  clock.advance(100ms);
  thread.join();
  EXPECT_TRUE(log_list().empty());
}

TEST_F(Watch, StopWhileWatchingSaysSo) {
  show_meeting();
  start();
  tick(1s);
  stop_flag = true;
  clock.advance(100ms);
  thread.join();
  EXPECT_EQ(log_list().back(), "[ScreenHints] Stopped watching Zoom");
}

TEST_F(Watch, ReportsItsCostOnceAMinute) {
  show_meeting();
  windows.capture_cost = 10ms;
  ocr.read_cost = 40ms;
  ocr.set_standing_result(label("Jane Doe"));
  start();
  tick(1s, 59);
  for (const std::string& line : log_list()) EXPECT_EQ(line.find("frames"), std::string::npos);
  tick(1s);
  // 60 frames of 10 ms, reads at about 1 s and 31 s of 40 ms, over 60.68 s.
  EXPECT_EQ(log_list().back(),
            "[ScreenHints] learning: 60 frames (capture 10.0 ms, detect 0.0 ms), 2 name reads "
            "(40.0 ms), 1.12% of one core");
}

TEST(StartScreenHints, ReportsToTheWebUiAndTheSightings) {
  ManualClock clock;
  platform::fake::FakeDesktopWindows windows;
  platform::fake::FakeOcrEngine ocr;
  ocr.set_standing_result(label("Jane Doe"));
  shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  auto levels = std::make_shared<LevelHistory>();
  auto sightings = std::make_shared<NameSightings>();
  for (int i = 0; i < 42; ++i) levels->append({});
  auto handle = start_screen_hints(&shell, "meeting-1", levels, sightings,
                                   {.windows = &windows, .ocr = &ocr, .clock = &clock});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  windows.set_windows({zoom_window(3)});
  windows.set_picture(3, picture_with_outlines(1));
  clock.advance(5s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));

  std::vector<std::string> payloads;
  for (const shell::fake::EmittedEvent& e : shell.emitted("meeting-hints")) {
    payloads.push_back(e.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"meetingId":"meeting-1","state":"looking","app":null})",
                          R"({"meetingId":"meeting-1","state":"learning","app":"Zoom"})"}));
  EXPECT_EQ(sightings->copy(), (std::vector<NameSighting>{{"Jane Doe", 4.2, false}}));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    handle.reset();
    stopped = true;
  });
  while (!stopped) {
    if (clock.wait_for_sleepers(1, 20ms)) clock.advance(100ms);
  }
  stopper.join();
}

}  // namespace
}  // namespace sondrel::screen_hints
