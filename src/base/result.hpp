#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace sondrel {

// An operation's failure. `message` is the user-facing text or machine code exactly as the caller
// must show or send it; nothing is added to it on the way up.
struct Error {
  std::string message;

  // "what: strerror(err)", for failures of system calls that never reach the web UI verbatim.
  static Error from_errno(std::string_view what, int err);

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> make_error(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

inline tl::unexpected<Error> make_error(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

namespace detail {
template <typename T>
T release_value(Result<T>&& result) {
  return std::move(*result);
}
inline void release_value(Result<void>&&) {}
}  // namespace detail

}  // namespace sondrel

// Evaluates `expr` (a Result); on failure returns its error from the enclosing function, otherwise
// yields the value. Uses a statement expression, which g++ and clang both support.
#define SONDREL_TRY(expr)                                                                \
  __extension__({                                                                        \
    auto sondrel_try_result_ = (expr);                                                   \
    if (!sondrel_try_result_) {                                                          \
      return ::tl::unexpected<::sondrel::Error>(std::move(sondrel_try_result_.error())); \
    }                                                                                    \
    ::sondrel::detail::release_value(std::move(sondrel_try_result_));                    \
  })

// SONDREL_TRY for coroutines: evaluates `expr` (a Result); on failure co_returns its error from
// the enclosing coroutine (whose value type must accept a tl::unexpected<Error>), otherwise
// yields the value. g++ 12 crashes on a co_await inside a statement expression, so `expr` must
// not contain one; await first, then check:
//
//   Result<Reply> reply = co_await fetch();
//   Reply value = SONDREL_CO_TRY(std::move(reply));
#define SONDREL_CO_TRY(expr)                                                                \
  __extension__({                                                                           \
    auto sondrel_try_result_ = (expr);                                                      \
    if (!sondrel_try_result_) {                                                             \
      co_return ::tl::unexpected<::sondrel::Error>(std::move(sondrel_try_result_.error())); \
    }                                                                                       \
    ::sondrel::detail::release_value(std::move(sondrel_try_result_));                       \
  })
