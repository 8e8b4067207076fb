#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "meetings/meeting_library.hpp"
#include "support/subprocess.hpp"
#include "sync_fixture.hpp"

// Two applications of one account sync through one service while meetings are made, changed
// and deleted on both, with faults, outages and clocks that disagree. Once the faults stop and
// the passes go quiet, both hold the same meetings as the service, no written version was lost
// to an older one, and local-only meetings never left their computer.
namespace sondrel::meeting_sync::testing {
namespace {

using namespace std::chrono_literals;
using meetings::Meeting;
using meetings::MeetingMode;

constexpr uint64_t kBaseMs = 1765843200000;
// Seeds that once failed, kept as fixed rows.
const std::vector<uint32_t> kFixedSeeds = {1, 2, 3};
constexpr int kRandomSeeds = 5;  // SONDREL_SYNC_SEEDS replaces it
constexpr int kSteps = 30;

struct Version {
  uint64_t time = 0;
  Json value;
};

class SyncPropertyTest : public SyncPeerFixture {
 protected:
  struct World {
    std::vector<Computer*> computers;
    std::map<std::string, std::vector<Version>> versions;  // every version written, by id
    std::set<std::string> local_only;
    // Where each meeting was made; only there can it have audio (audio never travels).
    std::map<std::string, Computer*> made_on;
  };

  static std::map<std::string, Meeting> held(Computer& c) {
    return c.sync->load_local_meetings(c.root());
  }

  // Notes every version on either computer not seen before.
  static void note_versions(World& w) {
    for (Computer* c : w.computers) {
      for (auto& [id, m] : held(*c)) {
        if (!is_sync_eligible(m)) continue;
        Json value = meetings::meeting_to_value(m);
        std::vector<Version>& seen = w.versions[id];
        bool known = false;
        for (const Version& v : seen) known = known || v.value == value;
        if (!known) seen.push_back({sync_time(m), std::move(value)});
      }
    }
  }

  static void check_files(Computer& c, const std::string& where) {
    const fs::path state = c.root() / ".sync.json";
    if (fs::exists(state)) {
      Result<std::string> text = read_file(state);
      ASSERT_TRUE(text) << where;
      EXPECT_TRUE(read_json_text<State>(*text)) << where << ": " << *text;
    }
    EXPECT_FALSE(fs::exists(c.root() / ".sync.json.tmp")) << where;
  }

  // Each seed has an account, and so a service table, of its own.
  void run_seed(uint32_t seed, int account) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string user = numbered_user(account);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    computers_.clear();
    Computer& a = add_computer("Desk A", numbered_credential(account), user);
    Computer& b = add_computer("Laptop B", numbered_credential(account), user);
    for (Computer* c : {&a, &b}) c->hooks.forward_schedules = false;
    a.set_clock_ms(kBaseMs);
    b.set_clock_ms(kBaseMs + uint64_t(pick(20001)) - 10000);
    World w{.computers = {&a, &b}, .versions = {}, .local_only = {}, .made_on = {}};
    int outage = 0;
    const std::string broker = peer_http_url();

    for (int step = 0; step < kSteps; ++step) {
      Computer& c = *w.computers[pick(2)];
      const std::string where = "step " + std::to_string(step);
      std::map<std::string, uint64_t> before[2];
      for (int i = 0; i < 2; ++i) {
        for (auto& [id, m] : held(*w.computers[i])) before[i][id] = sync_time(m);
      }
      c.clock.advance(std::chrono::milliseconds(1 + pick(3000)));
      std::vector<std::string> ids;
      for (auto& [id, m] : held(c)) ids.push_back(id);
      const std::string some = ids.empty() ? "" : ids[pick(int(ids.size()))];
      switch (pick(9)) {
        case 0:
        case 1: {
          const MeetingMode mode = std::vector<MeetingMode>{MeetingMode::cloud, MeetingMode::hybrid,
                                                            MeetingMode::local}[pick(3)];
          Result<meetings::CreatedMeeting> made = c.store->create_meeting(
              &c.shell, user, "Meeting", c.store->now_ms(), "recording", mode);
          ASSERT_TRUE(made) << where;
          ASSERT_TRUE(c.store->apply_meeting_update(&c.shell, user, made->id,
                                                    [](Meeting& m) { m.status = "ready"; }));
          if (mode == MeetingMode::local) w.local_only.insert(made->id);
          w.made_on[made->id] = &c;
          break;
        }
        case 2:
          if (some.empty()) break;
          switch (pick(3)) {
            case 0:
              (void)c.library->meeting_set_title(&c.shell, user, some,
                                                 "Title " + std::to_string(random() % 1000));
              break;
            case 1:
              (void)c.library->meeting_set_tags(&c.shell, user, some,
                                                {"tag" + std::to_string(random() % 5)});
              break;
            default:
              (void)c.store->apply_meeting_update(&c.shell, user, some, [](Meeting& m) {
                m.chat.push_back({"user", "Why?", 1});
              });
              (void)c.library->meeting_clear_chat(&c.shell, user, some);
          }
          break;
        case 3:
          if (!some.empty()) (void)c.library->meeting_delete(&c.shell, user, some);
          break;
        case 4:
          if (some.empty() || w.made_on[some] != &c) break;
          if (fs::exists(c.folder(some) / "audio.wav")) {
            fs::remove(c.folder(some) / "audio.wav");
          } else {
            (void)write_file_atomically(c.folder(some) / "audio.wav", "RIFF");
          }
          break;
        case 5:
        case 6: {
          const int fault = outage > 0 ? 0 : pick(6);
          if (fault == 1) queue_fault({{"kind", "status_500"}, {"code", "account_unavailable"}});
          if (fault == 2) queue_fault({{"kind", "applied_cut"}});
          if (fault == 3) queue_fault({{"kind", "applied_drop"}});
          if (fault == 4) queue_fault({{"kind", "slow"}, {"delay_ms", 200}});
          if (pick(2) == 0) {
            (void)pass(c);
          } else {
            c.sync->schedule_meetings_sync(&c.shell);
            ASSERT_TRUE(c.clock.wait_for_sleepers(1));
            c.clock.advance(4s);
            ASSERT_TRUE(sondrel::testing::wait_until([&] { return c.sync->idle(); }, 30s));
          }
          // A fault the pass did not reach is not left for the next.
          while (control("GET")["queued"] != 0) (void)pass(c);
          break;
        }
        case 7:
          outage = 1 + pick(3);
          for (Computer* each : w.computers) each->set_broker("http://127.0.0.1:9");
          break;
        default:
          c.clock.advance(std::chrono::milliseconds(pick(120000)));
      }
      if (outage > 0 && --outage == 0) {
        for (Computer* each : w.computers) each->set_broker(broker);
      }
      note_versions(w);
      for (int i = 0; i < 2; ++i) {
        Computer& each = *w.computers[i];
        ASSERT_NO_FATAL_FAILURE(check_files(each, where));
        for (auto& [id, m] : held(each)) {
          auto was = before[i].find(id);
          if (was != before[i].end()) {
            EXPECT_GE(sync_time(m), was->second) << where << ": " << id << " went back in time";
          }
        }
      }
    }

    for (Computer* each : w.computers) each->set_broker(broker);
    for (int round = 0; round < 6; ++round) {
      const size_t sent = sync_bodies().size();
      for (Computer* each : w.computers) ASSERT_TRUE(pass(*each));
      note_versions(w);
      if (round > 0 && sync_bodies().size() - sent == 2) break;  // two index requests alone
    }

    Json service = table(user);
    std::set<std::string> ties;
    for (auto& [id, seen] : w.versions) {
      for (size_t i = 0; i < seen.size(); ++i) {
        for (size_t j = i + 1; j < seen.size(); ++j) {
          if (seen[i].time == seen[j].time) ties.insert(id);
        }
      }
    }
    for (const std::string& id : ties) {
      std::printf("seed %u: two versions of %s with one sync time\n", seed, id.c_str());
    }
    std::map<std::string, Json> live;
    for (auto& [id, row] : service.items()) {
      if (row["deleted"] == false) live[id] = row["meeting"];
      EXPECT_EQ(w.local_only.count(id), 0u) << id << " left its computer";
    }
    for (Computer* each : w.computers) {
      std::map<std::string, Json> eligible;
      for (auto& [id, m] : held(*each)) {
        if (ties.count(id) != 0) continue;
        if (is_sync_eligible(m)) eligible[id] = meetings::meeting_to_value(m);
      }
      std::map<std::string, Json> expected;
      for (auto& [id, value] : live) {
        if (ties.count(id) == 0) expected[id] = value;
      }
      EXPECT_EQ(eligible, expected) << "the service's live rows, held alike";
    }
    for (auto& [id, seen] : w.versions) {
      if (ties.count(id) != 0) continue;
      const bool has_row = service.contains(id);
      for (const Version& v : seen) {
        if (!has_row) continue;  // deleted where it was made before any pass sent it
        const Json& row = service[id];
        const bool kept = row["deleted"] == false && row["meeting"] == v.value;
        const bool superseded =
            row["deleted"] == false && row["updated_ms"].get<uint64_t>() > v.time;
        const bool removed = row["deleted"] == true && row["updated_ms"].get<uint64_t>() >= v.time;
        EXPECT_TRUE(kept || superseded || removed) << id << " at " << v.time << " was lost";
      }
    }
    for (Computer* each : w.computers) {
      for (auto& [id, m] : held(*each)) {
        (void)m;
        if (w.local_only.count(id) == 0) continue;
        Computer* other = each == w.computers[0] ? w.computers[1] : w.computers[0];
        EXPECT_FALSE(other->stored(id)) << id << " reached the other computer";
      }
    }
  }
};

TEST_F(SyncPropertyTest, TwoComputersConvergeWithoutLosingAVersion) {
  std::vector<uint32_t> seeds = kFixedSeeds;
  int count = kRandomSeeds;
  if (const char* wanted = ::getenv("SONDREL_SYNC_SEEDS")) count = std::atoi(wanted);
  std::random_device device;
  for (int i = 0; i < count; ++i) seeds.push_back(device());
  ASSERT_NO_FATAL_FAILURE(start_broker(Json::object(), int(seeds.size())));
  for (size_t i = 0; i < seeds.size(); ++i) {
    const uint32_t seed = seeds[i];
    ASSERT_NO_FATAL_FAILURE(run_seed(seed, int(i)));
    if (HasFailure()) {
      std::printf("failing seed: %u\n", seed);
      return;
    }
  }
}

}  // namespace
}  // namespace sondrel::meeting_sync::testing
