// Local dictations through the real PulseAudio capture: espeak-ng speech played into the null
// sink the microphone hears, the application's dictation road in Vantor mode, the stand-in
// model servers started through the built application's supervisor mode, and the paste on the
// in-memory clipboard.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "offline/local_cleanup.hpp"
#include "offline/local_dictation_road.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "pulse_server.hpp"

namespace sondrel::offline::testing {
namespace {

using platform::linux_desktop::PulseAudioHost;
using platform::linux_desktop::pulse_testing::PulseServer;
using sondrel::testing::wait_until;

// The audio part of a recorded speech request.
std::string wav_of(const json& body) {
  for (const json& m : body["messages"]) {
    if (!m["content"].is_array()) continue;
    for (const json& part : m["content"]) {
      if (part["type"] == "input_audio") {
        return base64_decode(part["input_audio"]["data"].get<std::string>(),
                             Base64Alphabet::kStandard, Base64Padding::kPadded)
            .value_or("");
      }
    }
  }
  return {};
}

uint32_t le(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return v;
}

// The largest absolute sample of a 16-bit PCM WAV's data.
int peak_of(const std::string& wav) {
  int peak = 0;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    int v = static_cast<int16_t>(le(wav, i, 2));
    peak = std::max(peak, std::abs(v));
  }
  return peak;
}

class LocalDictationPulseAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = PulseServer::start(why_not);
    if (!server_) GTEST_SKIP() << "no PulseAudio server on this machine: " << why_not;
    // The sentence at the sink's own rate and channels, so that it plays as spoken.
    spoken_ = server_->dir() / "spoken.wav";
    speech_ = server_->dir() / "speech-48k-stereo.wav";
    ASSERT_EQ(
        server_
            ->run({"espeak-ng", "-a", "200", "-w", spoken_.string(), "um I use eye phone my sig"})
            .code,
        0);
    ASSERT_EQ(
        server_->run({"sox", spoken_.string(), "-r", "48000", "-c", "2", speech_.string()}).code,
        0);
  }

  // One dictation: the key held while the sentence plays into the microphone's sink.
  uint64_t dictate(LocalDictationRoad& road) {
    const uint64_t sid = road.press();
    EXPECT_TRUE(road.session().is_local_session(sid));
    // The capture thread opens the stream while the key is down; what it misses is silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    PulseServer::Run played = server_->run({"paplay", "--device=vmic", speech_.string()});
    EXPECT_EQ(played.code, 0) << played.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    road.release();
    EXPECT_TRUE(road.closed(sid));
    EXPECT_TRUE(
        wait_until([&] { return road.session().finalized_session() >= sid; }, kRoadDeadline))
        << "the session raised its mark";
    return sid;
  }

  std::unique_ptr<PulseServer> server_;
  std::filesystem::path spoken_;
  std::filesystem::path speech_;
};

TEST_F(LocalDictationPulseAudio, SpeechIsRecognisedCleanedAndPastedAndFailuresSayWhy) {
  PulseAudioHost host(server_->address());
  std::shared_ptr<platform::AudioDevice> microphone = host.default_input_device();
  ASSERT_NE(microphone, nullptr);
  Result<platform::StreamConfig> format = microphone->default_input_config();
  ASSERT_TRUE(format) << format.error().message;

  LocalDictationRoad road(&host);
  const std::string heard = "um i use eye phone my sig";
  ASSERT_TRUE(road.start("enhanced-polished",
                         json::array({{{"content", heard}},
                                      {{"content", heard}},
                                      {{"drop", "mid_body"}},
                                      {{"raw_body", "garbage"}}}),
                         json::array({{{"content", "I use eye phone. __SONDREL_SNIPPET_0__"}}})));

  // Recognised on the speech server, cleaned on the text server, pasted.
  dictate(road);
  ASSERT_TRUE(wait_until([&] { return !road.clipboard_texts().empty(); }, kRoadDeadline));
  EXPECT_EQ(road.clipboard_texts().at(0), "I use iPhone. Best regards, Ada")
      << "the word respelt, the snippet expanded";
  EXPECT_TRUE(road.notices().empty());
  std::vector<json> speech = chat_bodies(road.stand_in, road.speech_record);
  ASSERT_EQ(speech.size(), 1u);
  const std::string wav = wav_of(speech[0]);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(le(wav, 22, 2), format->channels) << "the device's channels";
  EXPECT_EQ(le(wav, 24, 4), format->sample_rate) << "the device's rate";
  EXPECT_GT(peak_of(wav), 1000) << "the microphone heard the sentence, not silence";
  std::vector<json> cleanup = chat_bodies(road.stand_in, road.text_record);
  ASSERT_EQ(cleanup.size(), 1u);
  const std::string user = cleanup[0]["messages"][1]["content"];
  EXPECT_TRUE(user.ends_with("<dictation>\num i use iPhone __SONDREL_SNIPPET_0__\n</dictation>"))
      << user;
  EXPECT_NE(user.find(R"("dictionary":[{"spokenAs":"eye phone","word":"iPhone"}])"),
            std::string::npos)
      << user;
  EXPECT_EQ(road.history_records().at(0).text, "I use iPhone. Best regards, Ada");

  // The text server killed: the exact matches and snippets are pasted, with the notice.
  uint32_t text_pid = 0;
  {
    auto state = road.engine().lock_state();
    text_pid = state->servers.at(1)->pid();
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(text_pid), SIGKILL), 0);
  ASSERT_TRUE(
      wait_until([&] { return !sondrel::testing::process_alive(text_pid); }, kRoadDeadline));
  road.app.shell->clear_emitted();
  dictate(road);
  ASSERT_TRUE(wait_until([&] { return road.clipboard_texts().size() == 2; }, kRoadDeadline));
  EXPECT_EQ(road.clipboard_texts().at(1), "um i use iPhone Best regards, Ada");
  std::vector<std::string> notices = road.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].ends_with(kCleanupFallbackNotice)) << notices[0];

  // A speech reply cut off, then one that is not JSON: the notice, nothing pasted.
  for (const char* reply : {"dropped mid-reply", "garbage"}) {
    SCOPED_TRACE(reply);
    road.app.shell->clear_emitted();
    dictate(road);
    notices = road.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices[0].ends_with(kCleanupFallbackNotice)) << notices[0];
    EXPECT_EQ(road.clipboard_texts().size(), 2u) << "nothing more was pasted";
    EXPECT_TRUE(road.payloads("dictation-pasted").empty());
  }
  EXPECT_TRUE(notices[0].starts_with("Could not read the local model's response: ")) << notices[0];
  EXPECT_EQ(road.engine().local_requests_in_flight.load(), 0u);
}

}  // namespace
}  // namespace sondrel::offline::testing
