#include "app/service_urls.hpp"

#include <map>

#include <gtest/gtest.h>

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
                        "http://127.0.0.1:4", "http://127.0.0.1:5"};
  const std::vector<Case> cases = {
      {"one override", {{"SONDREL_API_URL", "http://127.0.0.1:4100"}}, api_local},
      {"trailing slashes and blanks", {{"SONDREL_API_URL", " http://127.0.0.1:4100// "}},
       api_local},
      {"blank keeps the default", {{"SONDREL_API_URL", "  "}}, defaults},
      {"empty keeps the default", {{"SONDREL_API_URL", ""}}, defaults},
      {"unrelated variable", {{"SONDREL_API", "http://x"}}, defaults},
      {"every address",
       {{"SONDREL_AUTH_URL", "http://127.0.0.1:1/"},
        {"SONDREL_API_URL", "http://127.0.0.1:2/base/"},
        {"SONDREL_SPEECH_URL", "ws://127.0.0.1:3"},
        {"SONDREL_UPDATE_URL", "http://127.0.0.1:4"},
        {"SONDREL_MODEL_MIRROR_URL", "http://127.0.0.1:5"}},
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
