#include "bridge/payloads.hpp"

namespace sondrel::bridge {

void write_json(JsonWriter& writer, const RecentListReply& reply) {
  writer.begin_array();
  for (const Record& record : reply.records) writer.value(RecordReply{&record});
  writer.end_array();
}

// Hand-written around the field list: the keys it does not name are kept, not skipped.
Result<void> read_json(JsonView json, ElevenLabsResponse& response) {
  response.extra.clear();
  auto keep_extra = [&response](std::string_view key, JsonView value) -> Result<void> {
    for (auto& [existing_key, existing_value] : response.extra) {
      if (existing_key == key) {
        existing_value = value.to_value();
        return {};
      }
    }
    response.extra.emplace_back(std::string(key), value.to_value());
    return {};
  };
  JsonRecord reader(kElevenLabsResponseExpected);
  JsonFieldBinder binder(reader);
  visit_fields(binder, response);
  return reader.on_unknown(keep_extra).read(json);
}

}  // namespace sondrel::bridge
