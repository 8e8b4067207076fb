#include "realtime_speech/realtime_protocol.hpp"

#include <memory>
#include <set>
#include <utility>

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "command_mode/user_profile.hpp"
#include "dictation_style/language.hpp"
#include "dictation_style/personal_dictionary.hpp"

namespace sondrel::realtime_speech {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

std::shared_ptr<shell::SettingsStore> open_settings(shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return store ? *store : nullptr;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

}  // namespace

std::string realtime_stt_url(std::string_view base, std::string_view token, uint32_t send_rate,
                             std::string_view language, const std::vector<std::string>& keyterms,
                             bool no_verbatim) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  QueryPairs query = {
      {"model_id", std::string(kRealtimeModel)},
      {"audio_format", "pcm_" + std::to_string(send_rate)},
      {"token", std::string(token)},
      {"commit_strategy", "manual"},
      {"no_verbatim", no_verbatim ? "true" : "false"},
  };
  if (!dictation_style::is_automatic_language(language)) {
    query.emplace_back("language_code", std::string(trim(language)));
  }
  for (const std::string& term : keyterms) query.emplace_back("keyterms", term);
  return std::string(base) + std::string(kRealtimePath) + "?" + build_form_query(query);
}

std::vector<std::string> collect_keyterms(shell::SettingsStore* store) {
  command_mode::UserProfile profile = command_mode::load_user_profile(store);
  std::vector<std::string> candidates = {profile.first_name, profile.last_name};
  for (dictation_style::PersonalDictionaryEntry& entry :
       dictation_style::load_personal_dictionary(store)) {
    candidates.push_back(std::move(entry.word));
  }
  std::vector<std::string> terms;
  std::set<std::string> seen;
  for (const std::string& candidate : candidates) {
    std::string_view term = trim(candidate);
    if (term.empty() || char_count(term) > kMaxKeytermChars) continue;
    if (!seen.insert(to_lowercase(term)).second) continue;
    terms.emplace_back(term);
    if (terms.size() == kMaxKeyterms) break;
  }
  return terms;
}

std::vector<std::string> collect_keyterms(shell::Shell& shell) {
  return collect_keyterms(open_settings(shell).get());
}

bool no_verbatim_setting(shell::Shell& shell) {
  std::shared_ptr<shell::SettingsStore> store = open_settings(shell);
  std::optional<shell::Json> value = store ? store->get("elevenLabsNoVerbatim") : std::nullopt;
  return value && value->is_boolean() && value->get<bool>();
}

std::string dictation_language_setting(shell::Shell& shell) {
  return dictation_style::load_dictation_language(open_settings(shell).get());
}

std::string write_audio_chunk(const AudioChunkMessage& message) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("message_type", message.message_type);
  writer.field("audio_base_64", message.audio_base_64);
  writer.field("commit", message.commit);
  writer.field("sample_rate", message.sample_rate);
  writer.end_object();
  return writer.take_text();
}

std::string pcm16_le_bytes(std::span<const int16_t> samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (int16_t sample : samples) {
    auto u = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

AudioChunkMessage audio_chunk_of(const std::vector<int16_t>& samples, uint32_t sample_rate) {
  AudioChunkMessage message;
  message.audio_base_64 = base64_encode(pcm16_le_bytes(samples));
  message.sample_rate = sample_rate;
  return message;
}

Result<ElevenLabsResponse> read_elevenlabs_response(std::string_view frame) {
  JsonDocument document = SONDREL_TRY(JsonDocument::parse(frame));
  JsonView root = document.root();
  if (root.kind() != JsonKind::object) return make_error("not a JSON object");
  ElevenLabsResponse response;
  bool has_type = false;
  JsonWriter extra;
  extra.begin_object();
  auto optional_text = [](JsonView value, std::optional<std::string>& out) -> Result<void> {
    if (value.is_null()) return {};
    if (value.kind() != JsonKind::string) return make_error("a named field is not a text");
    out = std::string(value.as_string());
    return {};
  };
  std::set<std::string_view> named_seen;
  for (const JsonView::Member& member : root.members()) {
    std::string_view key = member.key.as_string();
    bool named = key == "message_type" || key == "text" || key == "error" || key == "session_id";
    if (named && !named_seen.insert(key).second) return make_error("a named field given twice");
    if (key == "message_type") {
      if (member.value.kind() != JsonKind::string) return make_error("message_type is no text");
      response.message_type = std::string(member.value.as_string());
      has_type = true;
    } else if (key == "text") {
      SONDREL_TRY(optional_text(member.value, response.text));
    } else if (key == "error") {
      SONDREL_TRY(optional_text(member.value, response.error));
    } else if (key == "session_id") {
      SONDREL_TRY(optional_text(member.value, response.session_id));
    } else {
      extra.key(key);
      extra.value(member.value.to_value());
    }
  }
  if (!has_type) return make_error("no message_type");
  extra.end_object();
  response.extra = extra.take_text();
  return response;
}

std::string redact_socket_text(std::string_view text, std::string_view url,
                               std::string_view token) {
  std::string out(text);
  if (size_t mark = url.find('?'); mark != std::string_view::npos) {
    replace_all(out, url.substr(mark + 1), kRedacted);
  }
  replace_all(out, token, kRedacted);
  replace_all(out, form_encode(token), kRedacted);
  replace_all(out, percent_encode(token), kRedacted);
  return out;
}

}  // namespace sondrel::realtime_speech
