#include "import/upload_copy.hpp"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.hpp"

namespace sondrel::import {
namespace {

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file or on an error.
size_t read_at(int fd, void* into, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, static_cast<char*>(into) + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A 16-bit integer PCM WAV file, read in place: where its data lies and how many samples the
// header declares for it.
struct WavData {
  uint64_t offset = 0;
  uint64_t samples = 0;
};

Result<WavData> open_wav(int fd, const std::filesystem::path& path) {
  unsigned char riff[12];
  if (read_at(fd, riff, sizeof riff, 0) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return make_error(path.string() + " is not a WAV file", ErrorCode::invalid_input);
  }
  uint64_t at = 12;
  bool format_seen = false;
  for (;;) {
    unsigned char head[8];
    if (read_at(fd, head, sizeof head, at) != sizeof head) {
      return make_error(path.string() + " has no WAV data chunk", ErrorCode::invalid_input);
    }
    const uint32_t size = le32(head + 4);
    at += sizeof head;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < sizeof fmt || read_at(fd, fmt, sizeof fmt, at) != sizeof fmt) {
        return make_error(path.string() + " has a malformed WAV format chunk",
                          ErrorCode::invalid_input);
      }
      const uint16_t tag = le16(fmt);
      const uint16_t bits = le16(fmt + 14);
      if ((tag != 1 && tag != 0xFFFE) || bits != 16) {
        return make_error(path.string() + " is not 16-bit integer PCM", ErrorCode::invalid_input);
      }
      format_seen = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!format_seen) {
        return make_error(path.string() + " has no WAV format chunk before its data",
                          ErrorCode::invalid_input);
      }
      return WavData{.offset = at, .samples = size / 2};
    }
    at += size + (size & 1);
  }
}

// The encoded stream, grown in memory; the encoder seeks back to fill in STREAMINFO at its end.
struct MemoryStream {
  std::string bytes;
  uint64_t position = 0;
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t count, uint32_t, uint32_t, void* data) {
  auto* out = static_cast<MemoryStream*>(data);
  const uint64_t end = out->position + count;
  if (end > out->bytes.size()) out->bytes.resize(end);
  std::memcpy(out->bytes.data() + out->position, buffer, count);
  out->position = end;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* out = static_cast<MemoryStream*>(data);
  if (offset > out->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  out->position = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                      void* data) {
  *offset = static_cast<MemoryStream*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

std::string encoder_error(const FLAC__StreamEncoder* encoder) {
  return std::string("FLAC encoder: ") + FLAC__stream_encoder_get_resolved_state_string(encoder);
}

// Writes `bytes` whole to `path`, created or emptied first.
Result<void> write_whole(const std::filesystem::path& path, const std::string& bytes) {
  File out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return make_error(Error::from_errno("open " + path.string(), errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(Error::from_errno("write " + path.string(), errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string upload_content_type(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "audio/wav";  // ".flac" is a name, not a type
  const std::string extension = lowered(name.substr(dot + 1));
  if (extension == "flac") return "audio/flac";
  if (extension == "m4a") return "audio/mp4";
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "aac") return "audio/aac";
  return "audio/wav";
}

Result<void> convert_wav_to_flac(const std::filesystem::path& wav_path,
                                 const std::filesystem::path& flac_path) {
  File wav(::open(wav_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (wav.get() < 0) return make_error(Error::from_errno("open " + wav_path.string(), errno));
  const WavData data = SONDREL_TRY(open_wav(wav.get(), wav_path));

  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return make_error("FLAC encoder: out of memory");
  FLAC__StreamEncoder* e = encoder.get();
  // The level first: it resets the settings that follow.
  bool configured = FLAC__stream_encoder_set_compression_level(e, 5) &&
                    FLAC__stream_encoder_set_channels(e, 1) &&
                    FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
                    FLAC__stream_encoder_set_sample_rate(e, kFlacRate) &&
                    FLAC__stream_encoder_set_blocksize(e, kFlacBlockSize) &&
                    FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
                    FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
                    FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
                    FLAC__stream_encoder_set_total_samples_estimate(e, data.samples);
  if (!configured) return make_error(encoder_error(e));
  MemoryStream stream;
  if (FLAC__stream_encoder_init_stream(e, on_write, on_seek, on_tell, nullptr, &stream) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return make_error(encoder_error(e));
  }

  constexpr size_t kBlockSamples = 16 * kFlacBlockSize;
  std::vector<int16_t> raw(kBlockSamples);
  std::vector<FLAC__int32> samples(kBlockSamples);
  uint64_t offset = data.offset;
  for (uint64_t left = data.samples; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kBlockSamples));
    const size_t got = read_at(wav.get(), raw.data(), want * 2, offset) / 2;
    if (got == 0) break;  // the rest of the declared samples cannot be read
    for (size_t i = 0; i < got; ++i) samples[i] = raw[i];
    if (!FLAC__stream_encoder_process(e, std::array<const FLAC__int32*, 1>{samples.data()}.data(),
                                      static_cast<uint32_t>(got))) {
      return make_error(encoder_error(e));
    }
    offset += got * 2;
    left -= got;
  }
  if (!FLAC__stream_encoder_finish(e)) return make_error(encoder_error(e));
  return write_whole(flac_path, stream.bytes);
}

}  // namespace sondrel::import
