#include "offline/local_meeting_notes.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "base/text.hpp"
#include "offline/engine.hpp"
#include "offline/local_chat.hpp"
#include "offline/local_servers.hpp"
#include "offline/offline_commands.hpp"

namespace sondrel::offline {
namespace {

using json = nlohmann::json;

// While these run, the selected option is the one being (or already) loaded; otherwise the
// installed one is what a start would bring up.
constexpr std::array<std::string_view, 7> kSelectedPackPhases = {
    phase::kReady,       phase::kLoading,   phase::kStandby,   phase::kChecking,
    phase::kDownloading, phase::kVerifying, phase::kInstalling};
// A start is already under way in these.
constexpr std::array<std::string_view, 5> kStartingPhases = {
    phase::kLoading, phase::kDownloading, phase::kVerifying, phase::kInstalling, phase::kChecking};

bool one_of(std::string_view value, std::span<const std::string_view> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

Result<std::string> read_notes_reply(const json& reply) {
  const json* choice = nullptr;
  if (auto choices = reply.find("choices"); choices != reply.end() && choices->is_array() &&
                                            !choices->empty() && (*choices)[0].is_object()) {
    choice = &(*choices)[0];
  }
  if (choice == nullptr) return make_error(kMeetingOutOfRoom, ErrorCode::failed);
  auto finish = choice->find("finish_reason");
  if (finish == choice->end() || *finish != "stop") {
    return make_error(kMeetingOutOfRoom, ErrorCode::failed);
  }
  const json* content = nullptr;
  if (auto message = choice->find("message"); message != choice->end() && message->is_object()) {
    if (auto c = message->find("content"); c != message->end() && c->is_string()) content = &*c;
  }
  if (content == nullptr) return make_error(kMeetingEmptyResult, ErrorCode::invalid_input);
  const std::string& text = content->get_ref<const std::string&>();
  if (trim(text).empty() || text.find("<think>") != std::string::npos) {
    return make_error(kMeetingEmptyResult, ErrorCode::invalid_input);
  }
  return std::string(trim(text));
}

}  // namespace

Task<Result<void>> local_meeting_chat(Engine& engine, shell::Shell& shell, bool needs_text_model) {
  const Catalog& catalog = engine.catalog();
  auto qualifies = [&catalog, needs_text_model](const std::optional<std::string>& id) {
    if (!id) return false;
    Result<Pipeline> pipeline = catalog.find_pipeline(*id);
    return pipeline &&
           (!needs_text_model || pipeline->cleanup || pipeline->kind == SpeechKind::kDirect);
  };

  const std::optional<std::string> user = engine.host().current_account_user_id();
  std::optional<std::string> candidate;
  {
    Engine::Locked state = engine.lock_state();
    if (!state->owner || !user || *user != *state->owner) {
      co_return make_error(kSignInToUseMeetings, ErrorCode::refused);
    }
    if (state->phase == phase::kReady && qualifies(state->pack)) co_return Result<void>{};
    candidate = one_of(state->phase, kSelectedPackPhases) ? state->pack : state->installed;
  }
  if (!qualifies(candidate)) {
    co_return make_error(needs_text_model ? kLocalAiNotSetUpForSummaries : kLocalAiNotSetUp,
                         ErrorCode::not_found);
  }

  const std::string phase_now = engine.lock_state()->phase;
  if (!one_of(phase_now, kStartingPhases)) {
    Result<void> started = co_await start_local_engine(engine, shell, *candidate, false, true);
    if (!started) co_return started;
  }

  for (unsigned check = 0; check < kMeetingStartChecks; ++check) {
    const std::string seen = engine.lock_state()->phase;
    if (seen == phase::kReady) co_return Result<void>{};
    if (seen == phase::kOff || seen == phase::kFailed) {
      co_return make_error(kLocalAiCouldNotStart, ErrorCode::failed);
    }
    co_await engine.clock().sleep_for(kMeetingStartPause);
  }
  co_return make_error(kLocalAiTookTooLong, ErrorCode::timed_out);
}

Task<Result<std::string>> request_local_meeting_notes(Engine& engine, json messages,
                                                      std::optional<json> schema,
                                                      uint32_t max_tokens,
                                                      std::stop_token abandon) {
  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kText, kChatCompletionsPath);
  if (!endpoint) co_return make_error(endpoint.error());
  // Held in the coroutine's frame: the count goes back when the request ends, and also when the
  // caller drops the coroutine.
  const LocalEndpoint held = std::move(*endpoint);

  json body = {{"temperature", 0.2},
               {"max_tokens", max_tokens},
               {"cache_prompt", true},
               {"chat_template_kwargs", {{"enable_thinking", false}}}};
  body["messages"] = std::move(messages);
  if (schema) {
    json json_schema = json::object();
    json_schema["schema"] = std::move(*schema);
    body["response_format"] = {{"type", "json_schema"}, {"json_schema", std::move(json_schema)}};
  }
  Result<json> reply = co_await post_chat_completion_within(
      engine, held, body, engine.timings().meeting_notes_timeout,
      std::chrono::duration_cast<std::chrono::milliseconds>(kMeetingNotesTimeout),
      std::move(abandon));
  if (!reply) co_return make_error(reply.error());
  co_return read_notes_reply(*reply);
}

}  // namespace sondrel::offline
