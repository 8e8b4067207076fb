#include "app/service_urls.hpp"

#include <cstdlib>

// The build's update server (cmake/web_files.cmake); the default keeps a plain compile working.
#ifndef SONDREL_UPDATE_SERVER
#define SONDREL_UPDATE_SERVER "https://updates.sondrel.app"
#endif

namespace sondrel::app {

const ServiceUrlSetting kServiceUrlSettings[9] = {
    {"SONDREL_AUTH_URL", "https://auth.sondrel.app", &ServiceUrls::auth},
    {"SONDREL_API_URL", "https://api.sondrel.app", &ServiceUrls::api},
    {"SONDREL_SPEECH_URL", "wss://api.elevenlabs.io", &ServiceUrls::speech},
    {"SONDREL_UPDATE_URL", SONDREL_UPDATE_SERVER, &ServiceUrls::update},
    {"SONDREL_MODEL_MIRROR_URL", "https://models.sondrel.app", &ServiceUrls::model_mirror},
    {"SONDREL_IP_LOCATION_URL", "https://ipwho.is", &ServiceUrls::ip_location},
    {"SONDREL_MODEL_HUB_URL", "https://huggingface.co", &ServiceUrls::model_hub},
    {"SONDREL_RUNTIME_RELEASES_URL", "https://github.com", &ServiceUrls::runtime_releases},
    {"SONDREL_RAW_FILES_URL", "https://raw.githubusercontent.com", &ServiceUrls::raw_files},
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

bool is_loopback_url(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // no user info games
  std::string_view host;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    return host == "::1";
  }
  host = rest.substr(0, rest.find(':'));
  if (host == "localhost") return true;
  // A dotted IPv4 address in 127.0.0.0/8.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != part.npos ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

ServiceUrls read_service_urls(const EnvLookup& lookup, const FromEnvFile& from_env_file) {
  ServiceUrls urls;
  for (const ServiceUrlSetting& setting : kServiceUrlSettings) {
    std::string_view chosen = setting.default_url;
    std::optional<std::string> value = lookup(setting.variable);
    std::string_view given = value ? trim_blanks(*value) : std::string_view{};
    bool trusted = !(from_env_file && from_env_file(setting.variable)) || is_loopback_url(given);
    if (!given.empty() && trusted) chosen = given;
    while (chosen.size() > 1 && chosen.back() == '/') chosen.remove_suffix(1);
    urls.*setting.field = std::string(chosen);
  }
  return urls;
}

ServiceUrls read_service_urls_from_environment(const FromEnvFile& from_env_file) {
  return read_service_urls(
      [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      from_env_file);
}

}  // namespace sondrel::app
