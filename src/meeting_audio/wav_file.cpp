#include "meeting_audio/wav_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sondrel::meeting_audio {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadSamples = 4096;
constexpr size_t kWriteBytes = 8192;
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kExtensibleTag = 0xfffe;

uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
uint32_t le32(const char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

tl::unexpected<Error> reader_error(const Error& error) {
  return make_error("Couldn't read the WAV: " + error.message, error.code);
}
tl::unexpected<Error> writer_error(const Error& error) {
  return make_error("Couldn't write the WAV: " + error.message, error.code);
}

// A chunk header that could follow a data chunk: a printable identifier and a size that fits in
// the file. Samples after a data chunk that declares too little rarely look like one.
bool looks_like_chunk(const char* header, uint64_t at, uint64_t file_size) {
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<uint8_t>(header[i]);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return at + 8 + le32(header + 4) <= file_size;
}

}  // namespace

WavReader::WavReader(platform::FileSystem& files, platform::FileHandle file)
    : files_(&files), file_(file) {}

WavReader::WavReader(WavReader&& other) noexcept
    : files_(other.files_),
      file_(std::exchange(other.file_, platform::FileHandle{})),
      format_(other.format_),
      data_offset_(other.data_offset_),
      sample_count_(other.sample_count_),
      samples_read_(other.samples_read_),
      buffer_(std::move(other.buffer_)),
      buffered_(other.buffered_),
      taken_(other.taken_),
      failure_(std::move(other.failure_)) {}

WavReader& WavReader::operator=(WavReader&& other) noexcept {
  if (this != &other) {
    close();
    files_ = other.files_;
    file_ = std::exchange(other.file_, platform::FileHandle{});
    format_ = other.format_;
    data_offset_ = other.data_offset_;
    sample_count_ = other.sample_count_;
    samples_read_ = other.samples_read_;
    buffer_ = std::move(other.buffer_);
    buffered_ = other.buffered_;
    taken_ = other.taken_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

WavReader::~WavReader() { close(); }

void WavReader::close() {
  if (file_.fd >= 0) (void)files_->close(file_);
  file_ = {};
}

Result<WavReader> WavReader::open(platform::FileSystem& files, const fs::path& path) {
  Result<platform::FileHandle> opened = files.open(path, platform::OpenMode::read_only);
  if (!opened) return reader_error(opened.error());
  WavReader reader(files, *opened);
  Result<platform::FileStatus> status = files.status(path);
  if (!status) return reader_error(status.error());
  const uint64_t file_size = status->size;

  char riff[12];
  Result<size_t> got = files.read_at(reader.file_, 0, riff);
  if (!got) return reader_error(got.error());
  if (*got < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
  }
  bool have_format = false;
  uint64_t at = 12;
  while (true) {
    char header[8];
    got = files.read_at(reader.file_, at, header);
    if (!got) return reader_error(got.error());
    if (*got < sizeof header) return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
    const uint64_t size = le32(header + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      char fmt[16];
      if (size < sizeof fmt) return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
      got = files.read_at(reader.file_, body, fmt);
      if (!got) return reader_error(got.error());
      if (*got < sizeof fmt) return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
      const uint16_t tag = le16(fmt);
      if (tag != kPcmTag && tag != kExtensibleTag) {
        return make_error(std::string(kNotIntegerPcm), ErrorCode::invalid_input);
      }
      reader.format_ = {.channels = le16(fmt + 2),
                        .sample_rate = le32(fmt + 4),
                        .bits_per_sample = le16(fmt + 14)};
      const WavFormat& f = reader.format_;
      if (f.channels == 0 || f.sample_rate == 0 || f.bits_per_sample == 0 ||
          f.bits_per_sample % 8 != 0) {
        return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
      }
      have_format = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!have_format) return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
      const uint64_t present = file_size > body ? file_size - body : 0;
      uint64_t bytes = std::min(size, present);
      if (size != present) {
        // A data chunk followed by another chunk keeps its declared size; one that runs to the
        // end of the file holds what is there.
        const uint64_t next = body + size + (size & 1);
        char following[8];
        bool another = false;
        if (next + 8 <= file_size) {
          got = files.read_at(reader.file_, next, following);
          if (!got) return reader_error(got.error());
          another = *got == sizeof following && looks_like_chunk(following, next, file_size);
        }
        if (!another) bytes = present;
      }
      const uint64_t frame_bytes =
          uint64_t{reader.format_.channels} * (reader.format_.bits_per_sample / 8);
      reader.data_offset_ = body;
      reader.sample_count_ = bytes / frame_bytes * reader.format_.channels;
      return reader;
    }
    at = body + size + (size & 1);
    if (at >= file_size) return make_error(std::string(kNotAWav), ErrorCode::invalid_input);
  }
}

bool WavReader::refill() {
  if (failure_ || format_.bits_per_sample != 16) return false;
  if (buffer_.empty()) buffer_.resize(kReadSamples);
  const uint64_t left = sample_count_ - samples_read_;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
  if (want == 0) return false;
  std::span<char> bytes(reinterpret_cast<char*>(buffer_.data()), want * 2);
  Result<size_t> got = files_->read_at(file_, data_offset_ + samples_read_ * 2, bytes);
  if (!got) {
    failure_ = reader_error(got.error()).value();
    return false;
  }
  const size_t samples = *got / 2;
  if (samples == 0) return false;
  // The file is little-endian, as is every machine this builds for.
  samples_read_ += samples;
  buffered_ = samples;
  taken_ = 0;
  return true;
}

Result<size_t> WavReader::read(std::span<int16_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (buffered_ == taken_ && !refill()) break;
    const size_t n = std::min(out.size() - done, buffered_ - taken_);
    std::copy_n(buffer_.begin() + static_cast<ptrdiff_t>(taken_), n,
                out.begin() + static_cast<ptrdiff_t>(done));
    taken_ += n;
    done += n;
  }
  if (done == 0 && failure_) {
    Error error = *failure_;
    return tl::unexpected(std::move(error));
  }
  return done;
}

std::string wav_header(WavFormat format, uint32_t data_bytes) {
  std::string out = "RIFF";
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, kPcmTag);
  put16(out, format.channels);
  put32(out, format.sample_rate);
  put32(out, format.sample_rate * format.channels * 2);
  put16(out, static_cast<uint16_t>(format.channels * 2));
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  return out;
}

WavWriter::WavWriter(platform::FileSystem& files, platform::FileHandle file, WavFormat format)
    : files_(&files), file_(file), format_(format) {}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : files_(other.files_),
      file_(other.file_),
      format_(other.format_),
      pending_(std::move(other.pending_)),
      data_bytes_(other.data_bytes_),
      open_(std::exchange(other.open_, false)) {}

WavWriter::~WavWriter() {
  if (open_) (void)files_->close(file_);
}

Result<WavWriter> WavWriter::create(platform::FileSystem& files, const fs::path& path,
                                    WavFormat format) {
  format.bits_per_sample = 16;
  Result<platform::FileHandle> opened = files.open(path, platform::OpenMode::create_truncate);
  if (!opened) return writer_error(opened.error());
  WavWriter writer(files, *opened, format);
  Result<void> header = files.write(writer.file_, wav_header(format, 0));
  if (!header) return writer_error(header.error());
  writer.pending_.reserve(kWriteBytes);
  return writer;
}

Result<void> WavWriter::flush() {
  if (pending_.empty()) return {};
  Result<void> written = files_->write(file_, pending_);
  pending_.clear();
  if (!written) return writer_error(written.error());
  return {};
}

Result<void> WavWriter::write(std::span<const int16_t> samples) {
  for (int16_t s : samples) {
    const auto bits = static_cast<uint16_t>(s);
    pending_ += static_cast<char>(bits & 0xff);
    pending_ += static_cast<char>(bits >> 8);
    if (pending_.size() >= kWriteBytes) SONDREL_TRY(flush());
  }
  data_bytes_ += samples.size() * 2;
  return {};
}

Result<void> WavWriter::finish() {
  Result<void> done = flush();
  // The RIFF sizes are 32-bit: a longer file keeps the largest size it can state.
  const auto declared = static_cast<uint32_t>(std::min<uint64_t>(data_bytes_, 0xffffffffu - 36));
  if (done) {
    Result<void> header = files_->write_at(file_, 0, wav_header(format_, declared));
    if (!header) done = writer_error(header.error());
  }
  if (done) {
    Result<void> synced = files_->sync(file_);
    if (!synced) done = writer_error(synced.error());
  }
  open_ = false;
  Result<void> closed = files_->close(file_);
  if (done && !closed) done = writer_error(closed.error());
  return done;
}

}  // namespace sondrel::meeting_audio
