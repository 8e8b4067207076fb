#include "offline/catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/sha256.hpp"
#include "offline/models_folder.hpp"
#include "offline_fixture.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;
using sondrel::testing::sample_file;
using sondrel::testing::SampleFile;
using sondrel::testing::write_bytes;
using sondrel::testing::write_sample_file;
using testing::sample;
using testing::sample_catalog;
using testing::TempFolder;

std::vector<std::string> ids(const std::vector<FileSpec>& files) {
  std::vector<std::string> out;
  for (const FileSpec& f : files) out.push_back(f.id);
  return out;
}

TEST(FindPipeline, ResolvesExactIdsAndTheFourAliases) {
  platform::fake::FakeSystemInfo system;
  auto catalog = sample_catalog(&system);
  struct Case {
    std::string id;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"essential-quick", "essential-quick"},  {"enhanced-polished", "enhanced-polished"},
      {"test-qwen06-only", "essential-quick"}, {"test-qwen17-only", "essential-clear"},
      {"test-voxtral", "essential-natural"},   {"test-qwen4-q5", "enhanced-polished"},
      {"TEST-QWEN06-ONLY", std::nullopt},      {"essential-quick ", std::nullopt},
      {"Essential-Quick", std::nullopt},       {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Pipeline> got = catalog->find_pipeline(c.id);
    if (c.found) {
      ASSERT_TRUE(got) << c.id;
      EXPECT_EQ(got->id, *c.found) << c.id;
    } else {
      ASSERT_FALSE(got) << c.id;
      EXPECT_EQ(got.error().message, "Unknown Vantor pipeline.") << c.id;
    }
  }
}

TEST(LoadModelManifest, OrderByPlatform) {
  platform::fake::FakeSystemInfo system;
  struct Case {
    std::string tag;
    std::string pipeline;
    std::vector<std::string> files;  // empty: not supported
  };
  const std::vector<Case> cases = {
      {"linux-x86_64",
       "essential-quick",
       {"speech-small", "speed-sample", "standard-linux-x86_64", "projector-small"}},
      {"linux-x86_64",
       "enhanced-polished",
       {"speech-small", "speed-sample", "standard-linux-x86_64", "projector-small",
        "text-qwen4-q5"}},
      {"linux-x86_64",
       "essential-natural",
       {"audio-voxtral", "speed-sample", "standard-linux-x86_64", "projector-voxtral"}},
      {"windows-x86_64",
       "essential-quick",
       {"speech-small", "speed-sample", "standard-windows-x86_64", "projector-small"}},
      {"windows-x86_64",
       "enhanced-polished",
       {"speech-small", "speed-sample", "standard-windows-x86_64", "projector-small",
        "text-qwen4-q5"}},
      {"linux-aarch64",
       "essential-clear",
       {"speech-large", "speed-sample", "standard-linux-aarch64", "projector-large"}},
      {"freebsd-riscv64", "essential-quick", {}},
      {"freebsd-riscv64", "enhanced-polished", {}},
  };
  for (const Case& c : cases) {
    auto catalog = sample_catalog(&system, c.tag);
    Result<std::vector<FileSpec>> files = catalog->load_model_manifest(c.pipeline);
    std::string label = c.tag + " " + c.pipeline;
    if (c.files.empty()) {
      ASSERT_FALSE(files) << label;
      EXPECT_EQ(files.error().message, "This quality option is not supported on this platform yet.")
          << label;
    } else {
      ASSERT_TRUE(files) << label;
      EXPECT_EQ(ids(*files), c.files) << label;
    }
  }
  auto catalog = sample_catalog(&system);
  Result<std::vector<FileSpec>> unknown = catalog->load_model_manifest("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown Vantor pipeline.");
}

TEST(LoadModelManifest, WhisperNeedsTheRuntimeOnlyWithACleanupModel) {
  platform::fake::FakeSystemInfo system;
  const std::string pipelines = R"([
    {"id": "w", "kind": "whisper", "speech": "ggml-tiny", "minimumMemoryGiB": 1,
     "availableMemoryGiB": 1, "maxSeconds": 60},
    {"id": "wc", "kind": "whisper", "speech": "ggml-tiny", "cleanup": "text-qwen4-q5",
     "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 60}])";
  std::vector<SampleFile> files = sondrel::testing::shipped_sample_files();
  files.push_back(sample_file("ggml-tiny"));
  Result<Catalog> catalog =
      Catalog::read(sondrel::testing::manifest_json(files), pipelines, "linux-x86_64", {}, &system);
  ASSERT_TRUE(catalog) << catalog.error().message;
  EXPECT_EQ(ids(*catalog->load_model_manifest("w")),
            (std::vector<std::string>{"ggml-tiny", "speed-sample"}));
  EXPECT_EQ(ids(*catalog->load_model_manifest("wc")),
            (std::vector<std::string>{"ggml-tiny", "speed-sample", "standard-linux-x86_64",
                                      "text-qwen4-q5"}));
}

TEST(LoadPipelines, EligibilityByTotalMemory) {
  constexpr uint64_t k16GiB = 17179869184;
  struct Case {
    std::string name;
    std::optional<uint64_t> total;
    std::vector<std::string> reasons;  // quick, clear, natural, polished
  };
  const std::string passed = "Hardware check passed. A local speed check is still required.";
  const std::string low = "Not enough system memory.";
  const std::vector<Case> cases = {
      {"exactly 16 GiB", k16GiB, {passed, passed, passed, passed}},
      {"one byte less", k16GiB - 1, {passed, passed, low, low}},
      {"8 GiB less a byte", 8589934592 - 1, {low, low, low, low}},
      {"unreadable", std::nullopt, {low, low, low, low}},
  };
  for (const Case& c : cases) {
    platform::fake::FakeSystemInfo system;
    if (c.total) system.set_memory(platform::MemoryStatus{.total_bytes = *c.total});
    auto catalog = sample_catalog(&system);
    std::vector<PackStatus> packs = catalog->load_pipelines();
    ASSERT_EQ(packs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(packs[i].reason, c.reasons[i]) << c.name << " " << packs[i].id;
      EXPECT_EQ(packs[i].eligible, c.reasons[i] == passed) << c.name << " " << packs[i].id;
      EXPECT_FALSE(packs[i].downloaded);
      EXPECT_EQ(packs[i].cached_bytes, 0u);
      EXPECT_EQ(packs[i].removable_bytes, 0u);
    }
  }
}

TEST(LoadPipelines, DownloadBytesAreThePlatformsFilesAndUnsupportedStaysListed) {
  platform::fake::FakeSystemInfo system;
  system.set_memory(platform::MemoryStatus{.total_bytes = 1ull << 40});
  auto windows = sample_catalog(&system, "windows-x86_64");
  std::vector<PackStatus> packs = windows->load_pipelines();
  ASSERT_EQ(packs[0].id, "essential-quick");
  EXPECT_EQ(packs[0].download_bytes, sample("speech-small").content.size() +
                                         sample("speed-sample").content.size() +
                                         sample("standard-windows-x86_64").content.size() +
                                         sample("projector-small").content.size());

  auto nowhere = sample_catalog(&system, "freebsd-riscv64");
  for (const PackStatus& p : nowhere->load_pipelines()) {
    EXPECT_EQ(p.reason, "Not supported on this platform yet.") << p.id;
    EXPECT_FALSE(p.eligible);
    EXPECT_EQ(p.download_bytes, 0u);
  }
}

TEST(PackFilesState, SizesDecideCompleteAndPartial) {
  TempFolder folder;
  const SampleFile a = sample_file("model-a", 10);  // 70 bytes
  const SampleFile b = sample_file("model-b", 10);
  auto as_file = [](const SampleFile& s) {
    FileSpec f;
    f.id = s.id;
    f.bytes = s.content.size();
    return f;
  };
  const std::vector<FileSpec> files = {as_file(a), as_file(b)};
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    bool complete;
    uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&) {}, false, 0},
      {"both complete",
       [&](const fs::path& d) {
         write_sample_file(d, a);
         write_sample_file(d, b);
       },
       true, 140},
      {"one complete, one partial",
       [&](const fs::path& d) {
         write_sample_file(d, a);
         write_bytes(d, "model-b.partial", 30);
       },
       false, 100},
      {"a partial exactly full size still counts",
       [&](const fs::path& d) { write_bytes(d, "model-b.partial", 70); }, false, 70},
      {"a partial larger than the file counts nothing",
       [&](const fs::path& d) { write_bytes(d, "model-b.partial", 71); }, false, 0},
      {"a complete file of the wrong size counts only through its partial",
       [&](const fs::path& d) {
         write_bytes(d, "model-a", 69);
         write_bytes(d, "model-a.partial", 12);
       },
       false, 12},
      {"a folder in a file's place counts nothing",
       [&](const fs::path& d) { fs::create_directories(d / "model-a"); }, false, 0},
  };
  for (const Case& c : cases) {
    fs::path dir = folder.path / c.name;
    fs::create_directories(dir);
    c.prepare(dir);
    auto [complete, bytes] = pack_files_state(dir, files);
    EXPECT_EQ(complete, c.complete) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  EXPECT_EQ(pack_files_state(folder.path, {}), std::make_pair(false, uint64_t{0}));
}

TEST(RemovableFiles, KeepsWhatThePackInUseAndCompletePacksNeed) {
  platform::fake::FakeSystemInfo system;
  auto catalog = sample_catalog(&system);
  TempFolder folder;
  auto install = [&](const std::string& pipeline) {
    Result<std::vector<FileSpec>> files = catalog->load_model_manifest(pipeline);
    for (const FileSpec& f : *files) write_sample_file(folder.path, sample(f.id));
  };
  install("essential-quick");
  install("enhanced-polished");
  struct Case {
    std::string id;
    std::optional<std::string> in_use;
    std::vector<std::string> removable;
  };
  const std::vector<Case> cases = {
      // Quick is complete: removing Polished frees only its text model.
      {"enhanced-polished", "enhanced-polished", {"text-qwen4-q5"}},
      {"enhanced-polished", std::nullopt, {"text-qwen4-q5"}},
      // Polished is in use and complete: every file of Quick is shared.
      {"essential-quick", "enhanced-polished", {}},
      {"essential-quick", std::nullopt, {}},
      // Clear is not downloaded: its own files go, the shared runtime and sample stay.
      {"essential-clear", std::nullopt, {"speech-large", "projector-large"}},
      {"nope", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(catalog->removable_files(folder.path, c.id, c.in_use)), c.removable)
        << c.id << " in use " << c.in_use.value_or("-");
  }
  // With nothing else kept, Clear's runtime and sample are its own to remove.
  TempFolder empty;
  EXPECT_EQ(ids(catalog->removable_files(empty.path, "essential-clear", std::nullopt)),
            (std::vector<std::string>{"speech-large", "speed-sample", "standard-linux-x86_64",
                                      "projector-large"}));
  // The pack in use keeps its files even when incomplete.
  EXPECT_EQ(ids(catalog->removable_files(empty.path, "essential-clear", "essential-quick")),
            (std::vector<std::string>{"speech-large", "projector-large"}));
}

TEST(ReadInstalledPipeline, TrimsAndResolvesAliases) {
  platform::fake::FakeSystemInfo system;
  auto catalog = sample_catalog(&system);
  TempFolder folder;
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> installed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"essential-clear", "essential-clear"},
      {"  test-qwen4-q5\n", "enhanced-polished"},
      {"unknown-pack", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove(folder.path / "installed");
    if (c.text) std::ofstream(folder.path / "installed") << *c.text;
    EXPECT_EQ(catalog->read_installed_pipeline(folder.path), c.installed)
        << c.text.value_or("(none)");
  }
  fs::remove(folder.path / "installed");
  fs::create_directories(folder.path / "installed");
  EXPECT_EQ(catalog->read_installed_pipeline(folder.path), std::nullopt);
}

TEST(SelectedPipeline, NamesTheSelectionsProblem) {
  testing::EngineFixture f;
  Result<Pipeline> none = f.engine->selected_pipeline();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No Vantor pipeline selected.");
  f.engine->lock_state()->pack = "retired-pack";
  Result<Pipeline> unknown = f.engine->selected_pipeline();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown Vantor pipeline.");
  f.engine->lock_state()->pack = "test-voxtral";
  Result<Pipeline> natural = f.engine->selected_pipeline();
  ASSERT_TRUE(natural);
  EXPECT_EQ(natural->kind, SpeechKind::kDirect);
}

TEST(CatalogTexts, RefuseUnknownKindsRepeatedKeysAndMissingFields) {
  platform::fake::FakeSystemInfo system;
  const std::string manifest = sondrel::testing::manifest_json({sample_file("speed-sample")});
  struct Case {
    std::string name;
    std::string pipelines;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"kind", R"([{"id":"x","kind":"stream","speech":"s","minimumMemoryGiB":1,
         "availableMemoryGiB":1,"maxSeconds":1}])",
       "unknown variant `stream`, expected one of `batch`, `chunked`, `direct`, `whisper`"},
      {"repeated key", R"([{"id":"x","id":"y","kind":"batch","speech":"s",
         "minimumMemoryGiB":1,"availableMemoryGiB":1,"maxSeconds":1}])",
       "duplicate field `id`"},
      {"missing", R"([{"id":"x","kind":"batch","minimumMemoryGiB":1,
         "availableMemoryGiB":1,"maxSeconds":1}])",
       "missing field `speech`"},
  };
  for (const Case& c : cases) {
    Result<Catalog> catalog = Catalog::read(manifest, c.pipelines, "linux-x86_64", {}, &system);
    ASSERT_FALSE(catalog) << c.name;
    EXPECT_NE(catalog.error().message.find(c.error_part), std::string::npos)
        << c.name << ": " << catalog.error().message;
    EXPECT_EQ(catalog.error().message.rfind("pipelines: ", 0), 0u) << c.name;
  }
  Result<Catalog> bad_manifest =
      Catalog::read("[{\"id\": 1}]", compiled_in_pipelines_text(), "linux-x86_64", {}, &system);
  ASSERT_FALSE(bad_manifest);
  EXPECT_EQ(bad_manifest.error().message.rfind("manifest: ", 0), 0u);
}

TEST(CatalogTexts, HostPlaceholdersBecomeTheGivenHosts) {
  platform::fake::FakeSystemInfo system;
  const std::string manifest = R"([
    {"id": "a", "url": "{mirror}/v1/aa/a.bin", "fallback_url": "{hub}/org/a.bin", "bytes": 1,
     "sha256": "aa"},
    {"id": "b", "url": "{mirror}/v1/bb/b.tgz", "fallback_url": "{runtime-releases}/r/b.tgz",
     "bytes": 1, "sha256": "bb", "archive": "tgz"},
    {"id": "c", "url": "{mirror}/v1/cc/c.wav", "fallback_url": "{raw-files}/w/c.wav", "bytes": 1,
     "sha256": "cc"},
    {"id": "d", "url": "http://127.0.0.1:9/d", "bytes": 1, "sha256": "dd"}])";
  Result<Catalog> catalog = Catalog::read(manifest, "[]", "linux-x86_64",
                                          {.mirror = "http://m",
                                           .model_hub = "http://h",
                                           .runtime_releases = "http://r",
                                           .raw_files = "http://w"},
                                          &system);
  ASSERT_TRUE(catalog) << catalog.error().message;
  const auto& files = catalog->manifest();
  EXPECT_EQ(files[0].url, "http://m/v1/aa/a.bin");
  EXPECT_EQ(files[0].fallback_url, "http://h/org/a.bin");
  EXPECT_EQ(files[1].fallback_url, "http://r/r/b.tgz");
  EXPECT_EQ(files[1].archive, "tgz");
  EXPECT_EQ(files[2].fallback_url, "http://w/w/c.wav");
  EXPECT_EQ(files[3].url, "http://127.0.0.1:9/d");
  EXPECT_EQ(files[3].fallback_url, std::nullopt);
  EXPECT_EQ(files[3].archive, std::nullopt);
}

// The checked-in texts: every row carries a real digest and its mirror address is built from it.
TEST(CompiledInCatalog, RowsAreVerifiableAndPipelinesComplete) {
  platform::fake::FakeSystemInfo system;
  Catalog catalog = Catalog::compiled_in({.mirror = "https://mirror.test",
                                          .model_hub = "https://hub.test",
                                          .runtime_releases = "https://releases.test",
                                          .raw_files = "https://raw.test"},
                                         &system);
  EXPECT_EQ(catalog.platform_tag(), build_platform_tag());
  EXPECT_TRUE(catalog.platform_tag() == "linux-x86_64" ||
              catalog.platform_tag() == "linux-aarch64");
  const std::regex digest("[0-9a-f]{64}");
  ASSERT_FALSE(catalog.manifest().empty());
  for (const FileSpec& f : catalog.manifest()) {
    EXPECT_TRUE(std::regex_match(f.sha256, digest)) << f.id;
    ASSERT_TRUE(f.fallback_url) << f.id;
    std::string name = f.fallback_url->substr(f.fallback_url->rfind('/') + 1);
    EXPECT_EQ(f.url, "https://mirror.test/v1/" + f.sha256 + "/" + name) << f.id;
    EXPECT_GT(f.bytes, 0u) << f.id;
  }
  std::vector<std::string> pipeline_ids;
  for (const Pipeline& p : catalog.pipelines()) pipeline_ids.push_back(p.id);
  EXPECT_EQ(pipeline_ids, (std::vector<std::string>{"essential-quick", "essential-clear",
                                                    "essential-natural", "enhanced-polished"}));
  Result<Pipeline> polished = catalog.find_pipeline("enhanced-polished");
  ASSERT_TRUE(polished);
  EXPECT_EQ(polished->cleanup, "text-qwen4-q5");
  EXPECT_EQ(polished->minimum_memory_gib, 16u);
  EXPECT_EQ(polished->available_memory_gib, 6u);

  const FileSpec* sample_row = nullptr;
  for (const FileSpec& f : catalog.manifest()) {
    if (f.id == "speed-sample") sample_row = &f;
  }
  ASSERT_NE(sample_row, nullptr);
  EXPECT_EQ(sample_row->bytes, 352078u);
  EXPECT_EQ(*sample_row->fallback_url,
            "https://raw.test/ggml-org/whisper.cpp/5670d5c0bbcb148feabef84400a07cfca9aa3b30/"
            "samples/jfk.wav");
}

TEST(CompiledInCatalog, SpeechSampleDigestIsThePinnedPackagesFile) {
  const fs::path file = SONDREL_WHISPER_SAMPLE;
  if (!fs::is_regular_file(file)) GTEST_SKIP() << "no speech sample at " << file;
  platform::fake::FakeSystemInfo system;
  Catalog catalog = Catalog::compiled_in({}, &system);
  for (const FileSpec& f : catalog.manifest()) {
    if (f.id != "speed-sample") continue;
    Result<std::string> digest = sha256_file_hex(file);
    ASSERT_TRUE(digest);
    EXPECT_EQ(f.sha256, *digest);
    EXPECT_EQ(f.bytes, fs::file_size(file));
  }
}

}  // namespace
}  // namespace sondrel::offline
