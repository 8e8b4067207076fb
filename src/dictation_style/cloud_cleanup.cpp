#include "dictation_style/cloud_cleanup.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <stop_token>
#include <utility>

#include "account_gate/account_gate.hpp"
#include "account_gate/gated_requests.hpp"
#include "base/async/one_shot.hpp"
#include "base/async/with_timeout.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "dictation_style/language.hpp"

namespace sondrel::dictation_style {
namespace {

using Json = nlohmann::json;
using Reply = Result<Json>;

constexpr std::array<uint64_t, 5> kCleanupTimeoutsMs{1000, 2000, 4000, 8000, 12000};

constexpr std::string_view kUnavailableLine =
    "[Style] Cloud cleanup unavailable; using assembled text.";
constexpr std::string_view kEmptyOutputLine =
    "[Style] Cleanup returned empty output; using assembled text.";

// A developer log line: on the console and to every window as "dev-log".
void dev_log(shell::Shell& shell, const std::string& message) {
  log_info("", message);
  (void)shell.emit("dev-log", write_json_text(message));
}

// Null when the store cannot be opened, which counts as every key absent.
std::shared_ptr<shell::SettingsStore> open_settings(shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return store ? *store : nullptr;
}

std::optional<Json> setting(shell::SettingsStore* store, std::string_view key) {
  if (store == nullptr) return std::nullopt;
  return store->get(key);
}

// On unless the stored value is the boolean false.
bool switch_setting(shell::SettingsStore* store, std::string_view key) {
  std::optional<Json> value = setting(store, key);
  return !(value && value->is_boolean() && !value->get<bool>());
}

std::optional<uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string running_line(const CleanupRequest& request) {
  return "[Style] Running cleanup timeout=" + std::to_string(request.timeout.count()) +
         "ms requested_model=" + request.cleanup_model.value_or("(function default)") +
         " category=" + std::string(display_name(request.style_category)) +
         " level=" + std::string(display_name(request.style_preferences.auto_cleanup)) + " style=" +
         std::string(display_name(request.style_preferences.style_for(request.style_category))) +
         " app=" + request.target_app +
         " translateTo=" + request.target_language_code.value_or("(none)");
}

// The request on the runtime. Its reply goes to `done`, where nobody listens any more once the
// time-out has passed, so a late reply is dropped.
Task<void> send_cleanup(std::shared_ptr<account_gate::AccountGate> gate, shell::Shell& shell,
                        std::string body, std::stop_token abandon, OneShot<Reply>::Sender done) {
  Reply reply = co_await account_gate::request_cloud_cleanup_text(*gate, shell, std::move(body),
                                                                  std::move(abandon));
  done.send(std::move(reply));
}

// The reply, or timed_out_error() as soon as the time-out has passed. The abandoned request is told
// to stop and winds down on its own (libcurl notices within about a second); nobody waits for it.
Task<Result<Reply>> exchange(std::shared_ptr<account_gate::AccountGate> gate, shell::Shell& shell,
                             std::string body, Clock::Duration timeout) {
  std::pair<OneShot<Reply>::Sender, OneShot<Reply>::Receiver> ends = OneShot<Reply>::make();
  std::stop_source abandon;
  gate->runtime().spawn(
      send_cleanup(gate, shell, std::move(body), abandon.get_token(), std::move(ends.first)));
  auto wait = [&ends](std::stop_token stop) { return ends.second.receive(std::move(stop)); };
  Result<Result<Reply>> got = co_await with_timeout(gate->clock(), wait, timeout);
  if (!got) {
    abandon.request_stop();
    co_return tl::unexpected(timed_out_error());
  }
  // The request task ended without handing over a reply.
  if (!*got) co_return Reply(tl::unexpected(got->error()));
  co_return std::move(**got);
}

// Blocks the calling thread on the gate's runtime until the exchange ends.
Result<Reply> wait_for_cleanup(account_gate::AccountGate& gate, shell::Shell& shell,
                               std::string body, std::chrono::milliseconds timeout) {
  try {
    return gate.runtime()
        .spawn_future(exchange(gate.shared_from_this(), shell, std::move(body), timeout))
        .get();
  } catch (const std::exception& e) {
    return Reply(make_error(e.what()));
  }
}

}  // namespace

std::vector<CleanupDictionaryWord> cleanup_dictionary_words(
    const std::vector<PersonalDictionaryEntry>& dictionary) {
  std::vector<CleanupDictionaryWord> words;
  for (const PersonalDictionaryEntry& entry : dictionary) {
    std::string_view word = trim(entry.word);
    if (word.empty()) continue;
    std::string_view spoken_as = entry.spoken_as ? trim(*entry.spoken_as) : std::string_view();
    words.push_back(
        {.word = word, .spoken_as = spoken_as.empty() ? std::nullopt : std::optional(spoken_as)});
  }
  return words;
}

CleanupContext cleanup_context(const CleanupRequest& request) {
  return CleanupContext{
      .trigger = request.target_language_code ? "desktop-translate" : "desktop",
      .session_id = std::to_string(request.session_id),
      .target_app = request.target_app,
      .timeout_ms = static_cast<int64_t>(request.timeout.count()),
  };
}

CleanupReply read_cleanup_reply(const Json& reply) {
  CleanupReply read;
  if (std::optional<std::string> text = string_member(reply, "text")) {
    read.text = std::string(trim(*text));
  }
  read.fallback = string_member(reply, "fallback");
  return read;
}

std::string describe_cleanup_reply(const Json& reply) {
  std::string detail = "via " + string_member(reply, "provider").value_or("?") + "/" +
                       string_member(reply, "model").value_or("?");
  if (std::optional<std::string> route = string_member(reply, "route")) {
    detail += " route=" + *route;
  }
  std::optional<std::string> primary = string_member(reply, "primary_provider");
  std::optional<std::string> primary_error = string_member(reply, "primary_error");
  if (primary && primary_error) detail += " primary=" + *primary + ":" + *primary_error;
  struct Timing {
    std::string_view key;
    std::string_view label;
  };
  for (Timing timing : {Timing{"hedge_after_ms", "hedge_after"}, Timing{"latency_ms", "server"},
                        Timing{"groq_latency_ms", "model"}}) {
    const Json* value = member(reply, timing.key);
    std::optional<uint64_t> ms = value ? non_negative_integer(*value) : std::nullopt;
    if (ms) detail += " " + std::string(timing.label) + "=" + std::to_string(*ms) + "ms";
  }
  return detail;
}

std::chrono::milliseconds snap_cleanup_timeout(const std::optional<Json>& stored) {
  std::optional<uint64_t> requested = stored ? non_negative_integer(*stored) : std::nullopt;
  if (!requested) return kDefaultCleanupTimeout;
  uint64_t nearest = kCleanupTimeoutsMs.front();
  uint64_t nearest_distance = std::numeric_limits<uint64_t>::max();
  // Ascending, and only a strictly nearer value replaces: a tie keeps the smaller one.
  for (uint64_t allowed : kCleanupTimeoutsMs) {
    uint64_t distance = *requested > allowed ? *requested - allowed : allowed - *requested;
    if (distance < nearest_distance) {
      nearest = allowed;
      nearest_distance = distance;
    }
  }
  return std::chrono::milliseconds(nearest);
}

std::string clean_up_transcript(const CleanupApp& app, uint64_t session_id, std::string_view text) {
  if (trim(text).empty()) return std::string(text);
  std::shared_ptr<shell::SettingsStore> settings = open_settings(app.shell);
  StylePreferences preferences = load_style_preferences(settings.get());
  std::string language = load_dictation_language(settings.get());
  settings.reset();
  if (preferences.auto_cleanup == CleanupLevel::none) return std::string(text);
  // The service cleans up English only.
  if (!is_automatic_language(language) && !is_english_language(language)) {
    return std::string(text);
  }
  std::optional<CleanedText> cleaned =
      run_cloud_cleanup(app, session_id, text, preferences, std::nullopt);
  if (cleaned) return std::move(cleaned->text);
  dev_log(app.shell, std::string(kUnavailableLine));
  return std::string(text);
}

Result<std::string> translate_transcript(const CleanupApp& app, uint64_t session_id,
                                         std::string_view text, std::string_view target) {
  std::shared_ptr<shell::SettingsStore> settings = open_settings(app.shell);
  StylePreferences preferences = load_style_preferences(settings.get());
  settings.reset();
  std::optional<CleanedText> translated =
      run_cloud_cleanup(app, session_id, text, preferences, target);
  // Raw text is the untranslated dictation: pasting it would look like a translation.
  if (!translated || translated->raw_fallback) {
    return make_error(std::string(kTranslationFailedMessage));
  }
  return std::move(translated->text);
}

std::optional<CleanedText> run_cloud_cleanup(const CleanupApp& app, uint64_t session_id,
                                             std::string_view text,
                                             const StylePreferences& preferences,
                                             std::optional<std::string_view> target) {
  std::optional<std::string> app_name;
  if (app.session_app_name) app_name = app.session_app_name(session_id);
  if (!app_name) app_name = app.foreground_app_name ? app.foreground_app_name() : std::string();

  std::shared_ptr<shell::SettingsStore> settings = open_settings(app.shell);
  shell::SettingsStore* store = settings.get();
  CleanupRequest request;
  request.transcript = std::string(text);
  request.style_category = app_style_category(*app_name);
  request.style_preferences = preferences;
  request.auto_formatting = switch_setting(store, "autoFormatting");
  request.spoken_commands = switch_setting(store, "spokenCommands");
  request.dictionary = load_personal_dictionary(store);
  request.session_id = session_id;
  request.target_app = std::move(*app_name);
  request.timeout = snap_cleanup_timeout(setting(store, "finalCleanupTimeoutMs"));
  if (target) request.target_language_code = std::string(*target);
  std::optional<Json> measurement = setting(store, "measurementSystem");
  if (measurement && (*measurement == "imperial" || *measurement == "metric")) {
    request.measurement_system = measurement->get<std::string>();
  }
  std::optional<Json> model = setting(store, "dictationCleanupModel");
  if (model && model->is_string()) {
    std::string_view trimmed = trim(model->get_ref<const std::string&>());
    if (!trimmed.empty()) request.cleanup_model = std::string(trimmed);
  }
  settings.reset();
  return post_cleanup_request(app, request);
}

std::optional<CleanedText> post_cleanup_request(const CleanupApp& app,
                                                const CleanupRequest& request) {
  std::string body = write_json_text(request);
  dev_log(app.shell, running_line(request));
  Clock& clock = app.gate.clock();
  Clock::SteadyTime start = clock.steady_now();
  Result<Reply> outcome = wait_for_cleanup(app.gate, app.shell, std::move(body), request.timeout);
  if (!outcome) {
    dev_log(app.shell, "[Style] Cleanup timed out after " +
                           std::to_string(request.timeout.count()) + "ms; using assembled text.");
    return std::nullopt;
  }
  if (!*outcome) {
    dev_log(app.shell, "[Style] Cleanup failed; using assembled text: " + outcome->error().message);
    return std::nullopt;
  }
  const Json& value = **outcome;
  CleanupReply reply = read_cleanup_reply(value);
  if (reply.text.empty()) {
    dev_log(app.shell, std::string(kEmptyOutputLine));
    return std::nullopt;
  }
  std::string elapsed = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count());
  std::string detail = describe_cleanup_reply(value);
  if (reply.fallback) {
    dev_log(app.shell, "[Style] Cleanup returned raw text (fallback=" + *reply.fallback +
                           ") after " + elapsed + "ms; " + detail + ".");
  } else {
    dev_log(app.shell, "[Style] Cleanup succeeded in " + elapsed + "ms (" +
                           std::to_string(char_count(request.transcript)) + " -> " +
                           std::to_string(char_count(reply.text)) + " chars); " + detail + ".");
  }
  return CleanedText{std::move(reply.text), reply.fallback.has_value()};
}

}  // namespace sondrel::dictation_style
