// The container reader and audio decoder of imported files, on FFmpeg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "import/import_audio.hpp"

namespace sondrel::import {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoCloser {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

int read_file(void* opaque, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
  }
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

std::optional<SampleFormat> source_format(AVSampleFormat format) {
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return SampleFormat::kU8;
    case AV_SAMPLE_FMT_S16:
      return SampleFormat::kS16;
    case AV_SAMPLE_FMT_S32:
      return SampleFormat::kS32;  // 24-bit sources arrive left-justified
    case AV_SAMPLE_FMT_S64:
      return SampleFormat::kS64;
    case AV_SAMPLE_FMT_FLT:
      return SampleFormat::kF32;
    case AV_SAMPLE_FMT_DBL:
      return SampleFormat::kF64;
    default:
      return std::nullopt;
  }
}

// The planes side by side, one sample of `Width` bytes at a time; a fixed width lets each copy
// be a plain move instead of a library call per sample.
template <size_t Width>
void interleave(const AVFrame& frame, SourceBuffer& buffer) {
  for (size_t c = 0; c < buffer.channels; ++c) {
    const uint8_t* plane = frame.extended_data[c];
    for (size_t i = 0; i < buffer.frames; ++i) {
      std::memcpy(&buffer.bytes[(i * buffer.channels + c) * Width], plane + i * Width, Width);
    }
  }
}

// Interleaves a decoded frame; none for a sample format the conversion does not know.
std::optional<SourceBuffer> to_buffer(const AVFrame& frame) {
  std::optional<SampleFormat> format = source_format(static_cast<AVSampleFormat>(frame.format));
  if (!format) return std::nullopt;
  SourceBuffer buffer;
  buffer.sample_rate = frame.sample_rate > 0 ? static_cast<uint32_t>(frame.sample_rate) : 0;
  const int channels = frame.ch_layout.nb_channels;
  buffer.channels = channels > 0 && channels <= 0xffff ? static_cast<uint16_t>(channels) : 0;
  buffer.format = *format;
  buffer.frames = frame.nb_samples > 0 ? static_cast<size_t>(frame.nb_samples) : 0;
  const size_t width =
      static_cast<size_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)));
  buffer.bytes.resize(buffer.frames * buffer.channels * width);
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format))) {
    switch (width) {
      case 1:
        interleave<1>(frame, buffer);
        break;
      case 2:
        interleave<2>(frame, buffer);
        break;
      case 4:
        interleave<4>(frame, buffer);
        break;
      case 8:
        interleave<8>(frame, buffer);
        break;
      default:
        return std::nullopt;
    }
  } else if (!buffer.bytes.empty()) {
    std::memcpy(buffer.bytes.data(), frame.extended_data[0], buffer.bytes.size());
  }
  return buffer;
}

class FfmpegSource final : public AudioSource {
 public:
  FfmpegSource(int fd) : fd_(std::make_unique<int>(fd)) {}
  ~FfmpegSource() override {
    decoder_.reset();
    format_.reset();  // before its I/O context
    io_.reset();
    if (*fd_ >= 0) ::close(*fd_);
  }

  // Probe, default track and declared length, decoder; false on any failure. The minutes text
  // is decided by the caller from `declared_seconds`.
  bool open(const std::string& name) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBufferBytes));
    if (buffer == nullptr) return false;
    io_.reset(avio_alloc_context(buffer, static_cast<int>(kReadBufferBytes), 0, fd_.get(),
                                 read_file, nullptr, seek_file));
    if (!io_) {
      av_free(buffer);
      return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) return false;
    format->pb = io_.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The file name as the address lets the probe weigh its extension.
    if (avformat_open_input(&format, name.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const int track = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (track < 0) return false;
    track_ = track;
    const AVStream& stream = *format->streams[track];
    // A length libavformat only guessed from the bit rate is no declared length: a file without
    // a length header would be refused on a guess (the decoding enforces the limit instead).
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        stream.duration != AV_NOPTS_VALUE && stream.duration >= 0 && stream.time_base.den > 0 &&
        stream.time_base.num > 0) {
      declared_seconds =
          static_cast<double>(stream.duration) * stream.time_base.num / stream.time_base.den;
    }
    return true;
  }

  bool open_decoder() {
    const AVCodecParameters* parameters = format_->streams[track_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) return false;
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), parameters) < 0) return false;
    if (avcodec_open2(decoder_.get(), codec, nullptr) < 0) return false;
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    return packet_ && frame_;
  }

  SourceStep next() override {
    SourceStep step;
    const int read = av_read_frame(format_.get(), packet_.get());
    if (read == AVERROR_EOF) {
      step.kind = SourceStep::Kind::kEnd;
      avcodec_send_packet(decoder_.get(), nullptr);
      if (!receive(step)) step.kind = SourceStep::Kind::kFailed;
      return step;
    }
    if (read < 0) return step;  // kFailed
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> unref(packet_.get(), av_packet_unref);
    if (packet_->stream_index != track_) {
      step.kind = SourceStep::Kind::kSkipped;
      return step;
    }
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    if (sent == AVERROR_INVALIDDATA) {
      step.kind = SourceStep::Kind::kSkipped;
      return step;
    }
    if (sent < 0) return step;
    step.kind = SourceStep::Kind::kBuffers;
    if (!receive(step)) step.kind = SourceStep::Kind::kFailed;
    return step;
  }

  double declared_seconds = -1;  // none when negative
  int track_ = -1;

 private:
  // Every frame the decoder has ready; false on a failure that is not a damaged packet.
  bool receive(SourceStep& step) {
    for (;;) {
      const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got == AVERROR_INVALIDDATA) return true;
      if (got < 0) return false;
      std::optional<SourceBuffer> buffer = to_buffer(*frame_);
      av_frame_unref(frame_.get());
      if (!buffer) return false;
      step.buffers.push_back(std::move(*buffer));
    }
  }

  std::unique_ptr<int> fd_;  // the read callbacks hold its address
  std::unique_ptr<AVIOContext, IoCloser> io_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::unique_ptr<AVCodecContext, CodecCloser> decoder_;
  std::unique_ptr<AVPacket, PacketCloser> packet_;
  std::unique_ptr<AVFrame, FrameCloser> frame_;
};

}  // namespace

Result<ImportAudio> check_import_file(const std::filesystem::path& path) {
  // Not blocking, so that a FIFO cannot hold the command; not following a symbolic link, which
  // is refused as no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error(kUnreadableFile);
  auto source = std::make_unique<FfmpegSource>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error(kUnreadableFile);
  if (static_cast<uint64_t>(st.st_size) > kLargestFile) return make_error(kFileTooLarge);
  if (!has_extension_in(path, kAudioExtensions) && !has_extension_in(path, kVideoExtensions)) {
    return make_error(kUnreadableFile);
  }
  if (!S_ISREG(st.st_mode)) return make_error(kUnreadableFile);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) name = "import" + path.extension().string();
  if (!source->open(name)) return make_error(kUnreadableFile);
  std::optional<uint64_t> declared;
  if (source->declared_seconds >= 0) {
    if (source->declared_seconds > kLongestRecordingSeconds) {
      return make_error(recording_minutes_text(saturating_ceil(source->declared_seconds / 60)));
    }
    declared = saturating_ceil(source->declared_seconds);
  }
  if (!source->open_decoder()) return make_error(kUnreadableFile);
  ImportAudio audio;
  audio.declared_duration = declared;
  audio.track_id = static_cast<uint32_t>(source->track_);
  audio.source = std::move(source);
  return audio;
}

}  // namespace sondrel::import
