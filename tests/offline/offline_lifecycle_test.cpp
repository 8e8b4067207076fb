// Local activity guards and the idle unload on the manual clock.
#include "offline/offline_lifecycle.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "offline/offline_commands.hpp"
#include "offline_fixture.hpp"
#include "support/run_task.hpp"

// A namespace of its own: the unity build may put this file beside the commands' tests, whose
// helpers have the same names.
namespace sondrel::offline::lifecycle_test {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using testing::EngineFixture;
using testing::FakeServers;

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

struct Rig {
  explicit Rig(std::string phase = "ready") {
    f.system.set_memory(platform::MemoryStatus{.total_bytes = uint64_t{32} << 30,
                                               .available_bytes = uint64_t{20} << 30});
    f.own(std::move(phase), false);
    auto state = f.engine->lock_state();
    state->pack = "essential-quick";
    state->servers.push_back(servers.start(7000));
  }
  Engine& engine() { return *f.engine; }
  // Sleepers the test is waiting on, once they sleep.
  void sleeping(size_t count) { ASSERT_TRUE(clock.wait_for_sleepers(count, 10s)); }
  // Runs idle_unload_task for `generation` to its end across its delay.
  void run_idle_task(uint64_t generation) {
    const size_t asleep = clock.sleeper_count();
    std::future<void> done =
        f.runtime.spawn_future(idle_unload_task(engine(), *f.shell, generation));
    sleeping(asleep + 1);
    clock.advance(kIdleUnloadDelay);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  }
  std::string phase() { return engine().lock_state()->phase; }

  ManualClock clock;
  FakeServers servers;
  EngineFixture f{"linux-x86_64",
                  testing::LocalServerOptions{.spawner = &servers.spawner, .clock = &clock}};
};

TEST(IdleUnload, TheLastReleaseUnloadsAReadyEngineAfterTheDelay) {
  Rig r;
  // An online dictation being finished when the unload fires is left to paste.
  r.f.host.dictation = {.local = false, .recording = false, .finishing = true};
  {
    LocalActivityGuard first = acquire_local_activity(r.engine(), *r.f.shell);
    LocalActivityGuard second = acquire_local_activity(r.engine(), *r.f.shell);
    EXPECT_EQ(r.engine().in_flight_count.load(), 2u);
    { LocalActivityGuard moved = std::move(second); }  // one release: no task yet
    EXPECT_EQ(r.clock.sleeper_count(), 0u);
  }
  EXPECT_EQ(r.engine().in_flight_count.load(), 0u);
  r.sleeping(1);
  r.clock.advance(kIdleUnloadDelay - 1s);
  EXPECT_EQ(r.phase(), "ready");
  r.clock.advance(1s);
  ASSERT_TRUE(eventually([&r] { return r.phase() == "off"; }));
  auto state = r.engine().lock_state();
  EXPECT_TRUE(state->servers.empty());
  EXPECT_EQ(state->memory_bytes, 0u);
  EXPECT_TRUE(r.servers.supervisor(0)->stdin_closed());
  EXPECT_EQ(r.f.host.epoch_advances.load(), 0);
  EXPECT_EQ(r.f.host.cancels.load(), 0);
}

TEST(IdleUnload, TheTaskUnloadsOnlyAnEngineNothingElseKeeps) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    bool unloads;
  };
  const std::vector<Case> cases = {
      {"nothing keeps it", [](Rig&) {}, true},
      {"keep-ready", [](Rig& r) { r.engine().lock_state()->keep_ready = true; }, false},
      {"local dictation", [](Rig& r) { r.engine().lock_state()->dictation = true; }, false},
      {"standby", [](Rig& r) { r.engine().lock_state()->phase = "standby"; }, false},
      {"a guard is held", [](Rig& r) { r.engine().in_flight_count = 1; }, false},
      {"the engine was restarted", [](Rig& r) { ++r.engine().engine_generation; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const uint64_t generation = r.engine().engine_generation.load();
    c.arrange(r);
    const std::string before = r.phase();
    r.run_idle_task(generation);
    EXPECT_EQ(r.phase(), c.unloads ? "off" : before);
    EXPECT_EQ(r.engine().lock_state()->servers.empty(), c.unloads);
    r.engine().in_flight_count = 0;
  }
}

TEST(IdleUnload, AnEarlierTaskUnloadsAtItsOwnDeadlineAndTheLaterOneFindsItMoved) {
  Rig r;
  { LocalActivityGuard g = acquire_local_activity(r.engine(), *r.f.shell); }
  r.sleeping(1);
  r.clock.advance(100s);
  const uint64_t generation = r.engine().engine_generation.load();
  { LocalActivityGuard g = acquire_local_activity(r.engine(), *r.f.shell); }
  r.sleeping(2);
  r.clock.advance(200s);  // 300 s after the first release
  ASSERT_TRUE(eventually([&r] { return r.phase() == "off"; }));
  EXPECT_GT(r.engine().engine_generation.load(), generation);
  // Set up again (as a start would, after its stop): the second task's generation is stale.
  {
    auto state = r.engine().lock_state();
    state->phase = "ready";
    state->servers.push_back(r.servers.start(7001));
  }
  r.clock.advance(100s);  // the second task's deadline
  // The same decision, awaited, as the second task makes it.
  r.run_idle_task(generation);
  EXPECT_EQ(r.phase(), "ready");
}

TEST(IdleUnload, AFastPathStartKeepsThePendingUnloadOnlyForMeetings) {
  for (bool meetings : {true, false}) {
    SCOPED_TRACE(meetings ? "for meetings" : "for dictation");
    Rig r;
    fs::create_directories(*r.f.models_dir);
    std::ofstream(*r.f.models_dir / "installed") << "essential-quick";
    const uint64_t generation = r.engine().engine_generation.load();
    ASSERT_TRUE(run_task(r.f.runtime, start_local_engine(r.engine(), *r.f.shell, "essential-quick",
                                                         false, meetings)));
    EXPECT_EQ(r.engine().engine_generation.load(), generation);  // the fast path
    r.run_idle_task(generation);
    EXPECT_EQ(r.phase(), meetings ? "off" : "ready");
  }
}

}  // namespace
}  // namespace sondrel::offline::lifecycle_test
