#include "platform/fake/fake_app_icons.hpp"

namespace sondrel::platform::fake {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::optional<std::string> FakeAppIcons::find_app_executable(std::string_view app_name) {
  std::lock_guard lock(mutex_);
  auto found = apps_.find(ascii_lower(app_name));
  if (found == apps_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::vector<uint8_t>> FakeAppIcons::icon_png(std::string_view executable_path,
                                                           uint32_t size_px) {
  std::lock_guard lock(mutex_);
  requested_sizes_.push_back(size_px);
  auto found = icons_.find(std::string(executable_path));
  if (found == icons_.end()) return std::nullopt;
  return found->second;
}

void FakeAppIcons::add_app(std::string app_name, std::string executable_path) {
  std::lock_guard lock(mutex_);
  apps_[ascii_lower(app_name)] = std::move(executable_path);
}

void FakeAppIcons::set_icon(std::string executable_path, std::vector<uint8_t> png) {
  std::lock_guard lock(mutex_);
  icons_[std::move(executable_path)] = std::move(png);
}

std::vector<uint32_t> FakeAppIcons::requested_sizes() const {
  std::lock_guard lock(mutex_);
  return requested_sizes_;
}

}  // namespace sondrel::platform::fake
