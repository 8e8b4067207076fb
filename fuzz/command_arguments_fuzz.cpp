// Feeds the command dispatcher's argument reading a call of any command of the table: the first
// byte picks the command (and, with its top bit, a raw call instead of a JSON one), the rest is
// the argument JSON or the raw body. Each command's arguments are read as the types its body
// takes. A call whose arguments fail to read is rejected once, with the argument error of one of
// the command's keys, and its body never runs; a call that reads runs its body once and is left
// for the body to answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_gate/gate_config.hpp"
#include "base/json_reader.hpp"
#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::bridge {
namespace {

using Reply = shell::CommandRequest::Reply;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check_rejection(const CommandSpec& command, const Reply& reply) {
  require(!reply.ok);
  Result<nlohmann::json> text = parse_json_value(reply.json);
  require(text.has_value() && text->is_string());
  const std::string& message = text->get_ref<const std::string&>();
  bool names_a_key = false;
  for (const ArgSpec& arg : command.args) {
    std::string prefix = "invalid args `" + std::string(arg.key) + "` for command `" +
                         std::string(command.name) + "`: ";
    names_a_key = names_a_key || message.starts_with(prefix);
  }
  require(names_a_key);
}

// Whether A... are the parameter types of the body of `command`; when they are, checks one call
// of it with these arguments.
template <typename... A>
bool check(const CommandSpec& command, std::optional<std::string> json,
           std::optional<shell::CommandRequest::RawBody> raw) {
  if (command.args.size() != sizeof...(A)) return false;
  [[maybe_unused]] size_t i = 0;
  if (!(detail::matches_kind<A>(command.args[i++].kind) && ...)) return false;

  int replies = 0;
  Reply last;
  int runs = 0;
  {
    ReplyHandle reply(std::string(command.name), [&](Reply r) {
      ++replies;
      last = std::move(r);
    });
    CommandCall call{std::string(command.name), std::move(json),
                     CommandContext{nullptr, "main", std::move(raw)}, std::move(reply)};
    auto body = [&runs](CommandContext&, A...) -> Result<void> {
      ++runs;
      return {};
    };
    std::optional<Result<void>> result = detail::call_with_arguments<A...>(body, call, command);
    if (result) {
      require(runs == 1 && replies == 0);
    } else {
      require(runs == 0 && replies == 1);
      check_rejection(command, last);
    }
  }
  return true;
}

using Check = bool (*)(const CommandSpec&, std::optional<std::string>,
                       std::optional<shell::CommandRequest::RawBody>);

struct Signature {
  std::string_view command;  // empty: any command whose argument kinds fit
  Check check;
};

using Text = std::string;
using Texts = std::vector<std::string>;
using Json = nlohmann::json;

// The types of every body of the table. Record arguments name their command: two commands read
// different records from the same kind of argument.
constexpr Signature kSignatures[] = {
    {"set_visualizer_glass_regions", &check<std::vector<VisualizerGlassRegion>>},
    {"arm_follow_up", &check<std::vector<ConversationTurn>>},
    {"set_visualizer_hit_region", &check<std::optional<VisualizerHitRegion>>},
    {"update_account_gate", &check<account_gate::AccountGateConfig>},
    {"", &check<>},
    {"", &check<Text>},
    {"", &check<bool>},
    {"", &check<uint64_t>},
    {"", &check<Texts>},
    {"", &check<double, double>},
    {"", &check<Text, double>},
    {"", &check<Text, bool>},
    {"", &check<Text, Json>},
    {"", &check<Text, Text>},
    {"", &check<Text, Texts>},
    {"", &check<Text, Text, Text>},
    {"", &check<Text, Text, uint64_t>},
    {"", &check<Text, bool, std::optional<bool>>},
    {"", &check<Text, uint64_t, bool>},
    {"", &check<Text, std::vector<uint64_t>, Text>},
    {"", &check<bool, Text, std::optional<bool>>},
};

bool check_any(const CommandSpec& command, const std::optional<std::string>& json,
               const std::optional<shell::CommandRequest::RawBody>& raw) {
  for (const Signature& signature : kSignatures) {
    if (!signature.command.empty() && signature.command != command.name) continue;
    if (signature.check(command, json, raw)) return true;
  }
  return false;
}

}  // namespace
}  // namespace sondrel::bridge

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace sondrel::bridge;
  // A command the signatures miss would go unfuzzed.
  for (const CommandSpec& command : command_table())
    require(check_any(command, "{}", std::nullopt));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel::bridge;
  if (size == 0) return 0;
  std::span<const CommandSpec> table = command_table();
  const CommandSpec& command = table[(data[0] & 0x7f) % table.size()];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string> json;
  std::optional<sondrel::shell::CommandRequest::RawBody> raw;
  if (data[0] & 0x80) {
    raw = sondrel::shell::CommandRequest::RawBody{rest, {{"Content-Type", "audio/wav"}}};
  } else {
    json = rest;
  }
  check_any(command, json, raw);
  return 0;
}
