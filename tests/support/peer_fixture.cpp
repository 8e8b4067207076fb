#include "support/peer_fixture.hpp"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <system_error>

#include "support/http_probe.hpp"

namespace sondrel::testing {

void PeerFixture::start_peer(const std::string& subcommand, const nlohmann::json& script) {
  ASSERT_FALSE(peer_) << "one peer per test";
  std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-peer-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::filesystem::path script_file = dir_ / "script.json";
  std::ofstream(script_file) << script.dump(2);

  peer_.emplace(Subprocess::start({SONDREL_PEER_EXE, subcommand, "--script", script_file.string(),
                                   "--record", record_file().string()}));
  std::optional<std::string> line = peer_->read_stdout_line(kStartDeadline);
  ASSERT_TRUE(line) << "the peer did not report its port; stderr: " << peer_->stderr_text();
  const std::string prefix = "listening on ";
  ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
  port_ = static_cast<uint16_t>(std::stoi(line->substr(prefix.size())));
  ASSERT_NE(port_, 0);
}

std::string PeerFixture::peer_http_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string PeerFixture::peer_ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

nlohmann::json PeerFixture::recorded_requests() {
  ProbeRequest request;
  request.target = "/__peer/requests";
  Result<ProbeResponse> response = http_request(port_, request);
  if (!response) {
    ADD_FAILURE() << "could not fetch the peer's record: " << response.error().message;
    return nullptr;
  }
  EXPECT_EQ(response->status, 200);
  return nlohmann::json::parse(response->body, nullptr, false);
}

std::optional<int> PeerFixture::stop_peer() {
  if (!peer_) return std::nullopt;
  peer_->kill(SIGTERM);
  return peer_->wait(std::chrono::seconds(30));
}

void PeerFixture::end_peer() {
  stop_peer();
  peer_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

void PeerFixture::kill_peer() {
  if (!peer_) return;
  peer_->kill(SIGKILL);
  peer_->wait(std::chrono::seconds(30));
}

void PeerFixture::TearDown() {
  if (peer_) {
    stop_peer();
    peer_.reset();  // kills a peer that did not stop
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace sondrel::testing
