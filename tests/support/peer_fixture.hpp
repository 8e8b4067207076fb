#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace sondrel::testing {

// Runs one `sondrel-peer` for a test: writes its script, starts it, learns its port from the
// "listening on PORT" line and stops it in TearDown.
class PeerFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kStartDeadline{30};

  // Starts `sondrel-peer SUBCOMMAND --script FILE --record FILE`. Fails the test fatally when the
  // peer does not report its port in time; wrap in ASSERT_NO_FATAL_FAILURE.
  void start_peer(const std::string& subcommand, const nlohmann::json& script);

  uint16_t peer_port() const { return port_; }
  std::string peer_http_url() const;  // "http://127.0.0.1:PORT"
  std::string peer_ws_url() const;    // "ws://127.0.0.1:PORT"

  // The peer's record so far, from its control endpoint: {"requests": [...]}.
  nlohmann::json recorded_requests();

  // Stops the peer (SIGTERM) and returns its exit code; none when it did not end in time.
  std::optional<int> stop_peer();
  // Stops the peer and forgets it, so that a table test can start the next case's peer.
  void end_peer();
  // Kills the peer at once (SIGKILL), as a crashed or unplugged server, and waits for it.
  void kill_peer();
  // Where the peer writes its record when it stops.
  std::filesystem::path record_file() const { return dir_ / "record.json"; }

  void TearDown() override;

 private:
  std::optional<Subprocess> peer_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
};

}  // namespace sondrel::testing
