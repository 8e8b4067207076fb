#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;
using testing::kUserId;
using testing::StoreFixture;

constexpr int64_t kClockMs = 10'000;

fs::path fast_base() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// One step of the scenario: the call, and what it does to the expected meeting when it succeeds
// (none: the meeting is gone).
struct Step {
  std::string name;
  std::function<Result<void>(StoreFixture&, MeetingLibrary&, const std::string& id)> call;
  std::function<void(std::optional<Meeting>&)> expect;
};

void changed(std::optional<Meeting>& m, const MeetingChange& change) {
  Meeting before = *m;
  change(*m);
  if (!(meeting_to_value(before) == meeting_to_value(*m))) {
    m->updated_at_ms = next_updated_at_ms(m->created_at_ms, m->updated_at_ms, kClockMs);
  }
}

std::vector<Step> scenario() {
  std::vector<Step> steps;
  for (int i = 1; i <= 3; ++i) {
    Turn turn{"s1", double(i), double(i) + 0.5, "part " + std::to_string(i)};
    MeetingChange change = record_local_progress(uint64_t(16000) * i, turn);
    steps.push_back({"progress " + std::to_string(i),
                     [change](StoreFixture& f, MeetingLibrary&, const std::string& id) {
                       return f.store->update_meeting(&f.shell, kUserId, id, change);
                     },
                     [change](std::optional<Meeting>& m) { changed(m, change); }});
  }
  MeetingChange answer = keep_chat_answer("Why?", "Because.", 42);
  steps.push_back({"answer",
                   [answer](StoreFixture& f, MeetingLibrary&, const std::string& id) {
                     return f.store->update_meeting(&f.shell, kUserId, id, answer);
                   },
                   [answer](std::optional<Meeting>& m) { changed(m, answer); }});
  steps.push_back({"tags",
                   [](StoreFixture& f, MeetingLibrary& lib, const std::string& id) {
                     return lib.meeting_set_tags(&f.shell, std::string(kUserId), id, {"a", "b"});
                   },
                   [](std::optional<Meeting>& m) {
                     changed(m, [](Meeting& x) { x.tags = {"a", "b"}; });
                   }});
  steps.push_back({"title",
                   [](StoreFixture& f, MeetingLibrary& lib, const std::string& id) {
                     return lib.meeting_set_title(&f.shell, std::string(kUserId), id, "Plan");
                   },
                   [](std::optional<Meeting>& m) {
                     changed(m, [](Meeting& x) {
                       x.title = "Plan";
                       x.auto_title = false;
                     });
                   }});
  steps.push_back({"delete audio",
                   [](StoreFixture& f, MeetingLibrary& lib, const std::string& id) {
                     return lib.meeting_delete_audio(&f.shell, std::string(kUserId), id);
                   },
                   [](std::optional<Meeting>&) {}});
  steps.push_back({"delete",
                   [](StoreFixture& f, MeetingLibrary& lib, const std::string& id) {
                     return lib.meeting_delete(&f.shell, std::string(kUserId), id);
                   },
                   [](std::optional<Meeting>& m) { m.reset(); }});
  return steps;
}

std::optional<Meeting> on_disk(StoreFixture& f, const std::string& id) {
  Result<std::string> bytes = read_file(f.folder(id) / "meeting.json");
  if (!bytes) return std::nullopt;
  Result<Meeting> meeting = meeting_from_json(*bytes);
  EXPECT_TRUE(meeting) << "a document that does not read";
  return meeting ? std::optional<Meeting>(*meeting) : std::nullopt;
}

bool last_fault_was_folder_sync(StoreFixture& f) {
  for (const std::string& line : f.faulty->journal()) {
    if (line.size() > 2 && line.substr(line.size() - 2) == " !") {
      return line.rfind("sync ", 0) == 0 && line.find("/ !") != std::string::npos;
    }
  }
  return false;
}

// Runs the scenario with the Nth operation of `kind` failing; false once the run no longer
// reached the fault.
bool run_with_fault(FileOp kind, uint64_t nth, int err) {
  StoreFixture f(fast_base());
  f.set_clock_ms(kClockMs);
  MeetingLibrary library(*f.store);
  const std::string where = std::string(file_op_name(kind)) + " #" + std::to_string(nth) +
                            " errno " + std::to_string(err);
  f.faulty->fail_nth({kind}, nth, err);

  bool fired_before = false;
  auto check_call = [&](const std::string& step, bool ok, const std::string& message,
                        size_t events_before) -> bool {
    bool fired_now = f.faulty->fault_fired() && !fired_before;
    fired_before = f.faulty->fault_fired();
    if (fired_now) {
      EXPECT_FALSE(ok) << step << " at " << where;
      EXPECT_EQ(message, os_error(err).message) << step << " at " << where;
      EXPECT_EQ(f.updated_events().size(), events_before) << step << " emitted at " << where;
    } else {
      EXPECT_TRUE(ok) << step << " at " << where << ": " << message;
    }
    return ok;
  };

  Result<CreatedMeeting> created =
      f.store->create_meeting(&f.shell, kUserId, "", 1000, "recording", MeetingMode::hybrid);
  if (!check_call("create", created.has_value(), created ? "" : created.error().message, 0)) {
    return true;
  }
  const std::string id = created->id;
  std::optional<Meeting> expected = on_disk(f, id);
  EXPECT_TRUE(expected) << where;
  std::ofstream(f.folder(id) / "audio.wav") << "wav";
  std::ofstream(f.folder(id) / "audio.m4a") << "m4a";

  for (const Step& step : scenario()) {
    size_t events = f.updated_events().size();
    Result<void> result = step.call(f, library, id);
    bool ok =
        check_call(step.name, result.has_value(), result ? "" : result.error().message, events);
    std::optional<Meeting> disk = on_disk(f, id);
    if (ok) {
      step.expect(expected);
    } else if (last_fault_was_folder_sync(f) && disk) {
      // The rename happened before the folder sync failed: the new document may already stand.
      expected = disk;
    } else if (step.name == "delete" && !disk) {
      // The document went, then removing the folder failed: a deletion half done.
      expected.reset();
    }
    EXPECT_EQ(disk, expected) << step.name << " at " << where;
    if (::testing::Test::HasFailure()) return false;
  }
  if (!f.faulty->fault_fired()) {
    EXPECT_FALSE(fs::exists(f.folder(id))) << where;
    return false;
  }
  return true;
}

TEST(MeetingFaultLoop, EveryFailedCallSaysWhyAndLosesNothing) {
  for (FileOp kind : {FileOp::make_folder, FileOp::open, FileOp::write, FileOp::sync, FileOp::close,
                      FileOp::rename, FileOp::remove}) {
    for (int err : {ENOSPC, EIO, EDQUOT}) {
      uint64_t runs = 0;
      for (uint64_t nth = 1; run_with_fault(kind, nth, err); ++nth) {
        ++runs;
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_LT(nth, 200u) << "the scenario never ends";
      }
      ASSERT_FALSE(::testing::Test::HasFailure());
      EXPECT_GT(runs, 0u) << file_op_name(kind) << " never reached";
    }
  }
}

// With no fault: every document write is write, sync, rename, folder sync, in that order.
TEST(MeetingFaultLoop, EveryDocumentWriteIsSyncedRenamedAndItsFolderSynced) {
  EXPECT_FALSE(run_with_fault(FileOp::read, 0, EIO));
  StoreFixture f(fast_base());
  MeetingLibrary library(*f.store);
  Result<CreatedMeeting> created =
      f.store->create_meeting(&f.shell, kUserId, "", 1000, "recording", MeetingMode::local);
  ASSERT_TRUE(created);
  ASSERT_TRUE(library.meeting_set_title(&f.shell, std::string(kUserId), created->id, "A"));
  ASSERT_TRUE(library.meeting_set_tags(&f.shell, std::string(kUserId), created->id, {"x"}));
  std::vector<std::string> journal = f.faulty->journal();
  std::vector<std::string> doc_ops;
  for (const std::string& line : journal) {
    if (line.find("meeting.json") != std::string::npos || line.rfind("sync ", 0) == 0) {
      if (line.rfind("read ", 0) != 0) doc_ops.push_back(line.substr(0, line.find(' ')));
    }
  }
  std::vector<std::string> one = {"open", "write", "sync", "close", "rename", "sync"};
  std::vector<std::string> expected = {"sync"};  // the new folder's parent
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(doc_ops, expected) << ::testing::PrintToString(journal);
}

}  // namespace
}  // namespace sondrel::meetings
