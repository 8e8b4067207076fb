#include "support/peer_process.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "support/http_probe.hpp"

namespace sondrel::testing {

Result<PeerProcess> PeerProcess::start(const std::string& subcommand,
                                       const nlohmann::json& script) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-peer-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return make_error("mkdtemp failed");
  std::filesystem::path dir = pattern;
  std::ofstream(dir / "script.json") << script.dump(2);
  Subprocess process =
      Subprocess::start({SONDREL_PEER_EXE, subcommand, "--script", (dir / "script.json").string(),
                         "--record", (dir / "record.json").string()});
  std::optional<std::string> line = process.read_stdout_line(std::chrono::seconds(30));
  const std::string prefix = "listening on ";
  if (!line || line->rfind(prefix, 0) != 0) {
    return make_error("the peer did not start: " + process.stderr_text());
  }
  auto port = static_cast<uint16_t>(std::stoi(line->substr(prefix.size())));
  return PeerProcess(std::move(process), dir, port);
}

PeerProcess::~PeerProcess() {
  if (process_) {
    process_->kill(SIGTERM);
    process_->wait(std::chrono::seconds(30));
    process_.reset();
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

nlohmann::json PeerProcess::requests() const {
  ProbeRequest request;
  request.target = "/__peer/requests";
  Result<ProbeResponse> response = http_request(port_, request);
  if (!response || response->status != 200) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

}  // namespace sondrel::testing
