// The meeting recorder at real time on PulseAudio: a private server plays 440 Hz into the
// microphone ("vmic", whose monitor is the default source) and 1 kHz into the default sink
// ("vspk"), and the recorder records both for a minute (SONDREL_RECORDER_BENCH_SECONDS).
//
// "recorder_cpu_pct" is the recorder thread's CPU time as a share of one core over the run (its
// own thread CPU clock); "callback_cpu_pct" the same for the PulseAudio callback thread
// ("audio-pulse"); "worst_tick_ms" the latest a tick's status came after its place on the 100 ms
// schedule. Needs pulseaudio, pactl and paplay; skips without them.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using namespace meeting_recorder;

void write_tone(const fs::path& path, double hz, double amplitude, int seconds) {
  const uint32_t rate = 44100;
  std::string data;
  for (uint32_t i = 0; i < rate * static_cast<uint32_t>(seconds); ++i) {
    auto v =
        static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
    for (int channel = 0; channel < 2; ++channel) {
      data.push_back(static_cast<char>(v & 0xff));
      data.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xff));
    }
  }
  auto u32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << u32(static_cast<uint32_t>(36 + data.size())) << "WAVEfmt " << u32(16)
      << std::string("\x01\x00\x02\x00", 4) << u32(rate) << u32(rate * 4)
      << std::string("\x04\x00\x10\x00", 4) << "data" << u32(static_cast<uint32_t>(data.size()))
      << data;
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of this process's threads named `name`, from /proc.
double named_threads_cpu_seconds(const std::string& name) {
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return total;
}

int run(const std::string& command) { return std::system(command.c_str()); }

void BM_RecorderAtRealTime(benchmark::State& state) {
  if (run("command -v pulseaudio pactl paplay >/dev/null 2>&1") != 0) {
    state.SkipWithError("pulseaudio, pactl or paplay missing");
    return;
  }
  const char* seconds_text = std::getenv("SONDREL_RECORDER_BENCH_SECONDS");
  const int seconds = seconds_text ? std::max(1, std::atoi(seconds_text)) : 60;
  std::string pattern = (fs::temp_directory_path() / "sondrel-recorder-bench-XXXXXX").string();
  const fs::path scratch = ::mkdtemp(pattern.data());
  const fs::path runtime = scratch / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
  run("pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load='module-null-sink sink_name=vmic'"
      " --load='module-null-sink sink_name=vspk' --load=module-native-protocol-unix 2>/dev/null");
  for (int i = 0; i < 100 && run("pactl info >/dev/null 2>&1") != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run("pactl set-default-source vmic.monitor && pactl set-default-sink vspk");
  write_tone(scratch / "mic.wav", 440, 0.25, seconds + 3);
  write_tone(scratch / "spk.wav", 1000, 0.125, seconds + 3);
  run("paplay --device=vmic '" + (scratch / "mic.wav").string() + "' & paplay --device=vspk '" +
      (scratch / "spk.wav").string() + "' &");

  for (auto _ : state) {
    platform::linux_desktop::PulseAudioHost host;
    RealClock clock;
    LiveMeetingSlot slot;
    AbsentRecorderNeighbours hooks;
    shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
    std::mutex times_mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    shell.listen(kRecorderStatusEvent, [&](const std::string&) {
      std::lock_guard lock(times_mutex);
      times.push_back(std::chrono::steady_clock::now());
    });
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [chunks, chunk_receiver] = make_channel<Chunk>();
    chunk_receiver.reset();
    auto [reply_sender, reply_receiver] = make_channel<StartReply>();
    std::thread recorder(run_meeting_recorder,
                         RecorderServices{.audio_host = &host,
                                          .files = &platform::posix_file_system(),
                                          .clock = &clock,
                                          .slot = &slot,
                                          .hooks = &hooks},
                         RecorderInputs{.app = &shell,
                                        .meeting_id = "bench",
                                        .wav_path = scratch / "audio.wav",
                                        .stop_flag = stop,
                                        .pause_flag = std::make_shared<std::atomic<bool>>(false),
                                        .level_history = std::make_shared<LevelHistory>(),
                                        .microphone = true,
                                        .system_audio = true,
                                        .chunks = std::move(chunks),
                                        .start_reply = std::move(reply_sender)});
    std::optional<StartReply> reply = reply_receiver.receive();
    if (!reply || !reply->ready || !reply->system_audio) {
      stop->store(true);
      recorder.join();
      state.SkipWithError(reply ? ("not recording both: " + reply->message).c_str() : "no reply");
      break;
    }
    const double callback_before = named_threads_cpu_seconds("audio-pulse");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double recorder_cpu = thread_cpu_seconds(recorder.native_handle());
    const double callback_cpu = named_threads_cpu_seconds("audio-pulse") - callback_before;
    stop->store(true);
    recorder.join();
    double worst_ms = 0;
    {
      std::lock_guard lock(times_mutex);
      for (size_t k = 1; k < times.size(); ++k) {
        const auto due = times[0] + std::chrono::milliseconds(100) * static_cast<int64_t>(k);
        worst_ms =
            std::max(worst_ms, std::chrono::duration<double, std::milli>(times[k] - due).count());
      }
    }
    state.counters["recorder_cpu_pct"] = 100.0 * recorder_cpu / seconds;
    state.counters["callback_cpu_pct"] = 100.0 * callback_cpu / seconds;
    state.counters["worst_tick_ms"] = worst_ms;
    state.counters["ticks"] = static_cast<double>(times.size());
  }
  std::ifstream pid_file(runtime / "pulse" / "pid");
  pid_t pulse_pid = 0;
  if (pid_file >> pulse_pid && pulse_pid > 0) ::kill(pulse_pid, SIGTERM);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}
BENCHMARK(BM_RecorderAtRealTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace sondrel

BENCHMARK_MAIN();
