#include "command_mode/command_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/json_writer.hpp"

namespace sondrel::command_mode::command_request_test {
namespace {

const ContextHeader kHeader{"Current date/time: 2026-07-05T14:00:00+02:00 (Europe/Berlin).",
                            "2026-07-05T14:00:00+02:00", "Europe/Berlin"};

std::string target(const std::string& name) {
  return R"(Target app: the user's current focused desktop app is )" + name +
         R"(. If you pick \"paste\", format the output so it looks native when pasted into that )"
         R"(app (see the App-aware formatting rules in the main system prompt).)";
}

// The context object's text, keys sorted; `optional` holds the three values that may be null.
std::string context_text(const std::string& app, const std::string& target_name,
                         const std::string& provider, const std::string& optional,
                         const std::string& surface) {
  return R"({"appName":")" + app +
         R"(","contextHeader":"Current date/time: 2026-07-05T14:00:00+02:00 (Europe/Berlin).",)"
         R"("financeProvider":")" +
         provider + R"(",)" + optional + R"(,"surface":")" + surface + R"(","targetAppHeader":")" +
         target(target_name) + R"("})";
}

const std::string kAllNull =
    R"("locationContextMessage":null,"profileMessage":null,"searchLocation":null)";

TEST(CommandRequestBody, WritesEveryKeySortedWithNullForMissingValues) {
  struct Case {
    std::string name;
    CommandInput input;
    std::optional<std::string> profile;
    LocationContext location;
    std::string provider;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"compose with a selection, all optional values null",
       {"Thanks for the update. ", "make it friendlier", "Slack", false, {{"user", "ignored"}}},
       std::nullopt,
       {},
       "yfinance",
       R"({"context":)" +
           context_text("Slack", "Slack", "yfinance", kAllNull, "desktop.command_mode") +
           R"(,"instruction":"make it friendlier","kind":"compose","priorTurns":[],)"
           R"("selection":"Thanks for the update. "})"},
      {"compose without a selection, with every context value",
       {"", " coffee near me\n", "  Unknown App ", false, {}},
       "Contact \u2014 \"Ada\"\n- Email: a@b",
       {"Address: 1 Main St", SearchLocation{"1 Main St", "Europe/Berlin"}, kLocationSourceProfile},
       "multiProvider",
       R"({"context":)" +
           context_text(
               "  Unknown App ", "an unknown application", "multiProvider",
               "\"locationContextMessage\":\"Address: 1 Main St\",\"profileMessage\":\"Contact "
               "\u2014 \\\"Ada\\\"\\n- Email: a@b\",\"searchLocation\":{\"city\":\"1 Main "
               "St\",\"timezone\":\"Europe/Berlin\",\"type\":\"approximate\"}",
               "desktop.command_mode") +
           R"(,"instruction":" coffee near me\n","kind":"compose","priorTurns":[],"selection":""})"},
      {"a follow-up with three turns",
       {"",
        "and tomorrow?",
        "FollowUp",
        true,
        {{"user", "weather?"}, {"assistant", "Sunny."}, {"user", "why \"sunny\""}}},
       std::nullopt,
       {},
       "yfinance",
       R"({"context":)" +
           context_text("FollowUp", "FollowUp", "yfinance", kAllNull, "desktop.follow_up") +
           R"(,"instruction":"and tomorrow?","kind":"followUp","priorTurns":[)"
           R"({"role":"user","text":"weather?"},{"role":"assistant","text":"Sunny."},)"
           R"({"role":"user","text":"why \"sunny\""}],"selection":""})"},
  };
  for (const Case& c : cases) {
    CommandRequestBody body =
        build_command_request_body(c.input, kHeader, c.provider, c.profile, c.location);
    EXPECT_EQ(write_json_text(body), c.body) << c.name;
  }
}

const std::string kChart =
    R"({"type":"finance_chart","symbol":"AAPL","asset_class":"stock","provider":"yfinance",)"
    R"("range_label":"1D","series":[[1700000000,189.5]]})";
const std::string kWeather =
    R"({"type":"weather","location_label":"Oslo","latitude":59.9,"longitude":10.75,)"
    R"("provider":"open_meteo","attribution_url":"https://open-meteo.com",)"
    R"("temperature_unit":"celsius","wind_speed_unit":"kmh","hourly_forecast":[],)"
    R"("daily_forecast":[]})";
std::string notice(const std::string& title) {
  return R"({"type":"notice","title":")" + title + R"(","body":"b"})";
}

// The card kinds in order, with a notice's title: "chart", "weather", "speed", "notice:T".
std::vector<std::string> kinds(const std::vector<VisualCard>& cards) {
  std::vector<std::string> out;
  for (const VisualCard& card : cards) {
    if (std::holds_alternative<FinanceChart>(card)) out.push_back("chart");
    if (std::holds_alternative<Weather>(card)) out.push_back("weather");
    if (std::holds_alternative<SpeedTest>(card)) out.push_back("speed");
    if (const Notice* n = std::get_if<Notice>(&card)) out.push_back("notice:" + n->title);
  }
  return out;
}

TEST(ReadCommandEnvelope, ReadsByKeyWithThePayloadAsTheOnlyTextHolder) {
  struct Case {
    std::string name;
    std::string envelope;
    CommandAction action;
    std::string text;
    std::vector<std::string> cards;
    std::optional<std::string> source_url;
  };
  const std::vector<Case> cases = {
      {"markdown over text",
       R"({"action":"answer","payload":{"text":"t","markdown":"m"}})",
       CommandAction::answer,
       "m",
       {},
       std::nullopt},
      {"a numeric markdown counts as absent",
       R"({"action":"answer","payload":{"markdown":5,"text":"t","plain_text":"p"}})",
       CommandAction::answer,
       "t",
       {},
       std::nullopt},
      {"plain_text last",
       R"({"action":"paste","plain_text":"p"})",
       CommandAction::paste,
       "p",
       {},
       std::nullopt},
      {"an empty payload hides the envelope's text",
       R"({"action":"answer","text":"top","payload":{}})",
       CommandAction::answer,
       "",
       {},
       std::nullopt},
      {"a string payload, cards from the envelope",
       R"({"action":"answer","payload":"hi","cards":[{"type":"speed_test"}]})",
       CommandAction::answer,
       "",
       {"speed"},
       std::nullopt},
      {"cards from the holder without envelope cards",
       R"({"action":"answer","payload":{"text":"x","cards":[{"type":"speed_test"}]}})",
       CommandAction::answer,
       "x",
       {"speed"},
       std::nullopt},
      {"envelope cards win over the holder's",
       R"({"action":"answer","cards":[],"payload":{"cards":[{"type":"speed_test"}]}})",
       CommandAction::answer,
       "",
       {},
       std::nullopt},
      {"one bad card spoils the list",
       R"({"action":"answer","cards":[{"type":"speed_test"},{"type":"chart"}]})",
       CommandAction::answer,
       "",
       {},
       std::nullopt},
      {"weather and a notice stay without a chart",
       R"({"action":"answer","cards":[)" + kWeather + "," + notice("Market data error") + "]}",
       CommandAction::answer,
       "",
       {"weather", "notice:Market data error"},
       std::nullopt},
      {"with a chart the exact-case market notice goes",
       R"({"action":"answer","text":"AAPL","cards":[)" + notice("Market data error") + "," +
           kChart + "," + notice("Market Data Error") + "," + notice("Market data error") + "]}",
       CommandAction::answer,
       "AAPL",
       {"chart", "notice:Market Data Error"},
       std::nullopt},
      {"source_url kept from the holder",
       R"({"action":"answer","payload":{"text":"x","source_url":"https://a.example/"}})",
       CommandAction::answer,
       "x",
       {},
       "https://a.example/"},
      {"an empty source_url is none",
       R"({"action":"answer","payload":{"text":"x","source_url":""}})",
       CommandAction::answer,
       "x",
       {},
       std::nullopt},
      {"source_url of the envelope is not read when a payload is present",
       R"({"action":"answer","source_url":"https://a.example/","payload":{}})",
       CommandAction::answer,
       "",
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Result<CommandEnvelope> read = read_command_envelope(nlohmann::json::parse(c.envelope));
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
    EXPECT_EQ(read->action, c.action) << c.name;
    EXPECT_EQ(read->text, c.text) << c.name;
    EXPECT_EQ(kinds(read->cards), c.cards) << c.name;
    EXPECT_EQ(read->source_url, c.source_url) << c.name;
  }
}

TEST(ReadCommandEnvelope, RefusesAnyActionButAnswerOrPaste) {
  for (const std::string text :
       {R"({"action":"Answer","text":"x"})", R"({"action":42})", R"({"text":"x"})",
        R"({"action":"reply"})", R"({"action":null})", R"("answer")", "[]", "null"}) {
    Result<CommandEnvelope> read = read_command_envelope(nlohmann::json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().message, "command_mode_chat returned an invalid action envelope")
        << text;
  }
}

TEST(ReadCommandEnvelope, ReadsModelLatencyAndCitationsForgivingly) {
  struct Case {
    std::string more;
    std::string model;
    std::optional<uint64_t> latency;
    std::vector<Citation> citations;
  };
  const std::vector<Case> cases = {
      {"", "unknown", std::nullopt, {}},
      {R"(,"model":"m-1","latency_ms":12)", "m-1", 12, {}},
      {R"(,"model":7,"latency_ms":0)", "unknown", 0, {}},
      {R"(,"latency_ms":12.5)", "unknown", std::nullopt, {}},
      {R"(,"latency_ms":-3)", "unknown", std::nullopt, {}},
      {R"(,"latency_ms":"12")", "unknown", std::nullopt, {}},
      {R"(,"citations":[{"url":"u1","title":"T"},{"url":"u2","title":null},{"url":"u3"}])",
       "unknown",
       std::nullopt,
       {{"u1", "T"}, {"u2", std::nullopt}, {"u3", std::nullopt}}},
      {R"(,"citations":[{"url":"u1"},{"title":"no url"}])", "unknown", std::nullopt, {}},
      {R"(,"citations":{"url":"u1"})", "unknown", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::string text = R"({"action":"answer")" + c.more + "}";
    Result<CommandEnvelope> read = read_command_envelope(nlohmann::json::parse(text));
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->model, c.model) << text;
    EXPECT_EQ(read->latency_ms, c.latency) << text;
    EXPECT_EQ(read->citations, c.citations) << text;
  }
}

TEST(WeatherCardCarriesAnswer, OnlyWithoutAFinanceChart) {
  auto cards = [](const std::string& list) {
    Result<std::vector<VisualCard>> read = read_visual_cards(nlohmann::json::parse(list));
    EXPECT_TRUE(read.has_value()) << list;
    return read.value_or(std::vector<VisualCard>{});
  };
  EXPECT_TRUE(weather_card_carries_answer(cards("[" + notice("n") + "," + kWeather + "]")));
  EXPECT_FALSE(weather_card_carries_answer(cards("[" + kWeather + "," + kChart + "]")));
  EXPECT_FALSE(weather_card_carries_answer(cards("[" + notice("n") + "]")));
  EXPECT_FALSE(weather_card_carries_answer({}));
}

}  // namespace
}  // namespace sondrel::command_mode::command_request_test
