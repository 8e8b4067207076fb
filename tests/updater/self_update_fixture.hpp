#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/peer_fixture.hpp"
#include "updater/self_update.hpp"
#include "updater/updater_facility.hpp"
#include "updater_test_support.hpp"

namespace sondrel::updater::testing {

// The neighbours as a test sets and watches them.
class RecordingHooks final : public UpdaterHooks {
 public:
  bool is_dictation_recording() override { return dictating; }
  bool is_meeting_recording() override { return meeting; }
  bool import_in_progress() override { return importing; }
  void schedule_tray_badge(shell::Shell&) override { ++badges; }
  void request_restart(shell::Shell&) override { ++restarts; }

  std::atomic<bool> dictating{false}, meeting{false}, importing{false};
  std::atomic<int> badges{0}, restarts{0};
};

// Self-update on the real Linux facility against `sondrel-peer update`, with a fake shell for
// the events and a versioned install in a temporary folder. The running version is 1.0.15.
class SelfUpdateFixture : public sondrel::testing::PeerFixture {
 public:
  static constexpr const char* kRunning = "1.0.15";

  void SetUp() override {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    folder_ = fresh_folder("self-update");
    std::optional<KeyPair> key = make_key_pair(folder_, "release");
    ASSERT_TRUE(key);
    key_ = *key;
    program_ = "#!/bin/sh\necho sondrel\n";
    executable_ = make_versioned_install(folder_ / "app", kRunning, program_);
    shell_ = make_fake_shell();
  }

  void TearDown() override {
    self_update_.reset();
    runtime_.reset();
    PeerFixture::TearDown();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  static std::unique_ptr<shell::fake::FakeShell> make_fake_shell() {
    shell::fake::FakeShellBuilder builder;
    std::vector<shell::WindowConfig> windows(3);
    windows[0].label = "main";
    windows[1].label = "visualizer";
    windows[2].label = "tray-popover";
    auto built = builder.build(windows);
    std::unique_ptr<shell::fake::FakeShell> shell(
        static_cast<shell::fake::FakeShell*>(built->release()));
    for (const auto& w : windows) (void)shell->create_window(w);
    return shell;
  }

  // The manifest file the peer serves; rewritten by offer().
  std::filesystem::path manifest_file() const { return folder_ / "manifest.json"; }
  std::string package_path(const std::string& version) const {
    return "/p/sondrel-" + version + ".tgz";
  }

  // Makes, signs and lists a package of `version` (the peer serves it at package_path()).
  void prepare_package(const std::string& version, const std::string& marker = "marker") {
    std::string bytes = make_package(version, program_ + "# " + version + "\n", marker);
    std::filesystem::path file = folder_ / ("sondrel-" + version + ".tgz");
    write_whole_file(file, bytes);
    std::optional<std::string> signature = sign_file(key_, file, "sondrel " + version);
    ASSERT_TRUE(signature);
    signatures_[version] = *signature;
    files_[package_path(version)] = file.string();
  }

  // The manifest now offers `version` (its package prepared first).
  void offer(const std::string& version, std::optional<std::string> notes = std::nullopt) {
    if (!signatures_.count(version)) {
      ASSERT_NO_FATAL_FAILURE(prepare_package(version));
    }
    nlohmann::json manifest = {{"version", version},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms",
                                {{"linux-x86_64",
                                  {{"url", peer_http_url() + package_path(version)},
                                   {"signature", signatures_[version]}}}}}};
    if (notes) manifest["notes"] = *notes;
    write_whole_file(manifest_file(), manifest.dump());
  }

  // Starts the peer with `routes` (ahead of the files) and builds self-update on it.
  void start(nlohmann::json routes = nlohmann::json::array(), LinuxUpdaterOptions tweaks = {},
             bool development_build = false) {
    for (const char* v : {"1.0.16", "1.0.17"}) ASSERT_NO_FATAL_FAILURE(prepare_package(v));
    files_["/updates/linux.json"] = manifest_file().string();
    ASSERT_NO_FATAL_FAILURE(start_peer(
        "update", {{"files", files_}, {"file_delays_ms", file_delays_}, {"routes", routes}}));
    write_whole_file(manifest_file(), "");
    runtime_ = std::make_unique<Runtime>();
    LinuxUpdaterOptions options = std::move(tweaks);
    options.runtime = runtime_.get();
    std::string endpoint = peer_http_url() + "/updates/{{target}}.json";
    options.endpoint = [endpoint] { return endpoint; };
    options.public_key = key_.public_base64;
    options.current_version = kRunning;
    options.executable = executable_;
    facility_ = std::make_shared<LinuxUpdaterFacility>(std::move(options));
    hooks_ = std::make_shared<RecordingHooks>();
    self_update_ = std::make_unique<SelfUpdate>(SelfUpdateOptions{
        .runtime = runtime_.get(),
        .clock = &clock_,
        .facility = facility_,
        .hooks = hooks_,
        .development_build = development_build,
    });
    registry_ = std::make_unique<bridge::CommandRegistry>(*runtime_);
    self_update_->register_commands(*registry_);
    self_update_->attach_shell(*shell_);
  }

  // Sends a command as a page does and waits for its reply: "ok:JSON" or "error:JSON".
  std::future<std::string> invoke_async(const std::string& command) {
    auto reply = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = reply->get_future();
    shell::CommandRequest request;
    request.command = command;
    request.json_args = "{}";
    request.window_label = "main";
    request.shell = shell_.get();
    request.respond = [reply](shell::CommandRequest::Reply r) {
      reply->set_value((r.ok ? "ok:" : "error:") + r.json);
    };
    EXPECT_TRUE(registry_->dispatch(request)) << command;
    return result;
  }
  std::string invoke(const std::string& command) {
    std::future<std::string> reply = invoke_async(command);
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no reply";
    return reply.get();
  }

  // GETs of `path` the peer has seen.
  int gets_of(const std::string& path) {
    int n = 0;
    nlohmann::json record = recorded_requests();
    for (const auto& request : record["requests"]) {
      if (request["target"] == path) ++n;
    }
    return n;
  }
  int manifest_gets() { return gets_of("/updates/linux.json"); }

  std::vector<std::string> update_ready_payloads() const {
    std::vector<std::string> payloads;
    for (const auto& e : shell_->emitted("update-ready")) {
      EXPECT_FALSE(e.target) << "update-ready goes to every window";
      payloads.push_back(e.payload);
    }
    return payloads;
  }

  std::vector<std::string> updater_lines(const ScopedLogCapture& capture) const {
    std::vector<std::string> lines;
    for (const ScopedLogCapture::Line& line : capture.lines()) {
      if (line.text.find("[Updater]") != std::string::npos) {
        lines.push_back((line.stream == 1 ? "out " : "err ") +
                        line.text.substr(line.text.find("[Updater]")));
      }
    }
    return lines;
  }

  std::filesystem::path folder_;
  KeyPair key_;
  std::string program_;
  std::filesystem::path executable_;
  std::map<std::string, std::string> signatures_;
  std::map<std::string, std::string> files_;
  nlohmann::json file_delays_ = nlohmann::json::object();  // set before start()
  ManualClock clock_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<shell::fake::FakeShell> shell_;
  std::shared_ptr<LinuxUpdaterFacility> facility_;
  std::shared_ptr<RecordingHooks> hooks_;
  std::unique_ptr<SelfUpdate> self_update_;
  std::unique_ptr<bridge::CommandRegistry> registry_;
};

}  // namespace sondrel::updater::testing
