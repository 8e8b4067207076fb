#pragma once

#include <optional>
#include <string>

namespace sondrel::platform {

class TimeZone {
 public:
  virtual ~TimeZone() = default;

  // The local time zone's IANA name ("Europe/Berlin"); none when it cannot be read.
  virtual std::optional<std::string> local_time_zone_name() = 0;
};

}  // namespace sondrel::platform
