#include "meeting_audio/aac_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace sondrel::meeting_audio {

namespace fs = std::filesystem;

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

struct ContextFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct OutputFreer {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct IoFreer {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// FFmpeg's own console lines (the encoder's statistics) would land in the application's log;
// every failure is reported through the result instead.
void quiet_ffmpeg() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg 6.1 made the bytes handed to a write callback const.
using WrittenBytes =
    std::conditional_t<(LIBAVFORMAT_VERSION_MAJOR >= 61), const uint8_t*, uint8_t*>;

// One open file of platform::FileSystem as FFmpeg's byte stream; a failure of the file system is
// kept with its own text, FFmpeg only hears EIO.
struct FileStream {
  FileStream(platform::FileSystem& files_in, platform::FileHandle file_in)
      : files(&files_in), file(file_in) {}

  platform::FileSystem* files;
  platform::FileHandle file;
  int64_t position = 0;
  int64_t size = 0;
  std::optional<Error> failure;

  static int write(void* opaque, WrittenBytes data, int length) {
    auto* self = static_cast<FileStream*>(opaque);
    std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    Result<void> written =
        self->files->write_at(self->file, static_cast<uint64_t>(self->position), bytes);
    if (!written) {
      if (!self->failure) self->failure = written.error();
      return AVERROR(EIO);
    }
    self->position += length;
    self->size = std::max(self->size, self->position);
    return length;
  }

  static int read(void* opaque, uint8_t* data, int length) {
    auto* self = static_cast<FileStream*>(opaque);
    Result<size_t> got = self->files->read_at(
        self->file, static_cast<uint64_t>(self->position),
        std::span<char>(reinterpret_cast<char*>(data), static_cast<size_t>(length)));
    if (!got) {
      if (!self->failure) self->failure = got.error();
      return AVERROR(EIO);
    }
    if (*got == 0) return AVERROR_EOF;
    self->position += static_cast<int64_t>(*got);
    return static_cast<int>(*got);
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FileStream*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->size;
      case SEEK_SET:
        self->position = offset;
        break;
      case SEEK_CUR:
        self->position += offset;
        break;
      case SEEK_END:
        self->position = self->size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    return self->position;
  }
};

std::unique_ptr<AVIOContext, IoFreer> make_io(FileStream& stream, bool writing) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, writing ? 1 : 0, &stream,
                                       writing ? nullptr : &FileStream::read,
                                       writing ? &FileStream::write : nullptr, &FileStream::seek);
  if (io == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  io->seekable = AVIO_SEEKABLE_NORMAL;
  return std::unique_ptr<AVIOContext, IoFreer>(io);
}

// The encoder, the muxer and the file of one write_aac_m4a call.
class AacFile {
 public:
  AacFile(platform::FileSystem& files, uint32_t rate)
      : stream_(files, platform::FileHandle{}), rate_(rate) {}
  ~AacFile() {
    if (open_) (void)stream_.files->close(stream_.file);
  }

  Result<void> open(const fs::path& path) {
    Result<platform::FileHandle> opened =
        stream_.files->open(path, platform::OpenMode::create_truncate);
    if (!opened) return fail("open", opened.error().message);
    stream_.file = *opened;
    open_ = true;

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return fail("encoder", av_text(AVERROR_ENCODER_NOT_FOUND));
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return fail("encoder", av_text(AVERROR(ENOMEM)));
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->sample_rate = static_cast<int>(rate_);
    av_channel_layout_default(&encoder_->ch_layout, 1);
    encoder_->bit_rate = kAacBitRate;
    encoder_->time_base = AVRational{1, static_cast<int>(rate_)};

    AVFormatContext* made = nullptr;
    int code = avformat_alloc_output_context2(&made, nullptr, "mp4", nullptr);
    if (code < 0 || made == nullptr) return fail("muxer", av_text(code));
    muxer_.reset(made);
    if ((muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    code = avcodec_open2(encoder_.get(), codec, nullptr);
    if (code < 0) return fail("encoder", av_text(code));

    AVStream* track = avformat_new_stream(muxer_.get(), nullptr);
    if (track == nullptr) return fail("muxer", av_text(AVERROR(ENOMEM)));
    track_ = track->index;
    track->time_base = encoder_->time_base;
    code = avcodec_parameters_from_context(track->codecpar, encoder_.get());
    if (code < 0) return fail("muxer", av_text(code));

    io_ = make_io(stream_, true);
    if (!io_) return fail("muxer", av_text(AVERROR(ENOMEM)));
    muxer_->pb = io_.get();
    muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
    code = avformat_write_header(muxer_.get(), nullptr);
    if (code < 0) return fail("header", av_text(code));

    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return fail("encoder", av_text(AVERROR(ENOMEM)));
    frame_size_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = encoder_->sample_rate;
    frame_->nb_samples = frame_size_;
    code = av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    if (code >= 0) code = av_frame_get_buffer(frame_.get(), 0);
    if (code < 0) return fail("encoder", av_text(code));
    return {};
  }

  // Re-frames the block into the encoder's frames.
  Result<void> add(std::span<const int16_t> block) {
    while (!block.empty()) {
      if (filled_ == 0) {
        const int code = av_frame_make_writable(frame_.get());
        if (code < 0) return fail("encode", av_text(code));
      }
      auto* out = reinterpret_cast<float*>(frame_->data[0]);
      const size_t n = std::min(block.size(), static_cast<size_t>(frame_size_ - filled_));
      for (size_t i = 0; i < n; ++i) out[filled_ + static_cast<int>(i)] = block[i] / 32768.0f;
      filled_ += static_cast<int>(n);
      block = block.subspan(n);
      if (filled_ == frame_size_) SONDREL_TRY(send_frame());
    }
    return {};
  }

  Result<void> finish() {
    if (filled_ > 0) {
      const bool small_last = (encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
      if (small_last) {
        frame_->nb_samples = filled_;
      } else {
        auto* out = reinterpret_cast<float*>(frame_->data[0]);
        std::fill(out + filled_, out + frame_size_, 0.0f);
      }
      SONDREL_TRY(send_frame());
    }
    int code = avcodec_send_frame(encoder_.get(), nullptr);
    if (code < 0) return fail("encode", av_text(code));
    SONDREL_TRY(drain());
    code = av_write_trailer(muxer_.get());
    if (code < 0) return fail("finish", av_text(code));
    avio_flush(io_.get());
    if (io_->error < 0) return fail("finish", av_text(io_->error));
    Result<void> synced = stream_.files->sync(stream_.file);
    if (!synced) return fail("finish", synced.error().message);
    open_ = false;
    Result<void> closed = stream_.files->close(stream_.file);
    if (!closed) return fail("close", closed.error().message);
    return {};
  }

 private:
  tl::unexpected<Error> fail(std::string_view step, const std::string& text) {
    // A failing write of the file system is told in its own words, not as FFmpeg's EIO.
    const std::string error = stream_.failure ? stream_.failure->message : text;
    return make_error("AAC writer: " + std::string(step) + ": " + error, ErrorCode::io);
  }

  Result<void> send_frame() {
    frame_->pts = samples_sent_;
    samples_sent_ += frame_->nb_samples;
    filled_ = 0;
    const int code = avcodec_send_frame(encoder_.get(), frame_.get());
    if (code < 0) return fail("encode", av_text(code));
    return drain();
  }

  Result<void> drain() {
    while (true) {
      int code = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return fail("encode", av_text(code));
      AVStream* track = muxer_->streams[track_];
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, track->time_base);
      packet_->stream_index = track_;
      code = av_write_frame(muxer_.get(), packet_.get());
      av_packet_unref(packet_.get());
      if (code < 0) return fail("write", av_text(code));
    }
  }

  FileStream stream_;
  uint32_t rate_;
  bool open_ = false;
  std::unique_ptr<AVCodecContext, ContextFreer> encoder_;
  std::unique_ptr<AVIOContext, IoFreer> io_;
  std::unique_ptr<AVFormatContext, OutputFreer> muxer_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  int track_ = 0;
  int frame_size_ = 1024;
  int filled_ = 0;
  int64_t samples_sent_ = 0;
};

}  // namespace

Result<void> write_aac_m4a(platform::FileSystem& files, const fs::path& path, uint32_t sample_rate,
                           SampleSource& source) {
  if (sample_rate == 0 || sample_rate > 0x7fffffff) {
    return make_error("AAC writer: encoder: " + av_text(AVERROR(EINVAL)), ErrorCode::invalid_input);
  }
  quiet_ffmpeg();
  AacFile file(files, sample_rate);
  SONDREL_TRY(file.open(path));
  const size_t block_samples = std::max<size_t>(1, sample_rate / 10);
  std::vector<int16_t> block;
  block.reserve(block_samples);
  while (true) {
    block.clear();
    while (block.size() < block_samples) {
      std::optional<int16_t> sample = source.next();
      if (!sample) break;
      block.push_back(*sample);
    }
    if (block.empty()) break;
    SONDREL_TRY(file.add(block));
  }
  return file.finish();
}

std::optional<double> m4a_seconds(platform::FileSystem& files, const fs::path& path) {
  quiet_ffmpeg();
  Result<platform::FileHandle> opened = files.open(path, platform::OpenMode::read_only);
  if (!opened) return std::nullopt;
  FileStream stream(files, *opened);
  struct Closer {
    FileStream& s;
    ~Closer() { (void)s.files->close(s.file); }
  } closer{stream};
  Result<platform::FileStatus> status = files.status(path);
  if (!status) return std::nullopt;
  stream.size = static_cast<int64_t>(status->size);

  std::unique_ptr<AVIOContext, IoFreer> io = make_io(stream, false);
  if (!io) return std::nullopt;
  AVFormatContext* made = avformat_alloc_context();
  if (made == nullptr) return std::nullopt;
  made->pb = io.get();
  made->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* mpeg4 = av_find_input_format("mp4");
  if (avformat_open_input(&made, "audio.m4a", mpeg4, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> input(made);
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  const AVStream* track = input->streams[index];
  if (track->duration == AV_NOPTS_VALUE || track->duration < 0 || track->time_base.num <= 0 ||
      track->time_base.den <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(track->duration) * av_q2d(track->time_base);
}

}  // namespace sondrel::meeting_audio
