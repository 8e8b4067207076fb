// Meeting sync passes over 1,000 meetings made from the test fixture at mixed lengths, against the
// broker peer on loopback: a no-op pass (the service's index matches), then passes with 10 of the
// 1,000 changed. Per pass: the wall time, the client's work (this process's CPU time over the pass:
// the peer is another process, and time spent waiting for its replies is no CPU time here), the
// number of "meeting.json" reads that were parsed, and the peak memory growth over the pass; at the
// end, the memory the engine keeps between passes.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/runtime.hpp"
#include "meeting_sync/sync_engine.hpp"
#include "meetings/meeting.hpp"
#include "meetings/meeting_store.hpp"
#include "native_auth/credential_store.hpp"
#include "native_auth/native_auth_state.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/peer_process.hpp"

namespace sondrel::meeting_sync {
namespace {

namespace fs = std::filesystem;
using meetings::Meeting;

const std::string kCredential = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const std::string kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr int kMeetings = 1000;
constexpr int kChanged = 10;
constexpr int kRounds = 7;

// The real file system, counting the meeting documents read.
class CountingFileSystem final : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::posix_file_system();
  std::atomic<uint64_t> documents_read{0};

  Result<platform::FileHandle> open(const fs::path& p, platform::OpenMode m) override {
    return real.open(p, m);
  }
  Result<void> write(platform::FileHandle f, std::string_view b) override {
    return real.write(f, b);
  }
  Result<void> write_at(platform::FileHandle f, uint64_t o, std::string_view b) override {
    return real.write_at(f, o, b);
  }
  Result<void> sync(platform::FileHandle f) override { return real.sync(f); }
  Result<void> close(platform::FileHandle f) override { return real.close(f); }
  Result<void> sync_folder(const fs::path& p) override { return real.sync_folder(p); }
  Result<void> rename(const fs::path& a, const fs::path& b) override { return real.rename(a, b); }
  Result<void> remove(const fs::path& p) override { return real.remove(p); }
  Result<void> make_folder(const fs::path& p) override { return real.make_folder(p); }
  Result<std::vector<std::string>> list_folder(const fs::path& p) override {
    return real.list_folder(p);
  }
  Result<platform::FileStatus> status(const fs::path& p) override { return real.status(p); }
  Result<std::string> read_file(const fs::path& p) override {
    if (p.filename() == "meeting.json") ++documents_read;
    return real.read_file(p);
  }
  Result<size_t> read_at(platform::FileHandle f, uint64_t o, std::span<char> b) override {
    return real.read_at(f, o, b);
  }
};

class Hooks final : public meetings::StandInMeetingStoreHooks {
 public:
  std::optional<meetings::AudioDevice> this_computer_device(shell::Shell* app) override {
    return sync == nullptr ? std::nullopt : std::optional(sync->local_audio_device(app));
  }
  MeetingSync* sync = nullptr;
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

std::string id_of(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "5c0de000-0000-4000-8000-%012d", n);
  return text;
}

// Mixed lengths: 40% the fixture itself (4 turns), 35% 60 turns, 20% an hour (600), 5% three
// hours (2,000).
size_t turns_for(int n) {
  const int slot = n % 20;
  if (slot < 8) return 0;
  if (slot < 15) return 60;
  if (slot < 19) return 600;
  return 2000;
}

Meeting meeting_from(const Meeting& fixture, int n) {
  Meeting m = fixture;
  m.id = id_of(n);
  m.title = "Meeting " + std::to_string(n);
  m.created_at_ms = fixture.created_at_ms + uint64_t(n) * 1000;
  m.updated_at_ms = m.created_at_ms;
  m.summary_engine = "cloud";
  m.audio_device.reset();
  const size_t wanted = turns_for(n);
  for (size_t i = 0; m.turns.size() < wanted; ++i) {
    meetings::Turn turn = fixture.turns[i % fixture.turns.size()];
    turn.start = double(m.turns.size()) * 5;
    turn.end = turn.start + 4.5;
    turn.text = "Turn " + std::to_string(i) + ": let us go over the café launch plan again.";
    m.turns.push_back(std::move(turn));
  }
  return m;
}

struct Figures {
  double wall_ms = 0;
  double cpu_ms = 0;
  uint64_t parses = 0;
  long peak_growth_kib = 0;
  long peak_kib = 0;
  size_t requests = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int run() {
  Result<std::string> fixture_text = read_file(SONDREL_MEETING_FIXTURE);
  if (!fixture_text) return std::fprintf(stderr, "no fixture\n"), 1;
  Result<Meeting> fixture = meetings::meeting_from_json(*fixture_text);
  if (!fixture) return std::fprintf(stderr, "fixture: %s\n", fixture.error().message.c_str()), 1;

  Result<testing::PeerProcess> peer =
      testing::PeerProcess::start("broker", {{"credential", kCredential}, {"user_id", kUser}});
  if (!peer) return std::fprintf(stderr, "peer: %s\n", peer.error().message.c_str()), 1;

  std::string pattern = (fs::temp_directory_path() / "sondrel-sync-bench-XXXXXX").string();
  const fs::path data = ::mkdtemp(pattern.data());
  const std::string home = data.string();
  Paths paths([home](std::string_view key) -> std::optional<std::string> {
    if (key == "XDG_DATA_HOME") return home;
    return std::nullopt;
  });

  Runtime runtime;
  RealClock clock;
  CountingFileSystem files;
  Hooks hooks;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  meetings::MeetingStore store({.paths = paths, .files = &files, .clock = &clock, .hooks = &hooks});
  auto secrets = std::make_shared<platform::fake::FakeSecretStore>();
  (void)secrets->write_secret(native_auth::kCredentialService, native_auth::kCredentialAccount,
                              kCredential);
  const std::string broker = peer->url();
  auto auth = native_auth::create_native_auth_state(
      {.runtime = &runtime,
       .clock = &clock,
       .gate = account_gate::AccountGate::create(runtime, clock),
       .credentials = std::make_shared<native_auth::CredentialStore>(secrets),
       .data_dir = [home]() -> Result<fs::path> { return fs::path(home); },
       .broker_url = [broker] { return broker; },
       .api_url = [] { return std::string("http://127.0.0.1:9"); },
       .offline_account_changed = {},
       .clear_session_caches = {},
       .recent_clear = {}});
  auth->cache.session = native_auth::Session{native_auth::User{kUser, {}, {}, {}}, 7, 1, 2, 3, 4};
  SyncShared shared;
  MeetingSync sync({.runtime = &runtime,
                    .clock = &clock,
                    .auth = auth,
                    .current_account_user_id = [] { return std::optional<std::string>(kUser); },
                    .store = &store,
                    .shared = &shared});
  hooks.sync = &sync;

  const fs::path root = *store.meetings_root(kUser);
  uint64_t total_bytes = 0;
  uint64_t smallest = UINT64_MAX;
  uint64_t largest = 0;
  for (int n = 0; n < kMeetings; ++n) {
    Meeting m = meeting_from(*fixture, n);
    fs::create_directories(root / m.id);
    if (!store.write_meeting(root / m.id, m)) return std::fprintf(stderr, "write failed\n"), 1;
    const uint64_t bytes = fs::file_size(root / m.id / "meeting.json");
    total_bytes += bytes;
    smallest = std::min(smallest, bytes);
    largest = std::max(largest, bytes);
  }
  std::printf(
      "%d meetings from the fixture: %.1f MB of meeting.json, %llu to %llu bytes each "
      "(mean %llu)\n",
      kMeetings, double(total_bytes) / 1e6, (unsigned long long)smallest,
      (unsigned long long)largest, (unsigned long long)(total_bytes / kMeetings));

  auto requests_so_far = [&] {
    nlohmann::json recorded = peer->requests();
    size_t count = 0;
    for (const auto& r : recorded["requests"]) {
      if (r["target"] == "/api/account/sync_meetings") ++count;
    }
    return count;
  };
  auto pass = [&](Figures& f) -> bool {
    const size_t before = requests_so_far();
    files.documents_read = 0;
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark from here
    const long baseline = status_kib("VmRSS:");
    const double cpu_start = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    Result<void> done = runtime.spawn_future(sync.run_meetings_sync(&shell)).get();
    f.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    f.cpu_ms = cpu_ms() - cpu_start;
    f.peak_kib = status_kib("VmHWM:");
    f.peak_growth_kib = f.peak_kib - baseline;
    f.parses = files.documents_read.load();
    f.requests = requests_so_far() - before;
    if (!done) std::fprintf(stderr, "pass failed: %s\n", done.error().message.c_str());
    return bool(done);
  };
  auto print = [](const char* what, const Figures& f) {
    std::printf(
        "%-28s wall %7.1f ms, client work %7.1f ms, %5llu meeting.json parses, %zu "
        "requests, peak RSS growth %6ld KiB (peak %ld KiB)\n",
        what, f.wall_ms, f.cpu_ms, (unsigned long long)f.parses, f.requests, f.peak_growth_kib,
        f.peak_kib);
  };

  ::malloc_trim(0);
  const long resident_before = status_kib("VmRSS:");
  Figures first;
  if (!pass(first)) return 1;
  print("first pass (uploads all)", first);

  std::vector<double> noop_cpu, noop_wall, changed_cpu, changed_wall;
  for (int round = 0; round < kRounds; ++round) {
    Figures f;
    if (!pass(f)) return 1;
    print("no-op pass", f);
    noop_cpu.push_back(f.cpu_ms);
    noop_wall.push_back(f.wall_ms);
  }
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kChanged; ++k) {
      const int n = (round * kChanged + k) * 7 % kMeetings;
      (void)store.apply_meeting_update(&shell, kUser, id_of(n), [round](Meeting& m) {
        m.title = "Changed in round " + std::to_string(round);
      });
    }
    Figures f;
    if (!pass(f)) return 1;
    print("10 changed of 1,000", f);
    changed_cpu.push_back(f.cpu_ms);
    changed_wall.push_back(f.wall_ms);
  }
  std::printf("median no-op pass: wall %.1f ms, client work %.1f ms (goal under 200 ms: %s)\n",
              median(noop_wall), median(noop_cpu), median(noop_cpu) < 200 ? "met" : "MISSED");
  std::printf("median 10 changed: wall %.1f ms, client work %.1f ms\n", median(changed_wall),
              median(changed_cpu));
  ::malloc_trim(0);
  std::printf(
      "resident after the passes, less before the first (what the engine keeps between "
      "passes, with what the allocator holds): %ld KiB\n",
      status_kib("VmRSS:") - resident_before);
  hooks.sync = nullptr;
  std::error_code ignored;
  fs::remove_all(data, ignored);
  return 0;
}

}  // namespace
}  // namespace sondrel::meeting_sync

int main() { return sondrel::meeting_sync::run(); }
