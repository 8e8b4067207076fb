#include "recent_history/recent_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::recent_history {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint64_t kNow = 1'735'689'600'000;  // the manual clock's wall time at start

Record rec(std::string id, uint64_t created, std::optional<std::string> owner = std::nullopt,
           std::string text = "hello") {
  Record r;
  r.id = std::move(id);
  r.created_at_ms = created;
  r.owner = std::move(owner);
  r.mode = "dictate";
  r.text = std::move(text);
  r.pasted = true;
  return r;
}

std::vector<std::string> ids(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.id);
  return out;
}

// A history in a private folder, on a manual clock, with an owner the test signs in and out.
struct HistoryFixture {
  ManualClock clock;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  platform::fake::FakeClipboard clipboard;
  fs::path dir;
  std::mutex owner_mutex;
  std::optional<std::string> owner;
  std::unique_ptr<RecentHistory> history;

  HistoryFixture() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-history-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    history = std::make_unique<RecentHistory>(RecentHistoryApp{
        .shell = shell,
        .clock = clock,
        .clipboard = clipboard,
        .current_account_user_id =
            [this] {
              std::lock_guard lock(owner_mutex);
              return owner;
            },
        .recent_history_path = [this] { return std::optional<fs::path>(file()); },
    });
  }
  ~HistoryFixture() {
    history.reset();
    fs::remove_all(dir);
  }

  fs::path file() const { return dir / "data" / "recent.jsonl"; }
  void sign_in(std::optional<std::string> user) {
    std::lock_guard lock(owner_mutex);
    owner = std::move(user);
  }
  void set_retention(shell::Json value) {
    shell.settings_store()->set("recentRetention", std::move(value));
  }
  void write_file(const std::vector<Record>& records) {
    ASSERT_TRUE(write_recent_records(file(), records));
  }
  std::optional<std::string> file_text() const {
    Result<std::string> text = read_file(file());
    if (!text) return std::nullopt;
    return *text;
  }
  std::vector<Record> on_disk() const { return read_recent_records(file()); }
};

TEST(LoadRecentRetention, KnownValuesElseADay) {
  struct Case {
    std::optional<shell::Json> stored;
    std::optional<uint64_t> window;
  };
  const std::vector<Case> cases = {
      {shell::Json("1h"), kRetentionHourMs},  {shell::Json("24h"), kRetentionDayMs},
      {shell::Json("7d"), kRetentionWeekMs},  {shell::Json("off"), std::nullopt},
      {std::nullopt, kRetentionDayMs},        {shell::Json("1H"), kRetentionDayMs},
      {shell::Json(" off"), kRetentionDayMs}, {shell::Json(3600000), kRetentionDayMs},
      {shell::Json(false), kRetentionDayMs},  {shell::Json(nullptr), kRetentionDayMs},
  };
  for (const Case& c : cases) {
    shell::fake::FakeShell shell{
        {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
    if (c.stored) shell.settings_store()->set("recentRetention", *c.stored);
    EXPECT_EQ(load_recent_retention(shell.settings_store().get()), c.window)
        << (c.stored ? c.stored->dump() : "absent");
  }
  EXPECT_EQ(load_recent_retention(nullptr), kRetentionDayMs);
}

TEST(ApplyRecentRetention, AgeBoundariesOrderAndCap) {
  const uint64_t hour = kRetentionHourMs;
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::optional<uint64_t> window;
    std::vector<std::string> kept;
  };
  std::vector<Record> twenty_five;
  for (uint64_t i = 0; i < 25; ++i) twenty_five.push_back(rec(std::to_string(i), kNow - 1000 * i));
  std::vector<std::string> newest_twenty;
  for (int i = 0; i < 20; ++i) newest_twenty.push_back(std::to_string(i));
  const std::vector<Case> cases = {
      {"one millisecond younger than the window is kept",
       {rec("young", kNow - (hour - 1))},
       hour,
       {"young"}},
      {"exactly the window is dropped", {rec("old", kNow - hour)}, hour, {}},
      {"a future stamp counts as new", {rec("future", kNow + 5 * hour)}, hour, {"future"}},
      {"newest first, equal stamps in file order",
       {rec("a", kNow - 30), rec("b", kNow - 10), rec("c", kNow - 30), rec("d", kNow - 10)},
       hour,
       {"b", "d", "a", "c"}},
      {"twenty of twenty-five, newest first", twenty_five, hour, newest_twenty},
      {"retention off keeps nothing", {rec("a", kNow)}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(apply_recent_retention(c.records, kNow, c.window)), c.kept) << c.name;
  }
}

TEST(ParseRecentRecords, DamagedLinesAreSkippedTheRestRead) {
  const std::string good = R"({"id":"1-5","createdAtMs":5,"owner":"u","mode":"dictate",)"
                           R"("text":"hi","appName":null,"pasted":true,"reason":null})";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"a good line and an empty last line", good + "\n\n", {"1-5"}},
      {"carriage return before the line feed", good + "\r\n" + good + "\r\n", {"1-5", "1-5"}},
      {"no line feed at the end", good, {"1-5"}},
      {"unknown key is read",
       R"({"id":"2-5","createdAtMs":5,"mode":"dictate","text":"t","pasted":false,"x":[1]})",
       {"2-5"}},
      {"owner absent or null reads as none",
       R"({"id":"3-5","createdAtMs":5,"owner":null,"mode":"m","text":"t","pasted":true})",
       {"3-5"}},
      {"eight values in an array",
       R"(["4-5",5,null,"translate","hola",null,false,"Translation failed"])",
       {"4-5"}},
      {"missing pasted", R"({"id":"5-5","createdAtMs":5,"mode":"m","text":"t"})", {}},
      {"owner a number",
       R"({"id":"6-5","createdAtMs":5,"owner":7,"mode":"m","text":"t","pasted":true})",
       {}},
      {"negative stamp",
       R"({"id":"7-5","createdAtMs":-5,"mode":"m","text":"t","pasted":true})",
       {}},
      {"a key given twice",
       R"({"id":"8-5","id":"8-6","createdAtMs":5,"mode":"m","text":"t","pasted":true})",
       {}},
      {"trailing characters", good + " x", {}},
      {"broken JSON between good lines", good + "\n{\"id\":\n" + good + "\n", {"1-5", "1-5"}},
      {"not UTF-8", good + "\n\xff\xfe\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(parse_recent_records(c.text)), c.ids) << c.name;
  }
}

TEST(WriteRecentRecords, OneCompactLinePerRecordThroughATemporaryFile) {
  HistoryFixture f;
  Record pasted = rec("12-100", 100, "u1", "Hi \"there\"");
  pasted.app_name = "Slack";
  Record kept = rec("13-90", 90, std::nullopt, "hola");
  kept.pasted = false;
  kept.reason = "Translation failed";
  f.write_file({pasted, kept});
  EXPECT_EQ(f.file_text(),
            R"({"id":"12-100","createdAtMs":100,"owner":"u1","mode":"dictate",)"
            R"("text":"Hi \"there\"","appName":"Slack","pasted":true,"reason":null})"
            "\n"
            R"({"id":"13-90","createdAtMs":90,"owner":null,"mode":"dictate","text":"hola",)"
            R"("appName":null,"pasted":false,"reason":"Translation failed"})"
            "\n");

  // A second name for the old file keeps the old content: the file was replaced, not
  // truncated and rewritten in place.
  const fs::path old_name = f.dir / "old-link";
  ASSERT_EQ(::link(f.file().c_str(), old_name.c_str()), 0);
  const std::string before = *f.file_text();
  f.write_file({kept});
  EXPECT_EQ(read_file(old_name).value_or(""), before);
  EXPECT_THAT(ids(f.on_disk()), ElementsAre("13-90"));
  EXPECT_FALSE(fs::exists(f.dir / "data" / "recent.jsonl.tmp"));

  f.write_file({});
  EXPECT_FALSE(fs::exists(f.file()));
  f.write_file({});  // a missing file is no error
}

TEST(AppendRecentDictation, DropsOrStoresByTheRules) {
  struct Case {
    const char* name;
    std::function<void(HistoryFixture&)> arrange;
    Record record;
    std::optional<std::vector<std::string>> file_ids;  // none: no file
  };
  std::vector<Record> twenty;
  for (uint64_t i = 1; i <= 20; ++i) twenty.push_back(rec("old" + std::to_string(i), kNow - i));
  std::vector<std::string> twenty_after{"new"};
  for (int i = 1; i <= 19; ++i) twenty_after.push_back("old" + std::to_string(i));
  const std::vector<Case> cases = {
      {"signed out, no file yet", [](HistoryFixture&) {}, rec("new", kNow), {{"new"}}},
      {"retention off writes nothing and leaves the file",
       [](HistoryFixture& f) {
         f.write_file({rec("a", kNow - 5)});
         f.set_retention("off");
       },
       rec("new", kNow),
       {{"a"}}},
      {"white space only is never stored", [](HistoryFixture&) {},
       rec("new", kNow, std::nullopt, " \n\u3000"), std::nullopt},
      {"owner signed out before the write", [](HistoryFixture& f) { f.sign_in(std::nullopt); },
       rec("new", kNow, "u1"), std::nullopt},
      {"another account signed in before the write", [](HistoryFixture& f) { f.sign_in("u2"); },
       rec("new", kNow, "u1"), std::nullopt},
      {"other accounts' and ownerless records leave the file",
       [](HistoryFixture& f) {
         f.sign_in("u1");
         f.write_file(
             {rec("mine", kNow - 3, "u1"), rec("theirs", kNow - 2, "u2"), rec("nobody", kNow - 1)});
       },
       rec("new", kNow, "u1"),
       {{"new", "mine"}}},
      {"twenty plus one keeps the twenty newest", [&](HistoryFixture& f) { f.write_file(twenty); },
       rec("new", kNow), twenty_after},
      {"every earlier record past the window",
       [](HistoryFixture& f) {
         f.set_retention("1h");
         f.write_file({rec("a", kNow - kRetentionHourMs), rec("b", kNow - 2 * kRetentionHourMs)});
       },
       rec("new", kNow),
       {{"new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFixture f;
    f.sign_in(c.record.owner);
    c.arrange(f);
    f.history->append_recent_dictation(c.record);
    if (c.file_ids) {
      EXPECT_EQ(ids(f.on_disk()), *c.file_ids);
    } else {
      EXPECT_FALSE(fs::exists(f.file()));
    }
  }
}

TEST(AppendRecentDictation, ADamagedLineIsGoneAfterTheNextWrite) {
  HistoryFixture f;
  const std::string good = write_json_text(rec("a", kNow - 1));
  ASSERT_TRUE(ensure_directory(f.file().parent_path()));
  ASSERT_TRUE(write_file_atomically(f.file(), good + "\n{broken\n"));
  f.history->append_recent_dictation(rec("b", kNow));
  EXPECT_EQ(f.file_text(), write_json_text(rec("b", kNow)) + "\n" + good + "\n");
}

TEST(RecordRecentDictation, StampsTheRecordAndWritesItOnItsOwnThread) {
  HistoryFixture f;
  f.sign_in("u1");
  f.history->record_recent_dictation(42, "translate", "Hola.", "Slack", true, std::nullopt);
  f.history->wait_for_writers();
  Record expected = rec("42-" + std::to_string(kNow), kNow, "u1", "Hola.");
  expected.mode = "translate";
  expected.app_name = "Slack";
  EXPECT_THAT(f.on_disk(), ElementsAre(expected));
}

TEST(RecordRecentDictation, TwoConcurrentWritersLoseNoRecord) {
  HistoryFixture f;
  // Two threads hand over ten records each as fast as they can; every writer must see the file
  // as the previous one left it, or records go missing.
  auto burst = [&](int first) {
    for (int i = first; i < first + 10; ++i) {
      f.history->record_recent_dictation(static_cast<uint64_t>(i), "dictate",
                                         "text " + std::to_string(i), std::nullopt, true,
                                         std::nullopt);
    }
  };
  std::thread a(burst, 1);
  std::thread b(burst, 11);
  a.join();
  b.join();
  f.history->wait_for_writers();
  std::vector<std::string> texts;
  for (const Record& r : f.on_disk()) texts.push_back(r.text);
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back("text " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
}

TEST(LoadRecentRecords, OwnerScopingAndRewrite) {
  struct Case {
    const char* name;
    std::optional<std::string> reader;
    std::vector<Record> file;
    std::vector<std::string> returned;
    std::vector<std::string> file_after;
  };
  std::vector<Record> mixed = {rec("a1", kNow - 1, "A"), rec("b1", kNow - 2, "B"),
                               rec("n1", kNow - 3), rec("a2", kNow - 4, "A"),
                               rec("a-old", kNow - kRetentionDayMs, "A")};
  std::vector<Record> crowded;
  for (int i = 0; i < 15; ++i) crowded.push_back(rec("b" + std::to_string(i), kNow - i, "B"));
  for (int i = 0; i < 10; ++i) crowded.push_back(rec("a" + std::to_string(i), kNow - 100 - i, "A"));
  const std::vector<Case> cases = {
      {"signed in: only the account's records, and the file holds only them",
       "A",
       mixed,
       {"a1", "a2"},
       {"a1", "a2"}},
      {"signed out: only ownerless records, the file untouched",
       std::nullopt,
       mixed,
       {"n1"},
       {"a1", "b1", "n1", "a2", "a-old"}},
      {"the cap of twenty comes before the owner filter",
       "A",
       crowded,
       {"a0", "a1", "a2", "a3", "a4"},
       {"a0", "a1", "a2", "a3", "a4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFixture f;
    f.write_file(c.file);
    f.sign_in(c.reader);
    EXPECT_EQ(ids(f.history->recent_list()), c.returned);
    EXPECT_EQ(ids(f.on_disk()), c.file_after);
  }
}

TEST(RecentHistoryCommands, ListCopyAndClearThroughTheDispatcher) {
  HistoryFixture f;
  Runtime runtime;
  bridge::CommandRegistry registry{runtime};
  register_recent_history_commands(registry, *f.history);
  auto call = [&](std::string command, std::string args) {
    shell::CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(args);
    request.shell = &f.shell;
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    EXPECT_TRUE(registry.dispatch(request));
    return reply ? (reply->ok ? "ok " : "error ") + reply->json : std::string("no reply");
  };

  EXPECT_EQ(call("recent_clear", "{}"), "ok null");  // no file is no error
  EXPECT_EQ(call("recent_list", "{}"), "ok []");
  f.sign_in("A");
  Record mine = rec("1-" + std::to_string(kNow), kNow, "A", "copy me");
  mine.app_name = "Notes";
  f.write_file({mine, rec("2-1", kNow - 1, "B", "not yours")});

  EXPECT_EQ(call("recent_list", "{}"),
            "ok [{\"id\":\"1-" + std::to_string(kNow) +
                "\",\"createdAtMs\":" + std::to_string(kNow) +
                R"(,"mode":"dictate","text":"copy me","appName":"Notes","pasted":true,)"
                R"("reason":null}])");
  EXPECT_EQ(call("recent_copy", R"({"id":"2-1"})"), R"(error "That text is no longer available.")");
  EXPECT_EQ(call("recent_copy", "{\"id\":\"1-" + std::to_string(kNow) + "\"}"), "ok null");
  EXPECT_EQ(f.clipboard.contents(), platform::ClipboardContents{.text = "copy me"});

  f.clipboard.set_busy("Clipboard remained busy: held");
  EXPECT_EQ(call("recent_copy", "{\"id\":\"1-" + std::to_string(kNow) + "\"}"),
            R"(error "Clipboard remained busy: held")");
  f.clipboard.set_busy(std::nullopt);

  f.set_retention("off");
  EXPECT_EQ(call("recent_list", "{}"), "ok []");
  EXPECT_FALSE(fs::exists(f.file()));  // a signed-in read of nothing deletes the file
  f.set_retention("24h");
  f.write_file({mine});
  EXPECT_EQ(call("recent_clear", "{}"), "ok null");
  EXPECT_FALSE(fs::exists(f.file()));
}

TEST(PruneRecentHistory, RetentionForEveryOwnerAtStart) {
  HistoryFixture f;
  f.set_retention("1h");
  f.write_file({rec("a", kNow - 1, "A"), rec("b", kNow - kRetentionHourMs, "B"), rec("n", kNow - 2),
                rec("bad", kNow - 3, "B")});
  f.history->prune_recent_history();
  EXPECT_THAT(ids(f.on_disk()), ElementsAre("a", "n", "bad"));

  f.set_retention("off");
  f.history->prune_recent_history();
  EXPECT_FALSE(fs::exists(f.file()));
}

}  // namespace
}  // namespace sondrel::recent_history
