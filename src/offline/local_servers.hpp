#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "offline/model_server.hpp"

// Starting, waiting for, choosing and stopping the local model servers. Each server is the
// runtime's "llama-server" started through a second copy of this executable in its supervisor
// mode, on a free loopback port with a fresh key.
namespace sondrel::offline {

class Engine;

inline constexpr std::string_view kRuntimeProgramName = "llama-server";
inline constexpr std::string_view kCouldNotStartRuntime = "Could not start the local runtime: ";
inline constexpr std::string_view kRuntimeCouldNotStart = "The local runtime could not start.";
inline constexpr std::string_view kRuntimeTookTooLong = "The local runtime took too long to start.";
inline constexpr std::string_view kCancelled = "Cancelled";
inline constexpr std::string_view kRuntimeStopped = "Local runtime stopped.";
inline constexpr std::string_view kVantorIsOff = "Vantor is off.";
inline constexpr std::string_view kDictationOnly =
    "This option supports dictation only. Choose Natural or Polished for translation or text "
    "editing.";

// "The local runtime exited during startup ({status}). Retry setup to repair the runtime files."
// for a supervisor exit code: "exit code: N", in hexadecimal with "0x" when its highest bit is set.
std::string runtime_exited_message(int exit_code);

enum class ServerRole { kSpeech = 0, kText = 1 };

// One request counted in `local_requests_in_flight`; the count goes down when the guard goes,
// however the request ended.
class LocalRequestGuard {
 public:
  LocalRequestGuard() = default;
  explicit LocalRequestGuard(std::atomic<uint64_t>& counter) : counter_(&counter) {}
  LocalRequestGuard(LocalRequestGuard&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)) {}
  LocalRequestGuard& operator=(LocalRequestGuard&& other) noexcept {
    if (this != &other) {
      release();
      counter_ = std::exchange(other.counter_, nullptr);
    }
    return *this;
  }
  ~LocalRequestGuard() { release(); }
  void release() {
    if (counter_ != nullptr) counter_->fetch_sub(1);
    counter_ = nullptr;
  }

 private:
  std::atomic<uint64_t>* counter_ = nullptr;
};

// Where one request goes. It carries the request's count, so holding it for the request's length
// and dropping it afterwards is all a caller does.
struct LocalEndpoint {
  std::string url;  // "http://127.0.0.1:{port}{path}"
  std::string api_key;
  LocalRequestGuard request;
};

// The runtime's command line after the supervisor switch and the runtime program. The key is not
// on it: command lines are readable by every local user, so it goes in the environment.
std::vector<std::string> model_server_arguments(
    const std::filesystem::path& runtime_dir, uint16_t port, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& projector);

// Two random 64-bit values, each as 16 lowercase hexadecimal digits.
Result<std::string> make_api_key(Engine& engine);

// Starts one server through the supervisor with stdin and stdout piped and stderr to nothing, and
// reads the model server's pid from the supervisor's first line. Blocking. Errors: the system's
// text (port, own executable, reading the line), "Could not start the local runtime: {error}",
// kRuntimeCouldNotStart.
Result<std::unique_ptr<ModelServer>> spawn_model_server(
    Engine& engine, const std::filesystem::path& runtime_dir, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& projector);

// Waits until the server at `index` of `servers` answers GET /health with a 2xx status. Errors:
// kRuntimeTookTooLong, kCancelled, kRuntimeStopped, runtime_exited_message, the system's text.
Task<Result<void>> wait_for_model_server(Engine& engine, size_t index, uint64_t generation);

// The server for `role` (by the selected pipeline's kind), counted in local_requests_in_flight.
// Errors: kVantorIsOff, kDictationOnly; nothing is counted then.
Result<LocalEndpoint> local_server_for(Engine& engine, ServerRole role, std::string_view path);

// Stops everything the engine holds: the generation moves, the setup task is cancelled, every
// server is shut down (outside the state lock), the Whisper model goes, the phase is "off" and
// memoryBytes 0. Emits nothing.
void shutdown_local_servers(Engine& engine);

// kCancelled unless `generation` is the engine's current one.
Result<void> ensure_current_generation(Engine& engine, uint64_t generation);

// The computer's total and available memory in bytes; (0, 0) when unreadable.
std::pair<uint64_t, uint64_t> memory_snapshot(Engine& engine);

}  // namespace sondrel::offline
