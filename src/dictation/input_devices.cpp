#include "dictation/input_devices.hpp"

#include <algorithm>

#include "app/dev_log.hpp"
#include "app/settings_readers.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace sondrel::dictation {
namespace {

// " (name)", or nothing for a default without a readable name.
std::string default_suffix(const NamedDevice& fallback) {
  if (fallback.name == kUnknownDeviceName) return {};
  return " (" + fallback.name + ")";
}

}  // namespace

std::optional<std::string> device_display_name(platform::AudioDevice& device) {
  std::optional<std::string> name = device.name();
  if (!name) return std::nullopt;
  std::string_view trimmed = trim(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<NamedDevice> default_input_device(platform::AudioHost& host) {
  std::shared_ptr<platform::AudioDevice> device = host.default_input_device();
  if (!device) return make_error(std::string(kNoInputDeviceFound));
  std::string name = device_display_name(*device).value_or(std::string(kUnknownDeviceName));
  return NamedDevice{std::move(device), std::move(name)};
}

Result<std::vector<std::string>> enumerate_input_devices(platform::AudioHost& host) {
  auto devices = host.input_devices();
  if (!devices) return make_error("Failed to enumerate input devices: " + devices.error().message);
  std::vector<std::string> names;
  for (const auto& device : *devices) {
    std::optional<std::string> name = device_display_name(*device);
    if (!name || std::find(names.begin(), names.end(), *name) != names.end()) continue;
    names.push_back(std::move(*name));
  }
  return names;
}

std::optional<std::string> read_input_device_setting(shell::SettingsStore* store) {
  std::optional<std::string> saved = app::read_string_setting(store, kInputDeviceSetting);
  if (!saved) return std::nullopt;
  std::string_view trimmed = trim(*saved);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<ResolvedMicrophone> resolve_saved_microphone(platform::AudioHost& host,
                                                    const std::optional<std::string>& saved) {
  if (!saved) {
    NamedDevice fallback = SONDREL_TRY(default_input_device(host));
    return ResolvedMicrophone{std::move(fallback.name), std::move(fallback.device), std::nullopt};
  }

  std::string reason;
  auto devices = host.input_devices();
  if (devices) {
    for (const auto& device : *devices) {
      if (device_display_name(*device) == *saved) return ResolvedMicrophone{*saved, device, {}};
    }
  }
  NamedDevice fallback = SONDREL_TRY(default_input_device(host));
  std::string warning =
      devices ? "Saved microphone \"" + *saved + "\" is unavailable. Using system default" +
                    default_suffix(fallback) + "."
              : "Couldn't inspect saved microphone \"" + *saved + "\" (" + devices.error().message +
                    "). Using system default" + default_suffix(fallback) + ".";
  return ResolvedMicrophone{std::move(fallback.name), std::move(fallback.device),
                            std::move(warning)};
}

void emit_audio_device_warning(shell::Shell& shell, uint64_t session_id,
                               const std::string& warning) {
  (void)shell.emit("audio-device-warning",
                   write_json_text(bridge::AudioDeviceWarning{session_id, warning}));
  app::emit_dev_log(shell, "[Audio] " + warning);
}

Result<bridge::InputDeviceList> list_input_devices(platform::AudioHost& host) {
  bridge::InputDeviceList list;
  if (std::shared_ptr<platform::AudioDevice> device = host.default_input_device()) {
    list.default_device = device_display_name(*device);
  }
  list.devices = SONDREL_TRY(enumerate_input_devices(host));
  return list;
}

void register_input_device_commands(bridge::CommandRegistry& registry, platform::AudioHost& host) {
  registry.add("list_input_devices",
               [&host](bridge::CommandContext&) -> Result<bridge::InputDeviceList> {
                 return list_input_devices(host);
               });
}

}  // namespace sondrel::dictation
