#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "native_auth/credential_store.hpp"
#include "native_auth/native_auth_state.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "support/peer_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth::testing {

// The credential and user the broker peer knows by default.
inline const std::string kPeerCredential = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline const std::string kPeerUserId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A native-auth state against `sondrel-peer broker`: a fake secret store, a data folder of its
// own and a gate on the test's clock.
class BrokerFixture : public sondrel::testing::PeerFixture {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-auth-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    secrets_ = std::make_shared<platform::fake::FakeSecretStore>();
  }
  void TearDown() override {
    runtime_.stop();  // no task runs on past the test's clocks and shells
    PeerFixture::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }

  void store_credential(const std::string& credential = kPeerCredential) {
    ASSERT_TRUE(secrets_->write_secret(kCredentialService, kCredentialAccount, credential));
  }

  // A fresh state (empty caches) on `clock`; the gate is made on first use and kept. Its
  // clear_session_caches counts its calls in cache_clears_.
  std::shared_ptr<NativeAuthState> make_state(Clock& clock) {
    if (!gate_) gate_ = account_gate::AccountGate::create(runtime_, clock);
    std::string broker = peer_port() ? peer_http_url() : "http://127.0.0.1:9";
    return create_native_auth_state(
        {.runtime = &runtime_,
         .clock = &clock,
         .gate = gate_,
         .credentials = std::make_shared<CredentialStore>(secrets_),
         .data_dir = [dir = data_]() -> Result<std::filesystem::path> { return dir; },
         .broker_url = [broker] { return broker; },
         .api_url = [] { return std::string("http://127.0.0.1:8443"); },
         .offline_account_changed = {},
         .clear_session_caches = [this] { ++cache_clears_; },
         .recent_clear = {}});
  }

  size_t requests_to(const std::string& path) {
    nlohmann::json recorded = recorded_requests();  // the loop must not run over a temporary
    size_t n = 0;
    for (const auto& r : recorded["requests"]) n += r["target"] == path;
    return n;
  }

  Runtime runtime_;
  std::filesystem::path data_;
  std::shared_ptr<platform::fake::FakeSecretStore> secrets_;
  std::shared_ptr<account_gate::AccountGate> gate_;
  std::atomic<int> cache_clears_{0};
};

// Waits until the dictation preparation that a restore or a sign-in started has logged its end.
// Tests wait for it before they finish: a preparation still waiting on the state's locks when the
// runtime stops would keep the state alive.
inline bool wait_for_preparation_end(const ScopedLogCapture& log) {
  return sondrel::testing::wait_until(
      [&] {
        for (const std::string& text : log.texts()) {
          if (text.find("operation=prepare_dictation") != std::string::npos) return true;
        }
        return false;
      },
      std::chrono::seconds(30));
}

// A scripted peer reply: a JSON body with its status.
inline nlohmann::json json_reply(int status, const nlohmann::json& body) {
  return nlohmann::json{{"status", status},
                        {"headers", {{"Content-Type", "application/json"}}},
                        {"body", body.dump()}};
}

}  // namespace sondrel::native_auth::testing
