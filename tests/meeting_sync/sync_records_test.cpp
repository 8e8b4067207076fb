#include "meeting_sync/sync_records.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "meeting_sync/audio_device.hpp"
#include "meetings/store_fixture.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::meeting_sync {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using meetings::testing::meeting_id;
using meetings::testing::small_meeting;

struct ReplyCase {
  const char* name;
  std::string text;
  std::string error;  // a part of the message; empty: the reply reads
  std::vector<IndexRow> index;
  size_t records = 0;
};

TEST(SyncReply, ReadsStrictlyAndRejectsWhole) {
  const std::vector<ReplyCase> cases = {
      {"index alone, records absent", R"({"index":[]})", "", {}, 0},
      {"unknown keys skipped",
       R"({"extra":{"x":[1]},"index":[{"id":"a","updated_ms":5,"deleted":false,"more":1}]})",
       "",
       {{"a", 5, false}},
       0},
      {"a record of any meeting value",
       R"({"index":[],"records":[{"id":"A","updated_ms":1,"meeting":null}]})",
       "",
       {},
       1},
      {"no index", R"({"records":[]})", "missing field `index`"},
      {"null", "null", "struct Reply"},
      {"an array", "[]", "struct Reply"},
      {"index twice", R"({"index":[],"index":[]})", "duplicate field `index`"},
      {"row without deleted", R"({"index":[{"id":"a","updated_ms":5}]})",
       "missing field `deleted`"},
      {"row key twice", R"({"index":[{"id":"a","id":"b","updated_ms":5,"deleted":true}]})",
       "duplicate field `id`"},
      {"row not an object", R"({"index":[5]})", "struct IndexRow"},
      {"negative time", R"({"index":[{"id":"a","updated_ms":-1,"deleted":true}]})", "u64"},
      {"deleted a text", R"({"index":[{"id":"a","updated_ms":1,"deleted":"yes"}]})", "a boolean"},
      {"record without meeting", R"({"index":[],"records":[{"id":"a","updated_ms":1}]})",
       "missing field `meeting`"},
      {"record not an object", R"({"index":[],"records":["a"]})", "struct Record"},
      {"records null", R"({"index":[],"records":null})", "a sequence"},
      {"text that is not JSON", R"({"index":[)", "line 1"},
  };
  for (const ReplyCase& c : cases) {
    Result<Reply> read = read_reply(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      EXPECT_EQ(read->index, c.index) << c.name;
      EXPECT_EQ(read->records.size(), c.records) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos)
          << c.name << ": " << read.error().message;
    }
  }
}

TEST(SyncReply, ALaterRowOfOneIdReplacesTheEarlier) {
  Result<Reply> read = read_reply(
      R"({"index":[{"id":"a","updated_ms":9,"deleted":false},{"id":"b","updated_ms":1,"deleted":false},)"
      R"({"id":"a","updated_ms":3,"deleted":true}]})");
  ASSERT_TRUE(read);
  Index index = index_rows_by_id(read->index);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index["a"], (IndexEntry{3, true}));
}

TEST(SyncBodies, CompactWithKeysInByteOrderAtEveryLevel) {
  EXPECT_EQ(compact_text(index_body()), "{}");
  EXPECT_EQ(compact_text(fetch_body({"a", "b"})), R"({"fetch":["a","b"]})");
  EXPECT_EQ(compact_text(tombstone_item("x", 5)), R"({"deleted":true,"id":"x","updated_ms":5})");

  meetings::Meeting m = small_meeting(meeting_id(1), 1000);
  m.updated_at_ms = 2500;
  m.title = "Réunion ☕";
  m.audio_device = meetings::AudioDevice{.id = "d", .name = "Desk"};
  const std::string text = compact_text(changes_body({meeting_change_item(m)}));
  EXPECT_TRUE(text.starts_with(R"({"changes":[{"id":")" + m.id +
                               R"(","meeting":{"audioDevice":)"
                               R"({"id":"d","name":"Desk"},"autoTitle":true,)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("updatedAtMs":2500},"updated_ms":2500}]})")) << text;
  EXPECT_NE(text.find("Réunion ☕"), std::string::npos) << "non-ASCII as itself";
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  // The value the item carries is the meeting's own form.
  Json item = Json::parse(text)["changes"][0];
  EXPECT_EQ(*meetings::meeting_from_value(item["meeting"]), m);
}

class SyncStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sondrel-sync-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path file() const { return root_ / ".sync.json"; }
  fs::path root_;
};

TEST_F(SyncStateFile, AnyDefectReadsAsTheEmptySet) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::set<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}},
      {"zero bytes", "", {}},
      {"not JSON", "{synced", {}},
      {"empty array and a further key", R"({"synced":[],"other":1})", {}},
      {"synced a text", R"({"synced":"a"})", {}},
      {"synced missing", R"({"other":["a"]})", {}},
      {"synced twice", R"({"synced":["a"],"synced":["b"]})", {}},
      {"an element not text", R"({"synced":["a",5]})", {}},
      {"an array", R"(["a"])", {}},
      {"ids, one twice", R"({"synced":["b","a","b"],"v":2})", {"a", "b"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(file());
    if (c.text) {
      ASSERT_TRUE(write_file_atomically(file(), *c.text));
    }
    EXPECT_EQ(read_sync_state(root_), c.ids) << c.name;
  }
  fs::remove_all(file());
  fs::create_directory(file());
  EXPECT_EQ(read_sync_state(root_), std::set<std::string>{}) << "a read error";
}

TEST_F(SyncStateFile, WritesOneCompactLineAndLeavesNoTemporaryFile) {
  write_sync_state(root_, {"b", "a"});
  EXPECT_EQ(*read_file(file()), R"({"synced":["a","b"]})");
  EXPECT_FALSE(fs::exists(root_ / ".sync.json.tmp"));
  write_sync_state(root_, {});
  EXPECT_EQ(*read_file(file()), R"({"synced":[]})");
  EXPECT_EQ(read_sync_state(root_), std::set<std::string>{});
}

TEST_F(SyncStateFile, AFailedMoveKeepsWhatWasThereAndNoTemporaryFile) {
  fs::create_directory(file());  // the move cannot replace a folder
  write_sync_state(root_, {"a"});
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(root_ / ".sync.json.tmp"));
  write_sync_state(root_ / "missing", {"a"});
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

bool is_v4_uuid(const std::string& id) {
  if (id.size() != 36 || id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos) {
    return false;
  }
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : std::string("0123456789abcdef").find(id[i]) == std::string::npos) {
      return false;
    }
  }
  return true;
}

TEST(MeetingDeviceId, KeepsATextAndReplacesAnythingElse) {
  struct Case {
    const char* name;
    std::optional<Json> stored;
    std::optional<std::string> id;  // none: a new UUID, stored and saved
  };
  const std::vector<Case> cases = {
      {"a text", Json("desk-1"), "desk-1"},    {"the empty text", Json(""), ""},
      {"the number 5", Json(5), std::nullopt}, {"null", Json(nullptr), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    shell::fake::FakeShell shell{
        {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
    auto settings = shell.settings_store("settings.json");
    if (c.stored) settings->set("meetingDeviceId", *c.stored);
    const std::string id = meeting_device_id(&shell, {});
    if (c.id) {
      EXPECT_EQ(id, *c.id) << c.name;
      EXPECT_EQ(settings->saves(), 0) << c.name;
    } else {
      EXPECT_TRUE(is_v4_uuid(id)) << c.name << ": " << id;
      EXPECT_EQ(settings->get("meetingDeviceId"), Json(id)) << c.name;
      EXPECT_EQ(settings->saves(), 1) << c.name;
      EXPECT_EQ(meeting_device_id(&shell, {}), id) << c.name << ": kept for the next run";
    }
  }
}

TEST(MeetingDeviceId, AStoreThatCannotBeOpenedGivesAnUnsavedIdEachTime) {
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  shell.fail_store_open(true);
  const std::string first = meeting_device_id(&shell, {});
  EXPECT_TRUE(is_v4_uuid(first)) << first;
  EXPECT_NE(meeting_device_id(&shell, {}), first);
  EXPECT_TRUE(is_v4_uuid(meeting_device_id(nullptr, {})));
}

TEST(LocalAudioDevice, IsMadeOnceAndConcurrentFirstUsersShareIt) {
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  LocalAudioDevice device({.random = {},
                           .environment = [](std::string_view name) -> std::optional<std::string> {
                             if (name == "COMPUTERNAME") return "Desk A";
                             return std::nullopt;
                           },
                           .host_name = {}});
  std::vector<meetings::AudioDevice> seen(8);
  std::vector<std::thread> users;
  for (size_t i = 0; i < seen.size(); ++i) {
    users.emplace_back([&, i] { seen[i] = device.get(&shell); });
  }
  for (std::thread& user : users) user.join();
  for (const meetings::AudioDevice& d : seen) EXPECT_EQ(d, seen[0]);
  EXPECT_EQ(seen[0].name, "Desk A");
  EXPECT_EQ(shell.settings_store("settings.json")->saves(), 1);
  shell.settings_store("settings.json")->set("meetingDeviceId", "changed");
  EXPECT_EQ(device.get(&shell), seen[0]);
}

TEST(ComputerLabel, TakesTheFirstUsableNameCutTo80Characters) {
  struct Case {
    const char* name;
    std::optional<std::string> computer_name;
    std::optional<std::string> host_variable;
    std::optional<std::string> host_name;
    std::string label;
  };
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  const std::vector<Case> cases = {
      {"COMPUTERNAME", "Desk A", "other", "box", "Desk A"},
      {"100 characters", hundred, std::nullopt, std::nullopt, eighty},
      {"not trimmed", " Desk ", std::nullopt, std::nullopt, " Desk "},
      {"empty COMPUTERNAME", "", "laptop", "box", "laptop"},
      {"COMPUTERNAME not UTF-8", "\xff\xfe", "laptop", "box", "laptop"},
      {"neither variable, a host name", "", std::nullopt, "box", "box"},
      {"neither variable, no host name", std::nullopt, std::nullopt, std::nullopt,
       "your other computer"},
      {"neither variable, an empty host name", "", "", "", "your other computer"},
  };
  for (const Case& c : cases) {
    auto environment = [&c](std::string_view name) -> std::optional<std::string> {
      if (name == "COMPUTERNAME") return c.computer_name;
      if (name == "HOSTNAME") return c.host_variable;
      return std::nullopt;
    };
    EXPECT_EQ(computer_label(environment, [&c] { return c.host_name; }), c.label) << c.name;
  }
}

}  // namespace
}  // namespace sondrel::meeting_sync
