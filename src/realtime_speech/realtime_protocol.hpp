#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

// What crosses the realtime speech socket: the connection URL with its query, the recognition
// hints that go into it, the outgoing audio message and the incoming message form.
namespace sondrel::realtime_speech {

inline constexpr std::string_view kRealtimePath = "/v1/speech-to-text/realtime";
inline constexpr std::string_view kRealtimeModel = "scribe_v3_live";
inline constexpr uint32_t kSendRate = 16000;
inline constexpr size_t kMaxKeyterms = 50;
inline constexpr size_t kMaxKeytermChars = 20;

// The URL of one dictation's socket: `base` (scheme and host, "wss://api.elevenlabs.io"; a
// trailing "/" is dropped) followed by the path and the form-encoded query model_id,
// audio_format, token, commit_strategy, no_verbatim, language_code (only for a language that is
// not automatic, trimmed), then one keyterms pair per key term, in that order.
std::string realtime_stt_url(std::string_view base, std::string_view token, uint32_t send_rate,
                             std::string_view language, const std::vector<std::string>& keyterms,
                             bool no_verbatim);

// Key terms from the profile's first and last name, then the personal dictionary's words in
// priority order: trimmed, blank ones and those over 20 characters skipped, one per lower-cased
// form (the first spelling wins), at most 50.
std::vector<std::string> collect_keyterms(shell::SettingsStore* store);
std::vector<std::string> collect_keyterms(shell::Shell& shell);

// "elevenLabsNoVerbatim" when it is a boolean; false otherwise or without a store.
bool no_verbatim_setting(shell::Shell& shell);

// "language" when it is a string, else "en".
std::string dictation_language_setting(shell::Shell& shell);

// One outgoing audio message: mono 16-bit little-endian PCM at `sample_rate`, Base64 (standard,
// padded) as "audio_base_64"; empty audio with commit true is the final commit.
struct AudioChunkMessage {
  std::string message_type = "input_audio_chunk";
  std::string audio_base_64;
  bool commit = false;
  uint32_t sample_rate = kSendRate;
};
std::string write_audio_chunk(const AudioChunkMessage& message);
// The message of one block of samples.
// The samples as the socket's audio carries them: 16-bit little-endian bytes.
std::string pcm16_le_bytes(std::span<const int16_t> samples);
AudioChunkMessage audio_chunk_of(const std::vector<int16_t>& samples, uint32_t sample_rate);

// One incoming text frame. Every field other than the four named ones is kept in `extra` as
// compact JSON object text ("{}" when there are none).
struct ElevenLabsResponse {
  std::string message_type;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> session_id;
  std::string extra = "{}";
};
// Fails for anything but one JSON object with a "message_type" text, with the named fields of
// their types (null counts as absent) and no key given twice.
Result<ElevenLabsResponse> read_elevenlabs_response(std::string_view frame);

// `text` with every occurrence of the URL's query, and of the token in it, replaced: socket
// errors must never carry the single-use token into a log or onto the screen.
std::string redact_socket_text(std::string_view text, std::string_view url, std::string_view token);

}  // namespace sondrel::realtime_speech
