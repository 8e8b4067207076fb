#include "meetings/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace sondrel::meetings {

namespace fs = std::filesystem;

uint8_t waveform_level(double rms) {
  const double floored = std::max(rms, 1e-9);
  const double decibels = 20.0 * std::log10(floored);
  const double v = std::clamp((decibels + 54.0) / 48.0, 0.0, 1.0);
  return static_cast<uint8_t>(std::clamp(std::round(v * 255.0), 0.0, 255.0));
}

uint8_t WaveformTotals::waveform_level_of_mean_square(double mean_square) {
  return waveform_level(std::sqrt(mean_square));
}

uint64_t waveform_bucket_size(int sample_rate, int channels) {
  const uint64_t frames =
      std::max<uint64_t>(1, static_cast<uint64_t>(std::max(sample_rate, 0)) / 10);
  return frames * static_cast<uint64_t>(channels > 0 ? channels : 1);
}

namespace {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct DecoderFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

tl::unexpected<Error> av_failure(std::string_view what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return make_error(std::string(what) + ": " + text);
}

// Frame after frame, the channels of a frame in order, whatever the layout in memory.
template <typename T, typename Convert>
void fold_block(const AVFrame& block, bool planar, uint64_t bucket, WaveformTotals& totals,
                Convert convert) {
  const int channels = block.ch_layout.nb_channels;
  const int frames = block.nb_samples;
  if (planar) {
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        totals.add(convert(reinterpret_cast<const T*>(block.extended_data[c])[i]), bucket);
      }
    }
  } else {
    const T* samples = reinterpret_cast<const T*>(block.extended_data[0]);
    const size_t total = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // A run up to the bucket's end at a time, in the same order as one by one: the same sums,
    // without a test per sample.
    size_t i = 0;
    while (i < total) {
      const size_t run = std::min<uint64_t>(total - i, bucket - totals.count);
      double sum = totals.sum;
      for (size_t end = i + run; i < end; ++i) {
        const double sample = convert(samples[i]);
        sum += sample * sample;
      }
      totals.sum = sum;
      totals.count += run;
      if (totals.count == bucket) {
        totals.levels.push_back(
            WaveformTotals::waveform_level_of_mean_square(sum / static_cast<double>(bucket)));
        totals.sum = 0;
        totals.count = 0;
      }
    }
  }
}

// Into -1 ... 1: a signed sample over 2^(bits - 1), an unsigned one lowered by that first.
Result<void> fold_decoded(const AVFrame& block, uint64_t bucket, WaveformTotals& totals) {
  const auto format = static_cast<AVSampleFormat>(block.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      fold_block<uint8_t>(block, planar, bucket, totals,
                          [](uint8_t s) { return static_cast<float>(int(s) - 128) / 128.0f; });
      return {};
    case AV_SAMPLE_FMT_S16:
      fold_block<int16_t>(block, planar, bucket, totals,
                          [](int16_t s) { return static_cast<float>(s) / 32768.0f; });
      return {};
    case AV_SAMPLE_FMT_S32:
      fold_block<int32_t>(block, planar, bucket, totals, [](int32_t s) {
        return static_cast<float>(static_cast<double>(s) / 2147483648.0);
      });
      return {};
    case AV_SAMPLE_FMT_S64:
      fold_block<int64_t>(block, planar, bucket, totals, [](int64_t s) {
        return static_cast<float>(static_cast<double>(s) / 9223372036854775808.0);
      });
      return {};
    case AV_SAMPLE_FMT_FLT:
      fold_block<float>(block, planar, bucket, totals, [](float s) { return s; });
      return {};
    case AV_SAMPLE_FMT_DBL:
      fold_block<double>(block, planar, bucket, totals,
                         [](double s) { return static_cast<float>(s); });
      return {};
    default:
      return make_error("unsupported sample format");
  }
}

// Every block the decoder has ready. A damaged block is skipped like a damaged packet.
Result<void> take_decoded(AVCodecContext& decoder, AVFrame& block, uint64_t bucket,
                          WaveformTotals& totals) {
  for (;;) {
    const int got = avcodec_receive_frame(&decoder, &block);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF || got == AVERROR_INVALIDDATA) return {};
    if (got < 0) return av_failure("decoding", got);
    Result<void> folded = fold_decoded(block, bucket, totals);
    av_frame_unref(&block);
    SONDREL_TRY(folded);
  }
}

}  // namespace

Result<void> decode_waveform(const fs::path& path, WaveformTotals& totals) {
  // A damaged recording is an answer, not news: the decoders' complaints would go to the
  // terminal once per bad packet.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  AVFormatContext* opened = nullptr;
  // The content decides the container; the name's extension is only a hint to the probe.
  const int open = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  if (open < 0) return av_failure("opening", open);
  std::unique_ptr<AVFormatContext, InputCloser> input(opened);

  const int track = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return make_error("no default track");
  const AVCodecParameters* parameters = input->streams[track]->codecpar;
  if (parameters->sample_rate <= 0) return make_error("no sample rate");
  const uint64_t bucket =
      waveform_bucket_size(parameters->sample_rate, parameters->ch_layout.nb_channels);

  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) return make_error("no decoder");
  std::unique_ptr<AVCodecContext, DecoderFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return make_error("no decoder");
  int made = avcodec_parameters_to_context(decoder.get(), parameters);
  if (made >= 0) made = avcodec_open2(decoder.get(), codec, nullptr);
  if (made < 0) return av_failure("making the decoder", made);

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> block(av_frame_alloc());
  if (!packet || !block) return make_error("out of memory");
  for (;;) {
    const int read = av_read_frame(input.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return av_failure("reading", read);
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    int sent = avcodec_send_packet(decoder.get(), packet.get());
    if (sent == AVERROR(EAGAIN)) {
      SONDREL_TRY(take_decoded(*decoder, *block, bucket, totals));
      sent = avcodec_send_packet(decoder.get(), packet.get());
    }
    av_packet_unref(packet.get());
    if (sent == AVERROR_INVALIDDATA) continue;
    if (sent < 0) return av_failure("decoding", sent);
    SONDREL_TRY(take_decoded(*decoder, *block, bucket, totals));
  }
  // What the decoder still holds (a codec with delay) belongs to the curve too.
  const int drained = avcodec_send_packet(decoder.get(), nullptr);
  if (drained < 0 && drained != AVERROR_EOF) return av_failure("decoding", drained);
  return take_decoded(*decoder, *block, bucket, totals);
}

Result<std::vector<uint8_t>> read_waveform(const fs::path& path) {
  WaveformTotals totals;
  if (!decode_waveform(path, totals)) return make_error(kCouldntReadAudio);
  if (totals.count > 0) {
    totals.levels.push_back(WaveformTotals::waveform_level_of_mean_square(
        totals.sum / static_cast<double>(totals.count)));
  }
  return std::move(totals.levels);
}

Task<Result<std::vector<uint8_t>>> meeting_waveform(MeetingStore* store, Runtime* runtime,
                                                    std::optional<std::string> user_id,
                                                    std::string id) {
  if (!user_id || user_id->empty()) co_return make_error(kSignInToUseMeetings);
  Result<fs::path> folder = store->meeting_dir(*user_id, id);
  if (!folder) co_return tl::unexpected(folder.error());
  std::optional<fs::path> audio = store->meeting_audio_path(*folder);
  if (!audio) co_return make_error(kCouldntReadAudio);
  auto job = [path = *audio]() -> Result<std::vector<uint8_t>> {
    try {
      return read_waveform(path);
    } catch (const std::exception& e) {
      return make_error(e.what());
    }
  };
  co_return co_await run_blocking(*runtime, std::move(job));
}

}  // namespace sondrel::meetings
