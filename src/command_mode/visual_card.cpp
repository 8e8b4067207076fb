#include "command_mode/visual_card.hpp"

#include <type_traits>

#include "command_mode/detail/card_fields.hpp"

namespace sondrel::command_mode {

// Found by argument-dependent lookup, which does not look into an unnamed namespace.
template <typename V>
void visit_card_fields(V& v, FinanceChart& c) {
  v("symbol", c.symbol);
  v("display_name", c.display_name);
  v("asset_class", c.asset_class);
  v("provider", c.provider);
  v("range_label", c.range_label);
  v("currency", c.currency);
  v("last_price", c.last_price);
  v("pct_change", c.pct_change);
  v("as_of_unix", c.as_of_unix);
  v("logo_url", c.logo_url);
  v("market_status", c.market_status);
  v("session_hint", c.session_hint);
  v("series", c.series);
}

template <typename V>
void visit_card_fields(V&, SpeedTest&) {}

template <typename V>
void visit_card_fields(V& v, Notice& n) {
  v("title", n.title);
  v("body", n.body);
  v("severity", n.severity, detail::CardKey::defaulted);
}

namespace {

// The failure of a card list; no caller shows or inspects it.
constexpr std::string_view kInvalidCard = "invalid answer card";

// The tag of a card: the string under "type" of an object, or the first element of an array.
Result<std::string_view> card_tag(JsonView card) {
  if (card.kind() == JsonKind::object) {
    for (const JsonView::Member& member : card.members()) {
      if (member.key.as_string() != "type") continue;
      if (member.value.kind() != JsonKind::string) break;
      return member.value.as_string();
    }
    return make_error(kInvalidCard, ErrorCode::invalid_input);
  }
  if (card.kind() == JsonKind::array && card.size() > 0) {
    JsonView first = *card.elements().begin();
    if (first.kind() == JsonKind::string) return first.as_string();
  }
  return make_error(kInvalidCard, ErrorCode::invalid_input);
}

template <typename Record>
Result<VisualCard> read_variant(JsonView card, std::string_view expected) {
  Record record;
  std::string tag;
  SONDREL_TRY(detail::read_card_fields(card, record, expected, &tag));
  return VisualCard(std::move(record));
}

std::string_view tag_of(const VisualCard& card) {
  struct Tags {
    std::string_view operator()(const FinanceChart&) const { return kFinanceChartTag; }
    std::string_view operator()(const Weather&) const { return kWeatherTag; }
    std::string_view operator()(const SpeedTest&) const { return kSpeedTestTag; }
    std::string_view operator()(const Notice&) const { return kNoticeTag; }
  };
  return std::visit(Tags{}, card);
}

}  // namespace

Result<void> read_json(JsonView json, FinancePoint& point) {
  return JsonRecord("struct FinancePoint", JsonRecordForm::object_or_array)
      .field("t", point.t)
      .field("c", point.c)
      .read(json);
}

void write_json(JsonWriter& writer, const FinancePoint& point) {
  writer.begin_object();
  writer.field("t", point.t);
  writer.field("c", point.c);
  writer.end_object();
}

Result<VisualCard> read_visual_card(JsonView card) {
  std::string_view tag = SONDREL_TRY(card_tag(card));
  if (tag == kFinanceChartTag) return read_variant<FinanceChart>(card, "struct FinanceChart");
  if (tag == kWeatherTag) {
    Weather weather = SONDREL_TRY(read_weather_card(card));
    return VisualCard(std::move(weather));
  }
  if (tag == kSpeedTestTag) return read_variant<SpeedTest>(card, "struct SpeedTest");
  if (tag == kNoticeTag) return read_variant<Notice>(card, "struct Notice");
  return make_error(kInvalidCard, ErrorCode::invalid_input);
}

Result<std::vector<VisualCard>> read_visual_cards(JsonView value) {
  if (value.kind() != JsonKind::array) return make_error(kInvalidCard, ErrorCode::invalid_input);
  std::vector<VisualCard> cards;
  cards.reserve(value.size());
  for (JsonView element : value.elements()) cards.push_back(SONDREL_TRY(read_visual_card(element)));
  return cards;
}

Result<std::vector<VisualCard>> read_visual_cards(const nlohmann::json& value) {
  JsonDocument document = SONDREL_TRY(JsonDocument::from_value(value));
  return read_visual_cards(document.root());
}

namespace {

void write_card(JsonWriter& writer, const VisualCard& card) {
  writer.begin_object();
  writer.field("type", tag_of(card));
  std::visit(
      [&writer](const auto& variant) {
        if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, Weather>) {
          write_weather_card_fields(writer, variant);
        } else {
          detail::write_card_fields(writer, variant);
        }
      },
      card);
  writer.end_object();
}

}  // namespace

nlohmann::json write_visual_card(const VisualCard& card) {
  JsonWriter writer = JsonWriter::for_value();
  write_card(writer, card);
  return writer.take_value();
}

nlohmann::json write_visual_cards(const std::vector<VisualCard>& cards) {
  JsonWriter writer = JsonWriter::for_value();
  writer.begin_array();
  for (const VisualCard& card : cards) write_card(writer, card);
  writer.end_array();
  return writer.take_value();
}

}  // namespace sondrel::command_mode
