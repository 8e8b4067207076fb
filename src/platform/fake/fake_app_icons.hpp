#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_icons.hpp"

namespace sondrel::platform::fake {

// Applications and icons the test registers.
class FakeAppIcons : public AppIcons {
 public:
  std::optional<std::string> find_app_executable(std::string_view app_name) override;
  std::optional<std::vector<uint8_t>> icon_png(std::string_view executable_path,
                                               uint32_t size_px) override;

  // `app_name` is found without regard to ASCII case.
  void add_app(std::string app_name, std::string executable_path);
  void set_icon(std::string executable_path, std::vector<uint8_t> png);

  // The sizes `icon_png` was asked for, in order.
  std::vector<uint32_t> requested_sizes() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> apps_;  // keys in lower case
  std::map<std::string, std::vector<uint8_t>> icons_;
  std::vector<uint32_t> requested_sizes_;
};

}  // namespace sondrel::platform::fake
