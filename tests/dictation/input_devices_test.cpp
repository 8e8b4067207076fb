#include "dictation/input_devices.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "platform/fake/fake_audio.hpp"

namespace sondrel::dictation {
namespace {

using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioHost;

TEST(InputDevices, ListNamesEachReadableDeviceOnceInTheSystemsOrder) {
  FakeAudioHost host;
  host.add_input("  Built-in Microphone ");
  host.add_input("USB Mic");
  host.add_input(std::nullopt);
  host.add_input(" \t ");
  host.add_input("USB Mic");
  host.add_input("usb mic");

  auto list = list_input_devices(host);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(
      write_json_text(*list),
      R"({"defaultDevice":"Built-in Microphone","devices":["Built-in Microphone","USB Mic","usb mic"]})");
}

TEST(InputDevices, ListWithoutDevicesOrWithAFailingSystem) {
  FakeAudioHost empty;
  auto none = list_input_devices(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(write_json_text(*none), R"({"defaultDevice":null,"devices":[]})");

  FakeAudioHost unnamed_default;
  unnamed_default.add_input(std::nullopt);
  auto unnamed = list_input_devices(unnamed_default);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(write_json_text(*unnamed), R"({"defaultDevice":null,"devices":[]})");

  FakeAudioHost failing;
  failing.add_input("USB Mic");
  failing.fail_enumeration("the audio service is not running");
  auto failed = list_input_devices(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Failed to enumerate input devices: the audio service is not running");
}

TEST(InputDevices, ListIsTheCommandsReply) {
  app::testing::AppFixture app;
  FakeAudioHost host;
  host.add_input("USB Mic");
  register_input_device_commands(app.core->commands, host);

  shell::CommandRequest request;
  request.command = "list_input_devices";
  request.json_args = "{}";
  std::optional<shell::CommandRequest::Reply> reply;
  request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
  ASSERT_TRUE(app.core->commands.dispatch(request));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, R"({"defaultDevice":"USB Mic","devices":["USB Mic"]})");
}

TEST(InputDevices, SavedSettingIsATrimmedNonBlankString) {
  struct Case {
    std::optional<shell::Json> value;  // none: the key is absent
    std::optional<std::string> saved;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {shell::Json(nullptr), std::nullopt},
                                         {shell::Json(5), std::nullopt},
                                         {shell::Json(" \u3000 "), std::nullopt},
                                         {shell::Json("  USB Mic\t"), "USB Mic"},
                                         {shell::Json("USB  Mic"), "USB  Mic"}}) {
    shell::fake::FakeSettingsStore store;
    if (c.value) store.set(kInputDeviceSetting, *c.value);
    EXPECT_EQ(read_input_device_setting(&store), c.saved) << (c.value ? c.value->dump() : "absent");
  }
  EXPECT_EQ(read_input_device_setting(nullptr), std::nullopt) << "store could not be opened";
}

// A host with two devices named "USB Mic", a built-in default and an unnamed one.
struct Devices {
  FakeAudioHost host;
  std::shared_ptr<FakeAudioDevice> built_in = host.add_input("Built-in");
  std::shared_ptr<FakeAudioDevice> usb = host.add_input("USB Mic");
  std::shared_ptr<FakeAudioDevice> usb_twin = host.add_input("USB Mic");
  std::shared_ptr<FakeAudioDevice> unnamed = host.add_input(std::nullopt);
};

TEST(InputDevices, ResolvesTheSavedMicrophoneOrFallsBackWithAWarning) {
  struct Case {
    std::string name;
    std::function<void(Devices&)> arrange;
    std::optional<std::string> saved;
    std::string device;  // "built_in", "usb", "unnamed"
    std::string resolved_name;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"nothing saved", [](Devices&) {}, std::nullopt, "built_in", "Built-in", std::nullopt},
      {"the first of two devices with the saved name", [](Devices&) {}, "USB Mic", "usb", "USB Mic",
       std::nullopt},
      {"saved device removed",
       [](Devices& d) {
         d.host.remove_input(d.usb);
         d.host.remove_input(d.usb_twin);
       },
       "USB Mic", "built_in", "Built-in",
       "Saved microphone \"USB Mic\" is unavailable. Using system default (Built-in)."},
      {"letter case must match", [](Devices&) {}, "usb mic", "built_in", "Built-in",
       "Saved microphone \"usb mic\" is unavailable. Using system default (Built-in)."},
      {"a default without a name", [](Devices& d) { d.host.set_default_input(d.unnamed); },
       "Studio", "unnamed", "Unknown",
       "Saved microphone \"Studio\" is unavailable. Using system default."},
      {"enumeration fails", [](Devices& d) { d.host.fail_enumeration("service restarting"); },
       "USB Mic", "built_in", "Built-in",
       "Couldn't inspect saved microphone \"USB Mic\" (service restarting). Using system default "
       "(Built-in)."},
      {"an unnamed default without a saved name",
       [](Devices& d) { d.host.set_default_input(d.unnamed); }, std::nullopt, "unnamed", "Unknown",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Devices d;
    c.arrange(d);
    auto resolved = resolve_saved_microphone(d.host, c.saved);
    ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().message;
    const std::shared_ptr<FakeAudioDevice> expected = c.device == "usb"       ? d.usb
                                                      : c.device == "unnamed" ? d.unnamed
                                                                              : d.built_in;
    EXPECT_EQ(resolved->device, expected) << c.name;
    EXPECT_EQ(resolved->name, c.resolved_name) << c.name;
    EXPECT_EQ(resolved->warning, c.warning) << c.name;
  }
}

TEST(InputDevices, SavedNameWithBlanksMatchesTheTrimmedDeviceName) {
  Devices d;
  shell::fake::FakeSettingsStore store;
  store.set(kInputDeviceSetting, "  USB Mic ");
  auto resolved = resolve_saved_microphone(d.host, read_input_device_setting(&store));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->device, d.usb);
  EXPECT_EQ(resolved->warning, std::nullopt);
}

TEST(InputDevices, WithoutAnyInputDeviceNothingResolves) {
  for (const std::optional<std::string>& saved : {std::optional<std::string>(), {"USB Mic"}}) {
    FakeAudioHost host;
    auto resolved = resolve_saved_microphone(host, saved);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message, "No input device found");
  }
  FakeAudioHost failing;
  failing.fail_enumeration("down");
  auto resolved = resolve_saved_microphone(failing, "USB Mic");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message, "No input device found");
}

TEST(InputDevices, AWarningReachesTheWindowsAndTheDeveloperLog) {
  app::testing::AppFixture app;
  const std::string warning =
      "Saved microphone \"USB Mic\" is unavailable. Using system default (Built-in).";
  emit_audio_device_warning(*app.shell, 7, warning);

  auto warnings = app.shell->emitted("audio-device-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, std::nullopt);
  EXPECT_EQ(
      warnings[0].payload,
      R"({"sessionId":7,"message":"Saved microphone \"USB Mic\" is unavailable. Using system default (Built-in)."})");
  auto dev_log = app.shell->emitted("dev-log");
  ASSERT_EQ(dev_log.size(), 1u);
  EXPECT_EQ(
      dev_log[0].payload,
      R"("[Audio] Saved microphone \"USB Mic\" is unavailable. Using system default (Built-in).")");
}

}  // namespace
}  // namespace sondrel::dictation
