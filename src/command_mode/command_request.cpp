#include "command_mode/command_request.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/json_reader.hpp"

namespace sondrel::command_mode {
namespace {

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* string_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

template <typename Card>
bool holds(const std::vector<VisualCard>& cards) {
  return std::any_of(cards.begin(), cards.end(),
                     [](const VisualCard& card) { return std::holds_alternative<Card>(card); });
}

}  // namespace

CommandRequestBody build_command_request_body(const CommandInput& input,
                                              const ContextHeader& header,
                                              std::string_view finance_provider,
                                              std::optional<std::string> profile_message,
                                              LocationContext location) {
  CommandRequestBody body;
  body.context.app_name = input.app_name;
  body.context.context_header = header.header;
  body.context.finance_provider = std::string(finance_provider);
  body.context.location_context_message = std::move(location.message);
  body.context.profile_message = std::move(profile_message);
  body.context.search_location = std::move(location.search_location);
  body.context.surface = std::string(input.follow_up ? kSurfaceFollowUp : kSurfaceCommandMode);
  body.context.target_app_header = build_target_app_header(input.app_name);
  body.instruction = input.instruction;
  body.kind = std::string(input.follow_up ? kKindFollowUp : kKindCompose);
  if (input.follow_up) body.prior_turns = input.prior_turns;
  body.selection = input.selection;
  return body;
}

Result<CommandEnvelope> read_command_envelope(const nlohmann::json& envelope) {
  CommandEnvelope read;
  const std::string* model = string_member(envelope, "model");
  read.model = model ? *model : std::string(kUnknownModel);
  if (const nlohmann::json* latency = member(envelope, "latency_ms")) {
    if (latency->is_number_unsigned()) {
      read.latency_ms = latency->get<uint64_t>();
    } else if (latency->is_number_integer() && latency->get<int64_t>() >= 0) {
      read.latency_ms = static_cast<uint64_t>(latency->get<int64_t>());
    }
  }
  if (const nlohmann::json* citations = member(envelope, "citations")) {
    if (auto list = read_json_value<std::vector<Citation>>(*citations)) {
      read.citations = std::move(*list);
    }
  }

  const std::string* action = string_member(envelope, "action");
  if (action == nullptr) return make_error(std::string(kInvalidEnvelope));
  if (*action == "answer") {
    read.action = CommandAction::answer;
  } else if (*action == "paste") {
    read.action = CommandAction::paste;
  } else {
    return make_error(std::string(kInvalidEnvelope));
  }

  const nlohmann::json* payload = member(envelope, "payload");
  const nlohmann::json& holder = payload ? *payload : envelope;
  for (const char* key : {"markdown", "text", "plain_text"}) {
    if (const std::string* text = string_member(holder, key)) {
      read.text = *text;
      break;
    }
  }
  const nlohmann::json* cards = member(envelope, "cards");
  if (cards == nullptr) cards = member(holder, "cards");
  if (cards != nullptr) {
    if (auto list = read_visual_cards(*cards)) read.cards = std::move(*list);
  }
  if (holds<FinanceChart>(read.cards)) {
    std::erase_if(read.cards, [](const VisualCard& card) {
      const Notice* notice = std::get_if<Notice>(&card);
      return notice != nullptr && notice->title == kMarketDataErrorTitle;
    });
  }
  if (const std::string* source = string_member(holder, "source_url"); source && !source->empty()) {
    read.source_url = *source;
  }
  return read;
}

bool weather_card_carries_answer(const std::vector<VisualCard>& cards) {
  return holds<Weather>(cards) && !holds<FinanceChart>(cards);
}

}  // namespace sondrel::command_mode
