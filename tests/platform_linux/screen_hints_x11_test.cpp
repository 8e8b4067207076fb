// Screen hints on the test desktop: the X11 window finder and capture, and Tesseract, reading a
// GTK program that draws a meeting application's gallery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "platform/linux/tesseract_ocr_engine.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "screen_hints/screen_hints.hpp"
#include "support/subprocess.hpp"

namespace sondrel::screen_hints {
namespace {

using namespace std::chrono_literals;
using platform::linux_desktop::TesseractOcrEngine;
using platform::linux_desktop::X11DesktopWindows;
using sondrel::testing::Subprocess;

std::optional<std::string> no_variables(std::string_view) { return std::nullopt; }

// The drawing program under an executable name of the process table (or any other).
class MeetingProgram {
 public:
  MeetingProgram(const std::string& exe_name, const std::string& title, int w, int h)
      : folder_(make_folder()), process_(start(folder_, exe_name, title, w, h)) {
    std::optional<std::string> line = process_.read_stdout_line(30s);
    if (line && line->starts_with("ready ")) xid_ = std::stoull(line->substr(6));
  }
  ~MeetingProgram() {
    process_.close_stdin();
    process_.kill(SIGKILL);
    (void)process_.wait(5s);
    std::filesystem::remove_all(folder_);
  }
  platform::WindowId xid() const { return xid_; }
  std::string ask(const std::string& line) {
    process_.write_stdin(line + "\n");
    std::string answer = process_.read_stdout_line(30s).value_or("(no answer)\n");
    answer.pop_back();
    return answer;
  }
  void kill() { process_.kill(SIGKILL); }

 private:
  static std::filesystem::path make_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sondrel-meeting-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
  }
  static Subprocess start(const std::filesystem::path& folder, const std::string& exe_name,
                          const std::string& title, int w, int h) {
    const std::filesystem::path exe = folder / exe_name;
    std::filesystem::copy_file(SONDREL_MEETING_WINDOW_EXE, exe);
    return Subprocess::start({exe.string(), title, std::to_string(w), std::to_string(h)});
  }

  std::filesystem::path folder_;
  Subprocess process_;
  platform::WindowId xid_ = 0;
};

std::string unique_title(const std::string& base) {
  return base + " " + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

class ScreenHintsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drawing programs start without the accessibility bus, which would double their start.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    auto opened = X11DesktopWindows::open();
    ASSERT_TRUE(opened) << opened.error().message;
    windows = std::move(*opened);
  }

  // Capture, find and read as the watcher does; retried briefly, since the program draws
  // asynchronously after answering.
  struct Pass {
    std::vector<HighlightBox> boxes;
    std::optional<StripName> name;
  };
  Pass one_pass(platform::WindowId window) {
    CapturedFrame frame{.hwnd = window};
    Pass pass;
    if (!capture_window(*windows, frame)) return pass;
    pass.boxes = find_highlight_boxes(frame);
    if (pass.boxes.empty()) return pass;
    const HighlightBox& box = pass.boxes[0];
    pass.name = pick_strip_name(ocr_name_strip(
        ocr, frame, {box.x, box.y + 0.72f * box.height, box.width, 0.28f * box.height}));
    return pass;
  }
  // The window repaints on its own time: read until the strip says `expected` (its "you" mark
  // included), or ten times.
  Pass pass_reading(platform::WindowId window, const StripName& expected) {
    Pass pass;
    for (int attempt = 0; attempt < 10; ++attempt) {
      pass = one_pass(window);
      if (pass.name == expected) break;
      std::this_thread::sleep_for(100ms);
    }
    return pass;
  }

  std::unique_ptr<X11DesktopWindows> windows;
  TesseractOcrEngine ocr{no_variables};
};

TEST_F(ScreenHintsX11, NamesTheMeetingAppAndPrefersTheLargerWindow) {
  MeetingProgram small("zoom", unique_title("Zoom Meeting small"), 400, 300);
  ASSERT_NE(small.xid(), 0u);
  std::optional<MeetingWindow> found = find_meeting_window(*windows);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hwnd, small.xid());
  EXPECT_EQ(found->app, MeetingApp::zoom);
  EXPECT_EQ(detect_meeting_app(*windows), MeetingApp::zoom);

  MeetingProgram large("chromium", unique_title("Meet - abc-defg-hij"), 700, 500);
  ASSERT_NE(large.xid(), 0u);
  found = find_meeting_window(*windows);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hwnd, large.xid());
  EXPECT_EQ(found->app, MeetingApp::google_meet);
  EXPECT_EQ(found->area, 700 * 500);

  ASSERT_EQ(large.ask("title " + unique_title("Weekly notes")), "ok");
  ASSERT_EQ(small.ask("title " + unique_title("Zoom Workplace")), "ok");
  std::optional<MeetingApp> app;
  for (int attempt = 0; attempt < 20 && (app = detect_meeting_app(*windows)); ++attempt) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(app, std::nullopt);
}

TEST_F(ScreenHintsX11, OnePassReadsTheOutlinedTileAlsoWhenCovered) {
  MeetingProgram meeting("zoom", unique_title("Zoom Meeting pass"), 1920, 1080);
  ASSERT_NE(meeting.xid(), 0u);
  ASSERT_EQ(meeting.ask("highlight 1"), "ok");
  Pass pass = pass_reading(meeting.xid(), StripName{"John Roe", false});
  ASSERT_EQ(pass.boxes.size(), 1u);
  // The frame is 960 x 540; tile 1 is the top right one, its outline 3 px inside it.
  EXPECT_NEAR(pass.boxes[0].x, (8 + (1920 - 24) / 2.0 + 8 + 3) / 2, 3);
  EXPECT_NEAR(pass.boxes[0].y, (8 + 3) / 2.0, 3);
  EXPECT_NEAR(pass.boxes[0].width, ((1920 - 24) / 2.0 - 6) / 2, 4);
  EXPECT_EQ(pass.name, (StripName{"John Roe", false}));

  MeetingProgram cover("gedit", unique_title("Notes"), 1920, 1080);
  ASSERT_EQ(cover.ask("move 0 0"), "ok");
  ASSERT_EQ(meeting.ask("move 0 0"), "ok");
  ASSERT_EQ(meeting.ask("highlight 2"), "ok");
  pass = pass_reading(meeting.xid(), StripName{"Ann Lee", false});
  ASSERT_EQ(pass.boxes.size(), 1u);
  EXPECT_EQ(pass.name, (StripName{"Ann Lee", false}));

  ASSERT_EQ(meeting.ask("you 2"), "ok");
  pass = pass_reading(meeting.xid(), StripName{"Ann Lee", true});
  EXPECT_EQ(pass.name, (StripName{"Ann Lee", true}));
}

TEST_F(ScreenHintsX11, MinimisedTinyAndVanishingWindowsGiveNoFrame) {
  MeetingProgram meeting("zoom", unique_title("Zoom Meeting small"), 400, 300);
  ASSERT_NE(meeting.xid(), 0u);
  CapturedFrame frame{.hwnd = meeting.xid()};
  EXPECT_TRUE(capture_window(*windows, frame));
  ASSERT_EQ(meeting.ask("minimize"), "ok");
  bool captured = true;
  for (int attempt = 0; attempt < 40 && captured; ++attempt) {
    std::this_thread::sleep_for(50ms);
    captured = capture_window(*windows, frame);
  }
  EXPECT_FALSE(captured);
  EXPECT_EQ(find_meeting_window(*windows), std::nullopt);
  ASSERT_EQ(meeting.ask("restore"), "ok");
  ASSERT_EQ(meeting.ask("size 12 12"), "ok");
  std::optional<platform::TopLevelWindow> tiny;
  for (int attempt = 0; attempt < 40; ++attempt) {
    tiny = windows->describe_window(meeting.xid());
    if (tiny && tiny->bounds && tiny->bounds->width() == 12 && !tiny->minimized) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(tiny && tiny->bounds);
  ASSERT_EQ(tiny->bounds->width(), 12);
  EXPECT_FALSE(capture_window(*windows, frame));

  // Windows closed or killed at random moments while they are captured.
  std::mt19937 random(12345);
  for (int round = 0; round < 3; ++round) {
    MeetingProgram doomed("zoom", unique_title("Zoom Meeting doomed"), 640, 480);
    ASSERT_NE(doomed.xid(), 0u);
    std::atomic<bool> done{false};
    std::thread capturing([&] {
      CapturedFrame doomed_frame{.hwnd = doomed.xid()};
      for (int i = 0; i < 200 && !done; ++i) {
        (void)capture_window(*windows, doomed_frame);
        (void)windows->list_windows();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    if (round % 2 == 0) {
      doomed.kill();
    } else {
      doomed.ask("close");
    }
    std::this_thread::sleep_for(50ms);
    done = true;
    capturing.join();
    CapturedFrame after{.hwnd = doomed.xid()};
    EXPECT_FALSE(capture_window(*windows, after));
  }
}

TEST_F(ScreenHintsX11, TheWatcherFollowsTheHighlightUntilTheWindowCloses) {
  ManualClock clock;
  std::mutex mutex;
  std::vector<std::pair<HintState, std::optional<MeetingApp>>> statuses;
  std::vector<std::string> logs;
  std::vector<NameSighting> sightings;
  HintCallbacks callbacks{
      .clock =
          [&] {
            return std::chrono::duration<double>(clock.steady_now().time_since_epoch()).count();
          },
      .status =
          [&](HintState state, MeetingApp app) {
            std::lock_guard lock(mutex);
            statuses.emplace_back(state,
                                  state == HintState::looking ? std::nullopt : std::optional(app));
          },
      .log =
          [&](const std::string& line) {
            std::lock_guard lock(mutex);
            logs.push_back(line);
          },
      .collect =
          [&](NameSighting sighting) {
            std::lock_guard lock(mutex);
            sightings.push_back(std::move(sighting));
          }};
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    run_screen_hints(stop, callbacks, {.windows = windows.get(), .ocr = &ocr, .clock = &clock});
  });
  // On every way out, a failed assertion's included: stop the watcher, waking it from its sleeps.
  struct StopWatcher {
    std::atomic<bool>& stop;
    ManualClock& clock;
    std::thread& thread;
    ~StopWatcher() {
      stop = true;
      while (clock.wait_for_sleepers(1, 200ms)) clock.advance(100ms);
      thread.join();
    }
  } stop_watcher{stop, clock, watcher};
  auto tick = [&](Clock::Duration by) {
    ASSERT_TRUE(clock.wait_for_sleepers(1, 30s));
    clock.advance(by);
    ASSERT_TRUE(clock.wait_for_sleepers(1, 30s));
  };
  auto last_name = [&] {
    std::lock_guard lock(mutex);
    return sightings.empty() ? std::string() : sightings.back().name;
  };
  auto status_count = [&] {
    std::lock_guard lock(mutex);
    return statuses.size();
  };

  ASSERT_TRUE(clock.wait_for_sleepers(1, 30s));
  {
    MeetingProgram meeting("zoom", unique_title("Zoom Meeting watched"), 800, 600);
    ASSERT_NE(meeting.xid(), 0u);
    ASSERT_EQ(meeting.ask("highlight 1"), "ok");
    tick(5s);
    ASSERT_EQ(status_count(), 2u);
    const double first_at =
        std::chrono::duration<double>((clock.steady_now() + 1s).time_since_epoch()).count();
    tick(1s);
    EXPECT_EQ(last_name(), "John Roe");
    {
      std::lock_guard lock(mutex);
      ASSERT_FALSE(sightings.empty());
      EXPECT_DOUBLE_EQ(sightings.back().at_seconds, first_at);
    }
    ASSERT_EQ(meeting.ask("highlight 3"), "ok");
    for (int i = 0; i < 5 && last_name() != "Bob Ray"; ++i) tick(1s);
    EXPECT_EQ(last_name(), "Bob Ray");
  }
  tick(15s);  // the re-find sees the window gone
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs.back(), "[ScreenHints] Stopped watching Zoom");
    EXPECT_TRUE(logs[0].starts_with("[ScreenHints] Watching Zoom (Zoom Meeting watched"));
    const std::vector<std::pair<HintState, std::optional<MeetingApp>>> expected = {
        {HintState::looking, std::nullopt},
        {HintState::learning, MeetingApp::zoom},
        {HintState::looking, std::nullopt}};
    EXPECT_EQ(statuses, expected);
  }
}

}  // namespace
}  // namespace sondrel::screen_hints
