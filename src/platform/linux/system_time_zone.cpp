#include "platform/linux/system_time_zone.hpp"

#include <date/tz.h>

#include <exception>

namespace sondrel::platform::linux_desktop {

std::optional<std::string> SystemTimeZone::local_time_zone_name() {
  // The library throws when the zone cannot be worked out or the database is missing.
  try {
    const date::time_zone* zone = date::current_zone();
    if (zone == nullptr || zone->name().empty()) return std::nullopt;
    return zone->name();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sondrel::platform::linux_desktop
