#include "app/service_urls.hpp"

#include <cstdlib>

namespace sondrel::app {

const ServiceUrlSetting kServiceUrlSettings[5] = {
    {"SONDREL_AUTH_URL", "https://auth.sondrel.app", &ServiceUrls::auth},
    {"SONDREL_API_URL", "https://api.sondrel.app", &ServiceUrls::api},
    {"SONDREL_SPEECH_URL", "wss://api.elevenlabs.io", &ServiceUrls::speech},
    {"SONDREL_UPDATE_URL", "https://updates.sondrel.app", &ServiceUrls::update},
    {"SONDREL_MODEL_MIRROR_URL", "https://models.sondrel.app", &ServiceUrls::model_mirror},
};

namespace {

std::string_view trim_blanks(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

}  // namespace

ServiceUrls read_service_urls(const EnvLookup& lookup) {
  ServiceUrls urls;
  for (const ServiceUrlSetting& setting : kServiceUrlSettings) {
    std::string_view chosen = setting.default_url;
    std::optional<std::string> value = lookup(setting.variable);
    std::string_view given = value ? trim_blanks(*value) : std::string_view{};
    if (!given.empty()) chosen = given;
    while (chosen.size() > 1 && chosen.back() == '/') chosen.remove_suffix(1);
    urls.*setting.field = std::string(chosen);
  }
  return urls;
}

ServiceUrls read_service_urls_from_environment() {
  return read_service_urls([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace sondrel::app
