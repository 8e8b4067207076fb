#include "command_mode/user_profile.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "base/text.hpp"

namespace sondrel::command_mode {
namespace {

std::string trimmed_string(const shell::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return std::string(trim(found->get_ref<const std::string&>()));
}

}  // namespace

UserProfile load_user_profile(shell::SettingsStore* store) {
  UserProfile profile;
  if (store == nullptr) return profile;
  std::optional<shell::Json> value = store->get("userProfile");
  if (!value || !value->is_object()) return profile;
  profile.first_name = trimmed_string(*value, "firstName");
  profile.last_name = trimmed_string(*value, "lastName");
  if (profile.first_name.empty() && profile.last_name.empty()) {
    std::string full = trimmed_string(*value, "fullName");
    std::vector<std::string_view> words = split_whitespace(full);
    if (!words.empty()) {
      profile.first_name = std::string(words.front());
      for (size_t i = 1; i < words.size(); ++i) {
        if (i > 1) profile.last_name += ' ';
        profile.last_name += words[i];
      }
    }
  }
  profile.phone = trimmed_string(*value, "phone");
  profile.email = trimmed_string(*value, "email");
  profile.address = trimmed_string(*value, "address");
  return profile;
}

UserProfile load_user_profile(shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return load_user_profile(store ? store->get() : nullptr);
}

}  // namespace sondrel::command_mode
