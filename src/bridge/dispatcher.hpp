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
#include "bridge/command_call.hpp"
#include "bridge/command_table.hpp"

// The command dispatcher: looks a call's name up in the command table and runs the body that a
// module registered for it, synchronously on the calling (UI) thread or as a task on the runtime.
// Bodies receive typed arguments read by the table's rules and return a typed result.
namespace sondrel::bridge {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason);
// "Command {name} is not available in this build".
std::string not_available_text(std::string_view command);

namespace detail {

template <typename T>
inline constexpr bool is_optional = sondrel::detail::is_optional_v<T>;
template <typename T>
inline constexpr bool is_vector = sondrel::detail::is_vector_v<T>;

template <typename T>
constexpr bool is_record() {
  return std::is_class_v<T> && !std::is_same_v<T, std::string> &&
         !std::is_same_v<T, nlohmann::json> && !is_optional<T> && !is_vector<T>;
}

// Whether a body parameter of type T can take an argument of `kind`.
template <typename T>
constexpr bool matches_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText:
      return std::is_same_v<T, std::string>;
    case ArgKind::kBoolean:
      return std::is_same_v<T, bool>;
    case ArgKind::kNumber:
      return std::is_same_v<T, double>;
    case ArgKind::kUnsigned:
      return std::is_same_v<T, uint64_t>;
    case ArgKind::kOptionalBoolean:
      return std::is_same_v<T, std::optional<bool>>;
    case ArgKind::kOptionalRecord:
      if constexpr (is_optional<T>) return is_record<typename T::value_type>();
      return false;
    case ArgKind::kRecord:
      return is_record<T>();
    case ArgKind::kTextList:
      return std::is_same_v<T, std::vector<std::string>>;
    case ArgKind::kUnsignedList:
      return std::is_same_v<T, std::vector<uint64_t>>;
    case ArgKind::kRecordList:
      if constexpr (is_vector<T>) return is_record<typename T::value_type>();
      return false;
    case ArgKind::kAnyJson:
      return std::is_same_v<T, nlohmann::json>;
  }
  return false;
}

// The parsed argument object of one call (last of repeated keys wins, as the page's JSON
// parser would have it), with the reading rules of the bridge.
class Arguments {
 public:
  Arguments(const CommandCall& call);
  // Reads `key` as T; the error is the whole argument error text.
  template <typename T>
  Result<T> read(std::string_view key) const {
    if (raw_) {
      return make_error(argument_error_text(key, command_,
                                            "command " + command_ + " expected a value for key " +
                                                std::string(key) +
                                                " but the IPC call used a bytes payload"));
    }
    std::optional<JsonView> value = find(key);
    if (!value) {
      if constexpr (is_optional<T>) {
        return T{};
      } else {
        return make_error(argument_error_text(
            key, command_, "command " + command_ + " missing required key " + std::string(key)));
      }
    }
    T out{};
    if (Result<void> ok = read_json(*value, out); !ok) {
      return make_error(argument_error_text(key, command_, ok.error().message));
    }
    return out;
  }

 private:
  std::optional<JsonView> find(std::string_view key) const;

  std::string command_;
  bool raw_ = false;
  std::optional<JsonDocument> document_;
};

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

  template <typename... A, size_t... I>
  static std::optional<std::tuple<A...>> read_all(const detail::Arguments& args,
                                                  const CommandSpec& spec, ReplyHandle& reply,
                                                  std::index_sequence<I...>);

  template <typename R>
  static void reply_with(ReplyHandle& reply, Result<R> result);

  template <typename F, typename... A>
  static Task<void> run_async(F body, CommandCall call, const CommandSpec* spec);

  Runtime& runtime_;
  std::map<std::string, Body, std::less<>> bodies_;
};

// ---- implementation

template <typename... A, size_t... I>
std::optional<std::tuple<A...>> CommandRegistry::read_all(const detail::Arguments& args,
                                                          const CommandSpec& spec,
                                                          ReplyHandle& reply,
                                                          std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> values;
  bool ok = true;
  // Reads in table order and stops at the first failure, which alone is reported.
  ((ok = ok &&
         [&] {
           Result<A> value = args.template read<A>(spec.args[I].key);
           if (!value) {
             reply.reject_text(value.error().message);
             return false;
           }
           std::get<I>(values) = std::move(*value);
           return true;
         }()),
   ...);
  if (!ok) return std::nullopt;
  return std::tuple<A...>(std::move(*std::get<I>(values))...);
}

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
  detail::Arguments args(call);
  std::optional<std::tuple<A...>> values =
      read_all<A...>(args, *spec, call.reply, std::index_sequence_for<A...>{});
  if (!values) co_return;
  auto result =
      co_await std::apply([&](auto&... a) { return body(call.context, std::move(a)...); }, *values);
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
        detail::Arguments args(call);
        std::optional<std::tuple<A...>> values =
            read_all<A...>(args, *spec, call.reply, std::index_sequence_for<A...>{});
        if (!values) return;
        auto result =
            std::apply([&](auto&... a) { return body(call.context, std::move(a)...); }, *values);
        reply_with(call.reply, std::move(result));
      }
    }(static_cast<ArgTuple*>(nullptr));
  };
}

}  // namespace sondrel::bridge
