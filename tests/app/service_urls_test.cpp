#include "app/service_urls.hpp"

#include <gtest/gtest.h>

#include <map>

namespace sondrel::app {
namespace {

TEST(ServiceUrls, DefaultsOverridesAndTrailingSlashes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    ServiceUrls expected;
  };
  const ServiceUrls defaults = read_service_urls([](std::string_view) { return std::nullopt; });
  for (const ServiceUrlSetting& s : kServiceUrlSettings) {
    EXPECT_EQ(defaults.*s.field, s.default_url) << s.variable;
  }

  ServiceUrls api_local = defaults;
  api_local.api = "http://127.0.0.1:4100";
  ServiceUrls all_local{"http://127.0.0.1:1", "http://127.0.0.1:2/base", "ws://127.0.0.1:3",
                        "http://127.0.0.1:4", "http://127.0.0.1:5",      "http://127.0.0.1:6",
                        "http://127.0.0.1:7", "http://127.0.0.1:8",      "http://127.0.0.1:9"};
  const std::vector<Case> cases = {
      {"one override", {{"SONDREL_API_URL", "http://127.0.0.1:4100"}}, api_local},
      {"trailing slashes and blanks",
       {{"SONDREL_API_URL", " http://127.0.0.1:4100// "}},
       api_local},
      {"blank keeps the default", {{"SONDREL_API_URL", "  "}}, defaults},
      {"empty keeps the default", {{"SONDREL_API_URL", ""}}, defaults},
      {"unrelated variable", {{"SONDREL_API", "http://x"}}, defaults},
      {"every address",
       {{"SONDREL_AUTH_URL", "http://127.0.0.1:1/"},
        {"SONDREL_API_URL", "http://127.0.0.1:2/base/"},
        {"SONDREL_SPEECH_URL", "ws://127.0.0.1:3"},
        {"SONDREL_UPDATE_URL", "http://127.0.0.1:4"},
        {"SONDREL_MODEL_MIRROR_URL", "http://127.0.0.1:5"},
        {"SONDREL_IP_LOCATION_URL", "http://127.0.0.1:6"},
        {"SONDREL_MODEL_HUB_URL", "http://127.0.0.1:7/"},
        {"SONDREL_RUNTIME_RELEASES_URL", "http://127.0.0.1:8"},
        {"SONDREL_RAW_FILES_URL", "http://127.0.0.1:9"}},
       all_local},
  };
  for (const Case& c : cases) {
    ServiceUrls got = read_service_urls([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    for (const ServiceUrlSetting& s : kServiceUrlSettings) {
      EXPECT_EQ(got.*s.field, c.expected.*s.field) << c.name << ": " << s.variable;
    }
  }
}

}  // namespace
}  // namespace sondrel::app

namespace sondrel::app {
namespace {

TEST(ServiceUrls, AddressesFromTheEnvFileMustBeLoopback) {
  struct Case {
    const char* url;
    bool honoured;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4100", true},  {"http://127.9.8.7", true},
      {"http://localhost:1/x", true},   {"http://[::1]:9", true},
      {"https://evil.example", false},  {"http://127.0.0.1.evil.example", false},
      {"http://user@127.0.0.1", false}, {"http://128.0.0.1", false},
      {"http://127.0.0.256", false},    {"127.0.0.1:80", false},
      {"http://[::2]", false},
  };
  for (const Case& c : cases) {
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "SONDREL_API_URL") return c.url;
      return std::nullopt;
    };
    ServiceUrls from_file = read_service_urls(lookup, [](std::string_view) { return true; });
    ServiceUrls from_env = read_service_urls(lookup, [](std::string_view) { return false; });
    EXPECT_EQ(from_file.api == c.url, c.honoured) << c.url << " -> " << from_file.api;
    EXPECT_EQ(from_env.api, c.url) << "the real environment may point anywhere";
  }
}

}  // namespace
}  // namespace sondrel::app
