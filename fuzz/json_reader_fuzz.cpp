// Feeds arbitrary bytes to the strict reader, then checks that whatever it accepts survives being
// written and read again unchanged, in both layouts and through the generic value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace sondrel {
namespace {

// A record of every field kind, nesting itself, so that record reading sees every input shape.
struct Node {
  std::string name;
  std::optional<std::string> label;
  uint8_t small = 0;
  uint64_t big = 0;
  int64_t offset = 0;
  std::optional<double> ratio;
  bool flag = false;
  std::vector<Node> children;
  nlohmann::json extra;
};

Result<void> read_json(JsonView json, Node& n) {
  return JsonRecord("struct Node", JsonRecordForm::object_or_array)
      .field("name", n.name)
      .field("label", n.label)
      .defaulted("small", n.small)
      .defaulted("big", n.big)
      .defaulted("offset", n.offset)
      .defaulted("ratio", n.ratio)
      .defaulted("flag", n.flag)
      .defaulted("children", n.children)
      .defaulted("extra", n.extra)
      .read(json);
}

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace
}  // namespace sondrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = JsonDocument::parse(text);
  if (!document) {
    require(!document.error().message.empty());
    return 0;
  }
  Node node;
  if (auto read = read_json(document->root(), node); !read) {
    require(!read.error().message.empty());
  }

  nlohmann::json value = document->root().to_value();
  std::string compact = write_json_text(value);
  auto again = parse_json_value(compact);
  require(again.has_value() && *again == value && write_json_text(*again) == compact);
  auto pretty = parse_json_value(write_json_text(value, JsonLayout::pretty));
  require(pretty.has_value() && write_json_text(*pretty) == compact);

  auto copy = JsonDocument::from_value(value);
  require(copy.has_value() && copy->root().to_value() == value);
  return 0;
}
