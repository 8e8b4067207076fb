#include "import/import_audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "audio/pcm_resampler.hpp"
#include "base/text.hpp"

namespace sondrel::import {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <typename T>
T read_sample(const uint8_t* bytes, size_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

int16_t from_float(double x) {
  if (std::isnan(x)) return 0;
  x = std::clamp(x, -1.0, 1.0) * 32768.0;
  return static_cast<int16_t>(std::clamp(std::trunc(x), -32768.0, 32767.0));
}

// Hands out a chunk from the front of the output when one is due.
std::optional<DecodedChunk> take_chunk(ImportAudio& audio) {
  const size_t n = audio.output.size();
  size_t length = 0;
  if (n >= kLongestChunk) {
    length = kLongestChunk;
  } else if (n >= kShortestPauseChunk) {
    uint64_t sum = 0;
    for (size_t i = n - kPauseWindow; i < n; ++i) {
      sum += static_cast<uint64_t>(std::abs(static_cast<int32_t>(audio.output[i])));
    }
    if (sum < kPauseThreshold) length = n;
  }
  if (length == 0 && audio.ended && n > 0) length = n;
  if (length == 0) return std::nullopt;
  DecodedChunk chunk;
  chunk.start = audio.handed_out;
  chunk.samples.assign(audio.output.begin(), audio.output.begin() + static_cast<ptrdiff_t>(length));
  audio.output.erase(audio.output.begin(), audio.output.begin() + static_cast<ptrdiff_t>(length));
  audio.handed_out += length;
  return chunk;
}

// One-second blocks of input, each resampled on its own. A rate or channel count of 0 gives no
// block at all: it returns at once instead of looping for ever on an empty block.
void resample_pending(ImportAudio& audio, bool flush) {
  const size_t block = static_cast<size_t>(audio.sample_rate) * audio.channels;
  if (block == 0) return;
  size_t taken = 0;
  while (audio.pending.size() - taken >= block || (flush && taken < audio.pending.size())) {
    const size_t length = std::min(block, audio.pending.size() - taken);
    std::vector<int16_t> out =
        audio::resample_pcm16(std::span(audio.pending).subspan(taken, length), audio.sample_rate,
                              audio.channels, kOutputRate);
    audio.output.insert(audio.output.end(), out.begin(), out.end());
    taken += length;
  }
  audio.pending.erase(audio.pending.begin(), audio.pending.begin() + static_cast<ptrdiff_t>(taken));
}

}  // namespace

std::string recording_minutes_text(uint64_t minutes) {
  return "That recording is " + std::to_string(minutes) +
         " minutes. Import works with recordings up to 60 minutes.";
}

bool has_extension_in(const std::filesystem::path& path, std::span<const std::string_view> list) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // "." and ".." have no extension; neither has a name whose only dot is its first character.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  return std::any_of(list.begin(), list.end(), [&](std::string_view entry) {
    return ascii_equal_ignoring_case(extension, entry);
  });
}

uint64_t saturating_ceil(double value) {
  if (!(value > 0)) return 0;
  const double up = std::ceil(value);
  if (up >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(up);
}

namespace {

// The format is chosen once per buffer, not per sample: the loop is the decoding's hottest.
template <typename Convert>
std::vector<int16_t> convert_each(const SourceBuffer& buffer, Convert convert) {
  const size_t count = buffer.frames * buffer.channels;
  std::vector<int16_t> out(count);
  const uint8_t* bytes = buffer.bytes.data();
  for (size_t i = 0; i < count; ++i) out[i] = convert(bytes, i);
  return out;
}

}  // namespace

std::vector<int16_t> convert_to_pcm16(const SourceBuffer& buffer) {
  switch (buffer.format) {
    case SampleFormat::kU8:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return static_cast<int16_t>((static_cast<int32_t>(bytes[i]) - 128) * 256);
      });
    case SampleFormat::kS8:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return static_cast<int16_t>(static_cast<int8_t>(bytes[i]) * 256);
      });
    case SampleFormat::kU16:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return static_cast<int16_t>(static_cast<int32_t>(read_sample<uint16_t>(bytes, i)) - 32768);
      });
    case SampleFormat::kS16:
      return convert_each(
          buffer, [](const uint8_t* bytes, size_t i) { return read_sample<int16_t>(bytes, i); });
    case SampleFormat::kS24:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        const int32_t x = std::clamp(read_sample<int32_t>(bytes, i), -(1 << 23), (1 << 23) - 1);
        return static_cast<int16_t>(x >> 8);
      });
    case SampleFormat::kS32:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return static_cast<int16_t>(read_sample<int32_t>(bytes, i) >> 16);
      });
    case SampleFormat::kS64:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return static_cast<int16_t>(read_sample<int64_t>(bytes, i) >> 48);
      });
    case SampleFormat::kF32:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return from_float(read_sample<float>(bytes, i));
      });
    case SampleFormat::kF64:
      return convert_each(buffer, [](const uint8_t* bytes, size_t i) {
        return from_float(read_sample<double>(bytes, i));
      });
  }
  return std::vector<int16_t>(buffer.frames * buffer.channels);
}

namespace {

// Steps 6 to 10 for one decoded buffer; an error is the user text that ends the decoding.
Result<void> take_buffer(ImportAudio& audio, const SourceBuffer& buffer) {
  if (buffer.sample_rate == 0 || buffer.channels == 0) return make_error(kUnreadableFile);
  std::vector<int16_t> converted = convert_to_pcm16(buffer);
  if (buffer.sample_rate != audio.sample_rate || buffer.channels != audio.channels) {
    resample_pending(audio, true);
    if (audio.sample_rate != 0) {
      audio.earlier_seconds +=
          static_cast<double>(audio.frames) / static_cast<double>(audio.sample_rate);
    }
    audio.frames = 0;
    audio.sample_rate = buffer.sample_rate;
    audio.channels = buffer.channels;
  }
  audio.frames += buffer.frames;
  const double decoded =
      static_cast<double>(audio.frames) / static_cast<double>(audio.sample_rate) +
      audio.earlier_seconds;
  if (decoded > kLongestRecordingSeconds) {
    return make_error(recording_minutes_text(saturating_ceil(decoded / 60)));
  }
  audio.pending.insert(audio.pending.end(), converted.begin(), converted.end());
  resample_pending(audio, false);
  return {};
}

}  // namespace

Result<std::optional<DecodedChunk>> decode_to_mono16k(ImportAudio& audio,
                                                      const std::atomic<bool>& cancel) {
  for (;;) {
    if (cancel.load()) return std::nullopt;
    if (std::optional<DecodedChunk> chunk = take_chunk(audio)) return chunk;
    if (audio.ended) return std::nullopt;
    SourceStep step = audio.source->next();
    if (step.kind == SourceStep::Kind::kFailed) return make_error(kUnreadableFile);
    if (step.kind == SourceStep::Kind::kSkipped) continue;
    // A packet may decode to several buffers; at the end, they are what the decoder still held.
    for (const SourceBuffer& buffer : step.buffers) SONDREL_TRY(take_buffer(audio, buffer));
    if (step.kind == SourceStep::Kind::kEnd) {
      audio.ended = true;
      resample_pending(audio, true);
    }
  }
}

// ---- "audio.wav"

namespace {

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

Result<void> write_all_at(int fd, const void* data, size_t size, off_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

}  // namespace

ImportWav::ImportWav(ImportWav&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_bytes_(other.data_bytes_) {}

ImportWav::~ImportWav() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ImportWav::write_header() {
  const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(data_bytes_, 0xffffffffu - 36));
  std::string header;
  header += "RIFF";
  put_u32(header, 36 + data);
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 1);
  put_u16(header, 1);
  put_u32(header, kOutputRate);
  put_u32(header, kOutputRate * 2);
  put_u16(header, 2);
  put_u16(header, 16);
  header += "data";
  put_u32(header, data);
  return write_all_at(fd_, header.data(), header.size(), 0);
}

Result<void> ImportWav::write(std::span<const int16_t> samples) {
  if (fd_ < 0) return make_error("the WAV file is closed");
  SONDREL_TRY(write_all_at(fd_, samples.data(), samples.size_bytes(),
                           static_cast<off_t>(44 + data_bytes_)));
  data_bytes_ += samples.size_bytes();
  return write_header();
}

Result<void> ImportWav::finish() {
  if (fd_ < 0) return {};
  Result<void> written = write_header();
  int fd = std::exchange(fd_, -1);
  if (written && ::fsync(fd) != 0) written = make_error(std::strerror(errno));
  if (::close(fd) != 0 && written) written = make_error(std::strerror(errno));
  return written;
}

Result<ImportWav> open_import_wav(const std::filesystem::path& meeting_folder) {
  const std::filesystem::path path = meeting_folder / "audio.wav";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::strerror(errno));
  ImportWav wav(fd);
  SONDREL_TRY(wav.write_header());
  return wav;
}

}  // namespace sondrel::import
