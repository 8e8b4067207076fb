// The setup driver against the mirror peer and the stand-in runtime it serves: real downloads,
// verification, unpacking, servers and local requests; disk and memory figures injected.
#include "offline/offline_setup.hpp"

#include <gtest/gtest.h>

#include "offline/engine_status.hpp"
#include "offline/local_whisper.hpp"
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

void stop(SetupRig& rig) {
  ASSERT_TRUE(run_task(rig.runtime, stop_local_engine(*rig.engine, *rig.shell)));
}

// Waits in real time (bounded) until `done` holds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Every file of "t-clean" downloaded, unpacked and "installed" written, ended by the memory check
// before any server starts; then memory enough again.
void prepare(SetupRig& rig) {
  rig.system.set_memory(platform::MemoryStatus{.total_bytes = 16 * SetupRig::kGiBytes,
                                               .available_bytes = 2 * SetupRig::kGiBytes - 1});
  ASSERT_EQ(rig.run("t-clean", true).error().message, kCloseOtherApps);
  rig.system.set_memory(platform::MemoryStatus{.total_bytes = 16 * SetupRig::kGiBytes,
                                               .available_bytes = 8 * SetupRig::kGiBytes});
}

TEST(OfflineSetup, ADownloadFetchesUnpacksStartsBothServersAndChecks) {
  SetupRig rig;
  Engine& engine = *rig.engine;
  ASSERT_TRUE(rig.run("t-clean", true));
  // A download hashes what it fetched while "verifying".
  EXPECT_EQ(
      rig.phase_runs("verifying"),
      (std::vector<std::string>{"downloading", "installing", "loading", "checking", "ready"}));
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
  auto state = engine.lock_state();
  EXPECT_EQ(state->phase, "ready");
  EXPECT_EQ(state->installed, "t-clean");
  EXPECT_TRUE(state->benchmark_ms.has_value());
  EXPECT_FALSE(state->error);
  EXPECT_GT(state->disk_bytes, 0u);
  state.unlock();
  EXPECT_TRUE(rig.notices().empty());
}

TEST(OfflineSetup, AnInstalledPackWithoutDownloadTouchesNoFile) {
  SetupRig rig;
  prepare(rig);
  const size_t served = rig.served().size();
  const auto marker_time = fs::last_write_time(rig.models_dir / "installed");
  ASSERT_TRUE(rig.run("t-clean", false));
  EXPECT_EQ(rig.phases,
            (std::vector<std::string>{"loading", "checking", "checking", "ready", "ready"}));
  EXPECT_EQ(rig.served().size(), served);
  EXPECT_EQ(fs::last_write_time(rig.models_dir / "installed"), marker_time);
}

TEST(OfflineSetup, WithoutTheMarkerEveryFileIsVerifiedAndTheRuntimeUnpacked) {
  SetupRig rig;
  prepare(rig);
  fs::remove(rig.models_dir / "installed");
  fs::remove_all(rig.models_dir / "runtime");
  const size_t served = rig.served().size();
  ASSERT_TRUE(rig.run("t-clean", false));
  // Each file: "verifying" and its byte count; then the phase, "installed", the checks.
  std::vector<std::string> verify_only(8, "verifying");
  for (const char* p :
       {"installing", "installing", "loading", "checking", "checking", "ready", "ready"}) {
    verify_only.push_back(p);
  }
  EXPECT_EQ(rig.phases, verify_only);
  EXPECT_EQ(rig.served().size(), served);
  EXPECT_EQ(read_file(rig.models_dir / "installed"), "t-clean");
  EXPECT_TRUE(fs::is_regular_file(rig.models_dir / "runtime" / "llama-server"));
}

TEST(OfflineSetup, APackWithoutATextModelRunsOneServer) {
  SetupRig rig;
  prepare(rig);
  ASSERT_TRUE(rig.run("t-plain", false));
  std::vector<std::string> lines = cmdlines(*rig.engine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("speech-t"), std::string::npos) << lines[0];
  EXPECT_EQ(read_file(rig.models_dir / "installed"), "t-plain");
}

TEST(OfflineSetup, DiskAndMemoryChecksPassAtTheirNeedAndFailOneByteUnder) {
  SetupRig rig;
  prepare(rig);
  auto set_disk = [&rig](uint64_t free) {
    rig.system.set_disks(std::vector<platform::DiskSpace>{
        {.mount_point = "/", .total_bytes = free + 1, .available_bytes = free}});
  };
  auto set_memory = [&rig](uint64_t available) {
    rig.system.set_memory(platform::MemoryStatus{.total_bytes = 16 * SetupRig::kGiBytes,
                                                 .available_bytes = available});
  };
  // Every file present: the need is the margin alone.
  set_disk(kDiskMarginBytes - 1);
  EXPECT_EQ(rig.run("t-clean", true).error().message, kFreeMoreDiskSpace);
  EXPECT_EQ(rig.notices().back(), kFreeMoreDiskSpace);
  // At the need the disk check passes and the memory check, one byte under, fails.
  set_disk(kDiskMarginBytes);
  set_memory(2 * SetupRig::kGiBytes - 1);
  EXPECT_EQ(rig.run("t-clean", true).error().message, kCloseOtherApps);
  {
    auto state = rig.engine->lock_state();
    EXPECT_EQ(state->memory_bytes, 0u);
    EXPECT_TRUE(state->servers.empty());
  }
  EXPECT_TRUE(fs::exists(rig.models_dir / "cleanup-t"));  // the downloads stay
  // Memory equal to the need passes; the Whisper pack then meets its own end: its speech file
  // here is a stand-in's script, which whisper.cpp cannot load.
  set_memory(2 * SetupRig::kGiBytes);
  EXPECT_EQ(rig.run("t-whisper", true).error().message, kWhisperContextFailed);
  EXPECT_TRUE(rig.engine->lock_state()->servers.empty());
}

TEST(OfflineSetup, VerifyOnlyModeNeverDownloadsAndKeepsAChangedFile) {
  SetupRig rig;
  prepare(rig);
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
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class OfflineSetupChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(OfflineSetupChecks, TheTimedChecksJudgeTheAnswers) {
  const CheckCase& c = GetParam();
  SetupRig rig({.speech = c.speech, .cleanup = c.cleanup});
  Result<void> done = rig.run(c.pack, true);
  if (!c.error) {
    EXPECT_TRUE(done) << done.error().message;
    return;
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, *c.error);
  auto state = rig.engine->lock_state();
  EXPECT_TRUE(state->servers.empty());
  EXPECT_FALSE(state->benchmark_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OfflineSetupChecks,
    ::testing::Values(CheckCase{"AnyCaseOfTheWordAnd30Words", answering("<asr_text>COUNTRY roads"),
                                answering(words(30)), "t-clean", std::nullopt},
                      CheckCase{"WordMissing", answering("<asr_text>county fair"),
                                answering(words(30)), "t-plain", kSpeechCheckUnexpected},
                      CheckCase{"Only29Words", answering("<asr_text>my country"),
                                answering(words(29)), "t-clean", kWritingCheckIncomplete}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// What the record held at each status event while the phase was "checking".
struct HeldWhileChecking {
  bool whisper = false;
  std::vector<std::string> servers;  // their command lines
};

// The tiny model with its word " country" spelt " countri" in its vocabulary: it decodes the same
// tokens, whose text then lacks the word the speech check looks for.
std::string without_country(std::string model) {
  const std::string entry("\x08\0\0\0 country", 12);
  size_t at = model.find(entry);
  if (at == std::string::npos || model.find(entry, at + 1) != std::string::npos) return {};
  model[at + entry.size() - 1] = 'i';
  return model;
}

TEST(OfflineSetup, AWhisperPackLoadsInProcessAndChecksSpeechThere) {
  const std::string model = read_file(SONDREL_TINY_WHISPER_MODEL);
  const std::string misheard = without_country(model);
  ASSERT_FALSE(misheard.empty()) << "the vocabulary holds \" country\" once";
  struct Case {
    const char* pack;
    const std::string& speech;
    const char* outcome;
  };
  for (const Case& c : {Case{"t-whisper", model, "ready"}, Case{"t-whisper-clean", model, "ready"},
                        Case{"t-whisper", misheard, "failed"}}) {
    const std::string name = std::string(c.pack) + " ending " + c.outcome;
    SetupRig rig({.speech = c.speech});
    std::mutex mutex;
    std::vector<HeldWhileChecking> seen;
    rig.shell->listen(kStatusChangedEvent, [&](const std::string&) {
      auto state = rig.engine->lock_state();
      if (state->phase != "checking") return;
      HeldWhileChecking held{.whisper = state->whisper != nullptr};
      for (const auto& server : state->servers) {
        held.servers.push_back(proc_text(server->pid(), "cmdline"));
      }
      std::lock_guard lock(mutex);
      seen.push_back(std::move(held));
    });
    // The speech check runs in process on the real model; its words decide the outcome.
    Result<void> done = rig.run(c.pack, true);
    if (std::string_view(c.outcome) == "ready") {
      EXPECT_TRUE(done) << name << ": " << done.error().message;
    } else {
      ASSERT_FALSE(done) << name;
      EXPECT_EQ(done.error().message, kSpeechCheckUnexpected) << name;
    }
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty()) << name;
    EXPECT_TRUE(seen.back().whisper) << name;
    if (std::string_view(c.pack) == "t-whisper") {
      EXPECT_TRUE(seen.back().servers.empty()) << name;
      EXPECT_FALSE(fs::exists(rig.models_dir / "standard-linux-x86_64"));  // not in its list
    } else {
      // One text server, at index 0, which took the warm-up; the speech check ran in process.
      ASSERT_EQ(seen.back().servers.size(), 1u) << name;
      EXPECT_NE(seen.back().servers[0].find("cleanup-t"), std::string::npos) << name;
    }
    EXPECT_EQ(
        rig.phase_runs("verifying"),
        (std::vector<std::string>{"downloading", "installing", "loading", "checking", c.outcome}))
        << name;
    auto state = rig.engine->lock_state();
    if (std::string_view(c.outcome) == "ready") {
      // The model stays loaded for dictation, and the check was timed.
      EXPECT_TRUE(state->whisper) << name;
      EXPECT_TRUE(state->benchmark_ms) << name;
      EXPECT_EQ(state->servers.size(), std::string_view(c.pack) == "t-whisper" ? 0u : 1u) << name;
    } else {
      EXPECT_FALSE(state->whisper) << name;
      EXPECT_TRUE(state->servers.empty()) << name;
      EXPECT_FALSE(state->benchmark_ms) << name;
    }
  }
}

TEST(OfflineSetup, AWhisperModelThatCannotLoadFailsTheSetupAndAFastFailureLeavesNoHandle) {
  const std::string model = read_file(SONDREL_TINY_WHISPER_MODEL);
  for (const std::string& broken : {model.substr(0, model.size() / 3),
                                    model.substr(0, model.size() - 1), "ggjt" + model.substr(4)}) {
    SetupRig rig({.speech = broken});
    EXPECT_EQ(rig.run("t-whisper", true).error().message, kWhisperContextFailed);
    ASSERT_FALSE(rig.notices().empty());
    EXPECT_EQ(rig.notices().back(), kWhisperContextFailed);
    auto state = rig.engine->lock_state();
    EXPECT_EQ(state->phase, "failed");
    EXPECT_FALSE(state->whisper);
  }

  SetupRig rig;
  rig.select("t-clean", true);
  const size_t notices = rig.notices().size();
  spawn_local_setup(*rig.engine, *rig.shell, "no-such-pack", true,
                    rig.engine->engine_generation.load());
  // The notice is the setup's last step; the rig must outlive it.
  ASSERT_TRUE(eventually([&] { return rig.notices().size() == notices + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto state = rig.engine->lock_state();
  EXPECT_FALSE(state->setup_task.has_value());
  EXPECT_EQ(state->error, std::string(kUnknownPipeline));
}

struct Stage {
  const char* phase;
  SetupRigOptions options;
  bool stall_download = false;
  friend void PrintTo(const Stage& s, std::ostream* os) { *os << s.phase; }
};

class OfflineSetupStop : public ::testing::TestWithParam<Stage> {};

TEST_P(OfflineSetupStop, AStopEndsTheSetupWithoutANotice) {
  const Stage& stage = GetParam();
  SetupRig rig(stage.options);
  if (stage.stall_download) {
    rig.start_mirror({{rig.mirror_path("speech-t.gguf"),
                       json::array({{{"kind", "stall_head"}, {"ms", 20000}}})}});
    rig.build_engine();
  }
  rig.select("t-clean", true);
  spawn_local_setup(*rig.engine, *rig.shell, "t-clean", true, rig.engine->engine_generation.load());
  ASSERT_TRUE(eventually([&] { return rig.engine->lock_state()->phase == stage.phase; }));
  stop(rig);
  auto state = rig.engine->lock_state();
  EXPECT_EQ(state->phase, "off");
  EXPECT_FALSE(state->error);
  EXPECT_FALSE(state->setup_task);
  EXPECT_TRUE(state->servers.empty());
  state.unlock();
  EXPECT_TRUE(rig.notices().empty());
}

SetupRigOptions slow_start() {
  SetupRigOptions options;
  options.speech =
      json{{"load_ms", 20000}, {"replies", json::array({{{"content", "country"}}})}}.dump();
  return options;
}

SetupRigOptions slow_check() {
  SetupRigOptions options;
  options.cleanup =
      json{{"replies", json::array({{{"content", words(40)}, {"delay_ms", 20000}}})}}.dump();
  return options;
}

INSTANTIATE_TEST_SUITE_P(Stages, OfflineSetupStop,
                         ::testing::Values(Stage{"downloading", {}, true},
                                           Stage{"loading", slow_start()},
                                           Stage{"checking", slow_check()}),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                           return std::string(info.param.phase);
                         });

}  // namespace
}  // namespace sondrel::offline::testing
