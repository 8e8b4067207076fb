#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "meetings/meeting.hpp"
#include "shell/shell.hpp"

// Which computer this is, for the meetings whose audio it holds: a device id kept in the settings
// store and a label the user's other computers show.
namespace sondrel::meeting_sync {

inline constexpr std::string_view kDeviceIdKey = "meetingDeviceId";
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kOtherComputerLabel = "your other computer";
inline constexpr size_t kComputerLabelChars = 80;

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
using HostNameLookup = std::function<std::optional<std::string>()>;
using RandomSource = std::function<Result<void>(std::span<uint8_t>)>;

// "meetingDeviceId" of the settings store of `app`: a text as it is ("" too); else a new
// version-4 UUID, stored and saved with failures ignored, and not stored at all when the store
// cannot be opened (null `app` included).
std::string meeting_device_id(shell::Shell* app, const RandomSource& random);

// "COMPUTERNAME", else "HOSTNAME" (each when set, valid UTF-8 and not empty), else the system's
// host name, which Linux keeps where Windows sets "COMPUTERNAME"; its first 80 characters,
// untrimmed. "your other computer" when none gives one.
std::string computer_label(const EnvironmentLookup& environment, const HostNameLookup& host_name);
// The same from the process environment and gethostname().
std::string computer_label();

// This computer's device, made once per application on first use; concurrent first users wait
// for the one computation.
class LocalAudioDevice {
 public:
  struct Sources {
    RandomSource random;            // defaults to the kernel's random source
    EnvironmentLookup environment;  // defaults to the process environment
    HostNameLookup host_name;       // defaults to gethostname()
  };
  LocalAudioDevice() = default;
  explicit LocalAudioDevice(Sources sources) : sources_(std::move(sources)) {}

  meetings::AudioDevice get(shell::Shell* app);
  // Before the first get().
  void set_sources(Sources sources) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
  }

 private:
  Sources sources_;
  std::mutex mutex_;
  std::optional<meetings::AudioDevice> device_;  // guarded by mutex_
};

}  // namespace sondrel::meeting_sync
