#include <gtest/gtest.h>

#include "offline/engine.hpp"
#include "offline_fixture.hpp"

namespace sondrel::offline {
namespace {

using testing::EngineFixture;

TEST(OfflinePredicates, ByOwnerAccountPhaseAndDictation) {
  struct Case {
    std::optional<std::string> owner;
    std::optional<std::string> signed_in;
    std::string phase;
    bool dictation;
    bool ready;
    bool active;
  };
  const std::vector<Case> cases = {
      {"u1", "u1", "ready", true, true, true},
      {"u1", "u1", "ready", false, true, false},
      {"u1", std::nullopt, "ready", true, false, false},
      {"u1", "u2", "ready", true, false, false},
      {std::nullopt, "u1", "ready", true, false, false},
      {std::nullopt, std::nullopt, "", true, false, false},
      {"u1", "u1", "standby", true, false, false},
      {"u1", "u1", "off", true, false, false},
      {"u1", "u1", "failed", true, false, false},
      {"u1", "u1", "", true, false, false},
      {"u1", "u1", "loading", true, false, true},
      {"u1", "u1", "checking", true, false, true},
      {"u1", "u1", "verifying", true, false, true},
      {"u1", "u1", "installing", true, false, true},
      {"u1", "u1", "downloading", true, false, true},
      {"u1", "u1", "downloading", false, false, false},
      {"u1", "u2", "downloading", true, false, false},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    f.host.sign_in(c.signed_in);
    {
      auto state = f.engine->lock_state();
      state->owner = c.owner;
      state->phase = c.phase;
      state->dictation = c.dictation;
    }
    std::string label = c.owner.value_or("-") + "/" + c.signed_in.value_or("-") + "/" + c.phase +
                        "/" + (c.dictation ? "on" : "off");
    EXPECT_EQ(f.engine->offline_is_ready(), c.ready) << label;
    EXPECT_EQ(f.engine->offline_dictation_active(), c.active) << label;
    EXPECT_EQ(f.engine->require_engine_owner().has_value(),
              c.owner && c.signed_in && *c.owner == *c.signed_in)
        << label;
  }
}

TEST(OfflinePredicates, RequireEngineOwnerSaysSignIn) {
  EngineFixture f;
  Result<void> refused = f.engine->require_engine_owner();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Sign in to use Vantor.");
}

// Each setter with the engine's generation applies its change and emits once; with an older one
// (a stop came in between) it changes nothing and emits nothing.
TEST(OfflineSetters, ApplyOnlyWithTheCurrentGeneration) {
  struct Case {
    std::string name;
    std::function<void(Engine&, shell::Shell&, uint64_t)> call;
    std::function<bool(const OfflineState&)> changed;
  };
  auto phase_case = [](SetupPhase p, std::string text) {
    return Case{"phase " + text,
                [p](Engine& e, shell::Shell& s, uint64_t g) { e.set_setup_phase(s, g, p); },
                [text](const OfflineState& st) { return st.phase == text; }};
  };
  const std::vector<Case> cases = {
      phase_case(SetupPhase::kDownloading, "downloading"),
      phase_case(SetupPhase::kVerifying, "verifying"),
      phase_case(SetupPhase::kInstalling, "installing"),
      phase_case(SetupPhase::kLoading, "loading"),
      phase_case(SetupPhase::kChecking, "checking"),
      {"phase ready clears the error",
       [](Engine& e, shell::Shell& s, uint64_t g) { e.set_setup_phase(s, g, SetupPhase::kReady); },
       [](const OfflineState& st) { return st.phase == "ready" && !st.error; }},
      {"downloaded bytes",
       [](Engine& e, shell::Shell& s, uint64_t g) { e.set_downloaded_bytes(s, g, 77); },
       [](const OfflineState& st) { return st.downloaded_bytes == 77; }},
      {"added downloaded bytes",
       [](Engine& e, shell::Shell& s, uint64_t g) { e.add_downloaded_bytes(s, g, 1000, 24); },
       [](const OfflineState& st) { return st.downloaded_bytes == 1024; }},
      {"installed pipeline",
       [](Engine& e, shell::Shell& s, uint64_t g) {
         e.set_installed_pipeline(s, g, "essential-quick");
       },
       [](const OfflineState& st) { return st.installed == "essential-quick"; }},
      {"benchmark", [](Engine& e, shell::Shell& s, uint64_t g) { e.set_benchmark_ms(s, g, 1234); },
       [](const OfflineState& st) { return st.benchmark_ms == 1234u; }},
  };
  for (const Case& c : cases) {
    for (bool stale : {false, true}) {
      EngineFixture f;
      f.own("off");
      {
        auto state = f.engine->lock_state();
        state->error = "Earlier failure.";
        state->downloaded_bytes = 5;
      }
      uint64_t generation = f.engine->engine_generation.load();
      if (stale) ++f.engine->engine_generation;  // a stop after the work started
      c.call(*f.engine, *f.shell, generation);
      OfflineState copy;
      {
        auto state = f.engine->lock_state();
        copy.phase = state->phase;
        copy.error = state->error;
        copy.downloaded_bytes = state->downloaded_bytes;
        copy.installed = state->installed;
        copy.benchmark_ms = state->benchmark_ms;
      }
      std::string label = c.name + (stale ? " (stale)" : "");
      if (stale) {
        EXPECT_FALSE(c.changed(copy)) << label;
        EXPECT_EQ(copy.phase, "off") << label;
        EXPECT_EQ(copy.error, "Earlier failure.") << label;
        EXPECT_EQ(copy.downloaded_bytes, 5u) << label;
        EXPECT_TRUE(f.status_events().empty()) << label;
      } else {
        EXPECT_TRUE(c.changed(copy)) << label;
        if (c.name.rfind("phase ready", 0) != 0) {
          EXPECT_EQ(copy.error, "Earlier failure.") << label;
        }
        ASSERT_EQ(f.status_events().size(), 1u) << label;
      }
    }
  }
}

TEST(OfflineEvents, StatusChangedCarriesTheDictationPredicate) {
  EngineFixture f;
  f.own("off");
  uint64_t g = f.engine->engine_generation.load();
  f.engine->set_setup_phase(*f.shell, g, SetupPhase::kLoading);
  f.host.sign_in("someone-else");
  f.engine->set_setup_phase(*f.shell, g, SetupPhase::kChecking);
  auto events = f.status_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"enabled":true})");
  EXPECT_FALSE(events[0].target.has_value());
  EXPECT_EQ(events[1].payload, R"({"enabled":false})");
}

TEST(OfflineEvents, NoticeShowsTheOverlayThenEmitsTheMessage) {
  EngineFixture f;
  auto window = f.shell->fake_window("visualizer");
  shell::fake::WindowState hidden = window->state();
  hidden.visible = false;
  hidden.minimized = true;
  hidden.always_on_top = false;
  window->set_state(hidden);

  f.engine->emit_offline_notice(*f.shell, "Local \"cleanup\" failed.");
  f.shell->run_until_idle();

  shell::fake::WindowState shown = window->state();
  EXPECT_TRUE(shown.visible);
  EXPECT_FALSE(shown.minimized);
  EXPECT_TRUE(shown.always_on_top);
  EXPECT_EQ(f.host.placements.load(), 1);
  auto notices = f.shell->emitted("offline-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload, R"("Local \"cleanup\" failed.")");
}

TEST(OfflineEvents, NoticeWithoutAnOverlayOrWithFailingWindowCallsStillEmits) {
  {
    EngineFixture f;
    f.shell = testing::make_fake_shell(/*with_visualizer=*/false);
    f.engine->emit_offline_notice(*f.shell, "No window.");
    f.shell->run_until_idle();
    EXPECT_EQ(f.host.placements.load(), 0);
    EXPECT_EQ(f.shell->emitted("offline-notice").size(), 1u);
  }
  {
    EngineFixture f;
    auto window = f.shell->fake_window("visualizer");
    window->fail_operations({"unminimize", "show", "set_always_on_top"});
    f.engine->emit_offline_notice(*f.shell, "Failing window.");
    f.shell->run_until_idle();
    EXPECT_EQ(f.shell->emitted("offline-notice").size(), 1u);
  }
}

}  // namespace
}  // namespace sondrel::offline
