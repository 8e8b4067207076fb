#include "import/cloud_import.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "account_gate/gate_test_support.hpp"
#include "base/sha256.hpp"
#include "import/import_commands.hpp"
#include "import_fixture.hpp"
#include "meetings/meeting_changes.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "scripted_source.hpp"
#include "support/peer_fixture.hpp"

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;
using account_gate::gate_testing::native_config;
using account_gate::gate_testing::recorded_header;
using account_gate::gate_testing::requests_to;
using Json = nlohmann::json;
using testing::ImportFixture;
using namespace std::chrono_literals;

Json two_speakers() {
  return {{"speakers", {"A", "B"}},
          {"turns",
           {{{"speakerId", "A"}, {"start", 0.0}, {"end", 1.0}, {"text", "One."}},
            {{"speakerId", "B"}, {"start", 1.0}, {"end", 2.0}, {"text", "Two."}}}}};
}

// Whole seconds (and a fraction) of loud 16 kHz audio, a second per packet; a packet hook runs
// before each packet is handed out.
class PacedSource final : public AudioSource {
 public:
  PacedSource(double seconds, std::function<void(size_t)> hook)
      : left_(static_cast<size_t>(seconds * 16000)), hook_(std::move(hook)) {}
  SourceStep next() override {
    if (hook_) hook_(packets_);
    ++packets_;
    if (left_ == 0) return of_kind(SourceStep::Kind::kEnd);
    const size_t frames = std::min<size_t>(left_, 16000);
    left_ -= frames;
    // Noise, so that the FLAC copy stays about as large as the audio.
    std::vector<int16_t> samples(frames);
    for (int16_t& sample : samples) {
      state_ = state_ * 1103515245u + 12345u;
      sample = static_cast<int16_t>(4000 + static_cast<int>((state_ >> 16) % 4000));
    }
    return buffers({buffer_of(SampleFormat::kS16, 16000, 1, samples)});
  }

 private:
  size_t left_;
  size_t packets_ = 0;
  uint32_t state_ = 1;
  std::function<void(size_t)> hook_;
};

ImportAudio paced(double seconds, std::function<void(size_t)> hook = {}) {
  ImportAudio audio;
  audio.source = std::make_unique<PacedSource>(seconds, std::move(hook));
  return audio;
}

bool make_media(const std::string& ffmpeg_args, const fs::path& out) {
  const std::string command = "ffmpeg -v error -y " + ffmpeg_args + " '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

class CloudImport : public sondrel::testing::PeerFixture {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cloud-import-XXXXXX").string();
    files_ = ::mkdtemp(pattern.data());
    f.services.gate = gate.get();
    f.services.collect_keyterms = [this](shell::Shell*) {
      if (before_upload) before_upload();
      return std::vector<std::string>{"Ada", "Lovelace"};
    };
  }
  void TearDown() override {
    PeerFixture::TearDown();
    fs::remove_all(files_);
  }

  void start(Json meetings = Json::object()) {
    if (!meetings.contains("transcript")) meetings["transcript"] = two_speakers();
    ASSERT_NO_FATAL_FAILURE(start_peer("api", {{"meetings", meetings}}));
    gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  }

  // Starts the job; the caller drives the clock and waits for `done`.
  std::future<void> launch(const ImportJob& job, ImportAudio audio,
                           std::optional<fs::path> direct = std::nullopt) {
    Result<ImportWav> wav = open_import_wav(f.store.folder(job.meeting_id));
    EXPECT_TRUE(wav);
    return f.runtime.spawn_future(run_cloud_import(job, std::move(audio), std::move(*wav), direct));
  }
  void run(const ImportJob& job, ImportAudio audio, std::optional<fs::path> direct = std::nullopt) {
    ASSERT_EQ(launch(job, std::move(audio), direct).wait_for(120s), std::future_status::ready);
  }

  std::string finished() {
    auto events = f.events(kImportFinishedEvent);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? "" : events[0]["outcome"].get<std::string>();
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const Json& e : f.events(kImportProgressEvent)) {
      out.push_back(e["phase"].get<std::string>() + " " +
                    std::to_string(e["doneSeconds"].get<uint64_t>()));
    }
    return out;
  }
  std::vector<Json> to(std::string_view op) {
    return requests_to(recorded_requests(), "/v1/meetings/" + std::string(op));
  }
  fs::path copy_of(const ImportJob& job) { return f.store.folder(job.meeting_id) / "upload.flac"; }

  ImportFixture f;
  platform::fake::FakeTimeZone time_zone;
  std::shared_ptr<account_gate::AccountGate> gate =
      account_gate::AccountGate::create(f.runtime, f.store.clock, {.time_zone = &time_zone});
  std::function<void()> before_upload;
  fs::path files_;
};

TEST_F(CloudImport, AnAudioFileIsUploadedItself) {
  const fs::path m4a = files_ / "call.m4a";
  ASSERT_TRUE(make_media("-f lavfi -i sine=frequency=440:duration=3 -c:a aac", m4a));
  Result<std::string> digest = sha256_file_hex(m4a);
  ASSERT_TRUE(digest);
  ASSERT_NO_FATAL_FAILURE(start());
  Result<ImportAudio> audio = check_import_file(m4a);
  ASSERT_TRUE(audio) << audio.error().message;
  ImportJob job = f.start_job(true, audio->declared_duration);
  ASSERT_NO_FATAL_FAILURE(run(job, std::move(*audio), direct_upload_path(m4a)));

  EXPECT_EQ(finished(), "done");
  std::vector<Json> sent = to("transcribe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body_sha256"], *digest);
  EXPECT_EQ(recorded_header(sent[0], "Content-Type"), "audio/mp4");
  EXPECT_EQ(sent[0]["target"],
            "/v1/meetings/transcribe?filename=call.m4a&duration=3&keyterm=Ada&keyterm=Lovelace");
  EXPECT_FALSE(fs::exists(copy_of(job)));
  EXPECT_TRUE(fs::exists(m4a));
  meetings::Meeting m = f.meeting(job);
  EXPECT_EQ(m.status, "ready");
  EXPECT_EQ(m.duration_seconds, 3);
  // The transcript's two speakers replace the one the meeting was created with.
  EXPECT_EQ(m.speakers, (std::vector<meetings::Speaker>{{"A", std::nullopt}, {"B", std::nullopt}}));
  ASSERT_EQ(m.turns.size(), 2u);
  EXPECT_EQ(m.turns[1].text, "Two.");
  EXPECT_EQ(f.summaries.size(), 1u);
  const std::vector<std::string> p = phases();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p.front(), "preparing 0");
  EXPECT_EQ(p[p.size() - 3], "preparing 3");
  EXPECT_EQ(p[p.size() - 2], "uploading 0");
  EXPECT_EQ(p.back(), "cloud 3");
}

TEST_F(CloudImport, AVideoGoesUpAsTheFlacCopyWhichIsDeletedWhateverTheOutcome) {
  const fs::path mp4 = files_ / "screen.mp4";
  ASSERT_TRUE(
      make_media("-f lavfi -i testsrc=size=64x48:rate=5:duration=4 -f lavfi "
                 "-i sine=frequency=300:duration=4 -shortest -c:v mpeg4 -c:a aac",
                 mp4));
  struct Case {
    std::string name;
    Json faults;
    std::string outcome;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"success", Json::array(), "done", std::nullopt},
      {"failure",
       {{{"route", "transcribe"}, {"status", 401}, {"message", "Sign in again, please."}}},
       "failed",
       "Sign in again, please."},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(start({{"faults", c.faults}}));
    f.store.shell.clear_emitted();
    Result<ImportAudio> audio = check_import_file(mp4);
    ASSERT_TRUE(audio) << audio.error().message;
    EXPECT_FALSE(direct_upload_path(mp4));
    ImportJob job = f.start_job(true, audio->declared_duration);
    ASSERT_NO_FATAL_FAILURE(run(job, std::move(*audio), direct_upload_path(mp4)));
    EXPECT_EQ(finished(), c.outcome) << c.name;
    EXPECT_EQ(f.meeting(job).status_message, c.message) << c.name;
    std::vector<Json> sent = to("transcribe");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(recorded_header(sent[0], "Content-Type"), "audio/flac");
    EXPECT_EQ(sent[0]["target"].get<std::string>().substr(0, 49),
              "/v1/meetings/transcribe?filename=upload.flac&dura");
    const uint64_t wav_samples =
        (fs::file_size(f.store.folder(job.meeting_id) / "audio.wav") - 44) / 2;
    EXPECT_EQ(
        sent[0]["flac"],
        Json({{"rate", 16000}, {"channels", 1}, {"bits", 16}, {"total_samples", wav_samples}}))
        << c.name;
    EXPECT_FALSE(fs::exists(copy_of(job))) << c.name;
    end_peer();
  }
}

TEST_F(CloudImport, AUserFileNamedLikeTheCopyIsUploadedAndKept) {
  const fs::path flac = files_ / "upload.flac";
  ASSERT_TRUE(make_media("-f lavfi -i sine=frequency=500:duration=2 -c:a flac", flac));
  Result<std::string> digest = sha256_file_hex(flac);
  ASSERT_NO_FATAL_FAILURE(start());
  Result<ImportAudio> audio = check_import_file(flac);
  ASSERT_TRUE(audio) << audio.error().message;
  ImportJob job = f.start_job(true);
  ASSERT_NO_FATAL_FAILURE(run(job, std::move(*audio), direct_upload_path(flac)));
  EXPECT_EQ(finished(), "done");
  EXPECT_EQ(to("transcribe").at(0)["body_sha256"], *digest);
  EXPECT_TRUE(fs::exists(flac));
  EXPECT_FALSE(fs::exists(copy_of(job)));
}

TEST_F(CloudImport, ACancelWhileDecodingSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ImportJob job = f.start_job(true);
  // Cancelled once 70 s have been decoded: the first piece (60 s) is in.
  ASSERT_NO_FATAL_FAILURE(run(job, paced(200, [&](size_t packet) {
                                if (packet == 70) job.cancel->store(true);
                              })));
  EXPECT_EQ(finished(), "cancelled");
  EXPECT_EQ(f.meeting(job).status_message, "Stopped at 1:00.");
  EXPECT_TRUE(to("transcribe").empty());
  EXPECT_FALSE(fs::exists(copy_of(job)));
}

TEST_F(CloudImport, StopsDuringTheUpload) {
  struct Case {
    std::string name;
    Json fault;
  };
  // A cancel before the upload (as during the conversion) is seen at the first check; one
  // during a slow upload at the next; either way within 500 ms of the clock.
  const std::vector<Case> cases = {
      {"cancel before the upload starts", {{"route", "transcribe"}, {"no_reply", true}}},
      {"cancel during a throttled upload", {{"route", "transcribe"}, {"read_rate", 20'000}}},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(start({{"faults", {c.fault}}}));
    f.store.shell.clear_emitted();
    ImportJob job = f.start_job(true);
    const bool early = c.name.starts_with("cancel before");
    before_upload = [&] {
      if (early) job.cancel->store(true);
    };
    std::future<void> done = launch(job, paced(30));
    ASSERT_TRUE(f.store.clock.wait_for_sleepers(1, 60s)) << c.name;
    if (!early) {
      f.store.clock.advance(500ms);  // the first check finds nothing
      ASSERT_TRUE(f.store.clock.wait_for_sleepers(1, 60s)) << c.name;
      job.cancel->store(true);
    }
    f.store.clock.advance(499ms);
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout) << c.name;
    f.store.clock.advance(1ms);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << c.name;
    EXPECT_EQ(finished(), "cancelled") << c.name;
    EXPECT_EQ(f.meeting(job).status_message, "Stopped before the transcript was ready.") << c.name;
    EXPECT_FALSE(fs::exists(copy_of(job))) << c.name;
    before_upload = nullptr;
    end_peer();
  }
}

TEST_F(CloudImport, AnExitDuringTheUploadLeavesTheMeetingForTheRepair) {
  ASSERT_NO_FATAL_FAILURE(start({{"faults", {{{"route", "transcribe"}, {"read_rate", 20'000}}}}}));
  f.store.shell.clear_emitted();
  ImportJob job = f.start_job(true);
  std::future<void> done = launch(job, paced(30));
  ASSERT_TRUE(f.store.clock.wait_for_sleepers(1, 60s));
  const std::string status = f.meeting(job).status;
  std::future<void> exited = std::async(std::launch::async, [&] { f.slot.end_for_exit(); });
  while (!job.cancel->load()) std::this_thread::yield();  // the exit has asked the job to stop
  f.store.clock.advance(500ms);                           // the upload's next stop check sees it
  ASSERT_EQ(exited.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(f.events(kImportFinishedEvent).empty()) << "no outcome at exit";
  EXPECT_FALSE(f.slot.import_in_progress());
  EXPECT_EQ(f.meeting(job).status, status);
  EXPECT_FALSE(fs::exists(copy_of(job)));
}

TEST_F(CloudImport, ATranscriptBeforeTheNextCheckWinsOverACancel) {
  ASSERT_NO_FATAL_FAILURE(start());
  ImportJob job = f.start_job(true);
  before_upload = [&] { job.cancel->store(true); };
  // The clock never moves: only the transcription's end can end the wait.
  ASSERT_NO_FATAL_FAILURE(run(job, paced(5)));
  EXPECT_EQ(finished(), "done");
  EXPECT_EQ(f.meeting(job).status, "ready");
}

TEST_F(CloudImport, TheChannelComesFirstAndTheLengthIsInWholeSeconds) {
  ASSERT_NO_FATAL_FAILURE(start());
  ImportJob job = f.start_job(true);
  ASSERT_TRUE(f.store.store->update_meeting(&f.store.shell, job.user_id, job.meeting_id,
                                            meetings::set_link_details("Talk", "Ada", "About")));
  ASSERT_NO_FATAL_FAILURE(run(job, paced(125.7)));
  EXPECT_EQ(finished(), "done");
  EXPECT_EQ(f.meeting(job).duration_seconds, 125);
  EXPECT_EQ(to("transcribe").at(0)["target"],
            "/v1/meetings/transcribe?filename=upload.flac&duration=125&keyterm=Ada&keyterm=Ada"
            "&keyterm=Lovelace");
}

TEST_F(CloudImport, ATranscriptThatCannotBeStoredFailsTheImport) {
  ASSERT_NO_FATAL_FAILURE(start());
  ImportJob job = f.start_job(true);
  // The meeting's document goes away once the upload starts: the transcript has nowhere to go.
  before_upload = [&] { fs::remove(f.store.folder(job.meeting_id) / "meeting.json"); };
  ASSERT_NO_FATAL_FAILURE(run(job, paced(3)));
  EXPECT_EQ(finished(), "failed");
  EXPECT_TRUE(f.summaries.empty());
}

TEST_F(CloudImport, TheStartCommandRunsTheCloudJobForTheCloudMode) {
  const fs::path m4a = files_ / "standup.m4a";
  ASSERT_TRUE(make_media("-f lavfi -i sine=frequency=440:duration=2 -c:a aac", m4a));
  Result<std::string> digest = sha256_file_hex(m4a);
  ASSERT_NO_FATAL_FAILURE(start());
  Result<std::string> id = import_audio_start(f.services, &f.store.shell, m4a.string(), "cloud");
  ASSERT_TRUE(id) << id.error().message;
  for (int i = 0; i < 3000 && f.slot.import_in_progress(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(f.slot.import_in_progress());
  EXPECT_EQ(f.store.stored(*id).status, "ready");
  EXPECT_EQ(to("transcribe").at(0)["body_sha256"], *digest);
}

}  // namespace
}  // namespace sondrel::import
