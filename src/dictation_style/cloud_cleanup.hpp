#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "dictation_style/dictation_style.hpp"
#include "dictation_style/personal_dictionary.hpp"
#include "shell/shell.hpp"

// The cloud cleanup of a released dictation, and the translation of the translate hotkey, which
// is the same request with a target language. Cleanup never loses a dictation: whatever goes
// wrong, the assembled text comes back unchanged. Translation has no such fall-back: a failure is
// the message for the user, and nothing is pasted.
//
// Stateless: every call reads the settings store and the dictionary anew. The entries block the
// calling thread (a dictation's finishing thread, never a runtime worker) for at most the
// time-out plus the time to build the request.
namespace sondrel::account_gate {
class AccountGate;
}

namespace sondrel::dictation_style {

inline constexpr std::string_view kTranslationFailedMessage =
    "Couldn't translate, so nothing was pasted.";

inline constexpr std::chrono::milliseconds kDefaultCleanupTimeout{4000};

// What cleanup reaches of the application. Everything referred to outlives the call; the gate's
// runtime runs the request and its clock times it.
struct CleanupApp {
  account_gate::AccountGate& gate;  // held by a shared_ptr, as the gate always is
  shell::Shell& shell;              // the settings store, the developer log, gate messages
  // The application name recorded for a session at its press, none when none was.
  std::function<std::optional<std::string>(uint64_t session_id)> session_app_name;
  // The name of the application in the foreground now.
  std::function<std::string()> foreground_app_name;
};

// The result of one successful service call.
struct CleanedText {
  std::string text;           // the reply's "text" without surrounding white space; never empty
  bool raw_fallback = false;  // the service sent raw text instead of a cleanup

  friend bool operator==(const CleanedText&, const CleanedText&) = default;
};

// The request body. Every value is gathered afresh for each request.
struct CleanupRequest {
  std::string transcript;  // as handed in, not trimmed
  StyleCategory style_category = StyleCategory::other;
  StylePreferences style_preferences;
  bool auto_formatting = true;
  bool spoken_commands = true;
  std::vector<PersonalDictionaryEntry> dictionary;
  uint64_t session_id = 0;
  std::string target_app;  // the name the category came from, as found
  std::chrono::milliseconds timeout = kDefaultCleanupTimeout;
  // Translation only; its presence also makes the trigger "desktop-translate".
  std::optional<std::string> target_language_code;
  std::optional<std::string> measurement_system;
  std::optional<std::string> cleanup_model;  // none lets the service pick its default model
};

// The parts of the request body the request holds in another form; written only.

// "stylePreferences": each choice by its wire name.
struct CleanupStyleChoices {
  StylePreferences preferences;
};
template <typename V>
void visit_fields(V& v, CleanupStyleChoices& choices) {
  const StylePreferences& chosen = choices.preferences;
  v("personal", wire_name(chosen.personal));
  v("work", wire_name(chosen.work));
  v("email", wire_name(chosen.email));
  v("other", wire_name(chosen.other));
  v("autoCleanup", wire_name(chosen.auto_cleanup));
}

// One entry of "dictionary": the word trimmed, "spokenAs" trimmed and null when blank.
struct CleanupDictionaryWord {
  std::string_view word;
  std::optional<std::string_view> spoken_as;
};
template <typename V>
void visit_fields(V& v, CleanupDictionaryWord& entry) {
  v("word", entry.word);
  v("spokenAs", entry.spoken_as);
}
// The entries sent: those whose word is not blank, in order; they view `dictionary`.
std::vector<CleanupDictionaryWord> cleanup_dictionary_words(
    const std::vector<PersonalDictionaryEntry>& dictionary);

// "context".
struct CleanupContext {
  std::string_view trigger;  // "desktop-translate" with a target language, else "desktop"
  std::string session_id;    // the number as text
  std::string_view target_app;
  int64_t timeout_ms = 0;
};
template <typename V>
void visit_fields(V& v, CleanupContext& context) {
  v("trigger", context.trigger);
  v("sessionId", context.session_id);
  v("targetApp", context.target_app);
  v("timeoutMs", context.timeout_ms);
}
CleanupContext cleanup_context(const CleanupRequest& request);

// Written only; the three last keys only when present.
template <typename V>
void visit_fields(V& v, CleanupRequest& request) {
  v("transcript", request.transcript);
  v("styleCategory", wire_name(request.style_category));
  v("stylePreferences", CleanupStyleChoices{request.style_preferences});
  v("autoFormatting", request.auto_formatting);
  v("spokenCommands", request.spoken_commands);
  v("dictionary", cleanup_dictionary_words(request.dictionary));
  v("context", cleanup_context(request));
  v("targetLanguageCode", request.target_language_code, FieldRule::omitted_when_absent);
  v("measurementSystem", request.measurement_system, FieldRule::omitted_when_absent);
  v("cleanupModel", request.cleanup_model, FieldRule::omitted_when_absent);
}

// What is read of a reply; a reply that is not an object has no fields.
struct CleanupReply {
  std::string text;                     // "text" trimmed; empty when it is not a string
  std::optional<std::string> fallback;  // "fallback" when it is a string

  friend bool operator==(const CleanupReply&, const CleanupReply&) = default;
};
CleanupReply read_cleanup_reply(const nlohmann::json& reply);

// The detail of the success log lines: "via {provider}/{model}" ("?" for either when it is not
// a string), then "route=", "primary={provider}:{error}", "hedge_after=…ms", "server=…ms" and
// "model=…ms" for the fields that hold a text or a non-negative integer.
std::string describe_cleanup_reply(const nlohmann::json& reply);

// The stored "finalCleanupTimeoutMs" snapped to the nearest of 1000, 2000, 4000, 8000 and 12000
// ms, the smaller on a tie; anything but a non-negative integer gives 4000.
std::chrono::milliseconds snap_cleanup_timeout(const std::optional<nlohmann::json>& stored);

// The text to paste: the cleaned text, or `text` unchanged when it is blank, cleanup is off, the
// dictation language is neither English nor automatic, or the service fails or is too slow.
std::string clean_up_transcript(const CleanupApp& app, uint64_t session_id, std::string_view text);

// The translation of `text` into `target` (a code of kTranslationLanguages), or
// kTranslationFailedMessage when the service fails, is too slow or sends raw text back.
Result<std::string> translate_transcript(const CleanupApp& app, uint64_t session_id,
                                         std::string_view text, std::string_view target);

// Shared by both entries: gathers the application's category and the settings into a request
// and sends it with post_cleanup_request.
std::optional<CleanedText> run_cloud_cleanup(const CleanupApp& app, uint64_t session_id,
                                             std::string_view text,
                                             const StylePreferences& preferences,
                                             std::optional<std::string_view> target);

// Logs the request, sends it through the account gate and waits for the reply until its
// time-out, on which the request is abandoned. None for a failure, a time-out or empty output,
// each told to the developer log.
std::optional<CleanedText> post_cleanup_request(const CleanupApp& app,
                                                const CleanupRequest& request);

}  // namespace sondrel::dictation_style
