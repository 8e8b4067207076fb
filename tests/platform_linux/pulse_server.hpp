#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

// A PulseAudio server of a test's own, and the sounds the tests play into it.
namespace sondrel::platform::linux_desktop::pulse_testing {

using sondrel::testing::Subprocess;
using sondrel::testing::wait_until;

inline constexpr std::chrono::seconds kPulseDeadline{20};  // against hangs only

// A PulseAudio server of the test's own, in a private runtime folder: a null sink "vmic"
// (48 kHz stereo float, "VirtualMic") whose monitor is the default source, so whatever is played
// into the sink is what a recording of the default source hears.
class PulseServer {
 public:
  // None, with the reason, when the server does not start.
  static std::unique_ptr<PulseServer> start(std::string& why_not) {
    char pattern[] = "/tmp/sondrel-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      why_not = "no temporary folder";
      return nullptr;
    }
    std::unique_ptr<PulseServer> server(new PulseServer(pattern));
    auto started = server->run({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                                "--load=module-null-sink sink_name=vmic format=float32le "
                                "rate=48000 channels=2 sink_properties=device.description="
                                "VirtualMic",
                                "--load=module-native-protocol-unix auth-anonymous=1"});
    if (started.code != 0) {
      why_not = "pulseaudio did not start: " + started.err;
      return nullptr;
    }
    auto source = server->run({"pactl", "set-default-source", "vmic.monitor"});
    if (source.code != 0) {
      why_not = "pactl failed: " + source.err;
      return nullptr;
    }
    return server;
  }

  ~PulseServer() {
    std::ifstream pid_file(dir_ / "pulse" / "pid");
    pid_t pid = 0;
    if (pid_file >> pid && pid > 0) {
      ::kill(pid, SIGTERM);
      if (!wait_until([&] { return !sondrel::testing::process_alive(pid); },
                      std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  struct Run {
    int code = -1;
    std::string out;
    std::string err;
  };

  // Runs a PulseAudio tool against this server. Off the session bus and the display: a
  // PulseAudio daemon claims a well-known name on the session bus (or would autolaunch one on the
  // display), which only one server can hold, and the tests run side by side.
  Run run(std::vector<std::string> argv) {
    std::vector<std::string> full = {"/usr/bin/env",
                                     "-u",
                                     "DBUS_SESSION_BUS_ADDRESS",
                                     "-u",
                                     "DISPLAY",
                                     "HOME=" + dir_.string(),
                                     "XDG_RUNTIME_DIR=" + dir_.string(),
                                     "PULSE_SERVER=" + address()};
    full.insert(full.end(), argv.begin(), argv.end());
    Subprocess child = Subprocess::start(full, {Subprocess::Stdin::kDevNull});
    Run result;
    result.code = child.wait(kPulseDeadline).value_or(-1);
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
  }

 private:
  explicit PulseServer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// A mono 16-bit WAV of a sine.
inline void write_tone_wav(const std::filesystem::path& path, uint32_t rate, double seconds,
                           double frequency, double amplitude) {
  const uint32_t count = static_cast<uint32_t>(rate * seconds);
  std::vector<uint8_t> wav;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    wav.push_back(static_cast<uint8_t>(v));
    wav.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
  tag("RIFF");
  u32(36 + 2 * count);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(2 * rate);
  u16(2);
  u16(16);
  tag("data");
  u32(2 * count);
  for (uint32_t i = 0; i < count; ++i) {
    double v = amplitude * 32767.0 * std::sin(2 * M_PI * frequency * i / rate);
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v))));
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
}

}  // namespace sondrel::platform::linux_desktop::pulse_testing
