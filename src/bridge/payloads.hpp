#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

// The records the core exchanges with the web UI (event payloads, command arguments and replies)
// and a few it sends to or reads from outside services. Writers emit compact objects with every
// key in a fixed order (absent text as null, a non-finite number as null). Readers take keys in
// any order and ignore unknown ones; read from text (read_json_text) a repeated key is refused
// with "duplicate field `k`", while a value already parsed by nlohmann (read_json_value, used for
// command arguments) has kept only the last of repeated keys. A value of the wrong kind is refused
// with "invalid type: {found}, expected {record}", the record named as below.
namespace sondrel::bridge {

inline constexpr std::string_view kCitationExpected = "struct Citation";
inline constexpr std::string_view kConversationTurnExpected = "struct ConversationTurn";
inline constexpr std::string_view kVisualizerHitRegionExpected = "struct VisualizerHitRegion";
inline constexpr std::string_view kVisualizerGlassRegionExpected = "struct VisualizerGlassRegion";
inline constexpr std::string_view kElevenLabsResponseExpected = "struct ElevenLabsResponse";
inline constexpr std::string_view kRecordExpected = "struct Record";

// "asr-transcript".
struct TranscriptEvent {
  uint64_t session_id = 0;
  uint64_t utterance_id = 0;  // committed transcripts so far
  std::string text;
  bool is_final = false;
  bool operator==(const TranscriptEvent&) const = default;
};
template <typename V>
void visit_fields(V& v, TranscriptEvent& event) {
  v("session_id", event.session_id);
  v("utterance_id", event.utterance_id);
  v("text", event.text);
  v("is_final", event.is_final);
}

inline constexpr std::string_view kGateReasonSignedOut = "signed_out";
inline constexpr std::string_view kGateReasonTokenMintFailed = "token_mint_failed";
inline constexpr std::string_view kGateReasons[] = {kGateReasonSignedOut,
                                                    kGateReasonTokenMintFailed};

// "account-gate-message".
struct AccountGateMessage {
  std::string reason;  // kGateReasonSignedOut or kGateReasonTokenMintFailed
  std::string message;
  bool operator==(const AccountGateMessage&) const = default;
};
template <typename V>
void visit_fields(V& v, AccountGateMessage& message) {
  v("reason", message.reason, OneOf{kGateReasons});
  v("message", message.message);
}

// "audio-device-warning".
struct AudioDeviceWarning {
  uint64_t session_id = 0;
  std::string message;
  bool operator==(const AudioDeviceWarning&) const = default;
};
template <typename V>
void visit_fields(V& v, AudioDeviceWarning& warning) {
  v("sessionId", warning.session_id);
  v("message", warning.message);
}

// "speech-recovery".
struct SpeechRecoveryNotice {
  uint64_t session_id = 0;
  std::string message;
  std::string action;  // what the web UI offers; the emitter owns the values
  bool operator==(const SpeechRecoveryNotice&) const = default;
};
template <typename V>
void visit_fields(V& v, SpeechRecoveryNotice& notice) {
  v("sessionId", notice.session_id);
  v("message", notice.message);
  v("action", notice.action);
}

// "paste-injection-failed".
struct PasteInjectionFailure {
  std::string reason;
  bool clipboard_ready = false;  // the text is left on the clipboard for a manual paste
  bool operator==(const PasteInjectionFailure&) const = default;
};
template <typename V>
void visit_fields(V& v, PasteInjectionFailure& failure) {
  v("reason", failure.reason);
  v("clipboardReady", failure.clipboard_ready);
}

// "usage-session-complete"; the web UI keeps its local statistics from it.
struct SessionStats {
  static constexpr uint8_t schema_version = 2;
  uint64_t session_id = 0;
  uint64_t ts = 0;  // wall-clock ms since 1970 at the end of the dictation
  uint64_t words = 0;
  uint64_t duration_ms = 0;  // ts minus the start, 0 if negative
  std::string app_name;
  bool operator==(const SessionStats&) const = default;
};
template <typename V>
void visit_fields(V& v, SessionStats& stats) {
  v("session_id", stats.session_id);
  v("ts", stats.ts);
  v("words", stats.words);
  v("duration_ms", stats.duration_ms);
  v("app_name", stats.app_name);
  v("schema_version", SessionStats::schema_version, FieldRule::constant);
}

// "visualizer-layout", and the reply of "visualizer_layout".
struct VisualizerLayout {
  bool notch = false;
  double notch_width = 0;
  double bar_height = 0;
  bool top_taken = false;
  bool operator==(const VisualizerLayout&) const = default;
};
template <typename V>
void visit_fields(V& v, VisualizerLayout& layout) {
  v("notch", layout.notch);
  v("notchWidth", layout.notch_width);
  v("barHeight", layout.bar_height);
  v("topTaken", layout.top_taken);
}

// "auth-oauth-callback": the whole callback address received.
struct AuthCallbackUrl {
  std::string url;
  bool operator==(const AuthCallbackUrl&) const = default;
};
template <typename V>
void visit_fields(V& v, AuthCallbackUrl& callback) {
  v("url", callback.url);
}

// One element of the replies of "get_platform_permissions_status" and
// "request_platform_permission".
struct PermissionStatus {
  std::string id;
  std::string status;
  bool required = false;
  std::string detail;
  bool operator==(const PermissionStatus&) const = default;
};
template <typename V>
void visit_fields(V& v, PermissionStatus& status) {
  v("id", status.id);
  v("status", status.status);
  v("required", status.required);
  v("detail", status.detail);
}

// "list_input_devices".
struct InputDeviceList {
  std::optional<std::string> default_device;
  std::vector<std::string> devices;
  bool operator==(const InputDeviceList&) const = default;
};
template <typename V>
void visit_fields(V& v, InputDeviceList& list) {
  v("defaultDevice", list.default_device);
  v("devices", list.devices);
}

// "meeting_recorder_layout".
struct RecorderLayout {
  bool docked = false;
  bool can_dock = false;
  double notch_width = 0;
  double bar_height = 0;
  bool operator==(const RecorderLayout&) const = default;
};
template <typename V>
void visit_fields(V& v, RecorderLayout& layout) {
  v("docked", layout.docked);
  v("canDock", layout.can_dock);
  v("notchWidth", layout.notch_width);
  v("barHeight", layout.bar_height);
}

// One entry of the reply of "detect_hotkey_conflicts" (the list holds null for no conflict).
struct HotkeyConflict {
  std::string owner;
  std::optional<std::string> in_app_action;
  bool operator==(const HotkeyConflict&) const = default;
};
template <typename V>
void visit_fields(V& v, HotkeyConflict& conflict) {
  v("owner", conflict.owner);
  v("inAppAction", conflict.in_app_action);
}

// "meeting_recorder_active" while a meeting is live.
struct ActiveRecordingReply {
  std::string meeting_id;
  bool paused = false;
  bool system_audio = false;
  bool operator==(const ActiveRecordingReply&) const = default;
};
template <typename V>
void visit_fields(V& v, ActiveRecordingReply& reply) {
  v("meetingId", reply.meeting_id);
  v("paused", reply.paused);
  v("systemAudio", reply.system_audio);
}

// The key the reply form of a recent dictation leaves out.
inline constexpr std::string_view kRecordOwnerKey = "owner";

// One recent dictation, one line of "recent.jsonl". write_json and read_json use the stored
// form; the reply form of "recent_list" is the same without "owner".
struct Record {
  static constexpr JsonReading json_reading{kRecordExpected, JsonRecordForm::object_or_array};
  std::string id;
  uint64_t created_at_ms = 0;
  std::optional<std::string> owner;
  std::string mode;
  std::string text;
  std::optional<std::string> app_name;
  bool pasted = false;
  std::optional<std::string> reason;
  bool operator==(const Record&) const = default;
};
template <typename V>
void visit_fields(V& v, Record& record) {
  v("id", record.id);
  v("createdAtMs", record.created_at_ms);
  v(kRecordOwnerKey, record.owner);
  v("mode", record.mode);
  v("text", record.text);
  v("appName", record.app_name);
  v("pasted", record.pasted);
  v("reason", record.reason);
}
// The reply form of one record: its fields less the owner. Written only; views `record`.
struct RecordReply {
  const Record* record = nullptr;
};
template <typename V>
void visit_fields(V& v, RecordReply& reply) {
  auto all_but_owner = [&v](std::string_view key, const auto& value, auto... rule) {
    if (key != kRecordOwnerKey) v(key, value, rule...);
  };
  // The record is only read: the list takes it by mutable reference for the readers' sake.
  visit_fields(all_but_owner, const_cast<Record&>(*reply.record));
}

// The reply of "recent_list": the records in their reply form. An array, so it has no field list
// of its own; each element is written by RecordReply's.
struct RecentListReply {
  std::vector<Record> records;
};
void write_json(JsonWriter& writer, const RecentListReply& reply);

inline constexpr std::string_view kInputAudioChunkType = "input_audio_chunk";

// One text message of the realtime speech socket; "message_type" is always kInputAudioChunkType.
struct AudioChunkMessage {
  std::string audio_base_64;  // Base64 of 16-bit PCM
  bool commit = false;
  uint32_t sample_rate = 0;
  bool operator==(const AudioChunkMessage&) const = default;
};
template <typename V>
void visit_fields(V& v, AudioChunkMessage& message) {
  v("message_type", kInputAudioChunkType, FieldRule::constant);
  v("audio_base_64", message.audio_base_64);
  v("commit", message.commit);
  v("sample_rate", message.sample_rate);
}

// One turn of a command-mode follow-up history; also an element of "arm_follow_up"'s `turns`,
// where the web UI may also give it as a pair of two strings, role first.
struct ConversationTurn {
  static constexpr JsonReading json_reading{kConversationTurnExpected,
                                            JsonRecordForm::object_or_array};
  std::string role;
  std::string text;
  bool operator==(const ConversationTurn&) const = default;
};
template <typename V>
void visit_fields(V& v, ConversationTurn& turn) {
  v("role", turn.role);
  v("text", turn.text);
}

// An element of "citations" in a command-mode answer; read in the same form from the command
// service's reply.
struct Citation {
  static constexpr JsonReading json_reading{kCitationExpected};
  std::string url;
  std::optional<std::string> title;
  bool operator==(const Citation&) const = default;
};
template <typename V>
void visit_fields(V& v, Citation& citation) {
  v("url", citation.url);
  v("title", citation.title);
}

// The personal details handed to local cleanup.
struct UserProfile {
  std::string first_name;
  std::string last_name;
  std::string phone;
  std::string email;
  std::string address;
  bool operator==(const UserProfile&) const = default;
};
template <typename V>
void visit_fields(V& v, UserProfile& profile) {
  v("firstName", profile.first_name);
  v("lastName", profile.last_name);
  v("phone", profile.phone);
  v("email", profile.email);
  v("address", profile.address);
}

// One message from the realtime speech service. Keys other than the four named ones are kept in
// `extra` in the order written, for the client's error reports; a repeated extra key keeps its
// first place and its last value. Only the named keys are refused when repeated.
struct ElevenLabsResponse {
  std::string message_type;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> session_id;
  std::vector<std::pair<std::string, nlohmann::json>> extra;
  bool operator==(const ElevenLabsResponse&) const = default;
};
template <typename V>
void visit_fields(V& v, ElevenLabsResponse& response) {
  v("message_type", response.message_type);
  v("text", response.text);
  v("error", response.error);
  v("session_id", response.session_id);
}
Result<void> read_json(JsonView json, ElevenLabsResponse& response);

// The argument `region` of "set_visualizer_hit_region", in the overlay page's CSS pixels. All
// five numbers are required; an array of them in this order is also accepted.
struct VisualizerHitRegion {
  static constexpr JsonReading json_reading{kVisualizerHitRegionExpected,
                                            JsonRecordForm::object_or_array};
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_height = 0;
  bool operator==(const VisualizerHitRegion&) const = default;
};
template <typename V>
void visit_fields(V& v, VisualizerHitRegion& region) {
  v("x", region.x);
  v("y", region.y);
  v("width", region.width);
  v("height", region.height);
  v("viewportHeight", region.viewport_height);
}

// An element of `regions` of "set_visualizer_glass_regions". Every key is required; an array of
// the values in this order is also accepted.
struct VisualizerGlassRegion {
  static constexpr JsonReading json_reading{kVisualizerGlassRegionExpected,
                                            JsonRecordForm::object_or_array};
  std::string id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_height = 0;
  double corner_radius = 0;
  bool operator==(const VisualizerGlassRegion&) const = default;
};
template <typename V>
void visit_fields(V& v, VisualizerGlassRegion& region) {
  v("id", region.id);
  v("x", region.x);
  v("y", region.y);
  v("width", region.width);
  v("height", region.height);
  v("viewportHeight", region.viewport_height);
  v("cornerRadius", region.corner_radius);
}

}  // namespace sondrel::bridge
