// The setup driver against the mirror peer and the stand-in runtime it serves: real downloads,
// verification, unpacking, servers and local requests; disk and memory figures injected.
#include "offline/offline_setup.hpp"

#include <gtest/gtest.h>

#include "offline/engine_status.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "setup_rig.hpp"

namespace sondrel::offline::testing {
namespace {

using sondrel::testing::run_task;

std::vector<std::string> cmdlines(Engine& engine) {
  std::vector<std::string> out;
  auto state = engine.lock_state();
  for (const auto& server : state->servers) out.push_back(proc_text(server->pid(), "cmdline"));
  return out;
}

void stop(SetupRig& rig) { ASSERT_TRUE(run_task(rig.runtime, stop_local_engine(*rig.engine, *rig.shell))); }

// Waits in real time (bounded) until `done` holds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(OfflineSetup, EachModeBringsThePackToReadyThroughItsPhases) {
  SetupRig rig;
  Engine& engine = *rig.engine;

  // Download: every file fetched and marked, the runtime unpacked, both servers started.
  ASSERT_TRUE(rig.run("t-clean", true));
  // A download hashes what it fetched while "verifying".
  EXPECT_EQ(rig.phase_runs("verifying"), (std::vector<std::string>{"downloading", "installing", "loading", "checking",
                                            "ready"}));
  for (const auto& [id, file, archive] : rig.entries) {
    EXPECT_EQ(read_file(rig.models_dir / id), read_file(rig.sources / file)) << id;
    EXPECT_TRUE(fs::exists(verified_marker_path(rig.models_dir / id))) << id;
  }
  EXPECT_TRUE(fs::is_regular_file(rig.models_dir / "runtime" / "llama-server"));
  EXPECT_EQ(read_file(rig.models_dir / "installed"), "t-clean");
  std::vector<std::string> lines = cmdlines(engine);
  ASSERT_EQ(lines.size(), 2u);  // speech first, then text
  EXPECT_NE(lines[0].find("speech-t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("cleanup-t"), std::string::npos) << lines[1];
  {
    auto state = engine.lock_state();
    EXPECT_EQ(state->phase, "ready");
    EXPECT_EQ(state->installed, "t-clean");
    EXPECT_TRUE(state->benchmark_ms.has_value());
    EXPECT_FALSE(state->error);
    EXPECT_GT(state->disk_bytes, 0u);
  }
  EXPECT_TRUE(rig.notices().empty());
  stop(rig);

  // Installed and no download: nothing on disk is touched.
  const size_t served = rig.served().size();
  const auto marker_time = fs::last_write_time(rig.models_dir / "installed");
  ASSERT_TRUE(rig.run("t-clean", false));
  EXPECT_EQ(rig.phases,
            (std::vector<std::string>{"loading", "checking", "checking", "ready", "ready"}));
  EXPECT_EQ(rig.served().size(), served);
  EXPECT_EQ(fs::last_write_time(rig.models_dir / "installed"), marker_time);
  stop(rig);

  // Not installed and no download: every file verified (marked, so not hashed), then unpacked.
  fs::remove(rig.models_dir / "installed");
  ASSERT_TRUE(rig.run("t-clean", false));
  std::vector<std::string> verify_only(8, "verifying");
  for (const char* p : {"installing", "installing", "loading", "checking", "checking", "ready",
                        "ready"}) {
    verify_only.push_back(p);
  }
  EXPECT_EQ(rig.phases, verify_only);
  EXPECT_EQ(rig.served().size(), served);
  EXPECT_EQ(read_file(rig.models_dir / "installed"), "t-clean");

  // A pack without a text model runs one server and checks speech only.
  stop(rig);
  ASSERT_TRUE(rig.run("t-plain", false));
  EXPECT_EQ(cmdlines(engine).size(), 1u);
  EXPECT_EQ(read_file(rig.models_dir / "installed"), "t-plain");
}

TEST(OfflineSetup, DiskAndMemoryChecksPassAtTheirNeedAndFailOneByteUnder) {
  SetupRig rig;
  ASSERT_TRUE(rig.run("t-clean", true));
  stop(rig);
  auto set_disk = [&rig](uint64_t free) {
    rig.system.set_disks(std::vector<platform::DiskSpace>{
        {.mount_point = "/", .total_bytes = free + 1, .available_bytes = free}});
  };
  // Every file present: the need is the margin alone.
  set_disk(kDiskMarginBytes - 1);
  EXPECT_EQ(rig.run("t-clean", true).error().message, kFreeMoreDiskSpace);
  EXPECT_EQ(rig.notices(), (std::vector<std::string>{std::string(kFreeMoreDiskSpace)}));
  set_disk(kDiskMarginBytes);
  ASSERT_TRUE(rig.run("t-clean", true));
  stop(rig);

  // Memory: the pack needs 2 GiB available.
  auto set_memory = [&rig](uint64_t available) {
    rig.system.set_memory(platform::MemoryStatus{.total_bytes = 16 * SetupRig::kGiBytes,
                                                 .available_bytes = available});
  };
  set_memory(2 * SetupRig::kGiBytes - 1);
  EXPECT_EQ(rig.run("t-clean", true).error().message, kCloseOtherApps);
  {
    auto state = rig.engine->lock_state();
    EXPECT_EQ(state->memory_bytes, 0u);
    EXPECT_TRUE(state->servers.empty());
  }
  EXPECT_TRUE(fs::exists(rig.models_dir / "cleanup-t"));  // the downloads stay
  set_memory(2 * SetupRig::kGiBytes);
  ASSERT_TRUE(rig.run("t-clean", false));
}

TEST(OfflineSetup, VerifyOnlyModeNeverDownloadsAndKeepsAChangedFile) {
  SetupRig rig;
  ASSERT_TRUE(rig.run("t-clean", true));
  stop(rig);
  fs::remove(rig.models_dir / "installed");
  const size_t served = rig.served().size();

  // Same size, other content, no marker.
  std::string content = read_file(rig.models_dir / "cleanup-t");
  content[0] = content[0] == 'x' ? 'y' : 'x';
  std::ofstream(rig.models_dir / "cleanup-t", std::ios::binary) << content;
  fs::remove(verified_marker_path(rig.models_dir / "cleanup-t"));
  EXPECT_EQ(rig.run("t-clean", false).error().message, kSavedFilesFailedVerification);
  EXPECT_EQ(read_file(rig.models_dir / "cleanup-t"), content);

  // A file gone after the start's check.
  fs::remove(rig.models_dir / "speech-t");
  EXPECT_EQ(rig.run("t-clean", false).error().message, "No such file or directory");
  EXPECT_EQ(rig.served().size(), served);
  EXPECT_FALSE(fs::exists(rig.models_dir / "installed"));
}

struct CheckCase {
  const char* name;
  std::string speech;
  std::string cleanup;
  const char* pack;
  std::optional<std::string_view> error;
};

TEST(OfflineSetup, TheTimedChecksJudgeTheAnswers) {
  const std::vector<CheckCase> cases = {
      {"any case of the word", answering("<asr_text>COUNTRY roads"), answering(words(30)),
       "t-clean", std::nullopt},
      {"word missing", answering("<asr_text>county fair"), answering(words(30)), "t-plain",
       kSpeechCheckUnexpected},
      {"29 words", answering("<asr_text>my country"), answering(words(29)), "t-clean",
       kWritingCheckIncomplete},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig({.speech = c.speech, .cleanup = c.cleanup});
    Result<void> done = rig.run(c.pack, true);
    if (!c.error) {
      EXPECT_TRUE(done) << done.error().message;
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, *c.error);
    auto state = rig.engine->lock_state();
    EXPECT_TRUE(state->servers.empty());
    EXPECT_FALSE(state->benchmark_ms);
  }
}

TEST(OfflineSetup, WhisperIsNotInThisBuildAndAFastFailureLeavesNoHandle) {
  SetupRig rig;
  EXPECT_EQ(rig.run("t-whisper", true).error().message, kWhisperNotInBuild);
  EXPECT_FALSE(fs::exists(rig.models_dir / "standard-linux-x86_64"));  // not in its list
  EXPECT_TRUE(rig.engine->lock_state()->servers.empty());

  rig.select("t-clean", true);
  spawn_local_setup(*rig.engine, *rig.shell, "no-such-pack", true,
                    rig.engine->engine_generation.load());
  ASSERT_TRUE(eventually([&rig] { return rig.engine->lock_state()->phase == "failed"; }));
  auto state = rig.engine->lock_state();
  EXPECT_FALSE(state->setup_task.has_value());
  EXPECT_EQ(state->error, std::string(kUnknownPipeline));
}

TEST(OfflineSetup, AStopInAnyStageEndsTheSetupWithoutANotice) {
  struct Stage {
    const char* phase;
    SetupRigOptions options;
    json faults;
  };
  SetupRigOptions slow_start;
  slow_start.speech = json{{"load_ms", 20000}, {"replies", json::array({{{"content", "country"}}})}}
                          .dump();
  SetupRigOptions slow_check;
  slow_check.cleanup =
      json{{"replies", json::array({{{"content", words(40)}, {"delay_ms", 20000}}})}}.dump();
  const std::vector<Stage> stages = {
      {"downloading", {}, "stall"}, {"loading", slow_start, nullptr}, {"checking", slow_check, nullptr}};
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.phase);
    SetupRig rig(stage.options);
    if (!stage.faults.is_null()) {
      rig.start_mirror({{rig.mirror_path("speech-t.gguf"),
                         json::array({{{"kind", "stall_head"}, {"ms", 20000}}})}});
      rig.build_engine();
    }
    rig.select("t-clean", true);
    spawn_local_setup(*rig.engine, *rig.shell, "t-clean", true,
                      rig.engine->engine_generation.load());
    ASSERT_TRUE(eventually([&] { return rig.engine->lock_state()->phase == stage.phase; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop(rig);
    auto state = rig.engine->lock_state();
    EXPECT_EQ(state->phase, "off");
    EXPECT_FALSE(state->error);
    EXPECT_FALSE(state->setup_task);
    EXPECT_TRUE(state->servers.empty());
    state.unlock();
    EXPECT_TRUE(rig.notices().empty());
  }
}

}  // namespace
}  // namespace sondrel::offline::testing
