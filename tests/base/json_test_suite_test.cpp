// Runs the JSONTestSuite parsing cases through the strict reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(JsonTestSuite, AcceptsTheValidAndRefusesTheInvalid) {
  fs::path folder = fs::path(SONDREL_SHARED_DIR) / "testdata/JSONTestSuite/test_parsing";
  if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is not there";

  // Where the strict rules decide an implementation-defined case, the decision is pinned. No y_ or
  // n_ case differs: the suite's byte-order-mark cases are i_ (refused here) and n_.
  const std::map<std::string, bool> decided = {
      {"i_structure_UTF-8_BOM_empty_object.json", false},  // no byte-order mark
      {"i_structure_500_nested_arrays.json", false},       // deeper than 127 levels
      {"i_number_huge_exp.json", false},                   // beyond the range of a double
      {"i_number_real_pos_overflow.json", false},
      {"i_number_too_big_pos_int.json", true},  // read as a float
      {"i_number_real_underflow.json", true},   // read as 0.0
      {"i_string_invalid_utf-8.json", false},   // text must be UTF-8
      {"i_string_lone_second_surrogate.json", false},
      {"i_string_UTF-16LE_with_BOM.json", false},
  };

  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::string text = file_bytes(entry.path());
    auto document = JsonDocument::parse(text);
    ++files;
    if (auto it = decided.find(name); it != decided.end()) {
      EXPECT_EQ(document.has_value(), it->second) << name;
    } else if (name.starts_with("y_")) {
      EXPECT_TRUE(document.has_value()) << name << ": " << document.error().message;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(document.has_value()) << name;
    }
    if (!document) continue;
    // What the reader accepts, the writer writes back as text that reads to the same value.
    nlohmann::json value = document->root().to_value();
    std::string written = write_json_text(value);
    auto again = parse_json_value(written);
    ASSERT_TRUE(again.has_value()) << name << ": " << written;
    EXPECT_EQ(write_json_text(*again), written) << name;
    EXPECT_EQ(*again, value) << name;
  }
  EXPECT_GT(files, 0) << folder << " holds no cases";
}

}  // namespace
}  // namespace sondrel
