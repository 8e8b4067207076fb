#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::app {

// Base addresses of the outside services. Read once at start, after ".env.local" has been loaded
// into the environment; modules take them from here, never from the environment themselves.
struct ServiceUrls {
  std::string auth;          // auth broker
  std::string api;           // product API
  std::string speech;        // realtime speech socket base
  std::string update;        // update server
  std::string model_mirror;  // model and runtime mirror
};

// The environment variable for each address, with its default.
struct ServiceUrlSetting {
  std::string_view variable;
  std::string_view default_url;
  std::string ServiceUrls::*field;
};
extern const ServiceUrlSetting kServiceUrlSettings[5];

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// An unset or blank variable keeps the default; trailing slashes are dropped so that callers can
// append paths that start with "/".
ServiceUrls read_service_urls(const EnvLookup& lookup);
ServiceUrls read_service_urls_from_environment();

}  // namespace sondrel::app
