#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "bridge/command_call.hpp"
#include "bridge/command_table.hpp"

// How the dispatcher reads a call's arguments by the command table's rules before it runs the
// body; kept apart from the dispatcher so that it builds and runs without a runtime.
namespace sondrel::bridge {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason);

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

// Reads the arguments of `command` as A... in table order and calls `body` with the call's context
// and them, returning what it returns. Reading stops at the first failure, which alone is
// reported on the call's reply; `body` is then not called and the result is none.
template <typename... A, typename F>
auto call_with_arguments(F& body, CommandCall& call, const CommandSpec& command)
    -> std::optional<std::invoke_result_t<F&, CommandContext&, A...>> {
  Arguments args(call);
  std::tuple<std::optional<A>...> values;
  bool ok = true;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((ok = ok &&
           [&] {
             Result<A> value = args.template read<A>(command.args[I].key);
             if (!value) {
               call.reply.reject_text(value.error().message);
               return false;
             }
             std::get<I>(values) = std::move(*value);
             return true;
           }()),
     ...);
  }
  (std::index_sequence_for<A...>{});
  if (!ok) return std::nullopt;
  return std::apply([&](auto&... a) { return body(call.context, std::move(*a)...); }, values);
}

}  // namespace detail
}  // namespace sondrel::bridge
