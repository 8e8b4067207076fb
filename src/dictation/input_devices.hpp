#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/payloads.hpp"
#include "platform/audio_devices.hpp"
#include "shell/shell.hpp"

// Microphones as the rest of the program knows them: by display name only. The user's choice is
// the setting "inputDevice"; when that device is gone the system default stands in, with a
// warning for the user.
namespace sondrel::dictation {

inline constexpr std::string_view kInputDeviceSetting = "inputDevice";
inline constexpr std::string_view kNoInputDeviceFound = "No input device found";
inline constexpr std::string_view kUnknownDeviceName = "Unknown";

// The name the audio system reports, trimmed; none when it cannot be read or is blank.
std::optional<std::string> device_display_name(platform::AudioDevice& device);

struct NamedDevice {
  std::shared_ptr<platform::AudioDevice> device;
  std::string name;  // kUnknownDeviceName when the device has no display name
};

// The system's default input device. Error: kNoInputDeviceFound.
Result<NamedDevice> default_input_device(platform::AudioHost& host);

// The display names of every input device in the system's order, each name once (the first
// device of a name wins; devices without one are left out). Error: "Failed to enumerate input
// devices: {error}".
Result<std::vector<std::string>> enumerate_input_devices(platform::AudioHost& host);

// The saved microphone, trimmed; none when the setting is absent, not a string, blank, or the
// store is missing (null).
std::optional<std::string> read_input_device_setting(shell::SettingsStore* store);

struct ResolvedMicrophone {
  std::string name;
  std::shared_ptr<platform::AudioDevice> device;
  std::optional<std::string> warning;  // for the user, when the default stands in
};

// The device to record from: the first input device whose display name is `saved` byte for
// byte, or the default input device (with a warning when a saved one was asked for and could not
// be used). Error: kNoInputDeviceFound when the default is needed and there is none.
Result<ResolvedMicrophone> resolve_saved_microphone(platform::AudioHost& host,
                                                    const std::optional<std::string>& saved);

// What a dictation does with a resolve warning: "audio-device-warning" with {sessionId, message}
// to every window, and the developer log line "[Audio] {warning}". Failing emits are ignored.
void emit_audio_device_warning(shell::Shell& shell, uint64_t session_id,
                               const std::string& warning);

// The reply of the command "list_input_devices"; an enumeration failure is its error.
Result<bridge::InputDeviceList> list_input_devices(platform::AudioHost& host);

// Registers "list_input_devices" on `host`, which must outlive the registry.
void register_input_device_commands(bridge::CommandRegistry& registry, platform::AudioHost& host);

}  // namespace sondrel::dictation
