#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

namespace sondrel {

// What kind of failure an Error is, for callers that act on the kind. The set is shared by all
// modules; a caller branches on it, never on the message.
enum class ErrorCode : uint8_t {
  failed,         // nothing more specific is known
  cancelled,      // stopped on request, or abandoned by the caller
  timed_out,      // a deadline passed first
  not_found,      // the file, entry or value asked for is not there
  invalid_input,  // a malformed argument, reply or file
  io,             // a file, device or system call failed
  network,        // the peer could not be reached: refused, unreachable, or its name unresolved
  tls,            // the TLS handshake or the peer's certificate failed
  too_large,      // more bytes than the limit allowed
  refused,        // the peer or the user answered no
  unavailable,    // the service could not serve the request now; another try may succeed
  superseded,     // what the operation began from was replaced meanwhile (a newer session)
  // The ends of a WebSocket read:
  closed_by_peer,  // the peer started the closing handshake
  closed_locally,  // the peer answered our close
  end_of_stream,   // the connection ended cleanly without a close frame
  transport,       // the connection broke, or the peer broke the protocol
};

// An operation's failure. `message` is the user-facing text or machine code exactly as the caller
// must show or send it; nothing is added to it on the way up. `message` stays the first member so
// that Error{"text"} reads as before.
struct [[nodiscard]] Error {
  std::string message;
  ErrorCode code = ErrorCode::failed;
  // For closed_by_peer and closed_locally: the code in the peer's close frame
  // (kWebSocketNoStatusCode when it had none). 0 otherwise.
  uint16_t close_code = 0;
  // A module's own machine code for the failure, where its records need one finer than `code`
  // (the step at which a microphone capture failed); one of that module's constants, or empty.
  std::string_view kind = {};

  // "what: strerror(err)", for failures of system calls that never reach the web UI verbatim.
  static Error from_errno(std::string_view what, int err);

  friend bool operator==(const Error&, const Error&) = default;
};

// The code of a system error number: ENOENT is not_found, EFBIG too_large, and so on; io for
// the rest.
ErrorCode error_code_of_errno(int err);

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> make_error(std::string_view message,
                                        ErrorCode code = ErrorCode::failed) {
  return tl::unexpected<Error>(Error{std::string(message), code});
}

inline tl::unexpected<Error> make_error(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

namespace detail {

// Any error type that converts to Error, or has a to_error() found by lookup, may come out of a
// SONDREL_TRY.
template <typename E>
Error as_error(E&& error) {
  if constexpr (std::is_convertible_v<E&&, Error>) {
    return Error(std::forward<E>(error));
  } else {
    return to_error(std::forward<E>(error));
  }
}

template <typename R>
auto release_value(R&& result) {
  using Value = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<Value>) {
    return;
  } else {
    return Value(std::move(*result));
  }
}

}  // namespace detail

}  // namespace sondrel

// Evaluates `expr` (an expected-like result whose error converts to Error); on failure returns
// its error from the enclosing function, otherwise yields the value. Uses a statement expression,
// which g++ and clang both support.
#define SONDREL_TRY(expr)                                                       \
  __extension__({                                                               \
    auto sondrel_try_result_ = (expr);                                          \
    if (!sondrel_try_result_) {                                                 \
      return ::tl::unexpected<::sondrel::Error>(                                \
          ::sondrel::detail::as_error(std::move(sondrel_try_result_.error()))); \
    }                                                                           \
    ::sondrel::detail::release_value(std::move(sondrel_try_result_));           \
  })

// SONDREL_TRY for coroutines: evaluates `expr` (as above); on failure co_returns its error from
// the enclosing coroutine (whose value type must accept a tl::unexpected<Error>), otherwise
// yields the value. g++ 12 crashes on a co_await inside a statement expression, so `expr` must
// not contain one; await first, then check:
//
//   Result<Reply> reply = co_await fetch();
//   Reply value = SONDREL_CO_TRY(std::move(reply));
#define SONDREL_CO_TRY(expr)                                                    \
  __extension__({                                                               \
    auto sondrel_try_result_ = (expr);                                          \
    if (!sondrel_try_result_) {                                                 \
      co_return ::tl::unexpected<::sondrel::Error>(                             \
          ::sondrel::detail::as_error(std::move(sondrel_try_result_.error()))); \
    }                                                                           \
    ::sondrel::detail::release_value(std::move(sondrel_try_result_));           \
  })
