#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "bridge/arguments.hpp"
#include "bridge/command_call.hpp"
#include "bridge/command_table.hpp"

// The command dispatcher: looks a call's name up in the command table and runs the body that a
// module registered for it, synchronously on the calling (UI) thread or as a task on the runtime.
// Bodies receive typed arguments read by the table's rules and return a typed result.
namespace sondrel::bridge {

// "Command {name} is not available in this build".
std::string not_available_text(std::string_view command);

namespace detail {

template <typename T>
std::string reply_text(const T& value) {
  return write_json_text(value);
}

template <typename F>
struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct BodyTraits<R (C::*)(CommandContext&, A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename C, typename R, typename... A>
struct BodyTraits<R (C::*)(CommandContext&, A...)>
    : BodyTraits<R (C::*)(CommandContext&, A...) const> {};

template <typename T>
inline constexpr bool is_task = false;
template <typename T, typename E>
inline constexpr bool is_task<asio::awaitable<T, E>> = true;

}  // namespace detail

class CommandRegistry {
 public:
  explicit CommandRegistry(Runtime& runtime);

  // Registers the body of a command of the table. A synchronous command's body is
  // `Result<R>(CommandContext&, A...)`; an asynchronous one's is
  // `Task<Result<R>>(CommandContext&, A...)`. The parameters after the context are the command's
  // arguments in the table's order, of the types their kinds read (text std::string, boolean
  // bool, number double, unsigned integer uint64_t, optional boolean std::optional<bool>, record
  // a record type, optional record std::optional<Record>, lists std::vector<...>, any JSON value
  // nlohmann::json). A body that does not fit its table entry is a programming error and aborts.
  template <typename F>
  void add(std::string_view name, F body);

  // Takes the call when its name is in the table (and answers it, now or from a task); returns
  // false and leaves the call alone otherwise.
  bool dispatch(shell::CommandRequest& request);

  bool has_body(std::string_view name) const { return bodies_.count(std::string(name)) > 0; }

 private:
  using Body = std::function<void(CommandCall)>;

  static void abort_on_mismatch(std::string_view name, bool fits);

  template <typename R>
  static void reply_with(ReplyHandle& reply, Result<R> result);

  template <typename F, typename... A>
  static Task<void> run_async(F body, CommandCall call, const CommandSpec* spec);

  Runtime& runtime_;
  std::map<std::string, Body, std::less<>> bodies_;
};

// ---- implementation

template <typename R>
void CommandRegistry::reply_with(ReplyHandle& reply, Result<R> result) {
  if (!result) {
    reply.reject_text(result.error().message);
  } else if constexpr (std::is_void_v<R>) {
    reply.resolve("null");
  } else {
    reply.resolve(detail::reply_text(*result));
  }
}

template <typename F, typename... A>
Task<void> CommandRegistry::run_async(F body, CommandCall call, const CommandSpec* spec) {
  // The body's task is made only once every argument has read; it starts at the co_await.
  auto task = detail::call_with_arguments<A...>(body, call, *spec);
  if (!task) co_return;
  auto result = co_await std::move(*task);
  reply_with(call.reply, std::move(result));
}

template <typename F>
void CommandRegistry::add(std::string_view name, F body) {
  const CommandSpec* spec = find_command(name);
  using Traits = detail::BodyTraits<F>;
  using ArgTuple = typename Traits::Args;
  constexpr size_t arity = std::tuple_size_v<ArgTuple>;
  bool fits = spec != nullptr && spec->args.size() == arity;
  if (fits) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      fits = (detail::matches_kind<std::tuple_element_t<I, ArgTuple>>(spec->args[I].kind) && ...);
    }
    (std::make_index_sequence<arity>{});
  }
  abort_on_mismatch(name, fits);

  using Return = typename Traits::Return;
  constexpr bool is_async = detail::is_task<Return>;
  abort_on_mismatch(name, (spec->route == Route::kAsync) == is_async);

  bodies_[std::string(name)] = [this, body = std::move(body), spec](CommandCall call) mutable {
    [&]<typename... A>(std::tuple<A...>*) {
      if constexpr (is_async) {
        runtime_.spawn(run_async<F, A...>(body, std::move(call), spec));
      } else {
        auto result = detail::call_with_arguments<A...>(body, call, *spec);
        if (result) reply_with(call.reply, std::move(*result));
      }
    }(static_cast<ArgTuple*>(nullptr));
  };
}

}  // namespace sondrel::bridge
