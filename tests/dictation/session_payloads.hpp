#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sondrel::dictation::testing {

// How long a test waits for another thread before it fails.
inline constexpr auto kGenerous = std::chrono::seconds(10);

// The {"session_id": n} payload of "stream-reset", "stop-and-process" and a cancel's
// "paste-complete".
inline std::string session_payload(uint64_t id) {
  return R"({"session_id":)" + std::to_string(id) + "}";
}

}  // namespace sondrel::dictation::testing
