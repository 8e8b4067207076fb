#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The check of the request the fixed-port callback listener takes, kept apart from the listener
// so that it builds and runs without a socket.
namespace sondrel::native_auth {

// The listener judges a connection by its first read of at most this many bytes.
inline constexpr size_t kFixedPortReadLimit = 4096;

// The target of a request head when it is the fixed-port callback: "GET {target} HTTP/1.x" with
// Host "127.0.0.1:17632" and the path "/auth/callback"; none otherwise.
std::optional<std::string> fixed_port_callback_target(std::string_view head);

}  // namespace sondrel::native_auth
