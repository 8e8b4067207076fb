#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_writer.hpp"
#include "bridge/payloads.hpp"
#include "platform/audio_devices.hpp"
#include "platform/media_sessions.hpp"

// What the web UI learns of the platform: its name, default role hotkeys and the features the
// native side offers, and the checklist of permissions that dictation depends on.
namespace sondrel::desktop {

struct DefaultHotkeys {
  std::string dictation;
  std::string command;
  std::string translate;
  friend bool operator==(const DefaultHotkeys&, const DefaultHotkeys&) = default;
};
template <typename V>
void visit_fields(V& v, DefaultHotkeys& hotkeys) {
  v("dictation", hotkeys.dictation);
  v("command", hotkeys.command);
  v("translate", hotkeys.translate);
}

struct PlatformCapabilities {
  bool advanced_hotkeys = false;
  bool fn_hotkey = false;
  bool rich_clipboard = false;
  bool media_control = false;
  bool taskbar_visibility = false;
  friend bool operator==(const PlatformCapabilities&, const PlatformCapabilities&) = default;
};
template <typename V>
void visit_fields(V& v, PlatformCapabilities& capabilities) {
  v("advancedHotkeys", capabilities.advanced_hotkeys);
  v("fnHotkey", capabilities.fn_hotkey);
  v("richClipboard", capabilities.rich_clipboard);
  v("mediaControl", capabilities.media_control);
  v("taskbarVisibility", capabilities.taskbar_visibility);
}

// The reply of "get_platform_info".
struct PlatformInfo {
  std::string platform;
  std::string display_name;
  DefaultHotkeys default_hotkeys;
  PlatformCapabilities capabilities;
  friend bool operator==(const PlatformInfo&, const PlatformInfo&) = default;
};
template <typename V>
void visit_fields(V& v, PlatformInfo& info) {
  v("platform", info.platform);
  v("displayName", info.display_name);
  v("defaultHotkeys", info.default_hotkeys);
  v("capabilities", info.capabilities);
}

// The detail texts of the permission rows, in the platform's own words.
struct PermissionWording {
  std::string_view microphone_denied;
  std::string_view input_injection;
  std::string_view media_control_unavailable;
};

// Everything that differs between the platforms the web UI knows.
struct PlatformProfile {
  PlatformInfo info;
  PermissionWording wording;
  // Helps the user grant the microphone; nothing where the system has no such page.
  std::function<void()> open_microphone_settings;
};

// The constant record of the Windows build; the fake backend answers with it.
PlatformProfile windows_profile(std::function<void()> open_microphone_settings = {});
// Linux: the same hotkeys, each capability as the Linux backends provide it (no Fn key ever).
PlatformProfile linux_profile(PlatformCapabilities provided,
                              std::function<void()> open_microphone_settings = {});

// The four rows, in order: microphone (granted when a default input device exists or the input
// devices can be listed), global shortcuts and input injection (always granted), media control
// (granted when the media-session manager answers). Never fails.
std::vector<bridge::PermissionStatus> probe_platform_permissions(platform::AudioHost& audio,
                                                                 platform::MediaSessions& media,
                                                                 const PermissionWording& wording);

// Opens the microphone page for the exact id "microphone"; any other id does nothing.
void open_microphone_privacy_settings(const PlatformProfile& profile, std::string_view id);

}  // namespace sondrel::desktop
