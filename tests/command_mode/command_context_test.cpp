#include "command_mode/command_context.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::command_mode::command_context_test {
namespace {

using namespace std::chrono_literals;
using weather_data::IpLocation;

Clock::SystemTime utc(int y, unsigned m, unsigned d, std::chrono::nanoseconds time_of_day) {
  return Clock::SystemTime{std::chrono::duration_cast<Clock::Duration>(
      date::sys_days{date::year{y} / m / d}.time_since_epoch() + time_of_day)};
}

std::string header_for(const std::string& local_time, const std::string& zone) {
  return "Current date/time: " + local_time + " (" + zone +
         "). Use this to interpret relative terms like \"today\", \"this week\", or \"right "
         "now\". Do not infer the user's physical location from timezone; timezone is only a "
         "date/time hint.";
}

TEST(BuildContextHeader, WritesLocalTimeWithFewestFractionDigitsAndTheZonesOffset) {
  struct Case {
    Clock::SystemTime when;
    std::optional<std::string> zone;
    std::string local_time;
  };
  const std::vector<Case> cases = {
      {utc(2026, 3, 5, 12h), "Europe/Berlin", "2026-03-05T13:00:00+01:00"},
      {utc(2026, 7, 5, 12h + 123ms), "Europe/Berlin", "2026-07-05T14:00:00.123+02:00"},
      {utc(2026, 7, 5, 12h + 120ms), "Europe/Berlin", "2026-07-05T14:00:00.120+02:00"},
      {utc(2026, 7, 5, 12h + 123456us), "UTC", "2026-07-05T12:00:00.123456+00:00"},
      {utc(2026, 7, 5, 12h + 100us), "UTC", "2026-07-05T12:00:00.000100+00:00"},
      {utc(2026, 7, 5, 12h + 1ns), "UTC", "2026-07-05T12:00:00.000000001+00:00"},
      {utc(2026, 7, 5, 12h + 999999999ns), "UTC", "2026-07-05T12:00:00.999999999+00:00"},
      // Negative offsets, also across midnight and with minutes.
      {utc(2026, 1, 1, 3h), "America/New_York", "2025-12-31T22:00:00-05:00"},
      {utc(2026, 1, 15, 12h), "America/St_Johns", "2026-01-15T08:30:00-03:30"},
      {utc(2026, 1, 15, 12h), "Asia/Kolkata", "2026-01-15T17:30:00+05:30"},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.when);
    platform::fake::FakeTimeZone zone;
    zone.set_name(c.zone);
    ContextHeader header = build_context_header(clock, zone);
    EXPECT_EQ(header.local_time, c.local_time) << *c.zone;
    EXPECT_EQ(header.time_zone, *c.zone);
    EXPECT_EQ(header.header, header_for(c.local_time, *c.zone));
  }
}

// Without a readable zone name the C library's local time applies (TZ here) and the name is
// "local"; a name the database does not know is kept, with the same local offset.
TEST(BuildContextHeader, FallsBackToLocalTimeWhenTheZoneIsUnknown) {
  const char* saved = std::getenv("TZ");
  std::string saved_value = saved ? saved : "";
  setenv("TZ", "XYZ+4:30", 1);  // POSIX sign: 4:30 west of UTC
  tzset();
  ManualClock clock(utc(2026, 7, 5, 12h));
  platform::fake::FakeTimeZone zone;
  for (std::optional<std::string> name :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    zone.set_name(name);
    ContextHeader header = build_context_header(clock, zone);
    EXPECT_EQ(header.time_zone, "local");
    EXPECT_EQ(header.header, header_for("2026-07-05T07:30:00-04:30", "local"));
  }
  zone.set_name("Mars/Olympus");
  EXPECT_EQ(build_context_header(clock, zone).header,
            header_for("2026-07-05T07:30:00-04:30", "Mars/Olympus"));
  if (saved) {
    setenv("TZ", saved_value.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(BuildTargetAppHeader, NamesTheAppOrAnUnknownApplication) {
  struct Case {
    std::string app;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"Slack", "Slack"},
      {"  Visual Studio Code \n", "Visual Studio Code"},
      {"", "an unknown application"},
      {"   ", "an unknown application"},
      {"Unknown App", "an unknown application"},
      {" Unknown App ", "an unknown application"},
      {"unknown app", "unknown app"},
      {"FollowUp", "FollowUp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_target_app_header(c.app),
              "Target app: the user's current focused desktop app is " + c.named +
                  ". If you pick \"paste\", format the output so it looks native when pasted into "
                  "that app (see the App-aware formatting rules in the main system prompt).")
        << c.app;
  }
}

TEST(LocationIntent, MatchesPlainSubstringsAsSpoken) {
  struct Case {
    std::string instruction;
    bool wants;
    bool weather;  // is_weather_request of the ASCII-lower-cased instruction
  };
  const std::vector<Case> cases = {
      {"What's the weather tomorrow?", true, true},
      {"Find a good coffee shop near the office", true, false},
      {"Is there anything new in my inbox?", false, false},
      {"Anything new in my area?", true, false},
      {"Where can I get LUNCH", true, false},  // place word and verb, any ASCII case
      {"lunch was great", false, false},       // a place word without a verb
      {"Translate this into German for the train station", true, true},  // "rain"
      {"Open the window", true, true},                                   // "wind"
      {"use a template", true, true},                                    // "temp"
      {"Summarise this locally", true, false},                           // "local"
      {"uv  index", true, false},  // two spaces: normalised for location only
      {"uv\tindex", true, false},
      {"uv index", true, true},
      {"uv\u00a0index", true, false},  // a no-break space is white space too
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wants_location(c.instruction), c.wants) << c.instruction;
    EXPECT_EQ(is_weather_request(ascii_lowercase(c.instruction)), c.weather) << c.instruction;
  }
}

constexpr std::string_view kProfileOpening =
    "User-provided contact details from Sondrel settings (use when relevant \u2014 e.g. email "
    "signatures or sign-offs; do not invent or change values beyond this list):\n";

TEST(BuildProfileMessage, ListsTheFilledFieldsAndLeavesTheAddressOutOfWeather) {
  struct Case {
    UserProfile profile;
    bool weather;
    std::optional<std::string> message;
  };
  const UserProfile full{"Ada", "Lovelace", "+44 20 1234", "ada@example.org", "12 St James's Sq"};
  const std::vector<Case> cases = {
      {{}, false, std::nullopt},
      {{}, true, std::nullopt},
      {full, false,
       std::string(kProfileOpening) +
           "- First name: Ada\n- Last name: Lovelace\n- Phone: +44 20 1234\n- Email: "
           "ada@example.org\n- Address: 12 St James's Sq"},
      {full, true,
       std::string(kProfileOpening) +
           "- First name: Ada\n- Last name: Lovelace\n- Phone: +44 20 1234\n- Email: "
           "ada@example.org"},
      {{"", "", "", "ada@example.org", ""},
       false,
       std::string(kProfileOpening) + "- Email: ada@example.org"},
      {{"", "", "", "", "Paris"}, false, std::string(kProfileOpening) + "- Address: Paris"},
      // Only an address, for a weather request: the opening and its line feed alone.
      {{"", "", "", "", "Paris"}, true, std::string(kProfileOpening)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_profile_message(c.profile, c.weather), c.message)
        << c.profile.first_name << "/" << c.profile.address << " weather " << c.weather;
  }
}

// Profiles as the settings hold them, read and turned into the message.
TEST(BuildProfileMessage, BlankSettingsGiveNoMessageAndAFullNameIsSplit) {
  struct Case {
    shell::Json setting;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {{{"firstName", "  "}, {"lastName", "\t"}, {"phone", ""}, {"email", " "}, {"address", " "}},
       std::nullopt},
      {{{"fullName", " Ada  King\tLovelace "}},
       std::string(kProfileOpening) + "- First name: Ada\n- Last name: King Lovelace"},
      {{{"fullName", "Ada King Lovelace"}, {"firstName", "Ada"}},
       std::string(kProfileOpening) + "- First name: Ada"},
  };
  for (const Case& c : cases) {
    shell::fake::FakeSettingsStore store;
    store.set("userProfile", c.setting);
    EXPECT_EQ(build_profile_message(load_user_profile(&store), false), c.message)
        << c.setting.dump();
  }
}

// A lookup that counts its calls and answers as told.
struct FakeLookup {
  Result<IpLocation> answer = IpLocation{"Paris, France", 48.8566, 2.3522};
  int calls = 0;
  LocationLookupFn fn() {
    return [this]() -> Result<IpLocation> {
      ++calls;
      return answer;
    };
  }
};

std::string address_text(const std::string& address) {
  return "User location context: the user provided this address in Sondrel settings: " + address +
         ". Use it only when the request explicitly depends on their location, such as \"near "
         "me\" or local recommendations.";
}

std::string approximate_text(const std::string& label, const std::string& coordinates) {
  return "Approximate location context: a public-IP lookup resolved the user's approximate "
         "current area as " +
         label + " (" + coordinates +
         "). Use this for weather requests without a named place, and for requests that "
         "explicitly depend on their current area, such as \"near me\", nearby places, or local "
         "recommendations. Public-IP location can be imprecise, so phrase it as an approximate "
         "area when relevant. Do not infer location from timezone. For weather requests without "
         "a named place, call `weather_forecast` without `location` so the weather tool uses "
         "this approximate current area.";
}

std::string failed_text(const std::string& error) {
  return "Location context: public-IP location lookup failed (" + error +
         "). Do not infer the user's location from timezone; ask which city or region they "
         "mean if the request depends on location.";
}

TEST(ResolveLocationContext, FollowsTheSevenCases) {
  struct Case {
    std::string name;
    std::string address;
    bool wants;
    bool weather;
    bool lookup_succeeds;
    bool looked_up;
    std::optional<std::string> message;
    std::optional<std::string> city;
  };
  const std::string home = "1 Main St, Springfield";
  const std::string found = approximate_text("Paris, France", "48.8566, 2.3522");
  const std::vector<Case> cases = {
      {"address, not weather, wanted", home, true, false, true, false, address_text(home), home},
      {"address, not weather, not wanted", home, false, false, true, false, address_text(home),
       std::nullopt},
      {"address, weather, found", home, true, true, true, true, found, "Paris, France"},
      {"address, weather, failed", home, true, true, false, true, failed_text("timed out"), home},
      {"no address, wanted, found", "", true, false, true, true, found, "Paris, France"},
      {"no address, weather, found", "", true, true, true, true, found, "Paris, France"},
      {"no address, wanted, failed", "", true, false, false, true, failed_text("timed out"),
       std::nullopt},
      {"no address, weather, failed", "", true, true, false, true, failed_text("timed out"),
       std::nullopt},
      {"no address, not wanted", "", false, false, true, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeLookup lookup;
    if (!c.lookup_succeeds) lookup.answer = make_error("timed out");
    LocationContext context =
        resolve_location_context(c.wants, c.weather, c.address, "Europe/Paris", lookup.fn());
    EXPECT_EQ(lookup.calls, c.looked_up ? 1 : 0) << c.name;
    EXPECT_EQ(context.message, c.message) << c.name;
    std::optional<std::string> city;
    if (context.search_location) {
      city = context.search_location->city;
      EXPECT_EQ(context.search_location->timezone, "Europe/Paris") << c.name;
    }
    EXPECT_EQ(city, c.city) << c.name;
    EXPECT_EQ(context.source, c.address.empty() ? "ip" : "profile") << c.name;
  }
}

TEST(ResolveLocationContext, WritesCoordinatesWithFourDecimalsAndTheSearchLocationInOrder) {
  FakeLookup lookup;
  lookup.answer = IpLocation{"New York", 40, -74.006};
  LocationContext context =
      resolve_location_context(true, true, "", "America/New_York", lookup.fn());
  EXPECT_EQ(context.message, approximate_text("New York", "40.0000, -74.0060"));
  ASSERT_TRUE(context.search_location);
  EXPECT_EQ(write_json_text(*context.search_location),
            R"({"city":"New York","timezone":"America/New_York","type":"approximate"})");
}

TEST(LoadFinanceProvider, OnlyMultiProviderInAnyCaseChoosesIt) {
  struct Case {
    std::optional<shell::Json> setting;
    std::string provider;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "yfinance"},
      {shell::Json("multiProvider"), "multiProvider"},
      {shell::Json(" MULTIPROVIDER "), "multiProvider"},
      {shell::Json("YFINANCE"), "yfinance"},
      {shell::Json("bloomberg"), "yfinance"},
      {shell::Json("multi provider"), "yfinance"},
      {shell::Json(true), "yfinance"},
      {shell::Json::object(), "yfinance"},
  };
  for (const Case& c : cases) {
    shell::fake::FakeSettingsStore store;
    if (c.setting) store.set("commandFinanceProvider", *c.setting);
    EXPECT_EQ(load_finance_provider(&store), c.provider) << (c.setting ? c.setting->dump() : "-");
  }
  EXPECT_EQ(load_finance_provider(static_cast<shell::SettingsStore*>(nullptr)), "yfinance");
}

}  // namespace
}  // namespace sondrel::command_mode::command_context_test
