// From an empty models folder to a chat answer: a test catalog on two mirror peers is downloaded
// (one dropped connection resumed, one 404 falling back), verified, the GNU tar runtime installed
// into "runtime", and the stand-in started through the real supervisor.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/sha256.hpp"
#include "offline/local_chat.hpp"
#include "offline/local_servers.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "offline/runtime_archive.hpp"
#include "offline_fixture.hpp"
#include "platform/process_spawner.hpp"
#include "stand_in_server.hpp"
#include "support/peer_process.hpp"
#include "support/run_task.hpp"

namespace sondrel::offline::testing::downloads_end_to_end_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using sondrel::testing::PeerProcess;
using sondrel::testing::run_task;

TEST(OfflineDownloadsEndToEnd, ACatalogDownloadsInstallsStartsAndAnswers) {
  TempFolder work;
  fs::path sources = work.path / "sources";
  fs::create_directories(sources);

  // The runtime as a release ships it: nested folders, the server, its library and a link chain.
  fs::path tree = work.path / "tree";
  fs::path bin = tree / "llama-b9/build/bin";
  fs::path lib = tree / "llama-b9/build/lib";
  fs::create_directories(bin);
  fs::create_directories(lib);
  fs::copy_file(SONDREL_MODEL_SERVER_EXE, bin / "llama-server");
  fs::permissions(bin / "llama-server", fs::perms(0755));
  std::string library = fs::path(SONDREL_MODEL_RUNTIME_LIB).filename().string();
  std::string soname = SONDREL_MODEL_RUNTIME_SONAME;
  fs::copy_file(SONDREL_MODEL_RUNTIME_LIB, lib / library);
  fs::create_symlink(library, lib / soname);
  fs::create_symlink(soname, lib / "libsondrel-model-runtime.so");
  std::string tar = "tar -czf '" + (sources / "runtime.tar.gz").string() + "' -C '" +
                    tree.string() + "' llama-b9";
  ASSERT_EQ(std::system(tar.c_str()), 0);

  std::ofstream(sources / "model.gguf")
      << json{{"replies", json::array({{{"content", "hello from the runtime"}}})}}.dump();
  std::ofstream(sources / "jfk.wav", std::ios::binary) << tone_wav();

  struct Pack {
    std::string id, file;
    std::optional<std::string> archive;
  };
  const std::vector<Pack> packs = {{"text-model", "model.gguf", std::nullopt},
                                   {"speed-sample", "jfk.wav", std::nullopt},
                                   {"standard-runtime-linux-x86_64", "runtime.tar.gz", "tgz"}};
  auto mirror_path = [&sources](const std::string& file) {
    return "/v1/" + sha256_hex(read_file(sources / file)) + "/" + file;
  };
  const std::string raw_path = "/ggml-org/whisper.cpp/abc123/samples/jfk.wav";
  json files = json::array();
  for (const Pack& pack : packs) files.push_back({{"file", (sources / pack.file).string()}});
  json mirror_script{
      {"files", files},
      {"faults",
       {{mirror_path("runtime.tar.gz"), {{{"kind", "drop_after"}, {"bytes", 200'000}}}},
        {mirror_path("jfk.wav"), {{{"kind", "status"}, {"status", 404}}}}}}};
  json raw_script{{"files", {{{"file", (sources / "jfk.wav").string()}, {"paths", {raw_path}}}}}};
  Result<PeerProcess> mirror = PeerProcess::start("mirror", mirror_script);
  ASSERT_TRUE(mirror) << mirror.error().message;
  std::optional<PeerProcess> raw;
  {
    Result<PeerProcess> started = PeerProcess::start("mirror", raw_script);
    ASSERT_TRUE(started) << started.error().message;
    raw.emplace(std::move(*started));
  }

  SondrelSpawner spawner;
  EngineFixture fixture("linux-x86_64", LocalServerOptions{.spawner = &spawner,
                                                           .timings = {.health_tries = 60,
                                                                       .health_timeout = 500ms,
                                                                       .health_pause = 100ms,
                                                                       .chat_timeout = 5000ms}});
  Engine& engine = *fixture.engine;
  const fs::path models = *fixture.models_dir;
  fs::create_directories(models);
  const uint64_t generation = engine.engine_generation.load();

  uint64_t done_before = 0;
  int turned_on_again = 0;
  for (const Pack& pack : packs) {
    std::string content = read_file(sources / pack.file);
    FileSpec spec{.id = pack.id,
                  .url = mirror->url() + mirror_path(pack.file),
                  .fallback_url = std::nullopt,
                  .bytes = content.size(),
                  .sha256 = sha256_hex(content),
                  .archive = pack.archive};
    if (pack.id == "speed-sample") spec.fallback_url = raw->url() + raw_path;
    Result<void> done = run_task(
        fixture.runtime,
        download_verified_file(engine, *fixture.shell, generation, models, spec, done_before));
    if (!done && done.error().message == kDownloadPaused) {
      ++turned_on_again;  // as the user would: turn the mode on again
      done = run_task(fixture.runtime, download_verified_file(engine, *fixture.shell, generation,
                                                              models, spec, done_before));
    }
    ASSERT_TRUE(done) << pack.id << ": " << done.error().message;
    EXPECT_EQ(read_file(verified_marker_path(models / pack.id)), spec.sha256);
    done_before += spec.bytes;
    if (spec.archive) {
      Result<void> installed =
          install_runtime_archive(models / spec.id, models / runtime_folder_for(spec.id),
                                  *spec.archive, engine.engine_generation, generation);
      ASSERT_TRUE(installed) << installed.error().message;
    }
  }
  EXPECT_EQ(turned_on_again, 1);
  EXPECT_EQ(read_file(models / "speed-sample"), tone_wav());

  fs::path runtime = models / kRuntimeFolderName;
  for (const std::string& name :
       {std::string("llama-server"), library, soname, std::string("libsondrel-model-runtime.so")}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime / name))) << name;
  }
  Result<std::unique_ptr<ModelServer>> server =
      spawn_model_server(engine, runtime, models / "text-model", std::nullopt);
  ASSERT_TRUE(server) << server.error().message;
  engine.lock_state()->servers.push_back(std::move(*server));
  Result<void> healthy = run_task(fixture.runtime, wait_for_model_server(engine, 0, generation));
  ASSERT_TRUE(healthy) << healthy.error().message;
  engine.lock_state()->phase = "ready";
  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kSpeech, kChatCompletionsPath);
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  json hello = {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  Result<json> answer = run_task(fixture.runtime, post_chat_completion(engine, *endpoint, hello));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["choices"][0]["message"]["content"], "hello from the runtime");
}

}  // namespace
}  // namespace sondrel::offline::testing::downloads_end_to_end_test
