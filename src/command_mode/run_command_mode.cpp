#include "command_mode/run_command_mode.hpp"

#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "account_gate/account_gate.hpp"
#include "account_gate/gated_requests.hpp"
#include "base/async/one_shot.hpp"
#include "base/async/with_timeout.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "command_mode/user_profile.hpp"

namespace sondrel::command_mode {
namespace {

using Json = nlohmann::json;
using Reply = Result<Json>;

constexpr std::string_view kCancelled = "cancelled";

// Stands in for a platform that cannot name its zone.
class UnnamedTimeZone final : public platform::TimeZone {
 public:
  std::optional<std::string> local_time_zone_name() override { return std::nullopt; }
};

Task<Reply> post_through_gate(std::shared_ptr<account_gate::AccountGate> gate, shell::Shell& shell,
                              std::string body, std::stop_token stop) {
  co_return co_await account_gate::account_gate_post_text(
      *gate, shell, std::string(kCommandOperation), std::string(kCommandPath), std::move(body),
      std::move(stop));
}

// The request on the runtime. Its reply goes to `done`, where nobody listens any more once the
// deadline has passed or the caller gave up, so a late reply is dropped.
Task<void> send_command(CommandPost post, std::string body, std::stop_token stop,
                        OneShot<Reply>::Sender done) {
  Reply reply = co_await post(std::move(body), std::move(stop));
  done.send(std::move(reply));
}

// The reply, or a cancelled error as soon as either token is stopped.
Task<Reply> receive_unless(OneShot<Reply>::Receiver& reply, std::stop_token deadline,
                           std::stop_token abandon) {
  std::stop_source either;
  std::stop_callback on_deadline(deadline, [&either] { either.request_stop(); });
  std::stop_callback on_abandon(abandon, [&either] { either.request_stop(); });
  std::optional<Result<Reply>> got;
  try {
    got = co_await reply.receive(either.get_token());
  } catch (const boost::system::system_error&) {
  }
  if (!got) co_return make_error(kCancelled, ErrorCode::cancelled);
  // The request task ended without handing over a reply.
  if (!*got) co_return make_error(got->error());
  co_return std::move(**got);
}

// The reply, timed_out_error() once the deadline has passed, or cancelled once `abandon` is
// stopped. The request given up on is told to stop and winds down on its own; nobody waits for it.
Task<Reply> exchange(Runtime& runtime, Clock& clock, CommandPost post, std::string body,
                     Clock::Duration deadline, std::stop_token abandon) {
  std::pair<OneShot<Reply>::Sender, OneShot<Reply>::Receiver> ends = OneShot<Reply>::make();
  std::stop_source stop_request;
  runtime.spawn(send_command(std::move(post), std::move(body), stop_request.get_token(),
                             std::move(ends.first)));
  auto wait = [&ends, &abandon](std::stop_token stop) {
    return receive_unless(ends.second, std::move(stop), abandon);
  };
  Result<Reply> got = co_await with_timeout(clock, wait, deadline);
  if (!got) {
    stop_request.request_stop();
    co_return make_error(got.error());
  }
  if (!*got && got->error().code == ErrorCode::cancelled) stop_request.request_stop();
  co_return std::move(*got);
}

std::string bytes(size_t n) { return std::to_string(n); }

uint64_t whole_ms(Clock::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Blocks the calling thread until the exchange ends.
Reply wait_for_reply(const CommandApp& app, std::string body, std::stop_token abandon) {
  try {
    return app.runtime
        .spawn_future(exchange(app.runtime, app.clock, app.post, std::move(body),
                               app.request_deadline, std::move(abandon)))
        .get();
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

std::string parsed_line(const CommandReply& reply, std::string_view app_name) {
  if (const Answer* answer = std::get_if<Answer>(&reply)) {
    return "[CommandMode] Parsed action: answer (" + bytes(answer->text.size()) +
           " chars, source_url=" +
           (answer->source_url ? debug_quoted(*answer->source_url) : "null") +
           ", citations=" + std::to_string(answer->citations.size()) +
           ", cards=" + std::to_string(answer->cards.size()) + ") -> bubble";
  }
  const Paste& paste = std::get<Paste>(reply);
  const bool rich = paste.prepared.document && !paste.prepared.document->blocks.empty();
  return "[CommandMode] Parsed action: paste (plain=" +
         bytes(answer_plain_text(paste.prepared, app_name).size()) +
         " chars, rich=" + (rich ? "true" : "false") + ") -> paste pipeline";
}

}  // namespace

CommandPost gate_command_post(std::shared_ptr<account_gate::AccountGate> gate,
                              shell::Shell& shell) {
  return [gate = std::move(gate), &shell](std::string body, std::stop_token stop) {
    return post_through_gate(gate, shell, std::move(body), std::move(stop));
  };
}

Result<CommandReply> run_command_mode(const CommandApp& app, const CommandInput& input,
                                      std::stop_token abandon) {
  const auto log = [&app](std::string line) {
    if (app.dev_log) app.dev_log(std::move(line));
  };
  const std::string_view preview = first_chars(input.instruction, kInstructionPreviewChars);
  const std::string_view route = input.selection.empty() ? kRouteNoSelection : kRouteSelection;

  UnnamedTimeZone unnamed;
  const ContextHeader header =
      build_context_header(app.clock, app.time_zone ? *app.time_zone : unnamed);
  const UserProfile profile = load_user_profile(app.shell);
  const bool location_wanted = wants_location(input.instruction);
  const bool weather = is_weather_request(ascii_lowercase(input.instruction));
  std::optional<std::string> profile_message = build_profile_message(profile, weather);
  LocationContext location = resolve_location_context(location_wanted, weather, profile.address,
                                                      header.time_zone, app.lookup_location);

  if (profile_message) {
    log("[CommandMode] Injected user profile context (" + bytes(profile_message->size()) +
        " chars)");
  }
  if (location.message) {
    // The label names the profile whenever it has an address, whichever text was chosen.
    log("[CommandMode] Injected location context (" + bytes(location.message->size()) +
        " chars, source=" + std::string(location.source) + ")");
  }
  log("[CommandMode] Context: date=" + header.local_time + " tz=" + header.time_zone +
      " target_app=" + debug_quoted(input.app_name));
  log("[CommandMode] Route decision: " + std::string(route) + " (selected=" +
      bytes(input.selection.size()) + " chars, instruction=" + debug_quoted(preview) + ")");

  const std::string_view finance_provider = load_finance_provider(app.shell);
  const Clock::SteadyTime started = app.clock.steady_now();
  CommandRequestBody body = build_command_request_body(
      input, header, finance_provider, std::move(profile_message), std::move(location));
  log("[CommandMode] -> command selected=" + bytes(input.selection.size()) +
      " chars instruction=" + bytes(input.instruction.size()) +
      " chars prior_turns=" + std::to_string(body.prior_turns.size()));

  Reply reply = wait_for_reply(app, write_json_text(body), std::move(abandon));
  if (!reply) {
    return make_error(
        Error{std::string(kCommandFailedPrefix) + reply.error().message, reply.error().code});
  }
  const uint64_t round_trip = whole_ms(app.clock.steady_now() - started);

  CommandEnvelope envelope = SONDREL_TRY(read_command_envelope(*reply));
  const bool coerced = input.follow_up && envelope.action == CommandAction::paste;
  const size_t reply_bytes = envelope.text.size();
  const std::string model = envelope.model;
  const uint64_t latency = envelope.latency_ms.value_or(round_trip);
  CommandReply outcome =
      command_reply_from_envelope(std::move(envelope), input.app_name, input.follow_up);

  log("[CommandMode] <- command_mode_chat OK in " + std::to_string(round_trip) +
      "ms (edge_latency=" + std::to_string(latency) + "ms model=" + model + ")");
  if (coerced) {
    log("[CommandMode] FollowUp: coerced paste action to answer (" + bytes(reply_bytes) +
        " chars)");
  }
  log(parsed_line(outcome, input.app_name));
  return outcome;
}

}  // namespace sondrel::command_mode
