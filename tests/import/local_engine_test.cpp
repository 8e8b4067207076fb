// A spoken recording imported through the local engine, on the stand-in model server.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "import/import_commands.hpp"
#include "import/local_import.hpp"
#include "import_fixture.hpp"
#include "offline/engine.hpp"
#include "offline/local_transcription.hpp"
#include "offline/offline_lifecycle.hpp"
#include "offline/stand_in_server.hpp"

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;
using offline::testing::json;

TEST(LocalImportOnTheEngine, ASpokenFileBecomesTheMeetingsTranscript) {
  offline::testing::StandInRuntime stand_in;
  offline::testing::SondrelSpawner spawner;
  offline::testing::EngineFixture engine{
      "linux-x86_64",
      offline::testing::LocalServerOptions{
          .spawner = &spawner, .random_u64 = {}, .timings = offline::testing::short_timings()}};
  engine.catalog = offline::testing::test_catalog(&engine.system);
  offline::testing::make_ready(engine, "essential-quick");
  size_t record = 0;
  ASSERT_TRUE(offline::testing::start_stand_in(
      engine.runtime, *engine.engine, stand_in,
      {{"replies", json::array({{{"content", "en<asr_text> Good morning, team.<|im_end|>"}}})}},
      &record));

  // Speech made now: espeak-ng's voice, as AAC in an m4a.
  const fs::path speech = stand_in.folder.path / "speech.wav";
  const fs::path recording = stand_in.folder.path / "stand-up.m4a";
  ASSERT_EQ(std::system(("espeak-ng -w '" + speech.string() +
                         "' 'Good morning, team. Today we ship the import.' >/dev/null 2>&1")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -y -i '" + speech.string() + "' -c:a aac '" + recording.string() +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);

  testing::ImportFixture f;
  offline::Engine& e = *engine.engine;
  f.services.offline_is_ready = [&e] { return e.offline_is_ready(); };
  f.services.acquire_local_activity = [&e, &engine](shell::Shell*) -> std::shared_ptr<void> {
    return std::make_shared<offline::LocalActivityGuard>(
        offline::acquire_local_activity(e, *engine.shell));
  };
  f.services.transcribe_local_chunk = [&e](std::string wav,
                                           std::string hints) -> Task<Result<std::string>> {
    return offline::transcribe_local_chunk(e, std::move(wav), std::move(hints));
  };
  f.user = "user-1";

  Result<std::string> id =
      import_audio_start(f.services, &f.store.shell, recording.string(), "local");
  ASSERT_TRUE(id) << id.error().message;
  for (int i = 0; i < 1000 && f.slot.import_in_progress(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(f.slot.import_in_progress());
  meetings::Meeting m = f.store.stored(*id);
  EXPECT_EQ(m.status, "ready");
  EXPECT_EQ(m.title, "stand-up");
  ASSERT_EQ(m.turns.size(), 1u);
  EXPECT_EQ(m.turns[0].text, "Good morning, team.");
  EXPECT_EQ(m.turns[0].start, 0);
  EXPECT_GT(m.turns[0].end, 2.0);

  // The engine heard the piece as 16 kHz mono WAV, the same samples "audio.wav" keeps.
  std::vector<json> bodies = offline::testing::chat_bodies(stand_in, record);
  ASSERT_EQ(bodies.size(), 1u);
  Result<std::string> decoded = base64_decode(
      bodies[0]["messages"][1]["content"][0]["input_audio"]["data"].get<std::string>(),
      Base64Alphabet::kStandard, Base64Padding::kPadded);
  ASSERT_TRUE(decoded);
  const std::string& sent = *decoded;
  const std::string kept = offline::testing::read_file(f.store.folder(*id) / "audio.wav");
  ASSERT_GT(sent.size(), 44u);
  EXPECT_EQ(sent.substr(44), kept.substr(44));
  EXPECT_EQ(static_cast<double>(kept.size() - 44) / 2 / 16000, m.turns[0].end);
  EXPECT_EQ(e.local_requests_in_flight.load(), 0u);
}

}  // namespace
}  // namespace sondrel::import
