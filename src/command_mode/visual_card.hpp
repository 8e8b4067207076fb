#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "command_mode/weather_card.hpp"

// The answer cards a command reply carries beside its text, read from the command service's
// reply and written again for the web UI's answer bubble. Reading checks each card's form and
// drops keys its variant does not have; writing gives the value form, whose object keys stand in
// byte order, so text made from it lists them sorted.
namespace sondrel::command_mode {

struct FinancePoint {
  int64_t t = 0;  // Unix time, seconds
  double c = 0;   // price, in the card's currency

  friend bool operator==(const FinancePoint&, const FinancePoint&) = default;
};

struct FinanceChart {
  std::string symbol;
  std::optional<std::string> display_name;
  std::string asset_class;
  std::string provider;
  std::string range_label;
  std::optional<std::string> currency;
  std::optional<double> last_price;
  std::optional<double> pct_change;
  std::optional<int64_t> as_of_unix;
  std::optional<std::string> logo_url;
  std::optional<std::string> market_status;
  std::optional<std::string> session_hint;
  std::vector<FinancePoint> series;

  friend bool operator==(const FinanceChart&, const FinanceChart&) = default;
};

// Asks the web UI to run a network speed test inside the answer bubble.
struct SpeedTest {
  friend bool operator==(const SpeedTest&, const SpeedTest&) = default;
};

inline constexpr std::string_view kDefaultNoticeSeverity = "info";

struct Notice {
  std::string title;
  std::string body;
  std::string severity{kDefaultNoticeSeverity};

  friend bool operator==(const Notice&, const Notice&) = default;
};

// The variants in their declared order; the tag of each is its "type".
using VisualCard = std::variant<FinanceChart, Weather, SpeedTest, Notice>;

inline constexpr std::string_view kFinanceChartTag = "finance_chart";
inline constexpr std::string_view kWeatherTag = "weather";
inline constexpr std::string_view kSpeedTestTag = "speed_test";
inline constexpr std::string_view kNoticeTag = "notice";

// The cards of a JSON array in order. Each card is an object tagged by its "type" (found
// anywhere in it, compared exactly), or a positional array [tag, values in declared order]. The
// first card that breaks a rule fails the whole list; the failure's text is for no one to read.
Result<std::vector<VisualCard>> read_visual_cards(const nlohmann::json& value);
Result<std::vector<VisualCard>> read_visual_cards(JsonView value);
// One card, by the same rules.
Result<VisualCard> read_visual_card(JsonView value);

// The value form of one card: "type" and the variant's keys, optional keys only when they hold
// a value, floats as floats.
nlohmann::json write_visual_card(const VisualCard& card);
// A JSON array of write_visual_card of each card, in order.
nlohmann::json write_visual_cards(const std::vector<VisualCard>& cards);

Result<void> read_json(JsonView json, FinancePoint& point);
void write_json(JsonWriter& writer, const FinancePoint& point);

}  // namespace sondrel::command_mode
