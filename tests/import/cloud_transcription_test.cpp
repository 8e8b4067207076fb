#include "import/cloud_transcription.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "account_gate/gate_test_support.hpp"
#include "base/sha256.hpp"
#include "import/import_audio.hpp"
#include "import/import_job.hpp"
#include "support/peer_fixture.hpp"

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;
using account_gate::gate_testing::GateHarness;
using account_gate::gate_testing::native_config;
using account_gate::gate_testing::recorded_header;
using account_gate::gate_testing::requests_to;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1 << 20;
const std::string kUnreachable(kCloudUnreachable);

Json transcript_json() {
  return {{"speakers", {"A", "B"}},
          {"turns",
           {{{"speakerId", "A"}, {"start", 0.0}, {"end", 1.5}, {"text", "Hello there."}},
            {{"speakerId", "B"}, {"start", 1.5}, {"end", 3.0}, {"text", "Hi."}}}}};
}

// A file of `size` bytes: sparse (a hole reads as zeros) unless given content.
fs::path make_file(const fs::path& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  // A byte near each end, so that digests tell the parts apart from plain zeros.
  if (size > 0) {
    EXPECT_EQ(::pwrite(fd, "S", 1, 0), 1);
    EXPECT_EQ(::pwrite(fd, "E", 1, static_cast<off_t>(size - 1)), 1);
  }
  ::close(fd);
  return path;
}

// Every call, from any thread.
class CountingSink final : public UploadProgressSink {
 public:
  void upload_progress(uint64_t sent, uint64_t total) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(sent, total);
    if (on_call) on_call(sent, total);
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::function<void(uint64_t, uint64_t)> on_call;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> calls_;
};

class CloudTranscription : public sondrel::testing::PeerFixture {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cloud-upload-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    PeerFixture::TearDown();
    fs::remove_all(dir_);
  }

  void start(Json meetings) {
    if (!meetings.contains("transcript")) meetings["transcript"] = transcript_json();
    ASSERT_NO_FATAL_FAILURE(start_peer("api", {{"meetings", meetings}}));
    h_.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  }

  // Runs the routine; each wait it makes on the clock is checked against `waits` (in order) by
  // moving the clock to just before its end and then to its end.
  Result<meetings::CloudTranscript> transcribe(const fs::path& path,
                                               std::vector<std::string> keyterms = {},
                                               uint64_t duration = 60,
                                               std::shared_ptr<UploadProgressSink> sink = nullptr,
                                               std::vector<Clock::Duration> waits = {}) {
    std::future<Result<meetings::CloudTranscript>> result =
        h_.runtime.spawn_future(transcribe_file_in_cloud(
            {.runtime = &h_.runtime, .clock = &h_.clock, .gate = h_.gate.get()}, std::move(sink),
            path, std::move(keyterms), duration, options));
    for (Clock::Duration wait : waits) {
      EXPECT_TRUE(h_.clock.wait_for_sleepers(1, 60s)) << "no wait began";
      h_.clock.advance(wait - 1ms);
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(h_.clock.sleeper_count(), 1u) << "the wait ended early";
      h_.clock.advance(1ms);
    }
    EXPECT_EQ(result.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(h_.clock.sleeper_count(), 0u) << "a wait more than expected";
    return result.get();
  }

  std::vector<Json> to(std::string_view op) {
    return requests_to(recorded_requests(), "/v1/meetings/" + std::string(op));
  }

  static std::string outcome(const Result<meetings::CloudTranscript>& r) {
    return r ? "transcript of " + std::to_string(r->turns.size()) + " turns"
             : "error: " + r.error().message;
  }

  GateHarness h_;
  CloudTranscriptionOptions options;
  fs::path dir_;
};

TEST_F(CloudTranscription, DirectUpToOneHundredMebibytesChunkedAbove) {
  const fs::path exact = make_file(dir_ / "exact.wav", 100 * kMiB);
  const fs::path over = make_file(dir_ / "over.flac", 100 * kMiB + 1);
  Result<std::string> exact_digest = sha256_file_hex(exact);
  Result<std::string> over_digest = sha256_file_hex(over);
  ASSERT_TRUE(exact_digest && over_digest);

  ASSERT_NO_FATAL_FAILURE(start({{"expect_sha256", *exact_digest}}));
  Result<meetings::CloudTranscript> direct = transcribe(exact);
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->speakers, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(direct->turns.size(), 2u);
  EXPECT_EQ(direct->turns[1].text, "Hi.");
  std::vector<Json> sent = to("transcribe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body_length"], 100 * kMiB);
  EXPECT_EQ(sent[0]["body_sha256"], *exact_digest);
  EXPECT_EQ(recorded_header(sent[0], "Content-Length"), std::to_string(100 * kMiB));
  EXPECT_EQ(recorded_header(sent[0], "Content-Type"), "audio/wav");
  EXPECT_EQ(recorded_header(sent[0], "Authorization"), "Bearer cap-1");
  EXPECT_TRUE(to("uploads/start").empty());
  end_peer();

  // One byte more goes in parts; the stand-in checks the parts joined against the file.
  ASSERT_NO_FATAL_FAILURE(start({{"expect_sha256", *over_digest}}));
  Result<meetings::CloudTranscript> chunked = transcribe(over, {}, 61);
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_TRUE(to("transcribe").empty());
  std::vector<Json> started = to("uploads/start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["body"], R"({"bytes":104857601,"contentType":"audio/flac","duration":61})");
  std::vector<Json> parts = to("uploads/part");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["target"], "/v1/meetings/uploads/part?id=upload-1&uploadId=mp-1&part=1");
  EXPECT_EQ(parts[0]["method"], "PUT");
  EXPECT_EQ(parts[0]["body_length"], 100 * kMiB);
  EXPECT_EQ(recorded_header(parts[0], "Content-Type"), "application/octet-stream");
  EXPECT_EQ(parts[1]["body_length"], 1u);
  EXPECT_EQ(recorded_header(parts[1], "Content-Length"), "1");
  std::vector<Json> completed = to("uploads/transcribe");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["body"],
            R"({"duration":61,"id":"upload-1","keyterms":[],"parts":[{"etag":"etag-1",)"
            R"("partNumber":1},{"etag":"etag-2","partNumber":2}],"uploadId":"mp-1"})");
}

TEST_F(CloudTranscription, TwoHundredFiftyMebibytesGoInThreeParts) {
  const fs::path file = make_file(dir_ / "long.m4a", 250 * kMiB);
  Result<std::string> digest = sha256_file_hex(file);
  ASSERT_TRUE(digest);
  ASSERT_NO_FATAL_FAILURE(start({{"expect_sha256", *digest}, {"part_bytes", 100 * kMiB}}));
  Result<meetings::CloudTranscript> done = transcribe(file, {"Ada", "Zoë"});
  ASSERT_TRUE(done) << done.error().message;
  std::vector<Json> parts = to("uploads/part");
  ASSERT_EQ(parts.size(), 3u);
  const uint64_t lengths[] = {100 * kMiB, 100 * kMiB, 50 * kMiB};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i]["body_length"], lengths[i]);
    EXPECT_EQ(parts[i]["target"].get<std::string>().substr(
                  parts[i]["target"].get<std::string>().rfind('&')),
              "&part=" + std::to_string(i + 1));
  }
  Json body = Json::parse(to("uploads/transcribe").at(0)["body"].get<std::string>());
  EXPECT_EQ(body["keyterms"], Json({"Ada", "Zoë"}));
  EXPECT_EQ(Json::parse(to("uploads/start").at(0)["body"].get<std::string>())["contentType"],
            "audio/mp4");
}

TEST_F(CloudTranscription, DirectQueryAndEmptyFile) {
  ASSERT_NO_FATAL_FAILURE(start(Json::object()));
  std::ofstream(dir_ / "team call.mp3") << "mp3 bytes";
  ASSERT_TRUE(transcribe(dir_ / "team call.mp3", {}, 42));
  ASSERT_TRUE(transcribe(dir_ / "team call.mp3", {"Ada Lovelace", "Zoë & co"}, 42));
  std::vector<Json> sent = to("transcribe");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["target"], "/v1/meetings/transcribe?filename=team+call.mp3&duration=42");
  EXPECT_EQ(sent[1]["target"],
            "/v1/meetings/transcribe?filename=team+call.mp3&duration=42&keyterm=Ada+Lovelace"
            "&keyterm=Zo%C3%AB+%26+co");
  EXPECT_EQ(recorded_header(sent[1], "Content-Type"), "audio/mpeg");

  // An empty file goes direct with a length of 0 and tells the sink nothing.
  make_file(dir_ / "empty.wav", 0);
  auto sink = std::make_shared<CountingSink>();
  Result<meetings::CloudTranscript> empty = transcribe(dir_ / "empty.wav", {}, 0, sink);
  ASSERT_TRUE(empty) << empty.error().message;
  sent = to("transcribe");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(recorded_header(sent[2], "Content-Length"), "0");
  EXPECT_EQ(sent[2]["body_length"], 0u);
  EXPECT_TRUE(sink->calls().empty());

  EXPECT_EQ(outcome(transcribe(dir_ / "missing.wav")), "error: " + std::string(kUnreadableFile));
}

TEST_F(CloudTranscription, RepliesOfTranscribe) {
  struct Case {
    std::string name;
    Json fault;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"error as a plain text", {{"status", 500}, {"body", R"({"error":"boom"})"}}, kUnreachable},
      {"empty message", {{"status", 500}, {"message", ""}}, "error: "},
      {"500 with an empty body", {{"status", 500}, {"body", ""}}, "error: " + kUnreachable},
      {"401 with a message",
       {{"status", 401}, {"message", "Sign in again to use Meetings in the cloud."}},
       "error: Sign in again to use Meetings in the cloud."},
      {"200 that is not a transcript",
       {{"status", 200}, {"body", R"({"speakers":["A"]})"}},
       "error: " + std::string(kCloudUnexpected)},
      {"200 that is not JSON",
       {{"status", 200}, {"body", "<html>"}},
       "error: " + std::string(kCloudUnexpected)},
      {"no reply before the body's end", {{"drop", true}}, "error: " + kUnreachable},
      {"a drop in the middle of the body",
       {{"drop_after_bytes", 300'000}},
       "error: " + kUnreachable},
  };
  std::ofstream(dir_ / "talk.wav") << std::string(1'000'000, 'w');
  for (const Case& c : cases) {
    Json fault = c.fault;
    fault["route"] = "transcribe";
    ASSERT_NO_FATAL_FAILURE(start({{"faults", {fault}}}));
    std::string expected = c.outcome.starts_with("error: ") ? c.outcome : "error: " + c.outcome;
    EXPECT_EQ(outcome(transcribe(dir_ / "talk.wav")), expected) << c.name;
    end_peer();
  }
}

TEST_F(CloudTranscription, StartRepliesThatEndBeforeAnyPart) {
  const std::vector<std::string> replies = {
      R"({"id":"upload-1","uploadId":"mp-1","partBytes":0})",
      R"({"id":"upload-1","uploadId":"mp-1","partBytes":-1})",
      R"({"id":"upload-1","uploadId":"mp-1","partBytes":1.0})",
      R"({"id":"upload-1","uploadId":"mp-1","partBytes":1e3})",
      R"({"id":"upload-1","uploadId":"mp-1","partBytes":"5"})",
      R"({"id":"upload-1","uploadId":"mp-1"})",
      R"({"id":7,"uploadId":"mp-1","partBytes":1000})",
  };
  const fs::path file = make_file(dir_ / "big.wav", 100 * kMiB + 1);
  for (const std::string& reply : replies) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"faults", {{{"route", "uploads/start"}, {"status", 200}, {"body", reply}}}}}));
    EXPECT_EQ(outcome(transcribe(file)), "error: " + kUnreachable) << reply;
    EXPECT_EQ(to("uploads/start").size(), 1u) << reply;
    EXPECT_TRUE(to("uploads/part").empty()) << reply;
    end_peer();
  }
}

TEST_F(CloudTranscription, PartAttempts) {
  struct Case {
    std::string name;
    Json faults;
    std::vector<Clock::Duration> waits;
    size_t part_requests;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"no reply, then a reply",
       {{{"route", "uploads/part"}, {"attempt", 1}, {"no_reply", true}}},
       {2s},
       3,
       "transcript of 2 turns"},
      {"three times no reply",
       {{{"route", "uploads/part"}, {"no_reply", true}}},
       {2s, 4s},
       3,
       "error: " + kUnreachable},
      {"three error replies give the last one's text",
       {{{"route", "uploads/part"}, {"attempt", 1}, {"status", 500}, {"message", "busy 1"}},
        {{"route", "uploads/part"}, {"attempt", 2}, {"status", 503}, {"message", "busy 2"}},
        {{"route", "uploads/part"}, {"attempt", 3}, {"status", 500}, {"message", "busy 3"}}},
       {2s, 4s},
       3,
       "error: busy 3"},
      {"an error reply without a message, then a reply",
       {{{"route", "uploads/part"}, {"attempt", 1}, {"status", 500}, {"body", "no"}}},
       {2s},
       3,
       "transcript of 2 turns"},
  };
  options.part_timeout = 1s;
  const fs::path file = make_file(dir_ / "big.wav", 100 * kMiB + 1);
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(start({{"faults", c.faults}, {"part_bytes", 60'000'000}}));
    EXPECT_EQ(outcome(transcribe(file, {}, 60, nullptr, c.waits)), c.outcome) << c.name;
    EXPECT_EQ(to("uploads/part").size(), c.part_requests) << c.name;
    end_peer();
  }
}

TEST_F(CloudTranscription, PartReplyWithAnEmptyBodyGivesNullEntries) {
  const fs::path file = make_file(dir_ / "big.wav", 100 * kMiB + 1);
  ASSERT_NO_FATAL_FAILURE(start(
      {{"faults", {{{"route", "uploads/part"}, {"attempt", 1}, {"status", 200}, {"body", ""}}}},
       {"part_bytes", 60'000'000}}));
  // The stand-in refuses a parts list without its etags, with its reason as the error.
  EXPECT_EQ(outcome(transcribe(file)), "error: the parts list differs from the parts received");
  Json body = Json::parse(to("uploads/transcribe").at(0)["body"].get<std::string>());
  EXPECT_EQ(body["parts"], Json::parse(R"([{"etag":null,"partNumber":null},)"
                                       R"({"etag":"etag-2","partNumber":2}])"));
}

TEST_F(CloudTranscription, FileDeletedBetweenPartsIsNotRetried) {
  const fs::path file = make_file(dir_ / "big.wav", 100 * kMiB + 1);
  ASSERT_NO_FATAL_FAILURE(start({{"part_bytes", 60'000'000}}));
  auto sink = std::make_shared<CountingSink>();
  sink->on_call = [&file](uint64_t sent, uint64_t) {
    if (sent == 60'000'000) fs::remove(file);
  };
  EXPECT_EQ(outcome(transcribe(file, {}, 60, sink)), "error: " + std::string(kUnreadableFile));
  EXPECT_EQ(to("uploads/part").size(), 1u);
  EXPECT_TRUE(to("uploads/transcribe").empty());
}

TEST_F(CloudTranscription, AFileThatShrinksWhileSendingFailsAtOnce) {
  // The body ends short of its Content-Length: the request fails then, not when the service
  // gives up waiting (the default time-out of twenty minutes would outlast the test).
  const fs::path file = dir_ / "shrinking.wav";
  std::ofstream(file) << std::string(3 * kUploadReadBytes, 's');
  ASSERT_NO_FATAL_FAILURE(start(Json::object()));
  auto sink = std::make_shared<CountingSink>();
  sink->on_call = [&file](uint64_t sent, uint64_t) {
    if (sent == kUploadReadBytes) fs::resize_file(file, kUploadReadBytes + 10);
  };
  EXPECT_EQ(outcome(transcribe(file, {}, 60, sink)), "error: " + kUnreachable);
}

TEST_F(CloudTranscription, ImportSinkEventsDuringAnUpload) {
  // One read for a small file: one "cloud" event with the whole duration.
  ASSERT_NO_FATAL_FAILURE(start(Json::object()));
  std::ofstream(dir_ / "small.wav") << std::string(1000, 's');
  auto sink = std::make_shared<ImportUploadSink>(&h_.shell, "m-1", 90);
  ASSERT_TRUE(transcribe(dir_ / "small.wav", {}, 90, sink));
  EXPECT_EQ(h_.payloads(kImportProgressEvent),
            (std::vector<std::string>{R"({"meetingId":"m-1","phase":"cloud","doneSeconds":90,)"
                                      R"("durationSeconds":90,"paused":false})"}));
  end_peer();
  h_.shell.clear_emitted();

  // A retried part sends from its start again, and the percents are reported again.
  const fs::path file = make_file(dir_ / "big.wav", 100 * kMiB + 1);
  ASSERT_NO_FATAL_FAILURE(
      start({{"part_bytes", 60'000'000},
             {"faults",
              {{{"route", "uploads/part"}, {"attempt", 2}, {"drop_after_bytes", 20'000'000}}}}}));
  sink = std::make_shared<ImportUploadSink>(&h_.shell, "m-1", 100);
  ASSERT_TRUE(transcribe(file, {}, 100, sink, {2s}));
  std::vector<uint64_t> done;
  std::vector<std::string> phases;
  for (const std::string& payload : h_.payloads(kImportProgressEvent)) {
    Json e = Json::parse(payload);
    done.push_back(e["doneSeconds"].get<uint64_t>());
    phases.push_back(e["phase"].get<std::string>());
  }
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(phases.back(), "cloud");
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "cloud"), 1);
  EXPECT_EQ(done.back(), 100u);
  // Up to part 1's end (57 %), then part 2 from 58 % until it broke off, then again from 58 %.
  auto back = std::adjacent_find(done.begin(), done.end(), [](auto a, auto b) { return b < a; });
  ASSERT_NE(back, done.end()) << "no percent went back";
  EXPECT_EQ(*(back + 1), 57u);
  for (auto it = done.begin(); it + 1 != done.end(); ++it) {
    EXPECT_NE(*it, *(it + 1)) << "the same percent twice in a row";
  }
}

TEST(UploadProgressSinks, ImportKindReportsEachPercentOnceRecorderKindEveryCall) {
  shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  ImportUploadSink sink(&shell, "m-1", 200);
  for (uint64_t sent : {50u, 60u}) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) sink.upload_progress(sent, 100);
      });
    }
    for (auto& t : threads) t.join();
  }
  std::vector<std::string> payloads;
  for (const auto& e : shell.emitted(kImportProgressEvent)) payloads.push_back(e.payload);
  EXPECT_EQ(
      payloads,
      (std::vector<std::string>{
          R"({"meetingId":"m-1","phase":"uploading","doneSeconds":100,"durationSeconds":200,"paused":false})",
          R"({"meetingId":"m-1","phase":"uploading","doneSeconds":120,"durationSeconds":200,"paused":false})"}));

  shell.clear_emitted();
  RecorderUploadSink recorder(&shell, "m-2", 90);
  for (int i = 0; i < 3; ++i) recorder.upload_progress(50, 200);
  recorder.upload_progress(0, 0);
  std::vector<std::string> recorded;
  for (const auto& e : shell.emitted(kImportProgressEvent)) recorded.push_back(e.payload);
  const std::string quarter =
      R"({"meetingId":"m-2","phase":"uploading","doneSeconds":22,"durationSeconds":90,"paused":false})";
  EXPECT_EQ(
      recorded,
      (std::vector<std::string>{
          quarter, quarter, quarter,
          R"({"meetingId":"m-2","phase":"cloud","doneSeconds":0,"durationSeconds":90,"paused":false})"}));
}

}  // namespace
}  // namespace sondrel::import
