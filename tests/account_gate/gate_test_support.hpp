#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::account_gate::gate_testing {

inline AccountGateConfig native_config(std::string user = "user-1",
                                       std::string capability = "cap-1",
                                       std::string api = "https://api.example") {
  AccountGateConfig config;
  config.native_broker = true;
  config.user_id = std::move(user);
  config.sondrel_api_url = std::move(api);
  config.sondrel_capability = std::move(capability);
  return config;
}

inline AccountGateConfig backend_config(std::optional<std::string> user = "user-1",
                                        std::string access_token = "access-1",
                                        std::string url = "https://x.supabase.co",
                                        std::string anon_key = "anon-1") {
  AccountGateConfig config;
  config.supabase_url = std::move(url);
  config.anon_key = std::move(anon_key);
  config.access_token = std::move(access_token);
  config.user_id = std::move(user);
  return config;
}

// A gate on a manual clock, with a fake shell for its events and a count of the native sign-in's
// preparations it asked for. Members are declared so that the runtime, which runs the gate's
// background work, ends before the shell and the clock go.
struct GateHarness {
  ManualClock clock;
  platform::fake::FakeTimeZone time_zone;
  shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  std::atomic<int> native_prepares{0};
  std::atomic<int> forced_native_prepares{0};  // those asking for a new capability
  Runtime runtime;
  std::shared_ptr<AccountGate> gate =
      AccountGate::create(runtime, clock,
                          {.time_zone = &time_zone,
                           .start_native_dictation_prepare = [this](shell::Shell&, bool force) {
                             ++native_prepares;
                             if (force) ++forced_native_prepares;
                           }});

  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> found;
    for (const auto& e : shell.emitted(event)) found.push_back(e.payload);
    return found;
  }
};

// The requests a peer recorded for `path`.
inline std::vector<nlohmann::json> requests_to(const nlohmann::json& record,
                                               std::string_view path) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& r : record["requests"]) {
    std::string target = r["target"].get<std::string>();
    if (target.substr(0, target.find('?')) == path) found.push_back(r);
  }
  return found;
}

// The value of a recorded request's header, or "(none)".
inline std::string recorded_header(const nlohmann::json& request, std::string_view name) {
  for (const nlohmann::json& h : request["headers"]) {
    std::string key = h[0].get<std::string>();
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return h[1].get<std::string>();
    }
  }
  return "(none)";
}

}  // namespace sondrel::account_gate::gate_testing
