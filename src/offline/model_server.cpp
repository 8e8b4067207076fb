#include "offline/model_server.hpp"

#include "offline/engine.hpp"
#include "platform/process_spawner.hpp"

namespace sondrel::offline {

ModelServer::ModelServer(std::unique_ptr<platform::ChildProcess> supervisor, bool has_input_pipe,
                         std::string api_key, uint32_t pid, uint16_t port)
    : supervisor_(std::move(supervisor)),
      input_open_(has_input_pipe),
      api_key_(std::move(api_key)),
      pid_(pid),
      port_(port) {}

ModelServer::~ModelServer() { shut_down(); }

bool ModelServer::is_running() {
  if (!supervisor_) return false;
  Result<std::optional<int>> exited = supervisor_->wait_for(std::chrono::milliseconds(0));
  return exited.has_value() && !exited->has_value();
}

Result<std::optional<int>> ModelServer::exit_status() {
  if (!supervisor_) return std::optional<int>(1);
  return supervisor_->wait_for(std::chrono::milliseconds(0));
}

void ModelServer::shut_down() {
  std::unique_ptr<platform::ChildProcess> supervisor = std::move(supervisor_);
  api_key_.clear();
  if (!supervisor) return;
  if (input_open_) {
    input_open_ = false;
    supervisor->close_stdin();
  } else {
    (void)supervisor->kill();
  }
  Result<std::optional<int>> exited = supervisor->wait_for(kServerShutdownWait);
  if (!exited || !exited->has_value()) {
    (void)supervisor->kill();
    (void)supervisor->wait();
  }
}

bool servers_alive(OfflineState& state, const Catalog& catalog) {
  size_t needed = 2;
  if (state.pack) {
    if (Result<Pipeline> pipeline = catalog.find_pipeline(*state.pack)) {
      if (pipeline->kind == SpeechKind::kWhisper && !state.whisper) return false;
      needed = (pipeline->kind == SpeechKind::kWhisper ? 0 : 1) + (pipeline->cleanup ? 1 : 0);
    }
  }
  if (state.servers.size() != needed) return false;
  for (std::unique_ptr<ModelServer>& server : state.servers) {
    if (!server || !server->is_running()) return false;
  }
  return true;
}

}  // namespace sondrel::offline
