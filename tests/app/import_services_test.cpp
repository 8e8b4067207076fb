// The import's wiring on the core: its slot, its neighbours and its commands.
#include "app/import_services.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app_commands.hpp"
#include "app/fake_dictation_platform.hpp"
#include "app/hotkey_services.hpp"
#include "app_fixture.hpp"
#include "import/import_commands.hpp"
#include "meetings/store_fixture.hpp"
#include "platform/fake/fake_platform.hpp"

namespace sondrel::app {
namespace {

struct WiredImport {
  testing::AppFixture app;
  platform::fake::FakePlatform platform;
  HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
  DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};
  meetings::testing::StoreFixture store;
  StandInMeetingSummary summary;
  bool recording = false;
  std::vector<std::string> retention;
  import::ImportServices services = make_import_services(
      *app.core, {.store = store.store.get(),
                  .dictation = &dictation,
                  .live_meeting = [this] { return import::LiveMeetingState{recording, false};
},
    .apply_audio_retention = [this](shell::Shell*,
                                    const std::string& user) { retention.push_back(user); },
    .summary = &summary
}  // namespace
);

WiredImport() {
  register_app_commands(*app.core);
  import::register_import_commands(app.core->commands, services);
}

std::string call(std::string command, std::string args) {
  shell::CommandRequest request;
  request.command = std::move(command);
  request.json_args = std::move(args);
  request.shell = app.shell.get();
  std::optional<shell::CommandRequest::Reply> reply;
  request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
  EXPECT_TRUE(app.core->commands.dispatch(request));
  return reply ? (reply->ok ? "ok " : "error ") + reply->json : std::string("no reply");
}
};  // namespace sondrel::app

TEST(ImportServices, CommandsReachTheCoresEngineAccountAndSlot) {
  WiredImport w;
  EXPECT_EQ(w.services.slot, &w.app.core->import_slot);
  // A fresh core: the local engine is not ready and nobody is signed in.
  EXPECT_EQ(w.call("import_audio_start", R"({"path":"/nowhere/a.wav","mode":"local"})"),
            R"(error "vantor-off")");
  EXPECT_EQ(w.call("import_audio_start", R"({"path":"/nowhere/a.wav","mode":"cloud"})"),
            R"(error "Sign in to import a recording.")");

  // The cancel command and the busy questions read the core's slot.
  import::CancelFlag flag;
  {
    auto held = w.app.core->import_slot.lock();
    flag = w.app.core->import_slot.fill(held, "m-1");
  }
  EXPECT_EQ(w.call("import_audio_start", R"({"path":"/nowhere/a.wav","mode":"cloud"})"),
            R"(error "Sign in to import a recording.")");
  EXPECT_EQ(w.call("import_audio_cancel", R"({"meetingId":"m-1"})"), "ok null");
  EXPECT_TRUE(flag->load());

  // The summary is a stand-in that only records the start; the retention is the store's.
  w.services.start_meeting_summary(nullptr, "user-1", "m-1");
  EXPECT_EQ(w.summary.calls(), std::vector<std::string>{"start_meeting_summary user-1 m-1"});
  w.services.apply_audio_retention(nullptr, "user-1");
  EXPECT_EQ(w.retention, std::vector<std::string>{"user-1"});
  EXPECT_FALSE(w.services.is_dictation_recording());
  EXPECT_EQ(w.services.finishing_session_id(), 0u);
  EXPECT_FALSE(w.services.offline_is_ready());
  EXPECT_EQ(w.services.current_account_user_id(), std::nullopt);
}

TEST(ImportServices, TheCoresEndRaisesTheRunningImportsCancelFlag) {
  import::CancelFlag flag;
  {
    testing::AppFixture app;
    auto held = app.core->import_slot.lock();
    flag = app.core->import_slot.fill(held, "m-1");
    held.unlock();
    EXPECT_FALSE(flag->load());
  }
  EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace sondrel::app
