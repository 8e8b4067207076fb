#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/async/one_shot.hpp"
#include "base/clock.hpp"
#include "base/loopback_acceptor.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/sign_in_request.hpp"

// The loopback end of a browser sign-in: the listener the browser is redirected to and the page
// the browser is answered with (the check of its one request is in sign_in_request.hpp).
namespace sondrel::native_auth {

inline constexpr std::string_view kBadRequestReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::chrono::seconds kCallbackReadLimit{2};
inline constexpr std::chrono::milliseconds kBadRequestWriteLimit{250};

// One request head read a byte at a time, up to and including the empty line, or the first 8192
// bytes when no empty line comes; none at end of stream, on a read error or at `deadline`.
// Bytes after the head stay unread. Where it stops is request_head_complete.
Task<std::optional<std::string>> read_request_head(RawConnection& connection, Clock& clock,
                                                   std::optional<Clock::SteadyTime> deadline);

// The whole HTTP reply that tells the browser how the sign-in ended: a self-contained page that
// loads nothing from elsewhere, sent with a no-referrer policy and a restrictive content policy.
std::string sign_in_result_page(bool succeeded);

// A redirect that passed the check, with the browser's connection kept open for the result page.
struct SignInCallback {
  std::string code;
  RawConnection connection;
};

// Where the connection handlers hand a callback to the waiting attempt: room for one, the first
// valid callback wins. Thread-safe.
class CallbackHandoff {
 public:
  CallbackHandoff();
  // False when a callback was already handed over or nobody waits any more; `callback` (and its
  // connection) is then dropped, which closes the connection without a reply.
  bool offer(SignInCallback callback);
  // The first callback; an error once the handoff is closed without one.
  Task<Result<SignInCallback>> wait(std::stop_token stop);
  // Nobody waits any more.
  void close();

 private:
  std::mutex mutex_;
  std::optional<OneShot<SignInCallback>::Sender> sender_;      // guarded by mutex_
  std::optional<OneShot<SignInCallback>::Receiver> receiver_;  // used by wait() only
};

// One connection: reads its head within 2 s and hands a valid callback over, or answers the
// bad-request reply (within 250 ms) and closes.
Task<void> serve_sign_in_callback(RawConnection connection, Clock& clock, std::string expected_host,
                                  std::string expected_state,
                                  std::shared_ptr<CallbackHandoff> handoff);

// Writes `reply` and ends the sending side; write failures are ignored.
Task<void> send_loopback_reply(RawConnection& connection, std::string reply,
                               std::chrono::milliseconds limit);

// The listener of one sign-in attempt on 127.0.0.1 and a system-chosen port. Each connection
// gets its own serve_sign_in_callback. Destroying it closes the port; handlers still running find
// the handoff closed. Destroy it before the runtime.
class SignInListener {
 public:
  // "native_auth_unavailable" when binding fails or the port is below 1024.
  static Result<std::unique_ptr<SignInListener>> open(Runtime& runtime, Clock& clock,
                                                      std::string expected_state);
  ~SignInListener();

  uint16_t port() const { return acceptor_->port(); }
  std::string expected_host() const;  // "127.0.0.1:{port}"
  std::string redirect_uri() const;   // "http://127.0.0.1:{port}/auth/callback"

  // The first valid callback; the waits of the caller's stop token end it.
  Task<Result<SignInCallback>> await_sign_in_callback(std::stop_token stop);

 private:
  SignInListener(std::unique_ptr<LoopbackAcceptor> acceptor,
                 std::shared_ptr<CallbackHandoff> handoff);

  std::unique_ptr<LoopbackAcceptor> acceptor_;
  std::shared_ptr<CallbackHandoff> handoff_;
};

}  // namespace sondrel::native_auth
