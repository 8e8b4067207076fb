// The mode's commands on the in-memory shell, a scripted host and fake model servers.
#include "offline/offline_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "offline/engine_status.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "offline/offline_setup.hpp"
#include "offline_fixture.hpp"
#include "support/offline_catalog.hpp"
#include "support/run_task.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;
using sondrel::testing::run_task;
using sondrel::testing::write_sample_file;
using testing::EngineFixture;
using testing::FakeServers;
using testing::sample;

constexpr uint64_t kGiB = uint64_t{1} << 30;

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

struct Rig {
  Rig() {
    f.system.set_memory(
        platform::MemoryStatus{.total_bytes = 32 * kGiB, .available_bytes = 20 * kGiB});
    f.system.set_disks(std::vector<platform::DiskSpace>{
        {.mount_point = "/", .total_bytes = 500 * kGiB, .available_bytes = 1}});
  }
  Engine& engine() { return *f.engine; }
  shell::Shell& shell() { return *f.shell; }

  void install(const std::string& pack, bool marker = true) {
    const std::vector<FileSpec> files = *f.catalog->load_model_manifest(pack);
    for (const FileSpec& file : files) {
      write_sample_file(*f.models_dir, sample(file.id));
      std::ofstream(verified_marker_path(*f.models_dir / file.id)) << file.sha256;
    }
    if (marker) std::ofstream(*f.models_dir / "installed") << pack;
  }

  // Owned, `phase`, `pack` selected, with the servers the pack needs.
  void running(const std::string& pack, std::string phase = "ready") {
    f.own(std::move(phase), false);
    size_t count = f.catalog->find_pipeline(pack)->cleanup ? 2 : 1;
    auto state = engine().lock_state();
    state->pack = pack;
    state->packs = f.catalog->load_pipelines();
    for (size_t i = 0; i < count; ++i) {
      state->servers.push_back(servers.start(static_cast<uint32_t>(7000 + i)));
    }
  }

  Result<void> start(std::string pack, bool download, std::optional<bool> meetings = {}) {
    return run_task(f.runtime, start_local_engine(engine(), shell(), pack, download, meetings));
  }
  size_t events() const { return f.status_events().size(); }

  FakeServers servers;
  EngineFixture f{"linux-x86_64", testing::LocalServerOptions{.spawner = &servers.spawner}};
};

TEST(OfflineInitialize, BindsTheSignedInAccountOnce) {
  Rig r;
  EXPECT_EQ(run_task(r.f.runtime, offline_initialize(r.engine(), r.shell())).error().message,
            kSignInToUseVantor);
  r.f.host.sign_in("user-1");
  r.f.shell->settings_store()->set(kKeepReadyKey, "yes");  // not a boolean: false
  ASSERT_TRUE(run_task(r.f.runtime, offline_initialize(r.engine(), r.shell())));
  {
    auto state = r.engine().lock_state();
    EXPECT_EQ(state->owner, "user-1");
    EXPECT_EQ(state->phase, "off");
    EXPECT_FALSE(state->keep_ready);
    EXPECT_EQ(state->packs.size(), r.f.catalog->pipelines().size());
    EXPECT_EQ(state->total_memory_bytes, 32 * kGiB);
    EXPECT_EQ(state->total_disk_bytes, 500 * kGiB);
  }
  EXPECT_EQ(r.events(), 1u);
  // The same account again: nothing changes, no event.
  ASSERT_TRUE(run_task(r.f.runtime, offline_initialize(r.engine(), r.shell())));
  EXPECT_EQ(r.events(), 1u);

  // Another account without an account change: what the first one ran ends first.
  r.running("essential-quick");
  const uint64_t generation = r.engine().engine_generation.load();
  r.f.host.sign_in("user-2");
  r.f.shell->settings_store()->set(kKeepReadyKey, true);
  ASSERT_TRUE(run_task(r.f.runtime, offline_initialize(r.engine(), r.shell())));
  auto state = r.engine().lock_state();
  EXPECT_EQ(state->owner, "user-2");
  EXPECT_EQ(state->phase, "off");
  EXPECT_TRUE(state->keep_ready);
  EXPECT_FALSE(state->pack);
  EXPECT_TRUE(state->servers.empty());
  EXPECT_GT(r.engine().engine_generation.load(), generation);
}

TEST(OfflineInitialize, AStoreThatCannotOpenIsTheReply) {
  Rig r;
  r.f.host.sign_in("user-1");
  r.f.shell->fail_store_open(true);
  Result<void> done = run_task(r.f.runtime, offline_initialize(r.engine(), r.shell()));
  ASSERT_FALSE(done);
  EXPECT_FALSE(r.engine().lock_state()->owner);
}

TEST(OfflineStart, RefusalsLeaveTheEngineAlone) {
  struct Case {
    const char* name;
    std::string pack;
    bool download;
    std::function<void(Rig&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not the owner", "essential-quick", false, [](Rig& r) { r.f.host.sign_in("user-2"); },
       std::string(kSignInToUseVantor)},
      {"unknown pack", "nope", false, [](Rig&) {}, std::string(kUnknownPipeline)},
      {"recording, even on the ready pack", "essential-quick", false,
       [](Rig& r) { r.f.host.dictation.recording = true; }, std::string(kFinishDictatingFirst)},
      {"not eligible", "enhanced-polished", true,
       [](Rig& r) {
         r.f.system.set_memory(
             platform::MemoryStatus{.total_bytes = 8 * kGiB, .available_bytes = 4 * kGiB});
       },
       std::string(kReasonNotEnoughMemory)},
      {"files only partly there", "enhanced-polished", false,
       [](Rig& r) { sondrel::testing::write_bytes(*r.f.models_dir, "text-qwen4-q5.partial", 3); },
       std::string(kDownloadFirst)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.install("essential-quick");
    r.running("essential-quick");
    c.arrange(r);
    const uint64_t generation = r.engine().engine_generation.load();
    EXPECT_EQ(r.start(c.pack, c.download).error().message, c.error);
    auto state = r.engine().lock_state();
    EXPECT_EQ(state->phase, "ready");
    EXPECT_EQ(state->servers.size(), 1u);
    EXPECT_EQ(r.engine().engine_generation.load(), generation);
  }
}

TEST(OfflineStart, TheRunningPackIsReadyAtOnceWithoutADownload) {
  struct Case {
    const char* phase;
    std::optional<bool> meetings;
    bool dictation;
  };
  for (const Case& c : {Case{"ready", std::nullopt, true}, Case{"ready", true, false},
                        Case{"standby", false, true}, Case{"standby", true, false}}) {
    SCOPED_TRACE(std::string(c.phase) + (c.meetings ? " for meetings" : ""));
    Rig r;
    r.install("essential-quick");
    r.running("essential-quick", c.phase);
    r.engine().lock_state()->error = "old";
    const uint64_t generation = r.engine().engine_generation.load();
    ASSERT_TRUE(r.start("essential-quick", false, c.meetings));
    auto state = r.engine().lock_state();
    EXPECT_EQ(state->phase, "ready");
    EXPECT_EQ(state->dictation, c.dictation);
    EXPECT_FALSE(state->error);
    EXPECT_EQ(state->servers.size(), 1u);
    EXPECT_EQ(r.engine().engine_generation.load(), generation);
    EXPECT_FALSE(state->setup_task);
  }
}

TEST(OfflineStart, ADownloadStopsTheRunningPackAndSetsUpAgain) {
  Rig r;
  r.install("essential-quick");
  r.running("essential-quick");
  r.engine().lock_state()->dictation = true;
  const uint64_t generation = r.engine().engine_generation.load();
  ASSERT_TRUE(r.start("essential-quick", true, true));
  EXPECT_EQ(r.engine().engine_generation.load(), generation + 1);
  // The setup's disk check fails on the fake disk (1 byte free); the wrapper clears its handle.
  // The notice is the setup's last step; the fixture must outlive it.
  ASSERT_TRUE(eventually([&r] { return !r.f.shell->emitted(kNoticeEvent).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto state = r.engine().lock_state();
  EXPECT_EQ(state->phase, "failed");
  EXPECT_EQ(state->error, std::string(kFreeMoreDiskSpace));
  EXPECT_EQ(state->pack, "essential-quick");
  EXPECT_TRUE(state->dictation);  // never cleared by a start
  EXPECT_TRUE(state->servers.empty());
  EXPECT_FALSE(state->setup_task);
}

TEST(OfflineStop, GuardsRequestsAndKeepReadyDecideWhatStops) {
  struct Case {
    const char* name;
    bool keep_ready;
    uint64_t guards;
    uint64_t requests;
    std::string phase_after;
  };
  const std::vector<Case> cases = {
      {"a meeting uses the engine", false, 1, 0, "ready"},
      {"keep-ready: standby", true, 0, 0, "standby"},
      {"keep-ready with a request in flight", true, 0, 1, "off"},
      {"nothing keeps it", false, 0, 0, "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.running("essential-quick");
    {
      auto state = r.engine().lock_state();
      state->dictation = true;
      state->keep_ready = c.keep_ready;
    }
    r.engine().in_flight_count = c.guards;
    r.engine().local_requests_in_flight = c.requests;
    ASSERT_TRUE(run_task(r.f.runtime, offline_stop(r.engine(), r.shell())));
    auto state = r.engine().lock_state();
    EXPECT_EQ(state->phase, c.phase_after);
    EXPECT_FALSE(state->dictation);
    EXPECT_EQ(state->servers.empty(), c.phase_after == "off");
    r.engine().in_flight_count = 0;
    r.engine().local_requests_in_flight = 0;
  }
}

TEST(OfflineStop, OnlyALocalDictationIsEnded) {
  for (bool local : {false, true}) {
    Rig r;
    r.running("essential-quick");
    r.f.host.dictation = {.local = local, .recording = false, .finishing = true};
    ASSERT_TRUE(run_task(r.f.runtime, offline_stop(r.engine(), r.shell())));
    // The stop's own end of the dictation and the command's: each by the same rule.
    EXPECT_EQ(r.f.host.epoch_advances.load() > 0, local);
    EXPECT_EQ(r.f.host.cancels.load() > 0, local);
  }
}

TEST(OfflineKeepReady, IsStoredAndTurningItOffStopsOnlyAStandby) {
  for (const char* phase : {"standby", "ready"}) {
    SCOPED_TRACE(phase);
    Rig r;
    r.running("essential-quick", phase);
    r.engine().lock_state()->keep_ready = true;
    ASSERT_TRUE(run_task(r.f.runtime, offline_set_keep_ready(r.engine(), r.shell(), false)));
    EXPECT_EQ(r.f.shell->settings_store()->get(kKeepReadyKey), shell::Json(false));
    auto state = r.engine().lock_state();
    EXPECT_FALSE(state->keep_ready);
    EXPECT_EQ(state->phase, std::string(phase) == "standby" ? "off" : "ready");
  }
  Rig r;
  r.running("essential-quick", "ready");
  ASSERT_TRUE(run_task(r.f.runtime, offline_set_keep_ready(r.engine(), r.shell(), true)));
  EXPECT_EQ(r.f.shell->settings_store()->get(kKeepReadyKey), shell::Json(true));
  EXPECT_EQ(r.engine().lock_state()->phase, "ready");  // turning it on starts nothing
  r.f.host.sign_in("user-2");
  EXPECT_EQ(
      run_task(r.f.runtime, offline_set_keep_ready(r.engine(), r.shell(), false)).error().message,
      kSignInToUseVantor);
}

TEST(OfflineRemove, StopsAndDeletesTheFolderWhetherOrNotItExists) {
  Rig r;
  r.install("enhanced-polished");
  r.running("enhanced-polished");
  r.engine().lock_state()->benchmark_ms = 5;
  ASSERT_TRUE(run_task(r.f.runtime, offline_remove(r.engine(), r.shell())));
  EXPECT_FALSE(fs::exists(*r.f.models_dir));
  {
    auto state = r.engine().lock_state();
    EXPECT_EQ(state->phase, "off");
    EXPECT_FALSE(state->pack);
    EXPECT_FALSE(state->installed);
    EXPECT_FALSE(state->benchmark_ms);
    EXPECT_EQ(state->disk_bytes, 0u);
    EXPECT_TRUE(state->servers.empty());
  }
  EXPECT_TRUE(run_task(r.f.runtime, offline_remove(r.engine(), r.shell())));
}

TEST(OfflineRemovePack, DeletesOnlyWhatNoKeptPackNeeds) {
  // A pack sharing every file with the running one: nothing goes and the engine keeps running.
  {
    Rig r;
    r.install("enhanced-polished");
    r.running("enhanced-polished");
    ASSERT_TRUE(
        run_task(r.f.runtime, offline_remove_pack(r.engine(), r.shell(), "essential-quick")));
    EXPECT_TRUE(fs::exists(*r.f.models_dir / "speech-small"));
    EXPECT_EQ(r.engine().lock_state()->servers.size(), 2u);
    EXPECT_EQ(r.engine().lock_state()->phase, "ready");
  }
  // The running pack itself: the engine stops, the files only it needs go with their markers
  // and partials, the files another complete pack needs stay.
  {
    Rig r;
    r.install("essential-quick", false);
    r.install("enhanced-polished");
    sondrel::testing::write_bytes(*r.f.models_dir, "text-qwen4-q5.partial", 3);
    r.running("enhanced-polished");
    ASSERT_TRUE(
        run_task(r.f.runtime, offline_remove_pack(r.engine(), r.shell(), "enhanced-polished")));
    const fs::path& dir = *r.f.models_dir;
    EXPECT_FALSE(fs::exists(dir / "text-qwen4-q5"));
    EXPECT_FALSE(fs::exists(dir / "text-qwen4-q5.partial"));
    EXPECT_FALSE(fs::exists(dir / "text-qwen4-q5.verified"));
    EXPECT_TRUE(fs::exists(dir / "speech-small"));  // Quick still needs it
    EXPECT_FALSE(fs::exists(dir / "installed"));
    auto state = r.engine().lock_state();
    EXPECT_EQ(state->phase, "off");
    EXPECT_FALSE(state->pack);
    EXPECT_FALSE(state->installed);
    EXPECT_TRUE(state->servers.empty());
    EXPECT_EQ(state->disk_bytes, folder_size(dir));
  }
  // Its runtime unpacked behind a link: the link goes, never what it points to.
  {
    Rig r;
    r.install("essential-quick");
    testing::TempFolder outside;
    std::ofstream(outside.path / "keep") << "x";
    fs::create_directory_symlink(outside.path, *r.f.models_dir / "runtime");
    r.running("essential-quick");
    ASSERT_TRUE(
        run_task(r.f.runtime, offline_remove_pack(r.engine(), r.shell(), "essential-quick")));
    const fs::path& dir = *r.f.models_dir;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "runtime")));
    EXPECT_FALSE(fs::exists(dir / "speech-small"));
    EXPECT_FALSE(fs::exists(dir / "installed"));
    EXPECT_TRUE(fs::exists(outside.path / "keep"));
  }
}

TEST(OfflineRemovePack, RefusesDuringASetupAndClearsAFailedSelection) {
  Rig r;
  r.install("essential-quick");
  r.running("essential-quick", "downloading");
  {
    auto state = r.engine().lock_state();
    state->setup_task.emplace(AbortableTask::spawn(
        r.f.runtime.executor(), [](std::stop_token) -> Task<void> { co_return; }));
  }
  EXPECT_EQ(run_task(r.f.runtime, offline_remove_pack(r.engine(), r.shell(), "essential-quick"))
                .error()
                .message,
            kWaitForSetup);
  EXPECT_TRUE(fs::exists(*r.f.models_dir / "speech-small"));

  {
    auto state = r.engine().lock_state();
    state->setup_task.reset();
    state->phase = "failed";
    state->error = "Download failed";
  }
  ASSERT_TRUE(run_task(r.f.runtime, offline_remove_pack(r.engine(), r.shell(), "essential-quick")));
  auto state = r.engine().lock_state();
  EXPECT_EQ(state->phase, "off");
  EXPECT_FALSE(state->error);
  EXPECT_FALSE(state->pack);
  EXPECT_FALSE(fs::exists(*r.f.models_dir / "speech-small"));
}

TEST(OfflineAccountChanged, AnotherAccountResetsEverythingAndTheNextBindsAfresh) {
  Rig r;
  r.running("essential-quick");
  {
    auto state = r.engine().lock_state();
    state->keep_ready = true;
    state->dictation = true;
  }
  // The same account: nothing happens.
  offline_account_changed(r.engine(), r.f.shell.get(), "user-1");
  EXPECT_EQ(r.events(), 0u);
  EXPECT_EQ(r.engine().lock_state()->servers.size(), 1u);

  // Sign-out while an online dictation is being finished: it is left to paste.
  r.f.host.dictation = {.local = false, .recording = false, .finishing = true};
  r.f.host.sign_in(std::nullopt);
  const uint64_t generation = r.engine().engine_generation.load();
  offline_account_changed(r.engine(), r.f.shell.get(), std::nullopt);
  EXPECT_EQ(r.events(), 1u);
  EXPECT_EQ(r.f.host.epoch_advances.load(), 0);
  EXPECT_GT(r.engine().engine_generation.load(), generation);
  {
    auto state = r.engine().lock_state();
    EXPECT_FALSE(state->owner);
    EXPECT_EQ(state->phase, "");
    EXPECT_FALSE(state->keep_ready);
    EXPECT_FALSE(state->dictation);
    EXPECT_FALSE(state->pack);
    EXPECT_TRUE(state->packs.empty());
    EXPECT_TRUE(state->servers.empty());
  }
  // Signed out again: unchanged.
  offline_account_changed(r.engine(), r.f.shell.get(), std::nullopt);
  EXPECT_EQ(r.events(), 1u);

  r.f.host.sign_in("user-2");
  r.f.shell->settings_store()->set(kKeepReadyKey, true);
  ASSERT_TRUE(run_task(r.f.runtime, offline_initialize(r.engine(), r.shell())));
  auto state = r.engine().lock_state();
  EXPECT_EQ(state->phase, "off");
  EXPECT_TRUE(state->keep_ready);
  EXPECT_EQ(state->owner, "user-2");
}

TEST(OfflineAccountChanged, ALocalDictationIsCancelled) {
  Rig r;
  r.running("essential-quick");
  r.f.host.dictation = {.local = true, .recording = true, .finishing = false};
  offline_account_changed(r.engine(), r.f.shell.get(), "user-9");
  EXPECT_EQ(r.f.host.epoch_advances.load(), 1);
  EXPECT_EQ(r.f.host.cancels.load(), 1);
}

}  // namespace
}  // namespace sondrel::offline
