#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "native_auth/fixed_port_request.hpp"
#include "shell/shell.hpp"

// A browser redirect received on the fixed loopback port 17632, for sign-in pages that are handed
// a fixed redirect address.
namespace sondrel::native_auth {

inline constexpr uint16_t kAuthCallbackPort = 17632;
inline constexpr std::string_view kAuthCallbackOrigin = "http://127.0.0.1:17632";
inline constexpr std::string_view kAuthCallbackRedirect = "http://127.0.0.1:17632/auth/callback";
inline constexpr std::string_view kAuthCallbackEvent = "auth-oauth-callback";
inline constexpr std::chrono::seconds kAuthCallbackWaitLimit{600};

// The listener and the slot of the address it received. Only a GET of "/auth/callback" with Host
// "127.0.0.1:17632" counts as the callback: it is stored, emitted as "auth-oauth-callback" and
// answered with the success page, and the listener closes. Any other request gets the
// bad-request reply and the listener keeps waiting, for at most 600 s in all.
//
// Threading: the methods may be called from any thread; the listener runs on a thread of its own
// ("auth-callback"), which destruction stops and joins.
class AuthCallbackServer {
 public:
  explicit AuthCallbackServer(Clock& clock) : clock_(clock) {}
  ~AuthCallbackServer();

  // Empties the slot and starts listening; the redirect address, or "auth callback port
  // unavailable: {system text}" (also while an earlier listener still waits).
  Result<std::string> start_auth_callback_server(shell::Shell* shell);
  // The received address, once; none when nothing was received since.
  std::optional<std::string> take_auth_callback_url();

 private:
  void serve(int listener, shell::Shell* shell, Clock::SteadyTime deadline, std::stop_token stop);

  Clock& clock_;
  std::mutex mutex_;
  std::optional<std::string> url_;  // guarded by mutex_
  std::jthread thread_;             // guarded by mutex_
};

}  // namespace sondrel::native_auth
