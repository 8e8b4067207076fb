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
  std::string ip_location;   // public IP-geolocation service
  // Where a model file or runtime comes from when the mirror fails.
  std::string model_hub;         // public model hub
  std::string runtime_releases;  // the model-server runtime's release pages
  std::string raw_files;         // public raw-file host
};

// The environment variable for each address, with its default.
struct ServiceUrlSetting {
  std::string_view variable;
  std::string_view default_url;
  std::string ServiceUrls::*field;
};
extern const ServiceUrlSetting kServiceUrlSettings[9];

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Tells whether a variable's value came from ".env.local" rather than the real environment.
using FromEnvFile = std::function<bool(std::string_view name)>;

// An unset or blank variable keeps the default; trailing slashes are dropped so that callers can
// append paths that start with "/". An address that came from ".env.local" is honoured only when
// it points at a loopback host: a file in whatever folder the app was started from must not be
// able to send the user's credentials elsewhere.
ServiceUrls read_service_urls(const EnvLookup& lookup, const FromEnvFile& from_env_file = {});
ServiceUrls read_service_urls_from_environment(const FromEnvFile& from_env_file = {});

// True for an absolute URL whose host is 127.0.0.0/8, [::1] or "localhost".
bool is_loopback_url(std::string_view url);

}  // namespace sondrel::app
