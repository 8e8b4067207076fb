#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform_linux/pulse_server.hpp"
#include "shell_gtk/gtk_shell_fixture.hpp"

namespace sondrel::shell::gtk::testing {
namespace {

using platform::linux_desktop::pulse_testing::PulseServer;
using platform::linux_desktop::pulse_testing::write_tone_wav;
using sondrel::testing::Subprocess;

// Opens the microphone as the style lab does and reports the loudest block it hears (or the
// failure) within a few seconds.
constexpr const char* kListeningPage = R"(<!doctype html><body><script>
const call = (message) => window.webkit.messageHandlers.sondrel.postMessage(JSON.stringify(message));
(async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: {channelCount: 1,
        echoCancellation: false, noiseSuppression: false, autoGainControl: false}});
    const context = new AudioContext();
    await context.resume();
    const analyser = context.createAnalyser();
    analyser.fftSize = 1024;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(1024);
    const started = performance.now();
    let loudest = 0;
    const listen = () => {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const v of samples) sum += v * v;
      loudest = Math.max(loudest, Math.sqrt(sum / samples.length));
      if (loudest > 0.01 || performance.now() - started > 15000) {
        call({cmd: 'mic_level', args: {rms: loudest}});
      } else {
        setTimeout(listen, 50);
      }
    };
    listen();
  } catch (failure) {
    call({cmd: 'mic_level', args: {error: failure.name + ': ' + failure.message}});
  }
})();
</script></body>)";

TEST(MediaPermission, TheAppsPageHearsTheNullSinkMonitor) {
  std::string why_not;
  std::unique_ptr<PulseServer> pulse = PulseServer::start(why_not);
  ASSERT_TRUE(pulse) << why_not;
  // GStreamer's PulseAudio device list leaves out monitor sources, so the web view hears the
  // null sink through a plain source remapped from its monitor.
  PulseServer::Run remapped = pulse->run(
      {"pactl", "load-module", "module-remap-source", "master=vmic.monitor", "source_name=labmic"});
  ASSERT_EQ(remapped.code, 0) << remapped.err;
  ASSERT_EQ(pulse->run({"pactl", "set-default-source", "labmic"}).code, 0);
  // The web view's GStreamer capture finds the server through the environment.
  ::setenv("PULSE_SERVER", pulse->address().c_str(), 1);
  std::filesystem::path tone = pulse->dir() / "tone.wav";
  // The tone outlasts the wait for the page's answer and the page's own listening time: on a
  // loaded machine the page may start listening long after the player started.
  const int tone_seconds = static_cast<int>(std::chrono::seconds(kDeadline).count()) + 30;
  write_tone_wav(tone, 48000, tone_seconds, 440, 0.5);
  Subprocess player = Subprocess::start({"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u",
                                         "DISPLAY", "PULSE_SERVER=" + pulse->address(), "paplay",
                                         "--device=vmic", tone.string()});

  TestShell t([](const PrivateFolders&) {
    return std::map<std::string, std::string>{{"/index.html", kListeningPage}};
  });
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell&) {
    std::optional<RecordedCall> heard = t.log.wait_for("mic_level", "main");
    ASSERT_TRUE(heard.has_value());
    ASSERT_FALSE(heard->args.contains("error")) << heard->args.dump();
    EXPECT_GT(heard->args.value("rms", 0.0), 0.01) << heard->args.dump();
  });
  EXPECT_EQ(code, 0);
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace sondrel::shell::gtk::testing
