#include "meeting_sync/audio_device.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <array>

#include "base/random.hpp"
#include "base/text.hpp"

namespace sondrel::meeting_sync {

namespace {

std::string new_device_id(const RandomSource& random) {
  std::array<uint8_t, 16> bytes{};
  Result<void> filled = random ? random(bytes) : fill_random(bytes);
  // Without the kernel's randomness the id is still of the right shape; it only names a device.
  if (!filled) bytes.fill(0);
  return format_uuid_v4(bytes);
}

std::optional<std::string> usable(std::optional<std::string> value) {
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string meeting_device_id(shell::Shell* app, const RandomSource& random) {
  std::shared_ptr<shell::SettingsStore> store;
  if (app != nullptr) {
    if (Result<std::shared_ptr<shell::SettingsStore>> opened = app->open_store(kSettingsFileName)) {
      store = *opened;
    }
  }
  if (store) {
    if (std::optional<shell::Json> kept = store->get(kDeviceIdKey); kept && kept->is_string()) {
      return kept->get<std::string>();
    }
  }
  std::string id = new_device_id(random);
  if (store) {
    store->set(kDeviceIdKey, id);
    (void)store->save();  // unsaved, a later run makes another id
  }
  return id;
}

std::string computer_label(const EnvironmentLookup& environment, const HostNameLookup& host_name) {
  std::optional<std::string> label = usable(environment("COMPUTERNAME"));
  if (!label) label = usable(environment("HOSTNAME"));
  if (!label && host_name) label = usable(host_name());
  if (!label) return std::string(kOtherComputerLabel);
  return std::string(first_chars(*label, kComputerLabelChars));
}

std::string computer_label() {
  return computer_label(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = ::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        std::array<char, 256> name{};
        if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
        return std::string(name.data());
      });
}

meetings::AudioDevice LocalAudioDevice::get(shell::Shell* app) {
  std::lock_guard lock(mutex_);
  if (!device_) {
    std::string name = sources_.environment ? computer_label(sources_.environment,
                                                             sources_.host_name ? sources_.host_name
                                                                                : HostNameLookup())
                                            : computer_label();
    device_ = meetings::AudioDevice{.id = meeting_device_id(app, sources_.random),
                                    .name = std::move(name)};
  }
  return *device_;
}

}  // namespace sondrel::meeting_sync
