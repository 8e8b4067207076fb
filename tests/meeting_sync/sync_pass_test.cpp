#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"
#include "meeting_sync/sync_engine.hpp"
#include "support/subprocess.hpp"
#include "sync_fixture.hpp"

namespace sondrel::meeting_sync::testing {
namespace {

using namespace std::chrono_literals;
using meetings::Meeting;
using meetings::testing::meeting_id;
using sondrel::testing::wait_until;

constexpr uint64_t kNow = 1765843200000;  // the computers' wall clock in these tests
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

class SyncPassTest : public SyncPeerFixture {
 protected:
  // Puts items straight into the account's table, as another computer would have.
  void seed(std::vector<Json> items, const std::string& credential = kCredential) {
    Result<sondrel::testing::ProbeResponse> answer = sondrel::testing::http_request(
        peer_port(), {.method = "POST",
                      .target = "/api/account/sync_meetings",
                      .headers = {{"Authorization", "Bearer " + credential},
                                  {"Content-Type", "application/json"}},
                      .body = compact_text(changes_body(std::move(items)))});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
  }
  static Json service_copy(int n, uint64_t time, std::string title = "Service copy") {
    Meeting m = cloud_meeting(n, 1000);
    m.updated_at_ms = time;
    m.title = std::move(title);
    return meeting_change_item(m);
  }
  static Meeting local_at(int n, uint64_t time, bool eligible = true) {
    Meeting m = cloud_meeting(n, 1000);
    m.updated_at_ms = time;
    m.title = "Local copy";
    if (!eligible) {
      m.engine = "local";
      m.summary_engine = "local";
    }
    return m;
  }
  // The ids of the meeting items and of the tombstones sent, and the ids fetched, after the first
  // `skipped` bodies (the seeding).
  struct Sent {
    std::set<std::string> uploads;
    std::map<std::string, uint64_t> tombstones;
    std::set<std::string> fetched;
    size_t requests = 0;
  };
  Sent sent(size_t skipped = 0) {
    Sent s;
    std::vector<Json> bodies = sync_bodies();
    s.requests = bodies.size();
    for (size_t i = skipped; i < bodies.size(); ++i) {
      const Json& body = bodies[i];
      if (body.contains("changes")) {
        for (const Json& item : body["changes"]) {
          if (item.contains("deleted")) {
            s.tombstones[item["id"].get<std::string>()] = item["updated_ms"].get<uint64_t>();
          } else {
            s.uploads.insert(item["id"].get<std::string>());
          }
        }
      }
      if (body.contains("fetch")) {
        for (const Json& id : body["fetch"]) s.fetched.insert(id.get<std::string>());
      }
    }
    return s;
  }
  void write_synced(Computer& c, const std::vector<std::string>& ids) {
    fs::create_directories(c.root());
    write_sync_state(c.root(), {ids.begin(), ids.end()});
  }
};

TEST_F(SyncPassTest, EachRowOfTheOutcomeTable) {
  enum Outcome { kNothing, kUploaded, kDeletedHere, kFetched, kTombstone };
  struct Row {
    const char* name;
    std::optional<Meeting> local;
    bool synced;
    std::optional<Json> service;
    Outcome outcome;
  };
  const uint64_t L = 5000;
  const std::vector<Row> rows = {
      {"present eligible, no row", local_at(1, L), false, std::nullopt, kUploaded},
      {"present eligible, L later than a live S", local_at(2, L), true, service_copy(2, L - 1),
       kUploaded},
      {"present eligible, L later than a deleted S", local_at(3, L), true,
       tombstone_item(meeting_id(3), L - 1), kUploaded},
      {"present, deleted S equal to L", local_at(4, L), true, tombstone_item(meeting_id(4), L),
       kDeletedHere},
      {"present, deleted S later than L", local_at(5, L), true,
       tombstone_item(meeting_id(5), L + 1), kDeletedHere},
      {"present, live S equal to L", local_at(6, L), true, service_copy(6, L), kNothing},
      {"present, live S later than L", local_at(7, L), true, service_copy(7, L + 1), kFetched},
      {"absent, synced, live S", std::nullopt, true, service_copy(8, L), kTombstone},
      {"absent, synced, live S in the far future", std::nullopt, true,
       service_copy(9, kNow + 1000000), kTombstone},
      {"absent, synced, deleted S", std::nullopt, true, tombstone_item(meeting_id(10), L),
       kNothing},
      {"absent, not synced, live S", std::nullopt, false, service_copy(11, L), kFetched},
      {"present, not eligible, no row", local_at(12, L, false), false, std::nullopt, kNothing},
      {"present, not eligible, S earlier", local_at(13, L, false), true, service_copy(13, L - 1),
       kNothing},
  };
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  std::vector<Json> seeded;
  std::vector<std::string> synced;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].local) c.place(*rows[i].local);
    if (rows[i].service) seeded.push_back(*rows[i].service);
    if (rows[i].synced) synced.push_back(meeting_id(int(i) + 1));
  }
  ASSERT_NO_FATAL_FAILURE(seed(seeded));
  write_synced(c, synced);
  const size_t seeding = sync_bodies().size();

  ASSERT_TRUE(pass(c));
  Sent s = sent(seeding);
  Json service = table();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string id = meeting_id(int(i) + 1);
    std::optional<Meeting> here = c.stored(id);
    EXPECT_EQ(s.uploads.count(id) != 0, row.outcome == kUploaded) << row.name;
    EXPECT_EQ(s.tombstones.count(id) != 0, row.outcome == kTombstone) << row.name;
    EXPECT_EQ(s.fetched.count(id) != 0, row.outcome == kFetched) << row.name;
    switch (row.outcome) {
      case kUploaded:
        EXPECT_EQ(service[id]["deleted"], false) << row.name;
        EXPECT_EQ(service[id]["updated_ms"], L) << row.name;
        EXPECT_EQ(service[id]["meeting"]["title"], "Local copy") << row.name;
        break;
      case kDeletedHere:
        EXPECT_FALSE(fs::exists(c.folder(id))) << row.name;
        break;
      case kFetched:
        ASSERT_TRUE(here) << row.name;
        EXPECT_EQ(here->title, "Service copy") << row.name;
        break;
      case kTombstone: {
        const uint64_t s_ms = row.service->at("updated_ms").get<uint64_t>();
        EXPECT_EQ(s.tombstones[id], std::max(kNow, s_ms + 1)) << row.name;
        EXPECT_EQ(service[id]["deleted"], true) << row.name;
        EXPECT_FALSE(fs::exists(c.folder(id))) << row.name;
        break;
      }
      case kNothing:
        EXPECT_EQ(here.has_value(), row.local.has_value()) << row.name;
        if (here) {
          EXPECT_EQ(*here, *row.local) << row.name;
        }
        break;
    }
  }
  // The index request, one batch of changes and one fetch group of the two fetched ids.
  EXPECT_EQ(s.requests - seeding, 3u);
  std::set<std::string> expected_synced;
  for (int n : {1, 2, 3, 6, 7, 11, 13}) expected_synced.insert(meeting_id(n));
  EXPECT_EQ(read_sync_state(c.root()), expected_synced);
  EXPECT_EQ(c.state_file().find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(c.root() / ".sync.json.tmp"));

  // A second pass finds both sides equal: the index request alone.
  ASSERT_TRUE(pass(c));
  EXPECT_EQ(sent().requests - s.requests, 1u);
}

TEST_F(SyncPassTest, NoMeetingsAnywhereIsOneRequestAndAnEmptyStateFile) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  ASSERT_TRUE(pass(c));
  EXPECT_EQ(sync_bodies(), std::vector<Json>{Json::object()});
  EXPECT_EQ(c.state_file(), R"({"synced":[]})");
}

TEST_F(SyncPassTest, StampsTheComputerHoldingTheAudio) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  const meetings::AudioDevice here = c.sync->local_audio_device(&c.shell);
  const meetings::AudioDevice other{.id = "laptop-id", .name = "Laptop B"};
  Meeting with_audio = local_at(1, 5000);
  Meeting elsewhere = local_at(2, 5000);
  elsewhere.audio_device = other;
  Meeting audio_gone = local_at(3, 5000);
  audio_gone.audio_device = here;
  for (const Meeting& m : {with_audio, elsewhere, audio_gone}) c.place(m);
  ASSERT_TRUE(write_file_atomically(c.folder(with_audio.id) / "audio.wav", "RIFF"));

  ASSERT_TRUE(pass(c));
  EXPECT_EQ(c.stored(with_audio.id)->audio_device, here);
  EXPECT_GT(c.stored(with_audio.id)->updated_at_ms, 5000u);
  EXPECT_EQ(c.stored(elsewhere.id)->audio_device, other);
  EXPECT_EQ(c.stored(elsewhere.id)->updated_at_ms, 5000u);
  EXPECT_EQ(c.stored(audio_gone.id)->audio_device, std::nullopt);
  Json service = table();
  EXPECT_EQ(service[with_audio.id]["meeting"]["audioDevice"],
            (Json{{"id", here.id}, {"name", "Desk A"}}))
      << "uploaded in the same pass";
  EXPECT_FALSE(service[audio_gone.id]["meeting"].contains("audioDevice"));
  EXPECT_EQ(c.hooks.sync_requests.load(), 0u) << "a pass never asks for another";
}

TEST_F(SyncPassTest, BusyMeetingsAreLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  Meeting recording = local_at(1, 5000);  // no row: would upload
  Meeting importing = local_at(2, 5000);  // deleted row: would be deleted
  Meeting fetched = local_at(3, 5000);    // a newer row: would be fetched
  for (const Meeting& m : {recording, importing, fetched}) c.place(m);
  ASSERT_TRUE(write_file_atomically(c.folder(recording.id) / "audio.wav", "RIFF"));
  ASSERT_NO_FATAL_FAILURE(seed({tombstone_item(importing.id, 6000), service_copy(3, 6000)}));
  c.hooks.recording = {recording.id, fetched.id};
  c.hooks.importing = {importing.id};
  ASSERT_TRUE(pass(c));
  EXPECT_EQ(*c.stored(recording.id), recording) << "neither stamped nor uploaded";
  EXPECT_EQ(*c.stored(importing.id), importing);
  EXPECT_EQ(*c.stored(fetched.id), fetched);
  Sent s = sent(1);
  EXPECT_TRUE(s.uploads.empty());
  EXPECT_TRUE(s.fetched.empty());
}

TEST_F(SyncPassTest, AReauthOnTheSecondBatchKeepsTheFirstAndTheOldStateFile) {
  ASSERT_NO_FATAL_FAILURE(
      start_broker({{"sync_faults", Json::array({{{"request", 4}, {"kind", "status_401"}}})}}));
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  for (int n = 1; n <= 60; ++n) c.place(local_at(n, 5000));
  Meeting deleted_elsewhere = local_at(70, 5000, false);
  c.place(deleted_elsewhere);
  ASSERT_NO_FATAL_FAILURE(seed({tombstone_item(deleted_elsewhere.id, 6000)}));  // request 1
  write_synced(c, {"kept-from-before"});
  const std::string old_state = c.state_file();
  ScopedLogCapture log;

  c.sync->schedule_meetings_sync(&c.shell);
  ASSERT_TRUE(c.clock.wait_for_sleepers(1));
  c.clock.advance(4s);
  auto failed = [&] {
    for (const std::string& text : log.texts()) {
      if (text == "[meetings] sync failed: reauth_required") return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(failed, 30s));
  // Then the index, the first batch, and the second batch, which failed.
  EXPECT_EQ(table().size(), 51u) << "the first batch stays sent";
  EXPECT_EQ(sync_bodies().size(), 4u) << "no fetch after the failure";
  EXPECT_TRUE(c.stored(deleted_elsewhere.id));
  EXPECT_EQ(c.state_file(), old_state);
}

TEST_F(SyncPassTest, RemoteDeletionWaitsForTheChangesToBeSent) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  Meeting local = local_at(1, 5000, false);
  c.place(local);
  ASSERT_NO_FATAL_FAILURE(seed({tombstone_item(local.id, 5000)}));
  ASSERT_TRUE(pass(c));
  EXPECT_FALSE(fs::exists(c.folder(local.id)));
  EXPECT_EQ(c.updated_events(), std::vector<std::string>{local.id});
}

TEST_F(SyncPassTest, EndsEarlyWithTheTextOfWhatStoppedIt) {
  struct Case {
    const char* name;
    std::function<void(Computer&)> arrange;
    std::string error;  // empty: ends well
  };
  const std::vector<Case> cases = {
      {"signed out", [](Computer& c) { c.set_user(std::nullopt); }, ""},
      {"an empty user id", [](Computer& c) { c.set_user(""); }, ""},
      {"a user id that keeps no character", [](Computer& c) { c.set_user("..."); },
       "Sign in to use Meetings."},
      {"the broker unreachable", [](Computer& c) { c.set_broker("http://127.0.0.1:9"); },
       "native_auth_unavailable"},
  };
  ASSERT_NO_FATAL_FAILURE(start_broker());
  for (const Case& c : cases) {
    Computer& computer = add_computer("Desk A");
    computer.place(local_at(1, 5000));
    write_synced(computer, {"before"});
    c.arrange(computer);
    Result<void> done = pass(computer);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name << ": " << done.error().message;
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().message, c.error) << c.name;
    }
    EXPECT_EQ(sync_bodies().size(), 0u) << c.name << ": nothing sent";
    EXPECT_EQ(*computer.stored(meeting_id(1)), local_at(1, 5000)) << c.name;
    EXPECT_EQ(computer.state_file(), R"({"synced":["before"]})") << c.name;
  }
}

TEST_F(SyncPassTest, AFileWhereTheMeetingsFolderShouldBeStopsWithTheSystemText) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  fs::create_directories(c.root().parent_path());
  ASSERT_TRUE(write_file_atomically(c.root(), "not a folder"));
  Result<void> done = pass(c);
  ASSERT_FALSE(done);
  Result<void> system = ensure_directory(c.root());
  ASSERT_FALSE(system);
  EXPECT_EQ(done.error().message, system.error().message);
}

// Faults of the service, each on the index request: the pass stops with the text, and nothing
// here changes.
TEST_F(SyncPassTest, AFaultyReplyStopsThePassAndChangesNothing) {
  struct Case {
    Json fault;
    std::string error;  // a part of the text
    int times = 1;
  };
  const std::vector<Case> cases = {
      {{{"kind", "status_500"}, {"code", "account_unavailable"}}, "account_unavailable"},
      {{{"kind", "status_500"}}, "invalid_auth_response"},
      {{{"kind", "status_401"}}, "reauth_required"},
      // The client tries a request once more when a kept-alive connection closes unanswered.
      {{{"kind", "drop"}}, "native_auth_unavailable", 2},
      {{{"kind", "applied_drop"}}, "native_auth_unavailable"},
      {{{"kind", "applied_cut"}}, "native_auth_unavailable"},
      {{{"kind", "oversize"}}, "invalid_auth_response"},
      {{{"kind", "content_type"}}, "invalid_auth_response"},
      {{{"kind", "no_index"}}, "missing field `index`"},
      {{{"kind", "duplicate_key"}}, "duplicate field `index`"},
  };
  ASSERT_NO_FATAL_FAILURE(start_broker());
  ASSERT_NO_FATAL_FAILURE(seed({tombstone_item(meeting_id(1), 9000), service_copy(2, 9000)}));
  for (const Case& c : cases) {
    Computer& computer = add_computer("Desk A");
    computer.place(local_at(1, 5000));
    write_synced(computer, {"before"});
    for (int i = 0; i < c.times; ++i) queue_fault(c.fault);
    Result<void> done = pass(computer);
    ASSERT_FALSE(done) << c.fault;
    while (control("GET")["queued"] != 0) (void)pass(computer);
    EXPECT_NE(done.error().message.find(c.error), std::string::npos)
        << c.fault << ": " << done.error().message;
    EXPECT_TRUE(computer.stored(meeting_id(1))) << c.fault << ": no deletion";
    EXPECT_FALSE(computer.stored(meeting_id(2))) << c.fault << ": no fetch";
    EXPECT_EQ(computer.state_file(), R"({"synced":["before"]})") << c.fault;
  }
}

TEST_F(SyncPassTest, FetchedRecordsAreWrittenOnlyWhenTheyRead) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  ASSERT_NO_FATAL_FAILURE(seed({service_copy(1, 9000)}));
  {
    Computer& c = add_computer("Desk A");
    // Request 1 is the index, 2 the fetch.
    queue_fault({{"kind", "none"}});
    queue_fault({{"kind", "upper_record_id"}});
    ASSERT_TRUE(pass(c));
    EXPECT_EQ(c.stored(meeting_id(1))->title, "Service copy") << "into the lower-case folder";
  }
  {
    Computer& c = add_computer("Desk A");
    ScopedLogCapture log;
    queue_fault({{"kind", "none"}});
    queue_fault({{"kind", "bad_meeting"}});
    ASSERT_TRUE(pass(c));
    EXPECT_FALSE(c.stored(meeting_id(1)));
    std::vector<std::string> texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "[meetings] couldn't read synced meeting " + meeting_id(1)),
              texts.end());
    EXPECT_EQ(read_sync_state(c.root()), std::set<std::string>{}) << "not held here";
  }
}

// The sound behaviour where the plain steps would lose or leak data.
TEST_F(SyncPassTest, AnAccountChangeDuringThePassStopsItBeforeAnyLocalWrite) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  ASSERT_NO_FATAL_FAILURE(seed({service_copy(1, 9000)}));
  Computer& c = add_computer("Desk A");
  queue_fault({{"kind", "none"}});
  queue_fault({{"kind", "slow"}, {"delay_ms", 1500}});
  std::future<Result<void>> running = runtime_.spawn_future(c.sync->run_meetings_sync(&c.shell));
  ASSERT_TRUE(wait_until([&] { return sync_bodies().size() == 3; }, 30s));  // seed, index, fetch
  c.set_user(kOtherUserId);
  Result<void> done = running.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "login_cancelled");
  EXPECT_FALSE(c.stored(meeting_id(1)));
  EXPECT_EQ(c.state_file(), "<none>");
}

TEST_F(SyncPassTest, AnEditDuringThePassWinsOverARemoteDeletion) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  Meeting local = local_at(1, 5000);
  c.place(local);
  ASSERT_NO_FATAL_FAILURE(seed({tombstone_item(local.id, 6000)}));
  queue_fault({{"kind", "slow"}, {"delay_ms", 1500}});
  std::future<Result<void>> running = runtime_.spawn_future(c.sync->run_meetings_sync(&c.shell));
  ASSERT_TRUE(wait_until([&] { return sync_bodies().size() == 2; }, 30s));  // seed, index
  ASSERT_TRUE(c.library->meeting_set_title(&c.shell, kUserId, local.id, "Edited meanwhile"));
  ASSERT_TRUE(running.get());
  ASSERT_TRUE(c.stored(local.id));
  EXPECT_EQ(c.stored(local.id)->title, "Edited meanwhile");
}

TEST_F(SyncPassTest, OnlyAMissingDocumentSendsATombstone) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  ASSERT_NO_FATAL_FAILURE(
      seed({service_copy(1, 5000), service_copy(2, 5000), service_copy(3, 5000)}));
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  write_synced(c, {meeting_id(1), meeting_id(2), meeting_id(3)});
  // 1: no folder; 2: a folder without its document; 3: a document that does not read.
  fs::create_directories(c.folder(meeting_id(2)));
  fs::create_directories(c.folder(meeting_id(3)));
  ASSERT_TRUE(write_file_atomically(c.folder(meeting_id(3)) / "meeting.json", "{\"id\":"));
  ASSERT_TRUE(pass(c));
  Sent s = sent(1);
  EXPECT_EQ(s.tombstones.size(), 2u);
  EXPECT_TRUE(s.tombstones.count(meeting_id(1)) && s.tombstones.count(meeting_id(2)));
  Json service = table();
  EXPECT_EQ(service[meeting_id(3)]["deleted"], false) << "the damaged one lives on";
  EXPECT_EQ(c.stored(meeting_id(3))->title, "Service copy") << "and the fetch restored it";
}

TEST_F(SyncPassTest, IndexIdsThatAreNoMeetingIdNeverEnterTheStateFile) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  // What "../x" would reach from the account's folder.
  fs::create_directories(c.root().parent_path() / "x");
  ASSERT_TRUE(c.store->write_meeting(c.root().parent_path() / "x", local_at(1, 5000)));
  queue_fault({{"kind", "dotdot_index"}});
  queue_fault({{"kind", "dotdot_index"}});
  ASSERT_TRUE(pass(c));
  EXPECT_EQ(c.state_file(), R"({"synced":[]})");
}

TEST_F(SyncPassTest, ATombstoneForTheLastTimeSaturates) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Meeting last = cloud_meeting(1, kMax);
  ASSERT_NO_FATAL_FAILURE(seed({meeting_change_item(last)}));
  Computer& c = add_computer("Desk A");
  c.set_clock_ms(kNow);
  write_synced(c, {last.id});
  ASSERT_TRUE(pass(c));
  EXPECT_EQ(sent().tombstones[last.id], kMax);
}

// The engine keeps what it parsed between passes; a document written again in any way is read
// again, even when its size and modification time come out as they were.
TEST_F(SyncPassTest, AnyRewriteOfADocumentIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void(Computer&, const Meeting&)> rewrite;
  };
  const std::vector<Case> cases = {
      {"through the store", [](Computer& c, const Meeting& m) { c.place(m); }},
      {"in place, with the old modification time",
       [](Computer& c, const Meeting& m) {
         const fs::path file = c.folder(m.id) / "meeting.json";
         struct stat before {};
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         std::ofstream(file, std::ios::binary | std::ios::trunc)
             << meetings::meeting_to_pretty_json(m);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         struct stat after {};
         ASSERT_EQ(::stat(file.c_str(), &after), 0);
         ASSERT_EQ(after.st_ino, before.st_ino);
         ASSERT_EQ(after.st_size, before.st_size);
       }},
  };
  ASSERT_NO_FATAL_FAILURE(start_broker());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& row = cases[i];
    Computer& c = add_computer("Desk A");
    c.set_clock_ms(kNow);
    Meeting m = local_at(int(i) + 1, 5000);
    c.place(m);
    ASSERT_TRUE(pass(c)) << row.name;
    ASSERT_EQ(table()[m.id]["meeting"]["title"], "Local copy") << row.name;
    // The same length of text, a later time of as many digits.
    m.title = "Local copx";
    m.updated_at_ms = 6000;
    ASSERT_NO_FATAL_FAILURE(row.rewrite(c, m)) << row.name;
    ASSERT_TRUE(pass(c)) << row.name;
    EXPECT_EQ(table()[m.id]["meeting"]["title"], "Local copx") << row.name;
    EXPECT_EQ(table()[m.id]["updated_ms"], 6000) << row.name;
  }
}

}  // namespace
}  // namespace sondrel::meeting_sync::testing
