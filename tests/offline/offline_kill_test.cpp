// Downloads and installs that end badly outside the code's control: a SIGKILL at any moment and
// a disk that fills up. Each runs in a child process (sondrel-offline-child).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "offline/runtime_archive.hpp"
#include "offline_fixture.hpp"
#include "support/peer_process.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::offline::testing::kill_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using sondrel::testing::PeerProcess;
using sondrel::testing::Subprocess;

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Serves `content` as `name`, with `faults` for the first requests.
Result<PeerProcess> mirror_for(const fs::path& source, const std::string& name,
                               const std::string& content, json faults) {
  std::ofstream(source, std::ios::binary) << content;
  std::string path = "/v1/" + sha256_hex(content) + "/" + name;
  return PeerProcess::start("mirror", {{"files", {{{"file", source.string()}, {"name", name}}}},
                                       {"faults", {{path, std::move(faults)}}}});
}

std::vector<std::string> ranges_seen(const json& record) {
  std::vector<std::string> out;
  for (const json& request : record["requests"]) {
    std::string range;
    for (const json& header : request["headers"]) {
      if (header[0] == "Range" || header[0] == "range") range = header[1];
    }
    out.push_back(range);
  }
  return out;
}

TEST(OfflineKill, ADownloadKilledWithSigkillResumesOnTheNextRun) {
  TempFolder folder;
  const std::string content = random_bytes(400'000, 1);
  Result<PeerProcess> mirror =
      mirror_for(folder.path / "src", "model.gguf", content,
                 {{{"kind", "pause_after"}, {"bytes", 150'000}, {"ms", 20'000}}});
  ASSERT_TRUE(mirror) << mirror.error().message;
  fs::path models = folder.path / "models";
  fs::create_directories(models);
  FileSpec file{.id = "model",
                .url = mirror->url() + "/v1/" + sha256_hex(content) + "/model.gguf",
                .fallback_url = std::nullopt,
                .bytes = content.size(),
                .sha256 = sha256_hex(content),
                .archive = std::nullopt};

  Subprocess child =
      Subprocess::start({SONDREL_OFFLINE_CHILD_EXE, "download", models.string(), file.id, file.url,
                         std::to_string(file.bytes), file.sha256});
  fs::path partial = partial_path(models / file.id);
  bool reached = false;
  for (int i = 0; i < 2000 && !reached; ++i) {
    reached = path_size(partial) >= 150'000;
    if (!reached) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(reached) << child.stderr_text();
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(10s), 128 + SIGKILL);
  const uint64_t kept = path_size(partial);
  EXPECT_EQ(slurp(partial), content.substr(0, kept));

  EngineFixture engine;
  Result<void> resumed = sondrel::testing::run_task(
      engine.runtime,
      download_verified_file(*engine.engine, *engine.shell, engine.engine->engine_generation.load(),
                             models, file, 0));
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(slurp(models / file.id), content);
  EXPECT_EQ(ranges_seen(mirror->requests()),
            (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
}

TEST(OfflineKill, AFullDiskKeepsThePartialAndALaterRunWithRoomResumes) {
  TempFolder folder;
  const std::string content = random_bytes(300'000, 2);
  Result<PeerProcess> mirror =
      mirror_for(folder.path / "src", "model.gguf", content, json::array());
  ASSERT_TRUE(mirror) << mirror.error().message;
  fs::path models = folder.path / "models";
  fs::create_directories(models);
  std::string url = mirror->url() + "/v1/" + sha256_hex(content) + "/model.gguf";

  Subprocess child =
      Subprocess::start({SONDREL_OFFLINE_CHILD_EXE, "full-disk", models.string(), "model", url,
                         std::to_string(content.size()), sha256_hex(content), "128"});
  std::optional<int> code = child.wait(60s);
  ASSERT_TRUE(code);
  if (*code == 77) GTEST_SKIP() << "mount namespaces are refused here: " << child.stderr_text();
  std::istringstream lines(child.stdout_text());
  std::string first, kept, second;
  std::getline(lines, first);
  std::getline(lines, kept);
  std::getline(lines, second);
  EXPECT_EQ(first, "No space left on device") << child.stderr_text();
  ASSERT_FALSE(kept.empty());
  uint64_t kept_bytes = std::stoull(kept);
  EXPECT_GT(kept_bytes, 0u);
  EXPECT_LT(kept_bytes, content.size());
  EXPECT_EQ(second, "ok");
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(ranges_seen(mirror->requests()),
            (std::vector<std::string>{"", "bytes=" + std::to_string(kept_bytes) + "-"}));
}

void write_tgz(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::pair<std::string, std::string>>& links) {
  struct archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  archive_write_add_filter_gzip(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : files) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("build/lib/" + name).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(out, entry);
    archive_write_data(out, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  for (const auto& [name, target] : links) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("build/lib/" + name).c_str());
    archive_entry_set_filetype(entry, AE_IFLNK);
    archive_entry_set_perm(entry, 0777);
    archive_entry_set_symlink(entry, target.c_str());
    archive_write_header(out, entry);
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

// name -> digest of every entry in the folder.
std::map<std::string, std::string> runtime_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    out[entry.path().filename().string()] = sha256_hex(slurp(entry.path()));
  }
  return out;
}

TEST(OfflineKill, AnInstallKilledAtRandomPointsLeavesTheOldRuntimeOrTheNewOneWhole) {
  TempFolder folder;
  fs::path old_archive = folder.path / "old.tgz";
  fs::path new_archive = folder.path / "new.tgz";
  ASSERT_NO_FATAL_FAILURE(
      write_tgz(old_archive, {{"libold.so", "old"}, {"llama-server", "v1"}}, {}));
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 24; ++i) {
    files.emplace_back("libnew" + std::to_string(i) + ".so", random_bytes(256 * 1024, 10 + i));
  }
  files.emplace_back("llama-server", "v2");
  ASSERT_NO_FATAL_FAILURE(
      write_tgz(new_archive, files, {{"libnew.so", "libnew.so.0"}, {"libnew.so.0", "libnew0.so"}}));
  fs::path runtime = folder.path / "models" / "runtime";
  std::atomic<uint64_t> generation{1};

  ASSERT_TRUE(install_runtime_archive(new_archive, runtime, "tgz", generation, 1));
  const std::map<std::string, std::string> new_files = runtime_files(runtime);
  ASSERT_EQ(new_files.size(), files.size() + 2);
  ASSERT_TRUE(install_runtime_archive(old_archive, runtime, "tgz", generation, 1));
  const std::map<std::string, std::string> old_files = runtime_files(runtime);
  ASSERT_EQ(old_files.size(), 2u);

  std::mt19937 random(42);
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Subprocess child = Subprocess::start(
        {SONDREL_OFFLINE_CHILD_EXE, "install", new_archive.string(), runtime.string(), "tgz"});
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
    child.kill(SIGKILL);
    child.wait(10s);
    std::map<std::string, std::string> now = runtime_files(runtime);
    if (now == old_files) {
      ++saw_old;
    } else if (now == new_files) {
      ++saw_new;
      ASSERT_TRUE(install_runtime_archive(old_archive, runtime, "tgz", generation, 1));
    } else {
      ADD_FAILURE() << "a mixed runtime of " << now.size() << " files";
      break;
    }
  }
  ASSERT_TRUE(install_runtime_archive(new_archive, runtime, "tgz", generation, 1));
  EXPECT_EQ(runtime_files(runtime), new_files);
  EXPECT_FALSE(fs::exists(folder.path / "models" / "runtime.installing"));
  // Which of the two each kill found depends on the machine's speed; both are whole.
  RecordProperty("killed_before_swap", saw_old);
  RecordProperty("killed_after_swap", saw_new);
}

}  // namespace
}  // namespace sondrel::offline::testing::kill_test
