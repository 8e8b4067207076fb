#include "platform/linux/pulse_audio.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace sondrel::platform::linux_desktop {
namespace detail {

// A threaded main loop and one context on it, connected on demand. Every member function except
// the constructor and destructor needs the loop's lock (Lock below), which the loop's own thread
// holds while it runs callbacks. The last reference must not be dropped on that thread.
class PulseConnection {
 public:
  using StateHook = std::function<void(pa_context_state_t)>;

  PulseConnection(std::string server, const char* thread_name)
      : server_(std::move(server)), loop_(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_set_name(loop_, thread_name);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      std::fprintf(stderr, "PulseAudio main loop did not start\n");
      std::abort();
    }
  }

  ~PulseConnection() {
    pa_threaded_mainloop_lock(loop_);
    drop_context();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : loop_(connection.loop_) {
      if (pa_threaded_mainloop_in_thread(loop_)) {
        // Waiting for the loop from inside it can never finish.
        std::fprintf(stderr, "PulseAudio request made from a PulseAudio callback\n");
        std::abort();
      }
      pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_threaded_mainloop* loop() const { return loop_; }

  // Called on the loop thread at every state change of the context.
  void set_state_hook(StateHook hook) { state_hook_ = std::move(hook); }

  // The context, made and connecting (without waiting) when there is none or it broke.
  pa_context* start_context() {
    if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) drop_context();
    if (context_ == nullptr) {
      context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sondrel");
      pa_context_set_state_callback(context_, &PulseConnection::on_context_state, this);
      // A failure here already puts the context in the failed state, with its error.
      pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr);
    }
    return context_;
  }

  bool ready() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // The connected context, waiting for the connection when it is being made.
  Result<pa_context*> context(std::chrono::milliseconds timeout) {
    pa_context* context = start_context();
    bool settled = wait(
        [&] {
          pa_context_state_t state = pa_context_get_state(context);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeout);
    if (!settled) return make_error("Timed out connecting to the sound server");
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
      return make_error(std::string("Cannot connect to the sound server: ") +
                        pa_strerror(pa_context_errno(context)));
    }
    return context;
  }

  // The context when it is connected, else null.
  pa_context* ready_context() const { return ready() ? context_ : nullptr; }

  // Waits, releasing the lock meanwhile, until `done` holds or `timeout` passed; returns `done`.
  // Whatever `done` depends on must signal the loop when it changes.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    struct Expiry {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } expiry{loop_};
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          auto* e = static_cast<Expiry*>(data);
          e->expired = true;
          pa_threaded_mainloop_signal(e->loop, 0);
        },
        &expiry);
    while (!done() && !expiry.expired) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return done();
  }

  // The text of the context's last error.
  std::string last_error() const {
    return context_ == nullptr ? "Not connected" : pa_strerror(pa_context_errno(context_));
  }

 private:
  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (self->state_hook_) self->state_hook_(pa_context_get_state(context));
  }

  void drop_context() {
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  const std::string server_;
  pa_threaded_mainloop* const loop_;
  pa_context* context_ = nullptr;
  StateHook state_hook_;
};

}  // namespace detail

namespace {

using detail::PulseConnection;
using std::chrono::milliseconds;

constexpr const char* kUnsupportedStreamType =
    "The requested stream type is not supported by the device.";
constexpr const char* kUnsupportedConfig =
    "The requested stream configuration is not supported by the device.";
constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;

// What the server told about one source or sink.
struct DeviceInfo {
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec spec{};
  bool is_monitor = false;     // a source that is a sink's monitor
  std::string monitor_source;  // of a sink
};

DeviceInfo info_of(const pa_source_info& source) {
  DeviceInfo info;
  info.name = source.name;
  if (source.description != nullptr) info.description = source.description;
  info.spec = source.sample_spec;
  info.is_monitor = source.monitor_of_sink != PA_INVALID_INDEX;
  return info;
}

DeviceInfo info_of(const pa_sink_info& sink) {
  DeviceInfo info;
  info.name = sink.name;
  if (sink.description != nullptr) info.description = sink.description;
  info.spec = sink.sample_spec;
  if (sink.monitor_source_name != nullptr) info.monitor_source = sink.monitor_source_name;
  return info;
}

// One request in flight: its callbacks fill the fields, then signal the loop.
struct Query {
  explicit Query(pa_threaded_mainloop* loop) : loop(loop) {}

  pa_threaded_mainloop* loop;
  bool done = false;
  int error = 0;  // a PA_ERR_ code when the server refused
  std::vector<DeviceInfo> devices;
  std::string default_sink;
  std::string default_source;

  template <typename Info>
  static void on_info(pa_context* context, const Info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol < 0) {
      q->error = pa_context_errno(context);
    } else if (eol == 0 && info != nullptr) {
      q->devices.push_back(info_of(*info));
      return;
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
  }

  static void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    if (info != nullptr) {
      if (info->default_sink_name != nullptr) q->default_sink = info->default_sink_name;
      if (info->default_source_name != nullptr) q->default_source = info->default_source_name;
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
  }

  static void on_success(pa_stream*, int success, void* data) {
    auto* q = static_cast<Query*>(data);
    if (!success) q->error = PA_ERR_UNKNOWN;
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
  }
};

// Sends one request (`send` returns its operation) and waits for its answer in `query`.
template <typename Send>
Result<void> run_query(PulseConnection& connection, Query& query, milliseconds timeout, Send send) {
  pa_context* context = SONDREL_TRY(connection.context(timeout));
  pa_operation* operation = send(context);
  if (operation == nullptr) return make_error(connection.last_error());
  bool answered = connection.wait(
      [&] { return query.done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
      timeout);
  // Cancelling keeps a late answer from writing into `query` once it is gone.
  if (!query.done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!answered) return make_error("Timed out waiting for the sound server");
  if (!query.done) return make_error(connection.last_error());
  if (query.error != 0) return make_error(pa_strerror(query.error));
  return {};
}

Result<DeviceInfo> find_device(PulseConnection& connection, bool source, const std::string& name,
                               milliseconds timeout) {
  Query query(connection.loop());
  SONDREL_TRY(run_query(connection, query, timeout, [&](pa_context* context) {
    return source ? pa_context_get_source_info_by_name(context, name.c_str(),
                                                       &Query::on_info<pa_source_info>, &query)
                  : pa_context_get_sink_info_by_name(context, name.c_str(),
                                                     &Query::on_info<pa_sink_info>, &query);
  }));
  if (query.devices.empty()) return make_error(pa_strerror(PA_ERR_NOENTITY));
  return std::move(query.devices.front());
}

StreamConfig config_of(const pa_sample_spec& spec) {
  SampleFormat format = spec.format == PA_SAMPLE_S16NE ? SampleFormat::kI16 : SampleFormat::kF32;
  return StreamConfig{spec.channels, spec.rate, format};
}

// A recording stream, fixed to one source.
class PulseInputStream : public InputStream {
 public:
  static Result<std::unique_ptr<InputStream>> create(std::shared_ptr<PulseConnection> connection,
                                                     const std::string& source,
                                                     const StreamConfig& config,
                                                     AudioDevice::DataCallback on_data,
                                                     AudioDevice::ErrorCallback on_error,
                                                     milliseconds timeout) {
    pa_sample_spec spec{};
    spec.format =
        config.sample_format == SampleFormat::kF32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<uint8_t>(config.channels);
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return make_error(kUnsupportedConfig);
    }

    std::unique_ptr<PulseInputStream> stream(new PulseInputStream(
        connection, config.sample_format, std::move(on_data), std::move(on_error), timeout));
    PulseConnection::Lock lock(*connection);
    pa_context* context = SONDREL_TRY(connection->context(timeout));
    pa_stream* s = pa_stream_new(context, "Recording", &spec, nullptr);
    if (s == nullptr) return make_error(connection->last_error());
    pa_stream_set_state_callback(s, &PulseInputStream::on_state, stream.get());
    pa_stream_set_read_callback(s, &PulseInputStream::on_read, stream.get());

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    bool connected =
        pa_stream_connect_record(s, source.c_str(), &attr, flags) == 0 &&
        connection->wait([&] { return pa_stream_get_state(s) != PA_STREAM_CREATING; }, timeout) &&
        pa_stream_get_state(s) == PA_STREAM_READY;
    if (!connected) {
      std::string error = pa_stream_get_state(s) == PA_STREAM_CREATING
                              ? "Timed out waiting for the sound server"
                              : connection->last_error();
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_disconnect(s);
      pa_stream_unref(s);
      return make_error(std::move(error));
    }
    stream->stream_ = s;
    return std::unique_ptr<InputStream>(std::move(stream));
  }

  ~PulseInputStream() override {
    if (stream_ == nullptr) return;
    PulseConnection::Lock lock(*connection_);
    // Once the callbacks are unset and the lock is released, none runs or will run.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Result<void> play() override {
    PulseConnection::Lock lock(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return make_error("The stream is no longer connected: " + connection_->last_error());
    }
    Query query(connection_->loop());
    pa_operation* operation = pa_stream_cork(stream_, 0, &Query::on_success, &query);
    if (operation == nullptr) return make_error(connection_->last_error());
    bool answered = connection_->wait(
        [&] { return query.done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
        timeout_);
    if (!query.done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return make_error("Timed out waiting for the sound server");
    if (!query.done || query.error != 0) return make_error(connection_->last_error());
    return {};
  }

 private:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, SampleFormat format,
                   AudioDevice::DataCallback on_data, AudioDevice::ErrorCallback on_error,
                   milliseconds timeout)
      : connection_(std::move(connection)),
        format_(format),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        timeout_(timeout) {}

  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    // Until `create` has its answer the failure is its error, not a stream error.
    if (self->stream_ == nullptr || self->lost_) return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    self->lost_ = true;
    pa_context* context = pa_stream_get_context(s);
    const int error =
        state == PA_STREAM_TERMINATED ? PA_ERR_CONNECTIONTERMINATED : pa_context_errno(context);
    const bool device_gone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                             error == PA_ERR_KILLED || error == PA_ERR_NOENTITY ||
                             error == PA_ERR_CONNECTIONTERMINATED;
    StreamError report;
    if (device_gone) {
      report.kind = StreamError::Kind::kDeviceNotAvailable;
      report.message =
          std::string("The requested device is no longer available (") + pa_strerror(error) + ")";
    } else {
      report.kind = StreamError::Kind::kStreamInvalidated;
      report.message = std::string("The stream is no longer valid (") + pa_strerror(error) + ")";
    }
    if (self->on_error_) self->on_error_(report);
  }

  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    while (pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      size_t size = 0;
      if (pa_stream_peek(s, &bytes, &size) < 0) {
        if (self->on_error_) {
          self->on_error_({StreamError::Kind::kBackendSpecific,
                           std::string("Reading the stream failed: ") +
                               pa_strerror(pa_context_errno(pa_stream_get_context(s)))});
        }
        return;
      }
      if (size == 0) return;
      // A hole (bytes == nullptr) is audio the server never had; nothing to deliver.
      if (bytes != nullptr) self->deliver(bytes, size);
      pa_stream_drop(s);
    }
  }

  void deliver(const void* bytes, size_t size) {
    if (format_ == SampleFormat::kF32) {
      deliver_as<float>(bytes, size);
    } else {
      deliver_as<int16_t>(bytes, size);
    }
  }

  template <typename T>
  void deliver_as(const void* bytes, size_t size) {
    const size_t count = size / sizeof(T);
    if (count == 0 || !on_data_) return;
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(T) != 0) {
      aligned_.resize(count * sizeof(T) / sizeof(float) + 1);
      std::memcpy(aligned_.data(), bytes, count * sizeof(T));
      bytes = aligned_.data();
    }
    on_data_(std::span<const T>(static_cast<const T*>(bytes), count));
  }

  const std::shared_ptr<PulseConnection> connection_;
  const SampleFormat format_;
  const AudioDevice::DataCallback on_data_;
  const AudioDevice::ErrorCallback on_error_;
  const milliseconds timeout_;
  // Set once under the loop's lock, before any callback may report.
  pa_stream* stream_ = nullptr;
  // Loop thread only.
  bool lost_ = false;
  std::vector<float> aligned_;
};

class PulseDevice : public AudioDevice {
 public:
  enum class Kind { kSource, kSink };

  PulseDevice(std::shared_ptr<PulseConnection> connection, Kind kind, DeviceInfo info,
              milliseconds timeout)
      : connection_(std::move(connection)),
        kind_(kind),
        info_(std::move(info)),
        timeout_(timeout) {}

  std::optional<std::string> name() override { return info_.description; }

  Result<StreamConfig> default_input_config() override {
    if (kind_ != Kind::kSource) return make_error(kUnsupportedStreamType);
    return current_config();
  }

  Result<StreamConfig> default_output_config() override {
    if (kind_ != Kind::kSink) return make_error(kUnsupportedStreamType);
    return current_config();
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) override {
    if (config.sample_format != SampleFormat::kF32 && config.sample_format != SampleFormat::kI16) {
      return make_error(kUnsupportedConfig);
    }
    const std::string& source = kind_ == Kind::kSource ? info_.name : info_.monitor_source;
    if (source.empty()) return make_error(kUnsupportedStreamType);
    return PulseInputStream::create(connection_, source, config, std::move(on_data),
                                    std::move(on_error), timeout_);
  }

 private:
  // Asked anew: the device may have changed, or gone, since it was listed.
  Result<StreamConfig> current_config() {
    PulseConnection::Lock lock(*connection_);
    DeviceInfo now =
        SONDREL_TRY(find_device(*connection_, kind_ == Kind::kSource, info_.name, timeout_));
    return config_of(now.spec);
  }

  const std::shared_ptr<PulseConnection> connection_;
  const Kind kind_;
  const DeviceInfo info_;
  const milliseconds timeout_;
};

Result<Query> server_defaults(PulseConnection& connection, milliseconds timeout) {
  Query query(connection.loop());
  SONDREL_TRY(run_query(connection, query, timeout, [&](pa_context* context) {
    return pa_context_get_server_info(context, &Query::on_server, &query);
  }));
  return query;
}

}  // namespace

PulseAudioHost::PulseAudioHost(std::string server, std::chrono::milliseconds request_timeout)
    : connection_(std::make_shared<PulseConnection>(std::move(server), "audio-pulse")),
      request_timeout_(request_timeout) {}

PulseAudioHost::~PulseAudioHost() = default;

Result<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioHost::input_devices() {
  PulseConnection::Lock lock(*connection_);
  Query query(connection_->loop());
  SONDREL_TRY(run_query(*connection_, query, request_timeout_, [&](pa_context* context) {
    return pa_context_get_source_info_list(context, &Query::on_info<pa_source_info>, &query);
  }));
  std::vector<std::shared_ptr<AudioDevice>> devices;
  for (DeviceInfo& info : query.devices) {
    if (info.is_monitor) continue;
    devices.push_back(std::make_shared<PulseDevice>(connection_, PulseDevice::Kind::kSource,
                                                    std::move(info), request_timeout_));
  }
  return devices;
}

std::shared_ptr<AudioDevice> PulseAudioHost::default_input_device() {
  PulseConnection::Lock lock(*connection_);
  auto defaults = server_defaults(*connection_, request_timeout_);
  if (!defaults || defaults->default_source.empty()) return nullptr;
  auto info = find_device(*connection_, true, defaults->default_source, request_timeout_);
  if (!info) return nullptr;
  return std::make_shared<PulseDevice>(connection_, PulseDevice::Kind::kSource, std::move(*info),
                                       request_timeout_);
}

std::shared_ptr<AudioDevice> PulseAudioHost::default_output_device() {
  PulseConnection::Lock lock(*connection_);
  auto defaults = server_defaults(*connection_, request_timeout_);
  if (!defaults || defaults->default_sink.empty()) return nullptr;
  auto info = find_device(*connection_, false, defaults->default_sink, request_timeout_);
  if (!info) return nullptr;
  return std::make_shared<PulseDevice>(connection_, PulseDevice::Kind::kSink, std::move(*info),
                                       request_timeout_);
}

namespace detail {

// The sound of a cue player: at most one waiting for the connection and one playing. Everything
// here runs under the connection's lock.
class CuePlayback {
 public:
  struct Sound {
    pa_sample_spec spec{};
    std::vector<uint8_t> wav;
    size_t data_offset = 0;
    size_t data_size = 0;
  };

  explicit CuePlayback(PulseConnection& connection) : connection_(connection) {
    connection_.set_state_hook([this](pa_context_state_t state) {
      if (state == PA_CONTEXT_READY) start_pending();
      if (!PA_CONTEXT_IS_GOOD(state)) pending_.reset();
    });
  }

  ~CuePlayback() {
    connection_.set_state_hook(nullptr);
    stop();
  }

  void play(Sound sound) {
    stop();
    pending_ = std::move(sound);
    connection_.start_context();
    if (connection_.ready()) start_pending();
  }

  void stop() {
    pending_.reset();
    if (playing_ == nullptr) return;
    pa_stream* s = playing_->stream;
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    pa_stream_unref(s);
    playing_.reset();
  }

 private:
  struct Playing {
    CuePlayback* owner;
    pa_stream* stream;
    Sound sound;
    size_t written = 0;
  };

  void start_pending() {
    if (!pending_ || playing_ != nullptr || !connection_.ready()) return;
    Sound sound = std::move(*pending_);
    pending_.reset();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    pa_stream* s = pa_stream_new_with_proplist(connection_.ready_context(), "Sound cue",
                                               &sound.spec, nullptr, properties);
    pa_proplist_free(properties);
    if (s == nullptr) return;
    playing_ = std::make_unique<Playing>(Playing{this, s, std::move(sound)});
    pa_stream_set_write_callback(s, &CuePlayback::on_writable, playing_.get());
    pa_stream_set_state_callback(s, &CuePlayback::on_state, playing_.get());
    if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
      stop();
    }
  }

  static void on_writable(pa_stream* s, size_t wanted, void* data) {
    auto* playing = static_cast<Playing*>(data);
    const size_t left = playing->sound.data_size - playing->written;
    const size_t count = std::min(wanted, left);
    if (count > 0) {
      pa_stream_write(s, playing->sound.wav.data() + playing->sound.data_offset + playing->written,
                      count, nullptr, 0, PA_SEEK_RELATIVE);
      playing->written += count;
    }
    if (playing->written < playing->sound.data_size) return;
    pa_stream_set_write_callback(s, nullptr, nullptr);
    // Draining also starts a sound shorter than the server's pre-buffer.
    if (pa_operation* drain = pa_stream_drain(s, &CuePlayback::on_drained, playing->owner)) {
      pa_operation_unref(drain);
    }
  }

  static void on_drained(pa_stream* s, int, void* data) {
    auto* self = static_cast<CuePlayback*>(data);
    if (self->playing_ != nullptr && self->playing_->stream == s) self->stop();
  }

  static void on_state(pa_stream* s, void* data) {
    auto* playing = static_cast<Playing*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) playing->owner->stop();
  }

  PulseConnection& connection_;
  std::optional<Sound> pending_;
  std::unique_ptr<Playing> playing_;
};

}  // namespace detail

namespace {

uint32_t read_le(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

// The format and the samples of a 16-bit PCM RIFF WAVE image.
std::optional<detail::CuePlayback::Sound> parse_wav(std::vector<uint8_t> wav) {
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  detail::CuePlayback::Sound sound;
  bool have_format = false;
  bool have_data = false;
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t chunk_size = read_le(wav, at + 4, 4);
    const size_t body = at + 8;
    const size_t available = std::min<size_t>(chunk_size, wav.size() - body);
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && available >= 16) {
      const uint32_t encoding = read_le(wav, body, 2);
      const uint32_t channels = read_le(wav, body + 2, 2);
      const uint32_t bits = read_le(wav, body + 14, 2);
      if (encoding != 1 || bits != 16 || channels == 0 || channels > PA_CHANNELS_MAX) {
        return std::nullopt;
      }
      sound.spec.format = PA_SAMPLE_S16LE;
      sound.spec.channels = static_cast<uint8_t>(channels);
      sound.spec.rate = read_le(wav, body + 4, 4);
      have_format = true;
    } else if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      sound.data_offset = body;
      sound.data_size = available;
      have_data = true;
    }
    at = body + chunk_size + (chunk_size % 2);
  }
  if (!have_format || !have_data || !pa_sample_spec_valid(&sound.spec)) return std::nullopt;
  sound.data_size -= sound.data_size % pa_frame_size(&sound.spec);
  if (sound.data_size == 0) return std::nullopt;
  sound.wav = std::move(wav);
  return sound;
}

}  // namespace

PulseSoundPlayer::PulseSoundPlayer(std::string server)
    : connection_(std::make_shared<PulseConnection>(std::move(server), "cue-pulse")) {
  PulseConnection::Lock lock(*connection_);
  playback_ = std::make_unique<detail::CuePlayback>(*connection_);
}

PulseSoundPlayer::~PulseSoundPlayer() {
  PulseConnection::Lock lock(*connection_);
  playback_.reset();
}

void PulseSoundPlayer::play_wav(std::vector<uint8_t> wav) {
  std::optional<detail::CuePlayback::Sound> sound = parse_wav(std::move(wav));
  PulseConnection::Lock lock(*connection_);
  if (!sound) {
    // Still cut off what plays, as the interface promises for any new sound.
    playback_->stop();
    return;
  }
  playback_->play(std::move(*sound));
}

void PulseSoundPlayer::stop() {
  PulseConnection::Lock lock(*connection_);
  playback_->stop();
}

}  // namespace sondrel::platform::linux_desktop
