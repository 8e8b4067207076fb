// Model downloads against two mirror peers (the mirror and a fallback host): resume, fallback,
// every way a reply can go wrong, and what each leaves on disk.
#include "offline/model_downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "offline/models_folder.hpp"
#include "offline_fixture.hpp"
#include "support/peer_process.hpp"
#include "support/run_task.hpp"

namespace sondrel::offline::testing::downloads_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using sondrel::testing::PeerProcess;
using sondrel::testing::run_task;

constexpr size_t kFileBytes = 100'000;

std::string content_for(const std::string& name) {
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(name)));
  std::string bytes(kFileBytes, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::optional<std::string> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string mirror_path(const std::string& name) {
  return "/v1/" + sha256_hex(content_for(name)) + "/" + name;
}
std::string hub_path(const std::string& name) { return "/org/repo/resolve/main/" + name; }

// One file's story. Its name is its id and its file name on both hosts.
struct Row {
  std::string name;
  // Before: the partial as a prefix length of the content, or its own bytes; the complete file
  // and its marker.
  std::optional<size_t> partial_prefix;
  std::optional<std::string> partial_bytes;
  std::optional<std::string> complete_bytes;
  std::optional<std::string> marker;
  json mirror_faults = json::array();
  bool fallback = false;
  json fallback_faults = json::array();
  std::vector<std::string> extra_mirror_paths;

  // After.
  std::optional<std::string> error;     // none: success
  std::optional<size_t> partial_after;  // a prefix of the content of this length; none: absent
  bool partial_strict_prefix = false;   // partial_after is only an upper bound, above 0
  bool partial_unchanged = false;       // the partial's bytes are exactly as before
  // (host "mirror" or "fallback", target, Range or "" for none), in order.
  std::vector<std::tuple<std::string, std::string, std::string>> requests;
  size_t stderr_lines = 0;
};

json fault(std::string kind, json more = json::object()) {
  more["kind"] = std::move(kind);
  return more;
}

std::vector<Row> download_rows() {
  std::vector<Row> rows;
  auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
  auto get = [](const std::string& name, std::string range = "") {
    return std::tuple<std::string, std::string, std::string>{"mirror", mirror_path(name), range};
  };
  const std::string unreachable(kDownloadUnreachable);

  add({.name = "fresh", .requests = {get("fresh")}});
  add({.name = "resume", .partial_prefix = 40'000, .requests = {get("resume", "bytes=40000-")}});
  add({.name = "ignored-range",
       .partial_prefix = 40'000,
       .mirror_faults = {fault("ignore_range")},
       .requests = {get("ignored-range", "bytes=40000-")}});
  add({.name = "wrong-start",
       .partial_prefix = 50,
       .mirror_faults = {fault("wrong_start")},
       .error = std::string(kInvalidResumedResponse),
       .partial_after = 50,
       .partial_unchanged = true,
       .requests = {get("wrong-start", "bytes=50-")}});
  add({.name = "longer-announced",
       .mirror_faults = {fault("content_length", {{"delta", 100}})},
       .error = std::string(kDownloadPaused),
       .partial_after = kFileBytes,
       .requests = {get("longer-announced")}});
  add({.name = "shorter-announced",
       .mirror_faults = {fault("content_length", {{"delta", -100}})},
       .error = std::string(kDownloadVerificationFailed),
       .requests = {get("shorter-announced")}});
  add({.name = "byte-too-many",
       .mirror_faults = {fault("extra_byte")},
       .error = std::string(kDownloadTooLarge),
       .partial_after = kFileBytes,
       .partial_strict_prefix = true,
       .requests = {get("byte-too-many")}});
  add({.name = "early-end",
       .mirror_faults = {fault("end_after", {{"bytes", 60'000}})},
       .error = std::string(kDownloadVerificationFailed),
       .requests = {get("early-end")}});
  add({.name = "changed-byte",
       .mirror_faults = {fault("flip_byte", {{"at", 5'000}})},
       .error = std::string(kDownloadVerificationFailed),
       .requests = {get("changed-byte")}});
  add({.name = "stall-mid-body",
       .mirror_faults = {fault("stall_after", {{"bytes", 20'000}})},
       .error = std::string(kDownloadPaused),
       .partial_after = 20'000,
       .requests = {get("stall-mid-body")}});
  add({.name = "stall-before-head",
       .partial_prefix = 1'000,
       .mirror_faults = {fault("stall_head", {{"ms", 3'000}})},
       .error = unreachable,
       .partial_after = 1'000,
       .partial_unchanged = true,
       .requests = {get("stall-before-head", "bytes=1000-")},
       .stderr_lines = 1});
  add({.name = "mirror-404",
       .partial_prefix = 30'000,
       .mirror_faults = {fault("status", {{"status", 404}})},
       .fallback = true,
       .requests = {get("mirror-404", "bytes=30000-"),
                    {"fallback", hub_path("mirror-404"), "bytes=30000-"}},
       .stderr_lines = 1});
  add({.name = "mirror-500-no-fallback",
       .partial_prefix = 30'000,
       .mirror_faults = {fault("status", {{"status", 500}})},
       .error = unreachable,
       .partial_after = 30'000,
       .partial_unchanged = true,
       .requests = {get("mirror-500-no-fallback", "bytes=30000-")},
       .stderr_lines = 1});
  add({.name = "no-fallback-404",
       .mirror_faults = {fault("status", {{"status", 404}})},
       .error = unreachable,
       .requests = {get("no-fallback-404")},
       .stderr_lines = 1});
  add({.name = "redirect",
       .partial_prefix = 40'000,
       .mirror_faults = {fault("redirect", {{"to", "/moved/redirect"}})},
       .extra_mirror_paths = {"/moved/redirect"},
       .requests = {get("redirect", "bytes=40000-"),
                    {"mirror", "/moved/redirect", "bytes=40000-"}}});
  add({.name = "no-content",
       .partial_prefix = 40'000,
       .mirror_faults = {fault("status", {{"status", 204}})},
       .error = unreachable,
       .partial_after = 40'000,
       .partial_unchanged = true,
       .requests = {get("no-content", "bytes=40000-")},
       .stderr_lines = 1});
  add({.name = "partial-complete", .partial_prefix = kFileBytes});
  add({.name = "partial-one-over",
       .partial_bytes = content_for("partial-one-over") + "x",
       .requests = {get("partial-one-over")}});
  add({.name = "marker-line-end",
       .complete_bytes = content_for("marker-line-end"),
       .marker = sha256_hex(content_for("marker-line-end")) + "\n"});
  std::string damaged = content_for("complete-damaged");
  damaged[10] = static_cast<char>(damaged[10] ^ 0x40);
  add({.name = "complete-damaged",
       .complete_bytes = damaged,
       .requests = {get("complete-damaged")}});
  return rows;
}

struct DownloadFixture : ::testing::Test {
  explicit DownloadFixture(Clock* clock = nullptr)
      : engine(std::string("linux-x86_64"),
               LocalServerOptions{.timings = quick_timings(), .clock = clock}) {}

  static LocalModelTimings quick_timings() {
    LocalModelTimings timings;
    timings.download_connect_timeout = 5s;
    timings.download_read_timeout = 1s;
    return timings;
  }

  fs::path models() { return *engine.models_dir; }

  FileSpec spec(const std::string& name, const PeerProcess& mirror,
                const std::optional<PeerProcess>& fallback, bool with_fallback) {
    std::string content = content_for(name);
    FileSpec file{.id = name,
                  .url = mirror.url() + mirror_path(name),
                  .fallback_url = std::nullopt,
                  .bytes = content.size(),
                  .sha256 = sha256_hex(content),
                  .archive = std::nullopt};
    if (with_fallback) file.fallback_url = fallback->url() + hub_path(name);
    return file;
  }

  Result<void> download(const FileSpec& file, uint64_t done_before = 0) {
    uint64_t generation = engine.engine->engine_generation.load();
    return run_task(engine.runtime,
                    download_verified_file(*engine.engine, *engine.shell, generation, models(),
                                           file, done_before),
                    60s);
  }

  // The requests one host saw for the row's paths: (target, Range or "").
  static std::vector<std::pair<std::string, std::string>> seen(
      const json& record, const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& request : record["requests"]) {
      std::string target = request["target"];
      if (std::find(paths.begin(), paths.end(), target) == paths.end()) continue;
      std::string range;
      for (const json& header : request["headers"]) {
        std::string name = header[0];
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (name == "range") range = header[1];
      }
      out.emplace_back(target, range);
    }
    return out;
  }

  EngineFixture engine;
};

TEST_F(DownloadFixture, EveryRowLeavesOnlyVerifiedBytesUnderTheFinalName) {
  std::vector<Row> rows = download_rows();
  fs::create_directories(models());
  TempFolder sources;
  json mirror_script{{"files", json::array()}, {"faults", json::object()}};
  json fallback_script{{"files", json::array()}, {"faults", json::object()}};
  for (const Row& row : rows) {
    fs::path source = sources.path / row.name;
    put(source, content_for(row.name));
    mirror_script["files"].push_back(
        {{"file", source.string()}, {"paths", row.extra_mirror_paths}});
    fallback_script["files"].push_back(
        {{"file", source.string()}, {"paths", json::array({hub_path(row.name)})}});
    if (!row.mirror_faults.empty())
      mirror_script["faults"][mirror_path(row.name)] = row.mirror_faults;
    if (!row.fallback_faults.empty()) {
      fallback_script["faults"][hub_path(row.name)] = row.fallback_faults;
    }
  }
  Result<PeerProcess> mirror = PeerProcess::start("mirror", mirror_script);
  ASSERT_TRUE(mirror) << mirror.error().message;
  std::optional<PeerProcess> fallback;
  {
    Result<PeerProcess> started = PeerProcess::start("mirror", fallback_script);
    ASSERT_TRUE(started) << started.error().message;
    fallback.emplace(std::move(*started));
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string content = content_for(row.name);
    const fs::path complete = models() / row.name;
    const fs::path partial = partial_path(complete);
    const fs::path marker = verified_marker_path(complete);
    std::optional<std::string> partial_before;
    if (row.partial_prefix) partial_before = content.substr(0, *row.partial_prefix);
    if (row.partial_bytes) partial_before = row.partial_bytes;
    if (partial_before) put(partial, *partial_before);
    if (row.complete_bytes) put(complete, *row.complete_bytes);
    if (row.marker) put(marker, *row.marker);

    FileSpec file = spec(row.name, *mirror, fallback, row.fallback);
    ScopedLogCapture log;
    Result<void> result = download(file);

    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *row.error);
      EXPECT_FALSE(fs::exists(complete));
      EXPECT_FALSE(fs::exists(marker));
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(slurp(complete), content);
      EXPECT_EQ(slurp(marker), file.sha256);
      EXPECT_FALSE(fs::exists(partial));
    }
    std::optional<std::string> partial_now = slurp(partial);
    if (!row.partial_after) {
      EXPECT_FALSE(partial_now);
    } else if (!partial_now) {
      ADD_FAILURE() << "the partial file is missing";
    } else if (row.partial_unchanged) {
      EXPECT_EQ(*partial_now, *partial_before);
    } else if (row.partial_strict_prefix) {
      EXPECT_GT(partial_now->size(), 0u);
      EXPECT_LT(partial_now->size(), *row.partial_after);
      EXPECT_EQ(*partial_now, content.substr(0, partial_now->size()));
    } else {
      EXPECT_EQ(*partial_now, content.substr(0, *row.partial_after));
    }

    std::vector<std::string> lines;
    for (const std::string& text : log.texts()) {
      if (text.starts_with("[offline] download from ")) lines.push_back(text);
    }
    EXPECT_EQ(lines.size(), row.stderr_lines);
    if (!lines.empty())
      EXPECT_TRUE(lines[0].starts_with("[offline] download from " + file.url + " failed: "))
          << lines[0];

    std::vector<std::string> paths{mirror_path(row.name), hub_path(row.name)};
    for (const std::string& extra : row.extra_mirror_paths) paths.push_back(extra);
    std::vector<std::pair<std::string, std::string>> expected_mirror, expected_fallback;
    for (const auto& [host, target, range] : row.requests) {
      (host == "mirror" ? expected_mirror : expected_fallback).emplace_back(target, range);
    }
    EXPECT_EQ(seen(mirror->requests(), paths), expected_mirror);
    EXPECT_EQ(seen(fallback->requests(), paths), expected_fallback);
  }
}

// A dropped connection keeps what arrived; the next download asks for the rest only.
TEST_F(DownloadFixture, ADroppedConnectionResumesToTheEnd) {
  TempFolder sources;
  const std::string name = "dropped";
  put(sources.path / name, content_for(name));
  json script{{"files", {{{"file", (sources.path / name).string()}}}},
              {"faults", {{mirror_path(name), {fault("drop_after", {{"bytes", 30'000}})}}}}};
  Result<PeerProcess> mirror = PeerProcess::start("mirror", script);
  ASSERT_TRUE(mirror) << mirror.error().message;
  fs::create_directories(models());
  FileSpec file = spec(name, *mirror, std::nullopt, false);

  Result<void> first = download(file);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, kDownloadPaused);
  EXPECT_EQ(slurp(partial_path(models() / name)), content_for(name).substr(0, 30'000));

  Result<void> second = download(file);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(slurp(models() / name), content_for(name));
  EXPECT_EQ(seen(mirror->requests(), {mirror_path(name)}),
            (std::vector<std::pair<std::string, std::string>>{
                {mirror_path(name), ""}, {mirror_path(name), "bytes=30000-"}}));
}

// Waits in real time until the partial file holds at least `bytes`.
bool wait_for_partial(const fs::path& partial, uint64_t bytes) {
  for (int i = 0; i < 1000; ++i) {
    if (path_size(partial) >= bytes) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(DownloadFixture, AMovedGenerationCancelsMidBodyAndBeforeTheRename) {
  TempFolder sources;
  const std::string name = "moved";
  put(sources.path / name, content_for(name));
  json script{
      {"files", {{{"file", (sources.path / name).string()}}}},
      {"faults", {{mirror_path(name), {fault("pause_after", {{"bytes", 30'000}, {"ms", 700}})}}}}};
  Result<PeerProcess> mirror = PeerProcess::start("mirror", script);
  ASSERT_TRUE(mirror) << mirror.error().message;
  fs::create_directories(models());
  FileSpec file = spec(name, *mirror, std::nullopt, false);
  const fs::path partial = partial_path(models() / name);

  uint64_t generation = engine.engine->engine_generation.load();
  std::future<Result<void>> running = engine.runtime.spawn_future(
      download_verified_file(*engine.engine, *engine.shell, generation, models(), file, 0));
  ASSERT_TRUE(wait_for_partial(partial, 30'000));
  ++engine.engine->engine_generation;
  Result<void> cancelled = running.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, kCancelled);
  EXPECT_EQ(slurp(partial), content_for(name).substr(0, 30'000));

  // A partial already complete needs no request; a stop just before the rename keeps it whole.
  put(partial, content_for(name));
  generation = engine.engine->engine_generation.load();
  ++engine.engine->engine_generation;
  Result<void> late = run_task(
      engine.runtime,
      download_verified_file(*engine.engine, *engine.shell, generation, models(), file, 0));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, kCancelled);
  EXPECT_EQ(slurp(partial), content_for(name));
  EXPECT_FALSE(fs::exists(models() / name));
  EXPECT_EQ(seen(mirror->requests(), {mirror_path(name)}).size(), 1u);
}

struct ManualClockDownload : DownloadFixture {
  ManualClockDownload() : DownloadFixture(&clock_storage()) {}
  static ManualClock& clock_storage() {
    static ManualClock clock;
    return clock;
  }
};

TEST_F(ManualClockDownload, ProgressWaitsForTheIntervalAndCountsTheResumedBytes) {
  ManualClock& clock = clock_storage();
  TempFolder sources;
  const std::string name = "progress";
  put(sources.path / name, content_for(name));
  // Resumed at 60 000, 10 000 bytes arrive, then a pause, then the rest.
  json script{
      {"files", {{{"file", (sources.path / name).string()}}}},
      {"faults", {{mirror_path(name), {fault("pause_after", {{"bytes", 10'000}, {"ms", 700}})}}}}};
  Result<PeerProcess> mirror = PeerProcess::start("mirror", script);
  ASSERT_TRUE(mirror) << mirror.error().message;
  fs::create_directories(models());
  const fs::path partial = partial_path(models() / name);
  put(partial, content_for(name).substr(0, 60'000));
  FileSpec file = spec(name, *mirror, std::nullopt, false);
  const uint64_t done_before = 5'000'000;

  uint64_t generation = engine.engine->engine_generation.load();
  std::future<Result<void>> running = engine.runtime.spawn_future(download_verified_file(
      *engine.engine, *engine.shell, generation, models(), file, done_before));
  ASSERT_TRUE(wait_for_partial(partial, 70'000));
  clock.advance(250ms);  // not more than the interval yet
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(engine.engine->lock_state()->downloaded_bytes, 0u);
  clock.advance(1ms);
  Result<void> done = running.get();
  ASSERT_TRUE(done) << done.error().message;
  uint64_t published = engine.engine->lock_state()->downloaded_bytes;
  EXPECT_GT(published, done_before + 70'000);
  EXPECT_LE(published, done_before + kFileBytes);
}

TEST_F(DownloadFixture, VerifyOnlyChecksSavedFilesWithoutTheNetwork) {
  fs::create_directories(models());
  const std::string content = content_for("saved");
  FileSpec file{.id = "saved",
                .url = "http://127.0.0.1:1/none",
                .fallback_url = std::nullopt,
                .bytes = content.size(),
                .sha256 = sha256_hex(content),
                .archive = std::nullopt};
  const fs::path complete = models() / "saved";
  const fs::path marker = verified_marker_path(complete);
  Runtime& runtime = engine.runtime;

  // Missing: the system's text.
  Result<void> missing = run_task(runtime, verify_saved_file(runtime, complete, file));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // Damaged and unmarked: refused, and the file stays.
  std::string damaged = content;
  damaged[0] = static_cast<char>(damaged[0] ^ 1);
  put(complete, damaged);
  Result<void> mismatch = run_task(runtime, verify_saved_file(runtime, complete, file));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, kSavedFilesFailedVerification);
  EXPECT_EQ(slurp(complete), damaged);
  EXPECT_FALSE(fs::exists(marker));

  // Right: marked. Then marked: accepted on the marker alone, even over changed bytes of the
  // same length (the marker is the record of an earlier check).
  put(complete, content);
  ASSERT_TRUE(run_task(runtime, verify_saved_file(runtime, complete, file)));
  EXPECT_EQ(slurp(marker), file.sha256);
  put(complete, damaged);
  EXPECT_TRUE(run_task(runtime, verify_saved_file(runtime, complete, file)));
  EXPECT_TRUE(run_task(runtime, is_file_verified(runtime, complete, file)));
  put(marker, file.sha256 + "\n");
  EXPECT_FALSE(run_task(runtime, is_file_verified(runtime, complete, file)));
}

TEST(ModelFileHashing, PrefixDigestsContinueToTheWholeFileDigest) {
  TempFolder folder;
  // Larger than one hashing block, so the read loop turns over.
  std::string bytes(kHashBlockBytes + 12'345, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  put(folder.path / "f", bytes);

  Result<Sha256> prefix = sha256_file(folder.path / "f", 1'000);
  ASSERT_TRUE(prefix);
  prefix->update(std::string_view(bytes).substr(1'000));
  EXPECT_EQ(prefix->finish_hex(), sha256_hex(bytes));

  Runtime runtime;
  Result<std::string> whole = run_task(runtime, sha256_hex_of_file(runtime, folder.path / "f"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, sha256_hex(bytes));
  Result<std::string> missing = run_task(runtime, sha256_hex_of_file(runtime, folder.path / "no"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace sondrel::offline::testing::downloads_test
