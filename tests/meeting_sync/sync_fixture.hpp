#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/runtime.hpp"
#include "meeting_sync/sync_engine.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/meeting_store.hpp"
#include "meetings/store_fixture.hpp"
#include "native_auth/credential_store.hpp"
#include "native_auth/native_auth_state.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/http_probe.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"

// Computers of one or more accounts in one process, each with its own data folder, settings,
// device and manual clock, syncing through one `sondrel-peer broker`.
namespace sondrel::meeting_sync::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline const std::string kCredential = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline const std::string kUserId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kOtherCredential = "snd1.peer.ZZECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline const std::string kOtherUserId = "1f8fad5b-d9cb-469f-a165-70867728950e";

// The store's neighbours: busy meetings are settable, sync and the device go to the engine.
class SyncHooks : public meetings::testing::TestHooks {
 public:
  void schedule_meetings_sync(shell::Shell* app) override {
    ++sync_requests;
    if (sync != nullptr && forward_schedules) sync->schedule_meetings_sync(app);
  }
  std::optional<meetings::AudioDevice> this_computer_device(shell::Shell* app) override {
    if (sync == nullptr) return std::nullopt;
    return sync->local_audio_device(app);
  }
  MeetingSync* sync = nullptr;
  bool forward_schedules = true;  // false: the test starts every background pass itself
};

struct Computer {
  Computer(Runtime& runtime, const std::string& broker_url, const std::string& name,
           const std::string& credential, const std::string& user_id)
      : account(user_id), user(user_id) {
    std::string pattern = (fs::temp_directory_path() / "sondrel-sync-XXXXXX").string();
    data = ::mkdtemp(pattern.data());
    std::string home = data.string();
    Paths paths([home](std::string_view key) -> std::optional<std::string> {
      if (key == "XDG_DATA_HOME") return home;
      return std::nullopt;
    });
    store = std::make_unique<meetings::MeetingStore>(
        meetings::MeetingStoreEnvironment{.paths = paths, .clock = &clock, .hooks = &hooks});
    library = std::make_unique<meetings::MeetingLibrary>(*store);
    secrets = std::make_shared<platform::fake::FakeSecretStore>();
    EXPECT_TRUE(secrets->write_secret(native_auth::kCredentialService,
                                      native_auth::kCredentialAccount, credential));
    gate = account_gate::AccountGate::create(runtime, auth_clock);
    auth = native_auth::create_native_auth_state(
        {.runtime = &runtime,
         .clock = &auth_clock,
         .gate = gate,
         .credentials = std::make_shared<native_auth::CredentialStore>(secrets),
         .data_dir = [home]() -> Result<fs::path> { return fs::path(home); },
         .broker_url =
             [this] {
               std::lock_guard lock(mutex);
               return broker;
             },
         .api_url = [] { return std::string("http://127.0.0.1:9"); },
         .offline_account_changed = {},
         .clear_session_caches = {},
         .recent_clear = {}});
    auth->cache.session =
        native_auth::Session{native_auth::User{user_id, {}, {}, {}}, 7, 1, 2, 3, 4};
    broker = broker_url;
    shared.device.set_sources(
        {.random = {},
         .environment = [name](std::string_view key) -> std::optional<std::string> {
           if (key == "COMPUTERNAME") return name;
           return std::nullopt;
         },
         .host_name = {}});
    sync = std::make_unique<MeetingSync>(
        SyncEnvironment{.runtime = &runtime,
                        .clock = &clock,
                        .auth = auth,
                        .current_account_user_id = [this]() -> std::optional<std::string> {
                          std::lock_guard lock(mutex);
                          return user;
                        },
                        .store = store.get(),
                        .shared = &shared});
    hooks.sync = sync.get();
  }
  ~Computer() {
    hooks.sync = nullptr;
    sync.reset();
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }

  fs::path root() { return *store->meetings_root(account); }
  fs::path folder(std::string_view id) { return root() / std::string(id); }
  void place(const meetings::Meeting& meeting) {
    fs::create_directories(folder(meeting.id));
    ASSERT_TRUE(store->write_meeting(folder(meeting.id), meeting));
  }
  std::optional<meetings::Meeting> stored(std::string_view id) {
    return store->read_meeting(folder(id));
  }
  std::string state_file() {
    Result<std::string> text = read_file(root() / ".sync.json");
    return text ? *text : "<none>";
  }
  void set_user(std::optional<std::string> id) {
    std::lock_guard lock(mutex);
    user = std::move(id);
  }
  void set_broker(std::string url) {
    std::lock_guard lock(mutex);
    broker = std::move(url);
  }
  void set_clock_ms(uint64_t ms) { clock.set(Clock::SystemTime(std::chrono::milliseconds(ms))); }
  std::vector<std::string> updated_events() {
    std::vector<std::string> ids;
    for (const auto& e : shell.emitted("meeting-updated")) {
      ids.push_back(Json::parse(e.payload)["id"].get<std::string>());
    }
    return ids;
  }

  std::string account;  // the user id this computer signed in with
  fs::path data;
  ManualClock clock;
  RealClock auth_clock;
  SyncHooks hooks;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  std::unique_ptr<meetings::MeetingStore> store;
  std::unique_ptr<meetings::MeetingLibrary> library;
  std::shared_ptr<platform::fake::FakeSecretStore> secrets;
  std::shared_ptr<account_gate::AccountGate> gate;
  std::shared_ptr<native_auth::NativeAuthState> auth;
  SyncShared shared;
  std::mutex mutex;
  std::optional<std::string> user;  // guarded by mutex
  std::string broker;               // guarded by mutex
  std::unique_ptr<MeetingSync> sync;
};

class SyncPeerFixture : public sondrel::testing::PeerFixture {
 protected:
  void TearDown() override {
    computers_.clear();
    runtime_.stop();
    PeerFixture::TearDown();
  }

  // Starts the broker with `script`, its further accounts added: the other one and `numbered`
  // ones (numbered_credential, numbered_user).
  void start_broker(Json script = Json::object(), int numbered = 0) {
    script["accounts"] =
        Json::array({{{"credential", kOtherCredential}, {"user_id", kOtherUserId}}});
    for (int i = 0; i < numbered; ++i) {
      script["accounts"].push_back(
          {{"credential", numbered_credential(i)}, {"user_id", numbered_user(i)}});
    }
    start_peer("broker", script);
  }
  static std::string numbered_credential(int i) {
    return "snd1.account" + std::to_string(i) + ".AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  }
  static std::string numbered_user(int i) {
    char text[37];
    std::snprintf(text, sizeof text, "2f8fad5b-d9cb-469f-a165-%012d", i);
    return text;
  }

  Computer& add_computer(const std::string& name, const std::string& credential = kCredential,
                         const std::string& user_id = kUserId) {
    computers_.push_back(
        std::make_unique<Computer>(runtime_, peer_http_url(), name, credential, user_id));
    return *computers_.back();
  }

  Result<void> pass(Computer& computer) {
    return sondrel::testing::run_task(runtime_, computer.sync->run_meetings_sync(&computer.shell));
  }

  Json control(const std::string& method, const std::string& body = "") {
    Result<sondrel::testing::ProbeResponse> answer = sondrel::testing::http_request(
        peer_port(), {.method = method, .target = "/api/__peer/sync_meetings", .body = body});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    return answer ? Json::parse(answer->body) : Json();
  }
  // The account's table: id to {updated_ms, deleted, meeting}.
  Json table(const std::string& user_id = kUserId) {
    Json read = control("GET");
    EXPECT_EQ(read["violations"], Json::array()) << "the client sent a body the service refuses";
    return read["tables"].contains(user_id) ? read["tables"][user_id] : Json::object();
  }
  void queue_fault(Json fault) { control("POST", fault.dump()); }

  // The "sync_meetings" bodies received so far, in order.
  std::vector<Json> sync_bodies() {
    std::vector<Json> bodies;
    Json recorded = recorded_requests();
    for (const Json& r : recorded["requests"]) {
      if (r["target"] == "/api/account/sync_meetings")
        bodies.push_back(Json::parse(r["body"].get<std::string>()));
    }
    return bodies;
  }

  Runtime runtime_;
  std::vector<std::unique_ptr<Computer>> computers_;
};

// A finished meeting that may leave this computer.
inline meetings::Meeting cloud_meeting(int n, uint64_t created_at_ms = 1000) {
  meetings::Meeting m =
      meetings::testing::small_meeting(meetings::testing::meeting_id(n), created_at_ms);
  m.engine = "cloud";
  m.summary_engine = "cloud";
  return m;
}

}  // namespace sondrel::meeting_sync::testing
