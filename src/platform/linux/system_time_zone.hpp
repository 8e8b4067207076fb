#pragma once

#include <optional>
#include <string>

#include "platform/time_zone.hpp"

namespace sondrel::platform::linux_desktop {

// The system's zone as the tz database names it (from TZ, else /etc/localtime).
class SystemTimeZone final : public TimeZone {
 public:
  std::optional<std::string> local_time_zone_name() override;
};

}  // namespace sondrel::platform::linux_desktop
