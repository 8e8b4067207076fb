#include "offline/engine_status.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/clock.hpp"
#include "base/json_writer.hpp"
#include "offline/models_folder.hpp"
#include "offline_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;
using sondrel::testing::run_task;
using sondrel::testing::write_bytes;
using sondrel::testing::write_sample_file;
using testing::EngineFixture;
using testing::FakeServers;
using testing::sample;

constexpr std::string_view kSignedOutJson =
    R"({"keepReady":false,"dictation":false,"phase":"off","pack":null,"installed":null,)"
    R"("downloadedBytes":0,"downloadBytes":0,"diskBytes":0,"memoryBytes":0,)"
    R"("totalMemoryBytes":0,"totalDiskBytes":0,"benchmarkMs":null,"error":null,"packs":[]})";

RealClock& clock() {
  static RealClock real;
  return real;
}

uint64_t size_of(std::string_view id) { return sample(id).content.size(); }

void install_pipeline(const Catalog& catalog, const fs::path& dir, const std::string& pipeline) {
  Result<std::vector<FileSpec>> files = catalog.load_model_manifest(pipeline);
  for (const FileSpec& f : *files) write_sample_file(dir, sample(f.id));
}

const PackStatus& pack_of(const OfflineStatus& status, std::string_view id) {
  for (const PackStatus& p : status.packs) {
    if (p.id == id) return p;
  }
  std::abort();
}

// An owned, ready engine with a selected pack, packs loaded and two running servers.
void own_with_servers(EngineFixture& f, FakeServers& servers) {
  f.own("ready");
  auto state = f.engine->lock_state();
  state->keep_ready = true;
  state->pack = "enhanced-polished";
  state->packs = f.catalog->load_pipelines();
  state->benchmark_ms = 900;
  state->error = "old";
  state->servers.push_back(servers.start(7001));
  state->servers.push_back(servers.start(7002));
}

TEST(OfflineStatusReply, AnyoneButTheOwnerGetsTheSignedOutStatus) {
  struct Case {
    std::string name;
    std::optional<std::string> owner;
    std::optional<std::string> signed_in;
  };
  const std::vector<Case> cases = {
      {"no owner, nobody signed in", std::nullopt, std::nullopt},
      {"no owner", std::nullopt, "user-1"},
      {"owner signed out", "user-1", std::nullopt},
      {"another account", "user-1", "user-2"},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    FakeServers servers;
    own_with_servers(f, servers);
    f.system.set_resident_memory(7001, 1 << 20);
    {
      auto state = f.engine->lock_state();
      state->owner = c.owner;
      state->whisper = std::make_shared<WhisperModel>();
      state->memory_bytes = 5;
    }
    f.host.sign_in(c.signed_in);
    Result<OfflineStatus> status = offline_status(*f.engine);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(write_json_text(*status), kSignedOutJson) << c.name;
    EXPECT_TRUE(f.system.asked_pids().empty()) << c.name;
  }
}

TEST(OfflineStatusReply, OwnerSeesEveryPackMeasuredFromTheFolder) {
  EngineFixture f;
  FakeServers servers;
  own_with_servers(f, servers);
  const fs::path& dir = *f.models_dir;
  install_pipeline(*f.catalog, dir, "essential-quick");
  write_bytes(dir, "text-qwen4-q5.partial", 10);  // Polished's text model, downloading
  // Clear: its speech model partly there, its projector's partial oversized.
  write_bytes(dir, "speech-large.partial", 4);
  write_bytes(dir, "projector-large.partial", size_of("projector-large") + 1);
  write_bytes(dir / "runtime" / "bin", "llama-server", 300);
  std::ofstream(dir / "installed") << "test-qwen06-only\n";
  f.system.set_resident_memory(7001, 3 << 20);
  f.system.set_resident_memory(7002, 5 << 20);

  Result<OfflineStatus> status = offline_status(*f.engine);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->keep_ready);
  EXPECT_TRUE(status->dictation);
  EXPECT_EQ(status->phase, "ready");
  EXPECT_EQ(status->pack, "enhanced-polished");
  EXPECT_EQ(status->installed, "essential-quick");
  EXPECT_EQ(status->disk_bytes, folder_size(dir));
  EXPECT_EQ(status->benchmark_ms, 900u);
  EXPECT_EQ(status->error, "old");
  EXPECT_EQ(status->memory_bytes, uint64_t{8} << 20);
  EXPECT_EQ(f.system.asked_pids(), (std::vector<uint32_t>{7001, 7002}));

  const uint64_t quick = size_of("speech-small") + size_of("speed-sample") +
                         size_of("standard-linux-x86_64") + size_of("projector-small");
  const PackStatus& q = pack_of(*status, "essential-quick");
  EXPECT_TRUE(q.downloaded);
  EXPECT_EQ(q.cached_bytes, quick);
  EXPECT_EQ(q.download_bytes, quick);
  EXPECT_EQ(q.removable_bytes, 0u);  // every file shared with Polished, which is in use
  const PackStatus& p = pack_of(*status, "enhanced-polished");
  EXPECT_FALSE(p.downloaded);
  EXPECT_EQ(p.cached_bytes, quick + 10);
  EXPECT_EQ(p.removable_bytes, 10u);  // only its text model is its own
  const PackStatus& c = pack_of(*status, "essential-clear");
  EXPECT_FALSE(c.downloaded);
  // The oversized partial counts nothing in the cache, yet removing Clear frees it.
  EXPECT_EQ(c.cached_bytes, size_of("speed-sample") + size_of("standard-linux-x86_64") + 4);
  EXPECT_EQ(c.removable_bytes, 4 + size_of("projector-large") + 1);

  // The refresh stays in the record.
  auto state = f.engine->lock_state();
  EXPECT_EQ(state->installed, "essential-quick");
  EXPECT_EQ(state->packs[0].cached_bytes, quick);
}

TEST(OfflineStatusReply, ARemovableRuntimeCountsItsUnpackedFolder) {
  EngineFixture f;
  f.own("off");
  f.engine->lock_state()->packs = f.catalog->load_pipelines();
  const fs::path& dir = *f.models_dir;
  install_pipeline(*f.catalog, dir, "essential-clear");
  write_bytes(dir / "runtime" / "lib", "libllama.so", 1000);
  write_bytes(dir / "enhanced-runtime", "other.so", 77);  // another archive's folder
  write_bytes(dir, "standard-linux-x86_64.partial", 3);

  Result<OfflineStatus> status = offline_status(*f.engine);
  ASSERT_TRUE(status);
  const PackStatus& c = pack_of(*status, "essential-clear");
  EXPECT_TRUE(c.downloaded);
  EXPECT_EQ(c.removable_bytes, size_of("speech-large") + size_of("speed-sample") +
                                   size_of("standard-linux-x86_64") + 3 + 1000 +
                                   size_of("projector-large"));
  // Quick's shared files stay for complete Clear: nothing of Quick is there to free.
  EXPECT_EQ(pack_of(*status, "essential-quick").removable_bytes, 0u);
  EXPECT_EQ(status->memory_bytes, 0u);
  EXPECT_TRUE(f.system.asked_pids().empty());
}

TEST(OfflineStatusReply, WhisperAddsThisProcessAndGoneProcessesCountNothing) {
  EngineFixture f;
  FakeServers servers;
  own_with_servers(f, servers);
  const uint32_t self = static_cast<uint32_t>(::getpid());
  f.system.set_resident_memory(7002, 100);
  f.system.set_resident_memory(self, 1000);
  f.engine->lock_state()->whisper = std::make_shared<WhisperModel>();
  Result<OfflineStatus> status = offline_status(*f.engine);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->memory_bytes, 1100u);  // 7001 is gone
  EXPECT_EQ(f.system.asked_pids(), (std::vector<uint32_t>{7001, 7002, self}));
}

TEST(OfflineStatusReply, DuringASetupTheFolderIsNotRescanned) {
  EngineFixture f;
  f.own("downloading");
  {
    auto state = f.engine->lock_state();
    state->packs = f.catalog->load_pipelines();
    state->pack = "essential-quick";
    state->disk_bytes = 123;
    state->installed = "essential-clear";
    state->setup_task = AbortableTask::spawn(f.runtime.executor(), [](std::stop_token stop) {
      return clock().sleep_for(std::chrono::hours(1), stop);
    });
  }
  write_sample_file(*f.models_dir, sample("speech-small"));
  std::ofstream(*f.models_dir / "installed") << "essential-quick";
  f.engine->set_downloaded_bytes(*f.shell, f.engine->engine_generation.load(), 4096);

  Result<OfflineStatus> status = offline_status(*f.engine);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->disk_bytes, 123u);
  EXPECT_EQ(status->installed, "essential-clear");
  EXPECT_EQ(status->downloaded_bytes, 4096u);
  // The packs still follow the files.
  EXPECT_EQ(pack_of(*status, "essential-quick").cached_bytes, size_of("speech-small"));

  Result<void> stopped = run_task(f.runtime, stop_local_engine(*f.engine, *f.shell));
  EXPECT_TRUE(stopped);
}

TEST(OfflineStatusReply, AnUndeterminableFolderIsTheResolversText) {
  EngineFixture f;
  f.own("ready");
  f.models_dir.reset();
  Result<OfflineStatus> status = offline_status(*f.engine);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "unknown path");
}

TEST(StopLocalEngine, EndsEverythingThatRunsAndKeepsTheChoices) {
  EngineFixture f;
  FakeServers servers;
  own_with_servers(f, servers);
  write_bytes(*f.models_dir, "speech-small", 64);
  bool body_ended = false;
  {
    auto state = f.engine->lock_state();
    state->installed = "essential-quick";
    state->downloaded_bytes = 10;
    state->download_bytes = 20;
    state->memory_bytes = 999;
    state->whisper = std::make_shared<WhisperModel>();
    state->setup_task = AbortableTask::spawn(
        f.runtime.executor(), [&body_ended](std::stop_token stop) -> Task<void> {
          struct Ended {
            bool& flag;
            ~Ended() { flag = true; }
          } ended{body_ended};
          co_await clock().sleep_for(std::chrono::hours(1), stop);
        });
  }
  const uint64_t generation = f.engine->engine_generation.load();

  Result<void> stopped = run_task(f.runtime, stop_local_engine(*f.engine, *f.shell));
  ASSERT_TRUE(stopped) << stopped.error().message;

  EXPECT_TRUE(body_ended);  // aborted and awaited
  EXPECT_EQ(f.engine->engine_generation.load(), generation + 1);
  EXPECT_TRUE(servers.supervisor(0)->stdin_closed());
  EXPECT_TRUE(servers.supervisor(1)->stdin_closed());
  EXPECT_FALSE(servers.supervisor(0)->killed());
  EXPECT_EQ(servers.supervisor(1)->exit_code(), 0);
  {
    auto state = f.engine->lock_state();
    EXPECT_EQ(state->phase, "off");
    EXPECT_EQ(state->memory_bytes, 0u);
    EXPECT_FALSE(state->error);
    EXPECT_TRUE(state->servers.empty());
    EXPECT_FALSE(state->whisper);
    EXPECT_FALSE(state->setup_task);
    EXPECT_EQ(state->disk_bytes, 64u);
    EXPECT_EQ(state->pack, "enhanced-polished");
    EXPECT_EQ(state->installed, "essential-quick");
    EXPECT_TRUE(state->dictation);
    EXPECT_TRUE(state->keep_ready);
    EXPECT_EQ(state->benchmark_ms, 900u);
    EXPECT_EQ(state->downloaded_bytes, 10u);
    EXPECT_EQ(state->download_bytes, 20u);
    EXPECT_EQ(state->packs.size(), 4u);
  }
  auto events = f.status_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"enabled":false})");

  // A setter of the setup that was running changes nothing now.
  f.engine->set_setup_phase(*f.shell, generation, SetupPhase::kReady);
  EXPECT_EQ(f.engine->lock_state()->phase, "off");
  EXPECT_EQ(f.status_events().size(), 1u);
}

TEST(StopLocalEngine, AnUndeterminableFolderIsReportedAfterTheStopWithoutAnEvent) {
  EngineFixture f;
  FakeServers servers;
  own_with_servers(f, servers);
  f.models_dir.reset();
  Result<void> stopped = run_task(f.runtime, stop_local_engine(*f.engine, *f.shell));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "unknown path");
  EXPECT_TRUE(servers.supervisor(0)->stdin_closed());
  auto state = f.engine->lock_state();
  EXPECT_EQ(state->phase, "off");
  EXPECT_FALSE(state->error);
  EXPECT_TRUE(f.status_events().empty());
}

TEST(StopLocalEngine, EndsOnlyALocalDictationThatStillRecordsOrIsFinished) {
  struct Case {
    NewestDictation newest;
    bool ended;
  };
  const std::vector<Case> cases = {
      {{.session_id = 7, .local = true, .recording = true, .finishing = false}, true},
      {{.session_id = 7, .local = true, .recording = false, .finishing = true}, true},
      {{.session_id = 7, .local = true, .recording = false, .finishing = false}, false},
      {{.session_id = 7, .local = false, .recording = true, .finishing = false}, false},
      {{.session_id = 7, .local = false, .recording = false, .finishing = true}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    f.own("ready");
    f.host.dictation = c.newest;
    // The session learns of its end from the record once it sees the epoch move.
    uint64_t recorded_at_advance = 0;
    f.host.on_epoch_advance = [&] { recorded_at_advance = f.engine->ended_dictation().session_id; };
    ASSERT_TRUE(run_task(f.runtime, stop_local_engine(*f.engine, *f.shell)));
    EXPECT_EQ(recorded_at_advance, c.ended ? 7u : 0u);
    EXPECT_EQ(f.engine->ended_dictation().session_id, c.ended ? 7u : 0u);
    EXPECT_EQ(f.engine->ended_dictation().keep_text, c.ended);
    std::string label = std::string(c.newest.local ? "local" : "online") +
                        (c.newest.recording ? " recording" : "") +
                        (c.newest.finishing ? " finishing" : "");
    EXPECT_EQ(f.host.epoch_advances.load(), c.ended ? 1 : 0) << label;
    EXPECT_EQ(f.host.cancels.load(), c.ended ? 1 : 0) << label;
  }
}

// A supervisor that ignores the end of its input is killed after the shutdown wait; meanwhile the
// state answers, since the lock is not held across the wait.
TEST(StopLocalEngine, AStuckServerIsKilledAndBlocksNobody) {
  EngineFixture f;
  FakeServers servers;
  f.own("ready");
  f.engine->lock_state()->servers.push_back(servers.start(7001, /*stuck=*/true));
  std::future<Result<void>> stop = f.runtime.spawn_future(stop_local_engine(*f.engine, *f.shell));
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return servers.supervisor(0)->stdin_closed(); },
                                           std::chrono::seconds(5)));
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(f.engine->offline_dictation_active());  // phase "off" already
  EXPECT_TRUE(offline_status(*f.engine));
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(servers.supervisor(0)->killed());
}

TEST(EnterStandby, RefusesUnlessEverythingKeepsRunning) {
  struct Case {
    std::string name;
    std::function<void(EngineFixture&, FakeServers&)> prepare;
    bool standby;
  };
  const std::vector<Case> cases = {
      {"ready with its servers", [](EngineFixture&, FakeServers&) {}, true},
      {"already standby",
       [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->phase = "standby"; }, true},
      {"keep ready off",
       [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->keep_ready = false; }, false},
      {"loading", [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->phase = "loading"; },
       false},
      {"checking",
       [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->phase = "checking"; }, false},
      {"a request in flight",
       [](EngineFixture& f, FakeServers&) { f.engine->local_requests_in_flight = 1; }, false},
      {"a server died", [](EngineFixture&, FakeServers& s) { s.supervisor(1)->exit(1); }, false},
      {"a server missing",
       [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->servers.pop_back(); }, false},
      {"one server is enough for Quick",
       [](EngineFixture& f, FakeServers&) {
         auto state = f.engine->lock_state();
         state->pack = "essential-quick";
         state->servers.pop_back();
       },
       true},
      {"two servers are one too many for Quick",
       [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->pack = "essential-quick"; },
       false},
      {"no pack needs two",
       [](EngineFixture& f, FakeServers&) { f.engine->lock_state()->pack.reset(); }, true},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    FakeServers servers;
    own_with_servers(f, servers);
    c.prepare(f, servers);
    std::string before = f.engine->lock_state()->phase;
    auto state = f.engine->lock_state();
    EXPECT_EQ(enter_standby(*f.engine, *state), c.standby) << c.name;
    EXPECT_EQ(state->phase, c.standby ? "standby" : before) << c.name;
    EXPECT_EQ(state->error.has_value(), !c.standby) << c.name;
  }
}

TEST(ServersAlive, WhisperPipelinesNeedTheirModel) {
  platform::fake::FakeSystemInfo system;
  const std::string pipelines = R"([
    {"id": "w", "kind": "whisper", "speech": "ggml-tiny", "minimumMemoryGiB": 1,
     "availableMemoryGiB": 1, "maxSeconds": 60},
    {"id": "wc", "kind": "whisper", "speech": "ggml-tiny", "cleanup": "text-qwen4-q5",
     "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 60}])";
  Result<Catalog> catalog = Catalog::read("[]", pipelines, "linux-x86_64", {}, &system);
  ASSERT_TRUE(catalog);
  FakeServers servers;
  OfflineState state;
  state.pack = "w";
  EXPECT_FALSE(servers_alive(state, *catalog));
  state.whisper = std::make_shared<WhisperModel>();
  EXPECT_TRUE(servers_alive(state, *catalog));
  state.pack = "wc";
  EXPECT_FALSE(servers_alive(state, *catalog));
  state.servers.push_back(servers.start(1));
  EXPECT_TRUE(servers_alive(state, *catalog));
}

TEST(OfflineCommands, ShowNoticeEmitsTheMessageAndRepliesNull) {
  EngineFixture f;
  bridge::CommandRegistry registry(f.runtime);
  register_offline_commands(registry, *f.engine);
  shell::CommandRequest request;
  request.command = "offline_show_notice";
  request.json_args = R"({"message":"Could not start Vantor."})";
  request.shell = f.shell.get();
  std::optional<shell::CommandRequest::Reply> reply;
  request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
  ASSERT_TRUE(registry.dispatch(request));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, "null");
  auto notices = f.shell->emitted("offline-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload, R"("Could not start Vantor.")");
  EXPECT_TRUE(f.shell->fake_window("visualizer")->state().always_on_top);
}

}  // namespace
}  // namespace sondrel::offline
