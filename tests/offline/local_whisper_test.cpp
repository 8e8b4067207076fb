// The in-process Whisper recognizer on whisper.cpp itself, with a tiny model of seeded weights
// (tests/models/make_tiny_whisper.py) and a sentence spoken by espeak-ng. The model recognises
// nothing: it says the same three words whatever it hears, so these check the road (the input
// rules, the texts that come back, cancellation and the model's lifetime).
#include "offline/local_whisper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>

#include "base/text.hpp"
#include "offline/engine.hpp"
#include "offline/local_transcription.hpp"
#include "stand_in_server.hpp"

namespace sondrel::offline::testing {
namespace {

using sondrel::testing::run_task;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<WhisperModel> tiny_model() {
  static std::shared_ptr<WhisperModel> model = [] {
    Result<std::shared_ptr<WhisperModel>> loaded = load_whisper_model(SONDREL_TINY_WHISPER_MODEL);
    if (!loaded) std::abort();
    return *loaded;
  }();
  return model;
}

std::string header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                   uint32_t data_bytes) {
  std::string out = "RIFF";
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&out](uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<uint16_t>(channels * bits / 8));
  u16(bits);
  out += "data";
  u32(data_bytes);
  return out;
}

TEST(PcmToF32, ScalesBy1Over32768) {
  const std::vector<int16_t> in = {-32768, 16384, 32767, 0, -1};
  const std::vector<float> out = pcm16_to_f32(in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 32767.0f / 32768.0f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[4], -1.0f / 32768.0f);
}

TEST(ReadWavPcm16, TakesOnly16BitPcmAndNeverReadsPastTheImage) {
  const std::vector<int16_t> samples = {100, -200, 300, -400, 500, -600};
  const std::string mono = *encode_wav_pcm16(samples, 16000, 1);
  const std::string three = *encode_wav_pcm16(samples, 44100, 3);
  // A padded odd-sized chunk before the data.
  std::string listed = mono;
  listed.insert(36, std::string("LIST\x03\x00\x00\x00"
                                "abc\x00",
                                12));
  listed[4] = static_cast<char>(static_cast<unsigned char>(listed[4]) + 12);
  std::string lying_data = mono;
  lying_data[40] = 100;  // the data chunk claims more than the image holds
  std::string lying_riff = mono;
  lying_riff[7] = 1;  // the RIFF size claims 16 MB more
  std::string lying_format = mono;
  lying_format[16] = static_cast<char>(0xF0);  // a format chunk larger than the image
  std::string half_frame = header(1, 2, 16000, 16, 6) + std::string(6, '\x01');
  std::string data_first = mono.substr(0, 12) + mono.substr(36);
  data_first[4] = static_cast<char>(data_first.size() - 8);
  std::string no_data = mono.substr(0, 36);
  no_data[4] = 28;

  const std::string needs = std::string(kWhisperNeeds16BitPcm);
  struct Case {
    const char* name;
    std::string image;
    std::string error;  // empty: read
    uint32_t rate = 0;
    uint16_t channels = 0;
  };
  const std::vector<Case> cases = {
      {"mono", mono, "", 16000, 1},
      {"extensible, three channels", three, "", 44100, 3},
      {"an odd chunk before the data", listed, "", 16000, 1},
      {"32-bit float", header(3, 1, 16000, 32, 8) + std::string(8, '\0'), needs},
      {"8-bit", header(1, 1, 16000, 8, 4) + std::string(4, '\x80'), needs},
      {"24-bit", header(1, 1, 16000, 24, 6) + std::string(6, '\0'), needs},
      {"zero rate", header(1, 1, 0, 16, 4) + std::string(4, '\0'), needs},
      {"zero channels", header(1, 0, 16000, 16, 4) + std::string(4, '\0'), needs},
      {"truncated in the data", mono.substr(0, mono.size() - 3),
       "A chunk of the WAV file runs past its end."},
      {"truncated in the header", mono.substr(0, 30), "A chunk of the WAV file runs past its end."},
      {"a lying data size", lying_data, "A chunk of the WAV file runs past its end."},
      {"a lying RIFF size", lying_riff, "A chunk of the WAV file runs past its end."},
      {"a lying format size", lying_format, "A chunk of the WAV file runs past its end."},
      {"half a frame", half_frame, "The WAV file's data ends inside a sample frame."},
      {"data before format", data_first, "The WAV file has no format chunk before its data."},
      {"no data", no_data, "The WAV file has no data chunk."},
      {"not RIFF", "RIFX" + mono.substr(4), "The audio is not a RIFF/WAVE file."},
      {"empty", "", "The audio is not a RIFF/WAVE file."},
  };
  for (const Case& c : cases) {
    // Copied to a buffer of its own size, so that a read past it is ASan's to see.
    std::unique_ptr<char[]> exact(new char[c.image.size() + 1]);
    std::memcpy(exact.get(), c.image.data(), c.image.size());
    Result<WavPcm16> read = read_wav_pcm16(std::string_view(exact.get(), c.image.size()));
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error().message;
    EXPECT_EQ(read->samples, samples) << c.name;
    EXPECT_EQ(read->sample_rate, c.rate) << c.name;
    EXPECT_EQ(read->channels, c.channels) << c.name;
  }
}

TEST(ReadWhisperHints, ReadsLeniently) {
  struct Case {
    const char* hints;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
  };
  const std::vector<Case> cases = {
      {R"({"languageHint":"de","spellingsAndPhrases":["Sondrel",7,"Kavrint"]})", "de",
       "Sondrel, Kavrint"},
      {"not json", std::nullopt, std::nullopt},
      {R"(["de"])", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
      {R"({"languageHint":"xx"})", std::nullopt, std::nullopt},
      {R"({"languageHint":"en\u0000"})", std::nullopt, std::nullopt},
      {R"({"languageHint":5,"spellingsAndPhrases":"Sondrel"})", std::nullopt, std::nullopt},
      {R"({"spellingsAndPhrases":[1,null]})", std::nullopt, std::nullopt},
      {R"({"spellingsAndPhrases":[""]})", std::nullopt, std::nullopt},
      {R"({"languageHint":"en","spellingsAndPhrases":["one"]})", "en", "one"},
  };
  for (const Case& c : cases) {
    const WhisperHints read = read_whisper_hints(c.hints);
    EXPECT_EQ(read.language, c.language) << c.hints;
    EXPECT_EQ(read.initial_prompt, c.prompt) << c.hints;
  }
}

TEST(JoinWhisperSegments, JoinsWithNothingReplacesInvalidBytesAndTrims) {
  EXPECT_EQ(join_whisper_segments({" Ask not", " what", "\n"}), "Ask not what");
  // Each segment is read on its own: a character split between two is two replacements.
  EXPECT_EQ(join_whisper_segments({" caf\xC3\xA9", "\xC3", "\xA9 ", "\xFF!"}),
            "caf\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD!");
  EXPECT_EQ(join_whisper_segments({}), "");
}

TEST(LoadWhisperModel, AFileItCannotLoadGivesTheLibrarysText) {
  const std::string model = file_bytes(SONDREL_TINY_WHISPER_MODEL);
  ASSERT_GT(model.size(), 1'000'000u);
  TempFolder folder;
  // The vocabulary ends where its last word does: after the header, the filters and 50,257 words.
  const size_t filters_end = 4 + 44 + 8 + 80 * 201 * 4;
  struct Case {
    const char* name;
    std::string content;
  };
  std::string wrong_magic = model;
  wrong_magic[0] = 'x';

  std::vector<Case> cases = {
      {"wrong magic", wrong_magic},
      {"empty", ""},
      {"magic only", model.substr(0, 4)},
      {"in the header", model.substr(0, 30)},
      {"in the filters", model.substr(0, filters_end - 100)},
      {"in the vocabulary", model.substr(0, filters_end + 5000)},
      {"in the middle", model.substr(0, model.size() / 2)},
      {"in the last tensor", model.substr(0, model.size() - 10)},
      {"one byte short", model.substr(0, model.size() - 1)},
      {"one byte long", model + "x"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    const fs::path path = folder.path / ("model-" + std::to_string(n++));
    std::ofstream(path, std::ios::binary) << c.content;
    Result<std::shared_ptr<WhisperModel>> loaded = load_whisper_model(path);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().message, "Failed to create a new whisper context.") << c.name;
  }
  EXPECT_FALSE(load_whisper_model(folder.path / "missing"));
  Result<std::shared_ptr<WhisperModel>> whole = load_whisper_model(SONDREL_TINY_WHISPER_MODEL);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_NE((*whole)->context(), nullptr);
}

// One run's cancellation values on `clock`, with an epoch whose reads a test sees.
struct Watched {
  Watched() {
    cancel.engine_generation = &generation;
    cancel.generation = 5;
    cancel.clock = &clock;
    cancel.reset_epoch = ResetEpochWatch{.epoch = 9, .current = [this] {
                                           const int n = ++reads;
                                           if (on_read) on_read(n);
                                           return epoch.load();
                                         }};
  }
  Result<std::string> run(const std::string& wav, const std::string& hints = kHints) {
    return whisper_transcribe(tiny_model(), wav, hints, cancel);
  }
  static constexpr const char* kHints = R"({"languageHint":"en"})";

  std::atomic<uint64_t> generation{5};
  std::atomic<uint64_t> epoch{9};
  std::atomic<int> reads{0};
  std::function<void(int)> on_read;  // with the read's number, from 1
  ManualClock clock;
  WhisperCancellation cancel;
};

TEST(WhisperTranscribe, RecognisesSpeechAt16kMonoAndAt48kStereo) {
  for (const char* file : {SONDREL_SPOKEN_16K, SONDREL_SPOKEN_48K_STEREO}) {
    Watched w;
    w.cancel.reset_epoch.reset();  // as the setup, the recorder and imports run it
    const std::string wav = file_bytes(file);
    ASSERT_GT(wav.size(), 10'000u) << file;
    for (const char* hints : {"", R"({"languageHint":"en","spellingsAndPhrases":["Sondrel"]})",
                              R"({"languageHint":"xx"})"}) {
      Result<std::string> text = w.run(wav, hints);
      ASSERT_TRUE(text) << file << hints << ": " << text.error().message;
      // The tiny model's fixed words come back whole and trimmed, whatever the hints.
      EXPECT_EQ(*text, kTinyWhisperWords) << file << hints;
    }
  }
}

TEST(WhisperTranscribe, InputFailuresAndSilenceNeverRunTheRecognizer) {
  std::vector<int16_t> quiet(48000 * 2);
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<int16_t>(i % 7) - 3;
  struct Case {
    const char* name;
    std::string wav;
    std::optional<std::string> error;  // none: the empty text
  };
  const std::vector<Case> cases = {
      {"within 3 of zero", *encode_wav_pcm16(quiet, 48000, 2), std::nullopt},
      {"no samples", *encode_wav_pcm16({}, 16000, 1), std::nullopt},
      {"float", header(3, 1, 16000, 32, 8) + std::string(8, '\x40'),
       std::string(kWhisperNeeds16BitPcm)},
      {"truncated", file_bytes(SONDREL_SPOKEN_16K).substr(0, 1000),
       "A chunk of the WAV file runs past its end."},
  };
  for (const Case& c : cases) {
    Watched w;
    Result<std::string> text = w.run(c.wav);
    if (c.error) {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().message, *c.error) << c.name;
    } else {
      ASSERT_TRUE(text) << c.name << ": " << text.error().message;
      EXPECT_EQ(*text, "") << c.name;
    }
    // The abort check, which reads the epoch, is the recognizer's: it never ran.
    EXPECT_EQ(w.reads.load(), 0) << c.name;
  }
  // A stretch of magnitude 4 is enough to run it.
  for (size_t i = 2000; i < 2100; ++i) quiet[i] = 4;
  Watched w;
  Result<std::string> text = w.run(*encode_wav_pcm16(quiet, 48000, 2));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_GT(w.reads.load(), 0);
}

TEST(WhisperTranscribe, StopsOnAMovedGenerationAPressOrTheTimeLimit) {
  const std::string wav = file_bytes(SONDREL_SPOKEN_16K);
  // The abort checks of one whole run, then the final check's read.
  int checks = 0;
  {
    Watched w;
    ASSERT_TRUE(w.run(wav));
    checks = w.reads.load() - 1;
    ASSERT_GE(checks, 2);
  }
  const std::string failed = std::string(kWhisperRunFailedPrefix);
  const std::string after = std::string(kWhisperCancelledOrTimedOut);
  using std::chrono::nanoseconds;
  struct Case {
    const char* name;
    int at_read;  // 0: before the run
    std::function<void(Watched&)> act;
    std::string result;  // "text", a message, or a message prefix ending in ": "
  };
  auto move_generation = [](Watched& w) { ++w.generation; };
  auto press = [](Watched& w) { ++w.epoch; };
  auto wait = [](Clock::Duration d) { return [d](Watched& w) { w.clock.advance(d); }; };
  const std::vector<Case> cases = {
      {"generation moved before", 0, move_generation, "Cancelled"},
      {"generation moved during", 1, move_generation, failed},
      {"a press during", 1, press, failed},
      {"a press in the last check", checks, press, failed},
      {"a press just after", checks + 1, press, after},
      {"60 s exactly", 1, wait(std::chrono::seconds(60)), "text"},
      {"60 s and a nanosecond", 1, wait(std::chrono::seconds(60) + nanoseconds(1)), failed},
      {"61 s", 2, wait(std::chrono::seconds(61)), failed},
      {"60 s and a nanosecond at the end", checks + 1,
       wait(std::chrono::seconds(60) + nanoseconds(1)), after},
  };
  for (const Case& c : cases) {
    Watched w;
    if (c.at_read == 0) {
      c.act(w);
    } else {
      w.on_read = [&](int n) {
        if (n == c.at_read) c.act(w);
      };
    }
    Result<std::string> text = w.run(wav);
    if (c.result == "text") {
      ASSERT_TRUE(text) << c.name << ": " << text.error().message;
      EXPECT_FALSE(text->empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(text) << c.name;
    if (c.result.ends_with(": ")) {
      EXPECT_TRUE(text.error().message.starts_with(c.result))
          << c.name << ": " << text.error().message;
      EXPECT_GT(text.error().message.size(), c.result.size()) << c.name;
    } else {
      EXPECT_EQ(text.error().message, c.result) << c.name;
    }
    if (c.at_read == 0) EXPECT_EQ(w.reads.load(), 0) << c.name;
  }
}

TEST(WhisperShouldAbort, ComparesTheCountersAndTheElapsedTime) {
  Watched w;
  w.cancel.started = w.clock.steady_now();
  EXPECT_FALSE(whisper_should_abort(w.cancel));
  w.clock.advance(std::chrono::seconds(60));
  EXPECT_FALSE(whisper_should_abort(w.cancel));
  w.clock.advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(whisper_should_abort(w.cancel));
  Watched without_epoch;
  without_epoch.cancel.reset_epoch.reset();
  without_epoch.cancel.started = without_epoch.clock.steady_now();
  ++without_epoch.epoch;
  EXPECT_FALSE(whisper_should_abort(without_epoch.cancel));
  ++without_epoch.generation;
  EXPECT_TRUE(whisper_should_abort(without_epoch.cancel));
  Watched pressed;
  pressed.cancel.started = pressed.clock.steady_now();
  ++pressed.epoch;
  EXPECT_TRUE(whisper_should_abort(pressed.cancel));
}

// transcribe_local_chunk on a whisper pipeline of the engine: the count, the model's lifetime
// under a stop and a caller that gives up.
class LocalWhisper : public ::testing::Test {
 protected:
  LocalWhisper() {
    fixture.catalog = test_catalog(&fixture.system);
    make_ready(fixture, "test-whisper");
    Result<std::shared_ptr<WhisperModel>> loaded = load_whisper_model(SONDREL_TINY_WHISPER_MODEL);
    if (!loaded) std::abort();
    std::shared_ptr<WhisperModel> held = *loaded;
    model = held;
    engine.lock_state()->whisper = std::move(held);
  }

  // An epoch whose reads run `on_read` (with the read's number) on the recognizer's thread.
  ResetEpochWatch watch() {
    return {.epoch = 3, .current = [this] {
              const int n = ++reads;
              if (on_read) on_read(n);
              return uint64_t{3};
            }};
  }

  EngineFixture fixture;
  Engine& engine = *fixture.engine;
  std::weak_ptr<WhisperModel> model;
  std::atomic<int> reads{0};
  std::function<void(int)> on_read;
  const std::string wav = file_bytes(SONDREL_SPOKEN_16K);
};

TEST_F(LocalWhisper, ARunIsCountedAndAStopFreesNothingUnderIt) {
  std::atomic<uint64_t> counted_during{0};
  on_read = [&](int n) {
    if (n != 1) return;
    counted_during = engine.local_requests_in_flight.load();
    // A stop: the record lets go of the model and the generation moves, while the run works.
    std::shared_ptr<WhisperModel> released;
    {
      auto state = engine.lock_state();
      released = std::move(state->whisper);
    }
    released.reset();
    ++engine.engine_generation;
  };
  Result<std::string> text =
      run_task(fixture.runtime, transcribe_local_chunk(engine, wav, "{}", watch()));
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with(kWhisperRunFailedPrefix)) << text.error().message;
  EXPECT_EQ(counted_during.load(), 1u);
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);
  EXPECT_TRUE(model.expired());  // freed by the run, the last to hold it

  // With nothing loaded now: refused, nothing counted.
  on_read = nullptr;
  Result<std::string> none = run_task(fixture.runtime, transcribe_local_chunk(engine, wav, "{}"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Whisper is not loaded.");
  EXPECT_EQ(reads.load(), 1);
}

TEST_F(LocalWhisper, ACallerThatGivesUpReleasesItsCountAndTheRunEndsOnItsOwn) {
  Result<std::string> done = run_task(fixture.runtime, transcribe_local_chunk(engine, wav, "{}"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(done->empty());

  std::latch gave_up(1);
  std::atomic<bool> in_run{false};
  on_read = [&](int n) {
    if (n != 1) return;
    in_run = true;
    gave_up.wait();
  };
  std::stop_source abandon;
  std::future<Result<std::string>> pending = fixture.runtime.spawn_future(
      transcribe_local_chunk(engine, wav, "{}", watch(), abandon.get_token()));
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return in_run.load(); }, 10s));
  EXPECT_EQ(engine.local_requests_in_flight.load(), 1u);
  abandon.request_stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  Result<std::string> abandoned = pending.get();
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().message, "Cancelled");
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);
  EXPECT_EQ(engine.whisper_runs->count(), 1u);  // still working, holding the model
  engine.lock_state()->whisper.reset();
  EXPECT_FALSE(model.expired());
  gave_up.count_down();
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return engine.whisper_runs->count() == 0; }, 10s));
  EXPECT_TRUE(model.expired());
}

}  // namespace
}  // namespace sondrel::offline::testing
