#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace sondrel::platform {
class ChildProcess;
}  // namespace sondrel::platform

namespace sondrel::offline {

struct OfflineState;
class Catalog;

// How long a shutdown waits for a supervisor to end after its input closed before it kills it
// (its model server goes with it): a stuck process must not hold up a stop for long.
inline constexpr std::chrono::seconds kServerShutdownWait{5};

// One running local model server, reached through the supervisor process that started it. The
// supervisor's standard input is the server's lifeline: while this side holds it open the server
// runs, and closing it ends the server. Not copyable; dropping it shuts the server down.
class ModelServer {
 public:
  // `supervisor` was started with its standard input piped when `has_input_pipe`; `pid` is the
  // model server's own process id, as the supervisor reported it.
  ModelServer(std::unique_ptr<platform::ChildProcess> supervisor, bool has_input_pipe,
              std::string api_key, uint32_t pid, uint16_t port);
  ~ModelServer();

  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  const std::string& api_key() const { return api_key_; }
  uint32_t pid() const { return pid_; }
  uint16_t port() const { return port_; }

  // Whether the supervisor still runs; a status query that fails counts as not running.
  bool is_running();
  // The supervisor's exit code once it has ended (its model server's, or 128 + a signal
  // number), none while it runs; asks without waiting. A server already shut down reads as
  // ended with code 1.
  Result<std::optional<int>> exit_status();

  // Closes the lifeline (or, when it is already gone, kills the supervisor), then waits for the
  // supervisor to end, at most kServerShutdownWait before it kills it and reaps it. Errors are
  // ignored; a second call does nothing. Blocking: call it with no lock held.
  void shut_down();

 private:
  std::unique_ptr<platform::ChildProcess> supervisor_;
  bool input_open_;
  std::string api_key_;
  uint32_t pid_;
  uint16_t port_;
};

// Whether every server the selected pipeline needs still runs: one speech server unless the kind
// is whisper, plus one text server when the pipeline has a cleanup model; two when no pipeline is
// selected or the catalog does not know it. A whisper pipeline without its loaded model is never
// alive. `state` is held locked by the caller.
bool servers_alive(OfflineState& state, const Catalog& catalog);

}  // namespace sondrel::offline
