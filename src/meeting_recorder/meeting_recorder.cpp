#include "meeting_recorder/meeting_recorder.hpp"

#include <pthread.h>

#include <system_error>
#include <type_traits>
#include <utility>

#include "audio_visualizer/visualizer_frame.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "dictation/input_devices.hpp"

namespace sondrel::meeting_recorder {

namespace {

using platform::SampleFormat;

constexpr std::string_view kLogTag = "Meetings";
constexpr std::chrono::milliseconds kTick{100};
constexpr uint32_t kCheckpointTicks = 50;
// A running source's last fragment (10 ms on PulseAudio) can land just after the tick. A frame
// that misses at most kLateSamples of it waits for them until kLateWait past the tick rather
// than padding at once: a padded gap is a click in the recording and puts everything after it
// that much later, out of step with the other source. The schedule stays absolute, and a tick
// that is already late, or a source that has stopped delivering, does not wait.
constexpr size_t kLateSamples = 320;  // 20 ms
constexpr std::chrono::milliseconds kLateWait{20};

void wait_for_late_fragment(CaptureQueue& queue, bool running, Clock& clock,
                            Clock::SteadyTime until) {
  if (!running) return;
  const size_t waiting = queue.waiting();
  if (waiting >= kFrameSamples || waiting + kLateSamples < kFrameSamples) return;
  (void)queue.wait_for(clock, kFrameSamples, until);
}

bool streamable(SampleFormat format) {
  return format == SampleFormat::kF32 || format == SampleFormat::kI16 ||
         format == SampleFormat::kU16;
}

// The data callback of one stream: converts, resamples in whole blocks, appends to the queue.
platform::AudioDevice::DataCallback queue_feeder(CaptureSource source,
                                                 const platform::StreamConfig& config,
                                                 std::shared_ptr<CaptureQueue> queue) {
  auto resampler = std::make_shared<BlockResampler>(source, config);
  return [resampler, queue](platform::SampleBlock block) {
    std::vector<int16_t> samples = resampler->push(block);
    if (!samples.empty()) queue->append(samples);
  };
}

Result<std::unique_ptr<platform::InputStream>> open_microphone(
    platform::AudioHost& host, shell::Shell* app, std::shared_ptr<CaptureQueue> queue) {
  std::shared_ptr<shell::SettingsStore> store;
  if (app != nullptr) {
    if (auto opened = app->open_store(kSettingsFileName)) store = *opened;
  }
  dictation::ResolvedMicrophone microphone = SONDREL_TRY(
      dictation::resolve_saved_microphone(host, dictation::read_input_device_setting(store.get())));
  Result<platform::StreamConfig> config = microphone.device->default_input_config();
  if (!config) return make_error(kMicrophoneUnavailable);
  if (!streamable(config->sample_format)) return make_error(kMicrophoneFormatUnsupported);
  auto stream = microphone.device->build_input_stream(
      *config, queue_feeder(CaptureSource::microphone, *config, std::move(queue)),
      [](const platform::StreamError& error) {
        log_failure(kLogTag, "Microphone error: " + error.message);
      });
  if (!stream) return make_error(kMicrophoneDidntStart);
  if (!(*stream)->play()) return make_error(kMicrophoneDidntStart);
  return std::move(*stream);
}

// Writes the status's field list; a level goes as the shortest text of its 32-bit float.
struct StatusWriter {
  JsonWriter& writer;
  template <typename T>
  void operator()(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, float>) {
      writer.field(key, audio_visualizer::shortest_decimal(value));
    } else {
      writer.field(key, value);
    }
  }
};

}  // namespace

std::string recorder_status_text(const RecorderStatus& status) {
  JsonWriter writer;
  writer.begin_object();
  StatusWriter fields{writer};
  RecorderStatus copy = status;
  visit_fields(fields, copy);
  writer.end_object();
  return writer.take_text();
}

Result<std::unique_ptr<platform::InputStream>> open_system_audio_capture(
    platform::AudioHost& host, std::shared_ptr<CaptureQueue> queue) {
  std::shared_ptr<platform::AudioDevice> output = host.default_output_device();
  if (!output) return make_error(kNoSpeakers);
  platform::StreamConfig config = SONDREL_TRY(output->default_output_config());
  if (config.sample_format != SampleFormat::kI16 && config.sample_format != SampleFormat::kF32) {
    return make_error("Unsupported call audio format " +
                      std::string(platform::sample_format_name(config.sample_format)) + ".");
  }
  std::unique_ptr<platform::InputStream> stream = SONDREL_TRY(output->build_input_stream(
      config, queue_feeder(CaptureSource::system, config, std::move(queue)),
      [](const platform::StreamError& error) {
        log_failure(kLogTag, "Call audio error: " + error.message);
      }));
  SONDREL_TRY(stream->play());
  return stream;
}

void run_meeting_recorder(const RecorderServices& services, RecorderInputs inputs) {
  auto fail = [&](std::string_view message) {
    inputs.start_reply.send(
        {.ready = false, .system_audio = false, .message = std::string(message)});
  };

  auto mic_queue = std::make_shared<CaptureQueue>();
  std::unique_ptr<platform::InputStream> mic_stream;
  if (inputs.microphone) {
    auto opened = open_microphone(*services.audio_host, inputs.app, mic_queue);
    if (!opened) return fail(opened.error().message);
    mic_stream = std::move(*opened);
  }

  auto system_queue = std::make_shared<CaptureQueue>();
  std::unique_ptr<platform::InputStream> system_stream;
  if (inputs.system_audio) {
    auto opened = open_system_audio_capture(*services.audio_host, system_queue);
    if (opened) {
      system_stream = std::move(*opened);
    } else {
      log_failure(kLogTag, opened.error().message);
    }
  }
  const bool system_audio = system_stream != nullptr;
  if (!mic_stream && !system_audio) return fail(kNoAudioToRecord);

  Result<RecordingWav> created = RecordingWav::create(*services.files, inputs.wav_path);
  if (!created) return fail(kCouldntSaveRecording);
  RecordingWav wav = std::move(*created);

  // Nobody waiting any more is the start's concern: it sets the stop flag then.
  inputs.start_reply.send({.ready = true, .system_audio = system_audio, .message = {}});

  Clock& clock = *services.clock;
  const Clock::SteadyTime start = clock.steady_now();
  MicrophoneGain gain;
  uint32_t tick = 0;
  uint64_t samples_written = 0;
  for (;;) {
    if (inputs.stop_flag->load() || samples_written >= kRecordingLimitSamples) break;
    ++tick;
    const Clock::SteadyTime due = start + tick * kTick;
    clock.block_until(due);
    wait_for_late_fragment(*mic_queue, mic_stream != nullptr, clock, due + kLateWait);
    wait_for_late_fragment(*system_queue, system_audio, clock, due + kLateWait);

    Frame mic = take_capture_frame(*mic_queue);
    const Frame system = take_capture_frame(*system_queue);
    const float raw = frame_level(mic);
    apply_gain(mic, gain.update(raw));
    float mic_level = raw;
    if (services.hooks->dictation_mic_active()) {
      mic.fill(0);
      mic_level = 0;
    }
    const bool paused = inputs.pause_flag->load();
    const float mic_after = frame_level(mic);
    const float system_level = frame_level(system);

    if (!paused) {
      const Frame mixed = mix_frames(mic, system);
      if (!wav.append(mixed)) {
        log_failure(kLogTag, kCouldntWriteRecording);
        break;
      }
      inputs.level_history->append({mic_after, system_level});
      inputs.chunks.send(Chunk(mixed.begin(), mixed.end()));
      samples_written += kFrameSamples;
      if (tick % kCheckpointTicks == 0) (void)wav.checkpoint();
    }

    if (inputs.app != nullptr) {
      (void)inputs.app->emit(kRecorderStatusEvent,
                             recorder_status_text({.meeting_id = inputs.meeting_id,
                                                   .elapsed_seconds = samples_written / 16000,
                                                   .mic_level = paused ? 0.0f : mic_level,
                                                   .system_level = paused ? 0.0f : system_level,
                                                   .paused = paused,
                                                   .system_audio = system_audio,
                                                   .microphone = inputs.microphone}));
    }
  }

  mic_stream.reset();
  wav.finish();
  services.slot->mark_live_meeting_stopping(inputs.meeting_id);
  services.hooks->close_recorder_window(inputs.app);
  system_stream.reset();
  mic_queue.reset();
  system_queue.reset();
  inputs.start_reply.reset();
  inputs.chunks.reset();
}

Result<std::thread> AudioRecorderThreads::start_recorder(RecorderInputs inputs) {
  try {
    auto shared = std::make_shared<RecorderInputs>(std::move(inputs));
    return std::thread([services = services_, shared] {
      // The kernel keeps 15 bytes of a thread's name: "meeting-recorde".
      ::pthread_setname_np(::pthread_self(),
                           std::string(kRecorderThreadName.substr(0, 15)).c_str());
      run_meeting_recorder(services, std::move(*shared));
    });
  } catch (const std::system_error& error) {
    return make_error(error.what());
  }
}

void register_system_audio_request(bridge::CommandRegistry& registry) {
  registry.add("meeting_request_system_audio",
               [](bridge::CommandContext&) -> Task<Result<std::string>> {
                 co_return std::string("granted");
               });
}

}  // namespace sondrel::meeting_recorder
