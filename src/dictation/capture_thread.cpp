#include "dictation/capture_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "dictation/capture.hpp"
#include "dictation/input_devices.hpp"

namespace sondrel::dictation {
namespace {

constexpr auto kLivenessPoll = std::chrono::milliseconds(10);

// What the stream's callbacks share with the capture thread; lives on the thread's stack and
// outlasts the stream.
struct CaptureContext {
  CaptureContext(const CaptureThreadDeps& deps, DictationSession& session, uint64_t session_id,
                 std::function<void()> on_device_lost)
      : deps(deps),
        session(session),
        session_id(session_id),
        on_device_lost(std::move(on_device_lost)) {}

  const CaptureThreadDeps& deps;
  DictationSession& session;
  uint64_t session_id;
  std::function<void()> on_device_lost;
  // The stream's format, fixed before the stream is built.
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  LastFrameTime last_frame;
  // First-time counters: the call that moves one from 0 does the first-time action.
  std::atomic<uint64_t> callbacks_seen{0};
  std::atomic<uint64_t> frames_emitted{0};
  std::atomic<uint64_t> blocks_sent{0};
  // The audio system may report a loss more than once; the session is released once.
  std::atomic<bool> loss_reported{false};

  void mark(std::string_view stage) { session.timing().mark_dictation_stage(session_id, stage); }

  void on_capture_block(std::span<const float> samples, PcmBlock block) {
    // A stream of an older session whose drop is still under way.
    if (session.session_id() != session_id) return;
    if (callbacks_seen.fetch_add(1) == 0) mark("first_frame_captured");
    if (deps.level_meter) {
      LevelBlock level{.samples = samples,
                       .channels = channels,
                       .sample_rate = sample_rate,
                       .session_id = session_id,
                       .last_frame = last_frame};
      if (deps.level_meter(level) && frames_emitted.fetch_add(1) == 0) {
        log_info("Visualizer", "First local microphone frame emitted for session " +
                                   std::to_string(session_id) + ".");
      }
    }
    if (session.send_audio_block(session_id, std::move(block)) && blocks_sent.fetch_add(1) == 0) {
      mark("first_frame_queued_for_asr");
      log_info("Dictation", "First audio chunk forwarded to transcription backend.");
    }
  }

  void on_input_lost() {
    if (loss_reported.exchange(true)) return;
    if (on_device_lost) on_device_lost();
  }

  // The session keeps recording: the user's release ends it, and finishing finds it final.
  void fail(std::string_view error_kind) {
    dictation_timing::TimingTable& timing = session.timing();
    timing.set_dictation_timing_field(session_id, "outcome", "error");
    timing.set_dictation_timing_field(session_id, "error_kind", error_kind);
    session.raise_finalized_session(session_id);
    (void)deps.shell.emit("stream-reset", write_json_text(SessionIdPayload{session_id}));
  }
};

std::optional<std::string> saved_microphone(shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return read_input_device_setting(store ? store->get() : nullptr);
}

void start_audio_capture(const CaptureThreadDeps& deps, CaptureRequest request,
                         std::stop_token stop) {
  DictationSession& session = *request.session;
  CaptureContext context(deps, session, request.session_id, std::move(request.on_device_lost));
  const uint64_t sid = request.session_id;

  log_info("", "Initializing audio capture...");
  context.mark("device_resolve_start");
  Result<ResolvedMicrophone> microphone =
      resolve_saved_microphone(deps.host, saved_microphone(deps.shell));
  if (!microphone) {
    log_failure("", microphone.error().message);
    return context.fail(kCaptureDeviceResolveFailed);
  }
  if (microphone->warning) emit_audio_device_warning(deps.shell, sid, *microphone->warning);
  context.mark("device_resolve_complete");

  Result<std::unique_ptr<MicrophoneCapture>> opened =
      MicrophoneCapture::open(std::move(*microphone));
  if (!opened) return context.fail(opened.error().kind);
  std::unique_ptr<MicrophoneCapture> capture = std::move(*opened);

  context.channels = capture->config().channels;
  context.sample_rate = capture->config().sample_rate;
  if (deps.reset_visualizer) deps.reset_visualizer();
  context.mark("input_config_resolved");

  log_info("Dictation",
           "Starting ElevenLabs transcription: sample_rate=" + std::to_string(context.sample_rate) +
               " channels=" + std::to_string(context.channels));
  context.mark("asr_session_spawned");
  std::optional<PcmSender> sender =
      deps.start_engine(context.sample_rate, context.channels, sid, request.local);

  bool still_recording = sender ? session.install_audio_sink(AudioSink{sid, std::move(*sender)})
                                : session.session_still_recording(sid);
  if (!still_recording) {
    // install_audio_sink dropped the sender, which ends the engine's input.
    log_info("Dictation", "Session " + std::to_string(sid) +
                              " ended before audio startup completed; discarding its "
                              "transcription sender.");
    session.raise_finalized_session(sid);
    return;
  }

  // Before the stream runs, so the stream's callbacks see it.
  context.last_frame.at = session.clock().steady_now();
  Result<void> built = capture->build({
      .on_block = [&context](
                      std::span<const float> samples,
                      PcmBlock block) { context.on_capture_block(samples, std::move(block)); },
      .on_input_lost = [&context](const platform::StreamError&) { context.on_input_lost(); },
  });
  if (!built) return context.fail(built.error().kind);
  context.mark("audio_stream_built");
  if (Result<void> started = capture->start(); !started) {
    return context.fail(started.error().kind);
  }
  context.mark("audio_stream_started");

  // Every path that ends the recording also stops the capture, which cuts the wait short.
  while (session.session_still_recording(sid)) {
    if (!session.clock().block_for(kLivenessPoll, stop)) break;
  }

  log_info("", "Audio stream thread terminating.");
  capture->stop();
}

class CaptureThread : public CaptureHandle {
 public:
  explicit CaptureThread(std::jthread thread) : thread_(std::move(thread)) {}
  ~CaptureThread() override { stop(); }

  // Never called on the capture thread itself: the session stops captures from the threads of
  // press, release, cancel, wake and its own destruction.
  void stop() override {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::jthread thread_;
};

}  // namespace

EngineStarter make_engine_starter(CloudDictationRunner run_cloud_dictation_session,
                                  LocalDictationStarter start_local_dictation) {
  return [run = std::move(run_cloud_dictation_session),
          start_local = std::move(start_local_dictation)](uint32_t sample_rate, uint16_t channels,
                                                          uint64_t session_id,
                                                          bool local) -> std::optional<PcmSender> {
    if (local) {
      if (!start_local) return std::nullopt;
      return start_local(sample_rate, channels, session_id);
    }
    auto [sender, receiver] = UnboundedChannel<PcmBlock>::make();
    run(std::move(receiver), sample_rate, channels, session_id);
    return std::move(sender);
  };
}

CaptureStarter make_microphone_capture_starter(CaptureThreadDeps deps) {
  auto shared = std::make_shared<const CaptureThreadDeps>(std::move(deps));
  return [shared](CaptureRequest request) -> std::unique_ptr<CaptureHandle> {
    try {
      std::jthread thread([shared, request = std::move(request)](std::stop_token stop) mutable {
        pthread_setname_np(pthread_self(), kCaptureThreadName);
        start_audio_capture(*shared, std::move(request), std::move(stop));
      });
      return std::make_unique<CaptureThread>(std::move(thread));
    } catch (const std::system_error& e) {
      // The session records without audio; the user's release still ends it.
      log_failure("Dictation", std::string("cannot start the audio capture thread: ") + e.what());
      return nullptr;
    }
  };
}

}  // namespace sondrel::dictation
