#include "import/local_import.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <thread>

#include "import/sound_tag.hpp"
#include "import_fixture.hpp"
#include "scripted_source.hpp"
#include "support/run_task.hpp"

namespace sondrel::import {
namespace {

using testing::ImportFixture;

// Whole seconds of loud 16 kHz audio, one packet each; `quiet_end` makes the last half second
// of the last one near-silent, so that a piece is cut there.
void add_seconds(std::deque<SourceStep>& steps, size_t seconds, bool quiet_end = false) {
  for (size_t i = 0; i < seconds; ++i) {
    SourceBuffer b = s16(16000, 1, 16000, 8000);
    if (quiet_end && i + 1 == seconds) {
      std::vector<int16_t> samples(16000, 8000);
      std::fill(samples.begin() + 8000, samples.end(), 0);
      b = buffer_of(SampleFormat::kS16, 16000, 1, samples);
    }
    steps.push_back(buffers({std::move(b)}));
  }
}

// Pieces of 50, 30 and 10 s.
std::deque<SourceStep> three_pieces() {
  std::deque<SourceStep> steps;
  add_seconds(steps, 50, true);
  add_seconds(steps, 30, true);
  add_seconds(steps, 10);
  return steps;
}

struct ImportRun {
  meetings::Meeting meeting;
  std::vector<uint64_t> done;  // doneSeconds of the progress events
  std::string finished;        // the outcome sent
};

ImportRun run_import(ImportFixture& f, ImportJob job, ImportAudio audio) {
  const std::filesystem::path folder = f.store.folder(job.meeting_id);
  Result<ImportWav> wav = open_import_wav(folder);
  EXPECT_TRUE(wav);
  sondrel::testing::run_task(f.runtime, run_local_import(job, std::move(audio), std::move(*wav)));
  ImportRun run;
  run.meeting = f.meeting(job);
  for (const auto& e : f.events(kImportProgressEvent)) {
    EXPECT_EQ(e["phase"], "transcribing");
    EXPECT_EQ(e["paused"], false);
    run.done.push_back(e["doneSeconds"].get<uint64_t>());
  }
  auto finished = f.events(kImportFinishedEvent);
  EXPECT_EQ(finished.size(), 1u);
  if (!finished.empty()) run.finished = finished[0]["outcome"];
  EXPECT_FALSE(f.slot.import_in_progress());
  EXPECT_EQ(f.guards_held, 0) << "the engine's activity guard is released at the end";
  return run;
}

std::vector<std::tuple<double, double, std::optional<std::string>>> turns(const ImportRun& run) {
  std::vector<std::tuple<double, double, std::optional<std::string>>> out;
  for (const auto& t : run.meeting.turns) {
    EXPECT_EQ(t.speaker_id, "s1");
    out.emplace_back(t.start, t.end, t.text);
  }
  return out;
}

using Turns = std::vector<std::tuple<double, double, std::optional<std::string>>>;

TEST(LocalImport, ThreePiecesBecomeThreeTurns) {
  ImportFixture f;
  f.transcripts = {std::string(" one "), std::string("two"), std::string("three")};
  ImportJob job = f.start_job(false, 90);
  f.during_transcription = [&] { EXPECT_EQ(f.guards_held, 1); };
  ImportRun run = run_import(f, job, audio_of(three_pieces()));
  EXPECT_EQ(turns(run), (Turns{{0, 50, "one"}, {50, 80, "two"}, {80, 90, "three"}}));
  EXPECT_EQ(run.meeting.duration_seconds, 90);
  EXPECT_EQ(run.done, (std::vector<uint64_t>{0, 50, 80, 90}));
  EXPECT_EQ(run.finished, "done");
  EXPECT_EQ(run.meeting.status, "ready");
  EXPECT_EQ(f.summaries.size(), 1u);
  EXPECT_EQ(f.hints_sent, (std::vector<std::string>(3, "hints")));
  // Every piece is in "audio.wav", whose header declares them.
  std::ifstream in(f.store.folder(job.meeting_id) / "audio.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 44u + 90 * 16000 * 2);
  uint32_t declared = 0;
  std::memcpy(&declared, bytes.data() + 40, 4);
  EXPECT_EQ(declared, 90u * 16000 * 2);
}

TEST(LocalImport, PiecesWithoutSpeechOrWithoutText) {
  struct Case {
    const char* name;
    std::deque<Result<std::string>> answers;
    Turns turns;
    const char* outcome;
    std::optional<std::string> status_message;
  };
  const auto fail = [](const char* text) -> Result<std::string> { return make_error(text); };
  std::vector<Case> cases;
  cases.push_back({"a sound tag adds no turn",
                   {std::string("one"), std::string(" [music] "), std::string("three")},
                   {{0, 50, "one"}, {80, 90, "three"}},
                   "done",
                   std::nullopt});
  cases.push_back({"two failed attempts give a turn without text",
                   {std::string("one"), fail("busy"), fail("busy"), std::string("three")},
                   {{0, 50, "one"}, {50, 80, std::nullopt}, {80, 90, "three"}},
                   "done",
                   std::nullopt});
  cases.push_back({"a failed first attempt is made again",
                   {fail("busy"), std::string("one"), std::string("two"), std::string("three")},
                   {{0, 50, "one"}, {50, 80, "two"}, {80, 90, "three"}},
                   "done",
                   std::nullopt});
  // Nothing was transcribed at all: a failure with the engine's last words, the turns kept.
  cases.push_back(
      {"every attempt failed",
       {fail("a"), fail("b"), fail("c"), fail("d"), fail("e"), fail("Whisper is not loaded.")},
       {{0, 50, std::nullopt}, {50, 80, std::nullopt}, {80, 90, std::nullopt}},
       "failed",
       "Whisper is not loaded. Stopped at 1:30."});
  for (Case& c : cases) {
    ImportFixture f;
    f.transcripts = std::move(c.answers);
    ImportJob job = f.start_job();
    ImportRun run = run_import(f, job, audio_of(three_pieces()));
    EXPECT_EQ(turns(run), c.turns) << c.name;
    EXPECT_EQ(run.meeting.duration_seconds, 90) << c.name;
    EXPECT_EQ(run.done, (std::vector<uint64_t>{0, 50, 80, 90})) << c.name;
    EXPECT_EQ(run.finished, c.outcome) << c.name;
    EXPECT_EQ(run.meeting.status_message, c.status_message) << c.name;
  }
}

TEST(LocalImport, StopsDuringAnAttempt) {
  struct Case {
    const char* name;
    std::deque<Result<std::string>> answers;
    int stop_in_attempt;  // 1-based, over the whole import
    bool engine_off;      // else cancel
    Turns turns;
    const char* outcome;
    const char* status_message;
  };
  std::vector<Case> cases;
  cases.push_back({"engine turned off",
                   {std::string("one"), std::string("two")},
                   2,
                   true,
                   {{0, 50, "one"}},
                   "stopped",
                   "Vantor was turned off at 0:50."});
  cases.push_back({"cancelled during an attempt that succeeds",
                   {std::string("one"), std::string("two")},
                   2,
                   false,
                   {{0, 50, "one"}, {50, 80, "two"}},
                   "cancelled",
                   "Stopped at 1:20."});
  cases.push_back({"cancelled during a first attempt that fails",
                   {std::string("one"), make_error("busy"), std::string("never")},
                   2,
                   false,
                   {{0, 50, "one"}},
                   "cancelled",
                   "Stopped at 0:50."});
  for (Case& c : cases) {
    ImportFixture f;
    f.transcripts = std::move(c.answers);
    ImportJob job = f.start_job();
    int attempts = 0;
    f.during_transcription = [&] {
      if (++attempts != c.stop_in_attempt) return;
      if (c.engine_off) {
        f.locked([&] { f.engine_ready = false; });
      } else {
        f.slot.import_audio_cancel(job.meeting_id);
      }
    };
    ImportRun run = run_import(f, job, audio_of(three_pieces()));
    EXPECT_EQ(turns(run), c.turns) << c.name;
    EXPECT_EQ(run.finished, c.outcome) << c.name;
    EXPECT_EQ(run.meeting.status_message, c.status_message) << c.name;
    EXPECT_EQ(attempts, c.stop_in_attempt) << c.name;
    // The piece whose transcription was dropped is in "audio.wav" all the same.
    EXPECT_EQ(std::filesystem::file_size(f.store.folder(job.meeting_id) / "audio.wav"),
              44u + 80 * 16000 * 2)
        << c.name;
  }
}

// The application ends during the second piece's transcription: the exit waits for the job,
// which keeps that piece, closes a readable "audio.wav", releases its guard and the slot, and
// leaves the meeting "transcribing" with no outcome for the library's repair.
TEST(LocalImport, AnExitMidImportWaitsForTheJobAndLeavesTheMeetingUnfinished) {
  ImportFixture f;
  f.transcripts = {std::string("one"), std::string("two"), std::string("never")};
  ImportJob job = f.start_job();
  const std::filesystem::path folder = f.store.folder(job.meeting_id);
  Result<ImportWav> wav = open_import_wav(folder);
  ASSERT_TRUE(wav);
  std::promise<void> second_attempt;
  int attempts = 0;
  f.during_transcription = [&] {
    if (++attempts != 2) return;
    second_attempt.set_value();
    while (!f.slot.exiting()) std::this_thread::yield();
  };
  f.runtime.spawn(run_local_import(job, audio_of(three_pieces()), std::move(*wav)));
  second_attempt.get_future().wait();
  f.slot.end_for_exit();
  // Returned: the job has ended.
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(f.slot.import_in_progress());
  EXPECT_EQ(f.locked([&] { return f.guards_held; }), 0);
  EXPECT_TRUE(f.events(kImportFinishedEvent).empty());
  const meetings::Meeting meeting = f.meeting(job);
  EXPECT_EQ(meeting.status, "transcribing");
  EXPECT_EQ(meeting.turns.size(), 2u);
  std::ifstream in(folder / "audio.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 44u + 80 * 16000 * 2);
  uint32_t declared = 0;
  std::memcpy(&declared, bytes.data() + 40, 4);
  EXPECT_EQ(declared, 80u * 16000 * 2);
}

// Fails like a worker that dies.
class ThrowingSource final : public AudioSource {
 public:
  SourceStep next() override { throw std::runtime_error("decoder crashed"); }
};

TEST(LocalImport, DecodingEnds) {
  {
    // A recording from which nothing is decoded: done at 0 s, no turn, no duration stored.
    ImportFixture f;
    ImportJob job = f.start_job();
    const std::optional<double> created = f.meeting(job).duration_seconds;
    ImportRun run = run_import(f, job, audio_of({}));
    EXPECT_EQ(run.finished, "done");
    EXPECT_TRUE(run.meeting.turns.empty());
    EXPECT_EQ(run.meeting.duration_seconds, created);
    EXPECT_EQ(run.done, std::vector<uint64_t>{0});
  }
  {
    // 125.7 s: the duration is not rounded, the progress is in whole seconds.
    ImportFixture f;
    f.transcripts = {std::string("a"), std::string("b"), std::string("c")};
    ImportJob job = f.start_job();
    std::deque<SourceStep> steps;
    add_seconds(steps, 125);
    steps.push_back(buffers({s16(16000, 1, 11200, 8000)}));
    ImportRun run = run_import(f, job, audio_of(std::move(steps)));
    EXPECT_EQ(run.meeting.duration_seconds, 125.7);
    EXPECT_EQ(run.done.back(), 125u);
  }
  {
    // A decoding error ends the import with its text and the position reached.
    ImportFixture f;
    f.transcripts = {std::string("one")};
    ImportJob job = f.start_job();
    std::deque<SourceStep> steps;
    add_seconds(steps, 61);
    steps.push_back(of_kind(SourceStep::Kind::kFailed));
    ImportRun run = run_import(f, job, audio_of(std::move(steps)));
    EXPECT_EQ(run.finished, "failed");
    EXPECT_EQ(run.meeting.status_message, std::string(kUnreadableFile) + " Stopped at 1:00.");
    EXPECT_EQ(turns(run), (Turns{{0, 60, "one"}}));
  }
  {
    // A failed decoding worker is a failure, not the engine turned off.
    ImportFixture f;
    ImportJob job = f.start_job();
    ImportAudio audio;
    audio.source = std::make_unique<ThrowingSource>();
    ImportRun run = run_import(f, job, std::move(audio));
    EXPECT_EQ(run.finished, "failed");
    EXPECT_EQ(run.meeting.status, "failed");
    EXPECT_EQ(run.meeting.status_message, std::string(kUnreadableFile));
  }
  {
    // Signed out before a piece: "account", nothing decoded.
    ImportFixture f;
    ImportJob job = f.start_job();
    f.user.reset();
    ImportRun run = run_import(f, job, audio_of(three_pieces()));
    EXPECT_EQ(run.finished, "account");
    EXPECT_TRUE(run.meeting.turns.empty());
  }
}

TEST(LocalImport, AFailedAudioWriteEndsTheImport) {
  ImportFixture f;
  f.transcripts = {std::string("one")};
  ImportJob job = f.start_job();
  // Files of this process may not grow past 1 MB: the first 50 s piece (1.6 MB) cannot be
  // written whole, while the meeting's small document still can.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 1'000'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ImportRun run = run_import(f, job, audio_of(three_pieces()));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(run.finished, "failed");
  EXPECT_EQ(run.meeting.status_message, std::string(kCouldntSaveAudio));
  EXPECT_TRUE(run.meeting.turns.empty());
  EXPECT_TRUE(f.hints_sent.empty()) << "nothing is transcribed";
  EXPECT_EQ(run.done, std::vector<uint64_t>{0});
}

TEST(StripSoundTag, NotesAndText) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto [in, out] :
       {Case{"  [music]  ", ""}, Case{"(laughs)", ""}, Case{"[]", ""}, Case{"()", ""},
        Case{"\u00a0[Musik \u00fcberall]\u3000", ""}, Case{"[", "["}, Case{"(", "("},
        Case{"[a [b] c]", "[a [b] c]"}, Case{"(a ] b)", "(a ] b)"},
        Case{"[music] words [music]", "[music] words [music]"}, Case{"[start only", "[start only"},
        Case{"[mixed)", "[mixed)"}, Case{"  hello there \n", "hello there"}, Case{"", ""}}) {
    EXPECT_EQ(strip_sound_tag(in), out) << in;
  }
}

}  // namespace
}  // namespace sondrel::import
