#include "meeting_recorder/recorder_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "audio/pcm_resampler.hpp"

namespace sondrel::meeting_recorder {

namespace {

constexpr size_t kBacklogLimit = 9600;
constexpr size_t kBacklogKept = 3200;
constexpr size_t kGainHistory = 100;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

int16_t convert_float_sample(float x) {
  if (!std::isfinite(x)) return 0;
  float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::trunc(std::clamp(scaled, -32768.0f, 32767.0f)));
}

int16_t convert_microphone_sample(int16_t x) { return x; }

int16_t convert_microphone_sample(uint16_t x) {
  return static_cast<int16_t>(static_cast<int32_t>(x) - 32768);
}

int16_t convert_system_sample(int16_t x) {
  return convert_float_sample(static_cast<float>(x) / 32768.0f);
}

std::vector<int16_t> convert_block(CaptureSource source, const platform::SampleBlock& block) {
  std::vector<int16_t> out;
  if (const auto* floats = std::get_if<std::span<const float>>(&block)) {
    out.reserve(floats->size());
    for (float x : *floats) out.push_back(convert_float_sample(x));
  } else if (const auto* signed16 = std::get_if<std::span<const int16_t>>(&block)) {
    out.reserve(signed16->size());
    for (int16_t x : *signed16) {
      out.push_back(source == CaptureSource::microphone ? convert_microphone_sample(x)
                                                        : convert_system_sample(x));
    }
  } else if (const auto* unsigned16 = std::get_if<std::span<const uint16_t>>(&block)) {
    if (source == CaptureSource::microphone) {
      out.reserve(unsigned16->size());
      for (uint16_t x : *unsigned16) out.push_back(convert_microphone_sample(x));
    }
  }
  return out;
}

void CaptureQueue::append(std::span<const int16_t> samples) {
  std::lock_guard lock(mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  if (wake_ != nullptr && samples_.size() >= wanted_) {
    wake_->request_stop();
    wake_ = nullptr;
  }
}

bool CaptureQueue::wait_for(Clock& clock, size_t count, Clock::SteadyTime deadline) {
  std::stop_source wake;
  {
    std::lock_guard lock(mutex_);
    if (samples_.size() >= count) return true;
    wanted_ = count;
    wake_ = &wake;
  }
  // An append between the unlock and the sleep has already stopped it: the sleep returns at once.
  clock.block_until(deadline, wake.get_token());
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
  wanted_ = 0;
  return samples_.size() >= count;
}

size_t CaptureQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

Frame take_capture_frame(CaptureQueue& queue) {
  Frame frame{};
  std::lock_guard lock(queue.mutex_);
  auto& samples = queue.samples_;
  if (samples.size() > kBacklogLimit) {
    samples.erase(samples.begin(), samples.end() - static_cast<ptrdiff_t>(kBacklogKept));
  }
  const size_t taken = std::min(samples.size(), kFrameSamples);
  std::copy_n(samples.begin(), taken, frame.begin());
  samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(taken));
  return frame;
}

BlockResampler::BlockResampler(CaptureSource source, const platform::StreamConfig& config)
    : source_(source),
      rate_(config.sample_rate),
      channels_(std::max<uint16_t>(config.channels, 1)),
      step_frames_(rate_ == 0 ? 1 : rate_ / std::gcd(rate_, kRecorderRate)) {}

std::vector<int16_t> BlockResampler::push(const platform::SampleBlock& block) {
  std::vector<int16_t> samples = convert_block(source_, block);
  if (rate_ == kRecorderRate && carry_.empty()) {
    return audio::resample_pcm16(samples, rate_, channels_, kRecorderRate);
  }
  carry_.insert(carry_.end(), samples.begin(), samples.end());
  const size_t frames = carry_.size() / channels_;
  const size_t whole = frames / step_frames_ * step_frames_ * channels_;
  if (whole == 0) return {};
  std::vector<int16_t> out = audio::resample_pcm16(std::span<const int16_t>(carry_.data(), whole),
                                                   rate_, channels_, kRecorderRate);
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<ptrdiff_t>(whole));
  return out;
}

float frame_level(std::span<const int16_t> samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  const double count = static_cast<double>(std::max<size_t>(samples.size(), 1));
  return static_cast<float>(std::sqrt(sum / count) / 32768.0);
}

float MicrophoneGain::update(float raw_level) {
  if (history_.size() == kGainHistory) history_.pop_front();
  history_.push_back(raw_level);
  std::vector<float> sorted(history_.begin(), history_.end());
  std::sort(sorted.begin(), sorted.end());
  const float peak = sorted.back();
  const float low = sorted[sorted.size() / 10];
  const float inf = std::numeric_limits<float>::infinity();
  const float by_peak = peak == 0.0f ? inf : 0.05f / peak;
  const float by_low = low == 0.0f ? inf : 0.002f / low;
  const float target = std::clamp(std::min(by_peak, by_low), 1.0f, 100.0f);
  if (target < gain_) {
    gain_ = target;
  } else {
    gain_ = std::min(gain_ * 1.05f, target);
  }
  return gain_;
}

void apply_gain(Frame& frame, float gain) {
  if (!(gain > 1.0f)) return;
  for (int16_t& s : frame) {
    float scaled = std::clamp(static_cast<float>(s) * gain, -32768.0f, 32767.0f);
    s = static_cast<int16_t>(std::trunc(scaled));
  }
}

Frame mix_frames(const Frame& mic, const Frame& system) {
  Frame mixed{};
  for (size_t i = 0; i < kFrameSamples; ++i) {
    int32_t sum = static_cast<int32_t>(mic[i]) + static_cast<int32_t>(system[i]);
    mixed[i] = static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
  }
  return mixed;
}

std::string wav_header(uint32_t data_bytes) {
  std::string h;
  h.reserve(RecordingWav::kHeaderBytes);
  h += "RIFF";
  put_u32(h, data_bytes + 36);
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);
  put_u16(h, 1);
  put_u32(h, kRecorderRate);
  put_u32(h, kRecorderRate * 2);
  put_u16(h, 2);
  put_u16(h, 16);
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

Result<RecordingWav> RecordingWav::create(platform::FileSystem& files, std::filesystem::path path) {
  platform::FileHandle file = SONDREL_TRY(files.open(path, platform::OpenMode::create_truncate));
  RecordingWav wav(files, file);
  SONDREL_TRY(files.write_at(file, 0, wav_header(0)));
  return wav;
}

RecordingWav::RecordingWav(platform::FileSystem& files, platform::FileHandle file)
    : files_(&files), file_(file), open_(true) {
  buffer_.reserve(kBufferBytes);
}

RecordingWav::RecordingWav(RecordingWav&& other) noexcept
    : files_(other.files_),
      file_(other.file_),
      open_(std::exchange(other.open_, false)),
      buffer_(std::move(other.buffer_)),
      reached_(other.reached_) {}

RecordingWav::~RecordingWav() {
  if (open_) (void)files_->close(file_);
}

Result<void> RecordingWav::write_buffer() {
  if (buffer_.empty()) return {};
  // A failed write keeps the buffer; the retry writes it at the same place.
  SONDREL_TRY(files_->write_at(file_, kHeaderBytes + reached_, buffer_));
  reached_ += buffer_.size();
  buffer_.clear();
  return {};
}

Result<void> RecordingWav::append(std::span<const int16_t> samples) {
  const size_t bytes = samples.size() * 2;
  if (buffer_.size() + bytes > kBufferBytes) SONDREL_TRY(write_buffer());
  const size_t at = buffer_.size();
  buffer_.resize(at + bytes);
  char* out = buffer_.data() + at;
  for (int16_t s : samples) {
    auto u = static_cast<uint16_t>(s);
    *out++ = static_cast<char>(u & 0xff);
    *out++ = static_cast<char>(u >> 8);
  }
  if (buffer_.size() >= kBufferBytes) SONDREL_TRY(write_buffer());
  return {};
}

Result<void> RecordingWav::checkpoint() {
  Result<void> flushed = write_buffer();
  SONDREL_TRY(files_->write_at(file_, 0, wav_header(static_cast<uint32_t>(reached_))));
  return flushed;
}

void RecordingWav::finish() {
  if (!open_) return;
  (void)checkpoint();
  (void)files_->close(file_);
  open_ = false;
}

}  // namespace sondrel::meeting_recorder
