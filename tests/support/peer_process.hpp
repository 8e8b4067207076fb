#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "support/subprocess.hpp"

namespace sondrel::testing {

// One `sondrel-peer SUBCOMMAND` for tests that need more than one peer at a time (a mirror and a
// fallback host); stopped with SIGTERM when destroyed.
class PeerProcess {
 public:
  static Result<PeerProcess> start(const std::string& subcommand, const nlohmann::json& script);

  PeerProcess(PeerProcess&& other) noexcept
      : process_(std::move(other.process_)), dir_(std::move(other.dir_)), port_(other.port_) {
    other.process_.reset();  // a moved-from optional still holds a (moved-from) process
    other.dir_.clear();
  }
  PeerProcess& operator=(PeerProcess&&) = delete;
  ~PeerProcess();

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // {"requests": [...]} so far; null when the record could not be fetched.
  nlohmann::json requests() const;

 private:
  PeerProcess(Subprocess process, std::filesystem::path dir, uint16_t port)
      : process_(std::move(process)), dir_(std::move(dir)), port_(port) {}

  std::optional<Subprocess> process_;
  std::filesystem::path dir_;
  uint16_t port_;
};

}  // namespace sondrel::testing
