#include "desktop/platform_permissions.hpp"

#include "dictation/input_devices.hpp"
#include "dictation/media_control.hpp"

namespace sondrel::desktop {
namespace {

DefaultHotkeys default_role_hotkeys() {
  return {"Control+Alt+Space", "Control+Alt+Shift+Space", "Control+Shift+Space"};
}

}  // namespace

PlatformProfile windows_profile(std::function<void()> open_microphone_settings) {
  return {
      .info = {"windows", "Windows", default_role_hotkeys(), {true, false, true, true, true}},
      .wording =
          {
              "Windows isn't sharing a microphone with Sondrel. Allow access in Privacy settings.",
              "Windows doesn't allow typing into apps running as administrator. In those, your "
              "text stays on the clipboard.",
              "Media control isn't available on this PC. Dictation works normally.",
          },
      .open_microphone_settings = std::move(open_microphone_settings),
  };
}

PlatformProfile linux_profile(PlatformCapabilities provided,
                              std::function<void()> open_microphone_settings) {
  provided.fn_hotkey = false;
  return {
      .info = {"linux", "Linux", default_role_hotkeys(), provided},
      .wording =
          {
              "Linux isn't sharing a microphone with Sondrel. Allow access in Sound settings.",
              "Linux doesn't allow typing into apps running as another user. In those, your text "
              "stays on the clipboard.",
              "Media control isn't available on this computer. Dictation works normally.",
          },
      .open_microphone_settings = std::move(open_microphone_settings),
  };
}

std::vector<bridge::PermissionStatus> probe_platform_permissions(platform::AudioHost& audio,
                                                                 platform::MediaSessions& media,
                                                                 const PermissionWording& wording) {
  const bool microphone = audio.default_input_device() != nullptr ||
                          dictation::enumerate_input_devices(audio).has_value();
  const bool media_available = dictation::media_control_available(media);
  return {
      {"microphone", microphone ? "granted" : "denied", true,
       microphone ? "" : std::string(wording.microphone_denied)},
      {"globalShortcuts", "granted", true, ""},
      {"inputInjection", "granted", true, std::string(wording.input_injection)},
      {"mediaControl", media_available ? "granted" : "unavailable", false,
       media_available ? "" : std::string(wording.media_control_unavailable)},
  };
}

void open_microphone_privacy_settings(const PlatformProfile& profile, std::string_view id) {
  if (id == "microphone" && profile.open_microphone_settings) profile.open_microphone_settings();
}

}  // namespace sondrel::desktop
