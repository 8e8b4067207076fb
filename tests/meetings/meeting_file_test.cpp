// "meeting.json" on disk: written whole and renamed into place, read back equal, readable by
// another JSON reader, and refused whole when damaged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "meeting_samples.hpp"
#include "meetings/meeting.hpp"
#include "support/subprocess.hpp"

namespace sondrel::meetings {
namespace {

class MeetingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "meeting-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Python's json module on both files, comparing what they hold.
  int python_compares(const std::filesystem::path& a, const std::filesystem::path& b,
                      std::string& complaint) {
    auto child = sondrel::testing::Subprocess::start(
        {SONDREL_PYTHON3, std::string(SONDREL_MEETINGS_TEST_DIR) + "/same_json.py", a.string(),
         b.string()},
        {sondrel::testing::Subprocess::Stdin::kDevNull});
    std::optional<int> code = child.wait(std::chrono::seconds(30));
    complaint = child.stderr_text();
    return code.value_or(-1);
  }

  std::filesystem::path dir_;
};

Meeting meeting_for_disk() {
  Meeting m = testing::full_meeting();
  m.created_at_ms = UINT64_MAX;
  m.duration_seconds = 1.5e-7;
  m.turns.push_back({"s2", -0.0, 1e16, "\x01\x1f control"});
  return m;
}

TEST_F(MeetingFileTest, WrittenRenamedAndReadBackEqualAlsoByPython) {
  const Meeting m = meeting_for_disk();
  const std::filesystem::path file = dir_ / "meeting.json";
  ASSERT_TRUE(write_file_atomically(file, meeting_to_pretty_json(m), "meeting.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "meeting.json.tmp"));

  Result<std::string> bytes = read_file(file);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->front(), '{');
  EXPECT_EQ(bytes->back(), '}');
  Result<Meeting> back = meeting_from_json(*bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);

  const std::filesystem::path value_file = dir_ / "value.json";
  ASSERT_TRUE(write_file_atomically(value_file, write_json_text(meeting_to_value(m))));
  std::string complaint;
  EXPECT_EQ(python_compares(file, value_file, complaint), 0) << complaint;

  // The comparison does see a difference: the same meeting one tag short.
  Meeting other = m;
  other.tags.pop_back();
  ASSERT_TRUE(write_file_atomically(value_file, write_json_text(meeting_to_value(other))));
  EXPECT_EQ(python_compares(file, value_file, complaint), 1);
  EXPECT_NE(complaint.find("$.tags"), std::string::npos) << complaint;
}

TEST_F(MeetingFileTest, ADamagedFileIsRefusedWhole) {
  const std::string good = meeting_to_pretty_json(meeting_for_disk());
  std::vector<std::string> damaged;
  for (size_t cut : {size_t{0}, size_t{1}, good.size() / 3, good.size() / 2, good.size() - 1}) {
    damaged.push_back(good.substr(0, cut));
  }
  std::string bad_utf8 = good;
  size_t umlaut = bad_utf8.find("\xC3\xBC");  // the "ü" of the title
  ASSERT_NE(umlaut, std::string::npos);
  bad_utf8[umlaut + 1] = 'x';
  damaged.push_back(bad_utf8);
  std::string repeated = good;
  repeated.insert(repeated.find("  \"tags\""), "  \"tags\": [],\n");
  damaged.push_back(repeated);

  const std::filesystem::path file = dir_ / "meeting.json";
  for (size_t i = 0; i < damaged.size(); ++i) {
    ASSERT_TRUE(write_file_atomically(file, damaged[i]));
    Result<std::string> bytes = read_file(file);
    ASSERT_TRUE(bytes);
    Result<Meeting> read = meeting_from_json(*bytes);
    ASSERT_FALSE(read) << "copy " << i;
    EXPECT_NE(read.error().message.find(" at line "), std::string::npos)
        << "copy " << i << ": " << read.error().message;
  }
  Result<Meeting> twice = meeting_from_json(repeated);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `tags`"), std::string::npos)
      << twice.error().message;
  Result<Meeting> broken = meeting_from_json(bad_utf8);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("UTF-8"), std::string::npos) << broken.error().message;
}

}  // namespace
}  // namespace sondrel::meetings
