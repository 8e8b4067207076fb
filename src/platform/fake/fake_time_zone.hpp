#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/time_zone.hpp"

namespace sondrel::platform::fake {

// "Europe/Berlin" until the test says otherwise; none stands for an unreadable zone.
class FakeTimeZone : public TimeZone {
 public:
  std::optional<std::string> local_time_zone_name() override {
    std::lock_guard lock(mutex_);
    return name_;
  }

  void set_name(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }

 private:
  // Guards the members that follow.
  std::mutex mutex_;
  std::optional<std::string> name_ = "Europe/Berlin";
};

}  // namespace sondrel::platform::fake
