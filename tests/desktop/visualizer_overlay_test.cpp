#include "desktop/visualizer_overlay.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::DesktopFixture;

platform::MonitorBounds primary(bool covered = false) {
  return {.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .covered = covered};
}

struct OverlayFixture : DesktopFixture {
  using DesktopFixture::DesktopFixture;

  VisualizerOverlay& overlay() { return services->overlay(); }
  std::shared_ptr<shell::fake::FakeWindow> visualizer() { return window("visualizer"); }
  void set_visualizer(shell::PhysicalSize size, shell::PhysicalPosition position = {}) {
    auto state = visualizer()->state();
    state.size = size;
    state.position = position;
    visualizer()->set_state(state);
  }
  std::vector<std::string> layouts() {
    std::vector<std::string> payloads;
    for (const auto& event : shell->emitted("visualizer-layout")) {
      EXPECT_EQ(event.target, "visualizer") << "sent to the overlay alone";
      payloads.push_back(event.payload);
    }
    return payloads;
  }
};

TEST(VisualizerPlacement, NotchModeCentresOnTheForegroundMonitorAndSendsTheLayoutOnce) {
  OverlayFixture f;
  f.platform.foreground_window.set_monitor_bounds(primary());
  f.set_visualizer({900, 60}, {3, 3});

  f.core->modules.desktop->position_visualizer_window(*f.shell);
  f.core->modules.desktop->position_visualizer_window(*f.shell);

  EXPECT_EQ(f.visualizer()->state().position, (shell::PhysicalPosition{510, 0}));
  EXPECT_EQ(f.layouts(),
            (std::vector<std::string>{
                R"({"notch":true,"notchWidth":0.0,"barHeight":0.0,"topTaken":false})"}));

  // A full-screen window in front takes the top.
  f.platform.foreground_window.set_monitor_bounds(primary(true));
  f.core->modules.desktop->position_visualizer_window(*f.shell);
  EXPECT_EQ(f.layouts().back(),
            R"({"notch":true,"notchWidth":0.0,"barHeight":0.0,"topTaken":true})");
  EXPECT_EQ(f.call("visualizer_layout").json,
            R"({"notch":true,"notchWidth":0.0,"barHeight":0.0,"topTaken":true})");
}

TEST(VisualizerPlacement, NotchModeWithoutAMonitorMovesNothingAndSendsNothing) {
  OverlayFixture f;
  f.set_visualizer({900, 60}, {3, 3});
  EXPECT_EQ(f.call("visualizer_layout").json,
            R"({"notch":false,"notchWidth":0.0,"barHeight":0.0,"topTaken":false})");

  f.core->modules.desktop->position_visualizer_window(*f.shell);

  EXPECT_EQ(f.visualizer()->state().position, (shell::PhysicalPosition{3, 3}));
  EXPECT_TRUE(f.layouts().empty());
}

TEST(VisualizerPlacement, BottomModeSendsItsLayoutFirstAndSitsAboveTheWorkAreasBottom) {
  OverlayFixture f;
  f.platform.foreground_window.set_monitor_bounds(primary(true));
  f.set_visualizer({360, 100});
  f.core->modules.desktop->position_visualizer_window(*f.shell);
  ASSERT_EQ(f.layouts().size(), 1u);

  f.core->visualizer_notch_mode = false;
  f.platform.foreground_window.set_monitor_bounds(std::nullopt);
  f.set_visualizer({360, 100}, {1, 1});
  f.core->modules.desktop->position_visualizer_window(*f.shell);
  EXPECT_EQ(f.layouts().back(),
            R"({"notch":false,"notchWidth":0.0,"barHeight":0.0,"topTaken":false})")
      << "the layout goes out even without a foreground window";
  EXPECT_EQ(f.visualizer()->state().position, (shell::PhysicalPosition{1, 1}));

  f.platform.foreground_window.set_monitor_bounds(primary(true));
  f.core->modules.desktop->position_visualizer_window(*f.shell);
  EXPECT_EQ(f.visualizer()->state().position, (shell::PhysicalPosition{780, 905}));
  EXPECT_EQ(f.layouts().size(), 2u) << "topTaken stays false in bottom mode";
}

TEST(VisualizerPlacement, ALayoutWithNaNAlwaysCountsAsChanged) {
  OverlayFixture f;
  const bridge::VisualizerLayout odd{.notch_width = std::nan("")};
  f.overlay().emit_visualizer_layout(*f.shell, odd);
  f.overlay().emit_visualizer_layout(*f.shell, odd);
  EXPECT_EQ(f.layouts().size(), 2u);
}

TEST(VisualizerPlacement, NothingHappensWithoutTheWindow) {
  OverlayFixture f({"main"});
  f.platform.foreground_window.set_monitor_bounds(primary());
  f.core->modules.desktop->position_visualizer_window(*f.shell);
  EXPECT_TRUE(f.shell->emitted().empty());

  auto reply = f.call("set_visualizer_interactive", R"({"interactive":true})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"visualizer window not available\"");
}

// A worked example: region {10, 10, 100, 40} at scale 1.5, client area at (500, 0).
struct InteractiveFixture : OverlayFixture {
  std::vector<bool> escape_armed;
  InteractiveFixture() {
    auto state = visualizer()->state();
    state.scale_factor = 1.5;
    state.position = {500, 0};
    state.ignore_cursor_events = true;
    visualizer()->set_state(state);
    overlay().on_interactive_changed([this](bool on) { escape_armed.push_back(on); });
    overlay().set_visualizer_hit_region(bridge::VisualizerHitRegion{10, 10, 100, 40, 200});
  }
  bool ignoring() { return visualizer()->state().ignore_cursor_events; }
  // Runs the UI queue until the window's state is `ignore`, while the hover thread posts.
  bool settles_to(bool ignore) {
    return sondrel::testing::wait_until(
        [&] {
          shell->run_until_idle();
          return ignoring() == ignore;
        },
        10s);
  }
};

TEST(VisualizerClickThrough, TheWindowTakesTheMouseOnlyOverItsRegion) {
  InteractiveFixture f;
  f.shell->set_cursor_position(std::pair{560.0, 30.0});

  EXPECT_EQ(f.call("set_visualizer_interactive", R"({"interactive":true})").json, "null");
  EXPECT_FALSE(f.ignoring()) << "the first hit test runs at once";

  f.shell->set_cursor_position(std::pair{700.0, 30.0});
  EXPECT_TRUE(f.settles_to(true)) << "the hover watch lets the mouse through outside";
  f.shell->set_cursor_position(std::pair{560.0, 30.0});
  EXPECT_TRUE(f.settles_to(false));
  f.shell->set_cursor_position(std::nullopt);
  EXPECT_TRUE(f.settles_to(true)) << "an unknown pointer never swallows clicks";

  f.shell->set_cursor_position(std::pair{560.0, 30.0});
  EXPECT_TRUE(f.settles_to(false));
  EXPECT_EQ(f.call("set_visualizer_interactive", R"({"interactive":false})").json, "null");
  EXPECT_TRUE(f.ignoring());
  EXPECT_FALSE(f.overlay().visualizer_hit_region()) << "turning it off forgets the region";
  EXPECT_EQ(f.escape_armed, (std::vector<bool>{true, false}));

  // On again without a new region: the window stays click-through.
  EXPECT_EQ(f.call("set_visualizer_interactive", R"({"interactive":true})").json, "null");
  f.shell->run_until_idle();
  EXPECT_TRUE(f.ignoring());
  EXPECT_EQ(f.call("set_visualizer_interactive", R"({"interactive":false})").json, "null");
}

// The hover watch threads of this process, by the name the overlay gives them.
int hover_watch_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "overlay-hover") ++count;
  }
  return count;
}

TEST(VisualizerClickThrough, OnOffOnLeavesExactlyOneWatch) {
  InteractiveFixture f;
  const bridge::VisualizerHitRegion region{10, 10, 100, 40, 200};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    f.overlay().set_visualizer_hit_region(region);
    f.shell->set_cursor_position(std::pair{560.0, 30.0});
    (void)f.call("set_visualizer_interactive", R"({"interactive":true})");
    (void)f.call("set_visualizer_interactive", R"({"interactive":false})");
    f.overlay().set_visualizer_hit_region(region);
    (void)f.call("set_visualizer_interactive", R"({"interactive":true})");
    // A watch still follows the pointer, whichever thread carried on.
    f.shell->set_cursor_position(std::pair{700.0, 30.0});
    ASSERT_TRUE(f.settles_to(true));
    f.shell->set_cursor_position(std::pair{560.0, 30.0});
    ASSERT_TRUE(f.settles_to(false));
    EXPECT_EQ(hover_watch_threads(), 1);
    (void)f.call("set_visualizer_interactive", R"({"interactive":false})");
    ASSERT_TRUE(sondrel::testing::wait_until([] { return hover_watch_threads() == 0; }, 10s));
    f.shell->run_until_idle();
    EXPECT_TRUE(f.ignoring()) << "click-through once interaction ends";
  }
}

TEST(VisualizerClickThrough, HoverTasksStillQueuedWhenTheOverlayGoesDoNothing) {
  InteractiveFixture f;
  f.shell->set_cursor_position(std::pair{560.0, 30.0});
  EXPECT_EQ(f.call("set_visualizer_interactive", R"({"interactive":true})").json, "null");
  ASSERT_FALSE(f.ignoring());
  // The pointer leaves the region; the hover thread queues hit tests nobody runs yet.
  f.shell->set_cursor_position(std::pair{700.0, 30.0});
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return f.shell->queued_ui_tasks() > 0; }, 10s));
  f.services.reset();
  EXPECT_GT(f.shell->run_until_idle(), 0u) << "the hover thread had queued its hit tests";
  EXPECT_FALSE(f.ignoring()) << "a queued hit test ran on an overlay that was gone";
}

TEST(VisualizerClickThrough, ThePageSetsAndClearsItsRegion) {
  OverlayFixture f;
  const bridge::VisualizerHitRegion region{10.5, 4, 120, 36.5, 200};
  struct Case {
    const char* args;
    bool ok;
    std::optional<bridge::VisualizerHitRegion> stored;
  };
  const Case cases[] = {
      {R"({"region":{"x":10.5,"y":4,"width":120,"height":36.5,"viewportHeight":200}})", true,
       region},
      {R"({"region":null})", true, std::nullopt},
      {R"({"region":[10.5,4,120,36.5,200]})", true, region},
      {"{}", true, std::nullopt},
      {R"({"region":[10.5,4,120,36.5,200]})", true, region},
      // A region the page got wrong keeps the one stored before.
      {R"({"region":{"x":1,"y":2,"width":3,"height":4}})", false, region},
      {R"({"region":{"x":"1","y":2,"width":3,"height":4,"viewportHeight":5}})", false, region},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(f.call("set_visualizer_hit_region", c.args).ok, c.ok);
    EXPECT_EQ(f.overlay().visualizer_hit_region(), c.stored);
  }
}

TEST(VisualizerClickThrough, ARegionWithoutWidthLetsEverythingThrough) {
  InteractiveFixture f;
  f.overlay().set_visualizer_hit_region(bridge::VisualizerHitRegion{10, 10, 0, 40, 200});
  f.shell->set_cursor_position(std::pair{515.0, 15.0});
  EXPECT_EQ(f.call("set_visualizer_interactive", R"({"interactive":true})").json, "null");
  f.shell->run_until_idle();
  EXPECT_TRUE(f.ignoring());
  (void)f.call("set_visualizer_interactive", R"({"interactive":false})");
}

TEST(VisualizerClickThrough, AWindowRefusingClickThroughIsReported) {
  InteractiveFixture f;
  f.visualizer()->fail_operations({"set_ignore_cursor_events"});
  auto reply = f.call("set_visualizer_interactive", R"({"interactive":false})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json,
            "\"set_ignore_cursor_events failed: set_ignore_cursor_events failed (scripted)\"");
  EXPECT_TRUE(f.escape_armed.empty()) << "the Escape flag is left as it was";
}

TEST(VisualizerClickThrough, NotchBusyChangesNothing) {
  InteractiveFixture f;
  f.platform.foreground_window.set_monitor_bounds(primary());
  const auto before = f.visualizer()->state();
  for (const char* busy : {R"({"busy":true})", R"({"busy":false})"}) {
    EXPECT_EQ(f.call("visualizer_notch_busy", busy).json, "null");
  }
  const auto after = f.visualizer()->state();
  EXPECT_EQ(after.position, before.position);
  EXPECT_EQ(after.ignore_cursor_events, before.ignore_cursor_events);
  EXPECT_TRUE(f.shell->emitted().empty());
  EXPECT_TRUE(f.escape_armed.empty());
}

TEST(VisualizerRebuild, AMissingWindowIsRecreatedFromItsConfiguration) {
  OverlayFixture f({"main"});
  f.platform.foreground_window.set_monitor_bounds(primary());
  ScopedLogCapture log;

  f.overlay().rebuild_visualizer_window(*f.shell, std::nullopt);
  EXPECT_FALSE(f.shell->window("visualizer"));

  shell::WindowConfig config;
  config.label = "visualizer";
  config.visible = false;
  f.overlay().rebuild_visualizer_window(*f.shell, config);
  auto window = f.visualizer();
  ASSERT_TRUE(window);
  auto state = window->state();
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.always_on_top);
  EXPECT_TRUE(state.ignore_cursor_events);
  EXPECT_EQ(f.layouts().size(), 1u) << "and placed";

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stream, 2);
  EXPECT_NE(lines[0].text.find("[Wake] Visualizer window config is missing."), std::string::npos);
  EXPECT_EQ(lines[1].stream, 1);
  EXPECT_NE(lines[1].text.find("[Wake] Recreated missing visualizer webview."), std::string::npos);
}

TEST(VisualizerRebuild, AnExistingWindowReloadsItsPageAndIsShownEvenWhenTheReloadFails) {
  struct Case {
    bool reload_fails;
    int reloads;
    std::vector<std::string> stderr_lines;
  };
  const Case cases[] = {
      {false, 1, {}},
      {true, 0, {"[Wake] Failed to reload visualizer webview: reload_page failed (scripted)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reload_fails);
    OverlayFixture f;
    f.platform.foreground_window.set_monitor_bounds(primary());
    auto state = f.visualizer()->state();
    state.visible = false;
    state.minimized = true;
    state.always_on_top = false;
    f.visualizer()->set_state(state);
    if (c.reload_fails) f.visualizer()->fail_operations({"reload_page"});
    ScopedLogCapture log;

    f.overlay().rebuild_visualizer_window(*f.shell, std::nullopt);

    const auto after = f.visualizer()->state();
    EXPECT_EQ(after.page_reloads, c.reloads);
    EXPECT_FALSE(after.minimized);
    EXPECT_TRUE(after.visible);
    EXPECT_TRUE(after.always_on_top);
    EXPECT_TRUE(after.ignore_cursor_events);
    EXPECT_EQ(f.layouts().size(), 1u) << "and placed";
    std::vector<std::string> errors;
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.stream, 2) << line.text;
      errors.push_back(line.text.substr(line.text.find("] [") + 2));
    }
    EXPECT_EQ(errors, c.stderr_lines);
  }
}

}  // namespace
}  // namespace sondrel::desktop
