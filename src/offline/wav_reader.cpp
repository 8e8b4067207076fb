#include "offline/wav_reader.hpp"

#include <optional>

namespace sondrel::offline {
namespace {

uint16_t u16_at(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}
uint32_t u32_at(std::string_view s, size_t at) {
  return static_cast<uint32_t>(u16_at(s, at)) | (static_cast<uint32_t>(u16_at(s, at + 2)) << 16);
}

}  // namespace

Result<WavLayout> read_wav_layout(std::string_view image) {
  if (image.size() < 12 || image.substr(0, 4) != "RIFF" || image.substr(8, 4) != "WAVE") {
    return make_error(kWavNotRiff, ErrorCode::invalid_input);
  }
  const uint64_t riff_end = uint64_t{8} + u32_at(image, 4);
  if (riff_end > image.size()) return make_error(kWavChunkPastEnd, ErrorCode::invalid_input);
  std::optional<WavLayout> layout;
  for (uint64_t at = 12; at + 8 <= riff_end;) {
    const std::string_view id = image.substr(at, 4);
    const uint64_t size = u32_at(image, at + 4);
    const uint64_t body = at + 8;
    if (size > riff_end - body) return make_error(kWavChunkPastEnd, ErrorCode::invalid_input);
    if (id == "fmt ") {
      if (size < 16) return make_error(kWavBadFormatChunk, ErrorCode::invalid_input);
      WavLayout found;
      found.format_tag = u16_at(image, body);
      found.channels = u16_at(image, body + 2);
      found.sample_rate = u32_at(image, body + 4);
      found.bits_per_sample = u16_at(image, body + 14);
      if (found.format_tag == 0xFFFE) {
        // The extensible form: the sub-format's first two bytes are the real tag.
        if (size < 40 || u16_at(image, body + 16) < 22) {
          return make_error(kWavBadFormatChunk, ErrorCode::invalid_input);
        }
        found.format_tag = u16_at(image, body + 24);
      }
      layout = found;
    } else if (id == "data") {
      if (!layout) return make_error(kWavNoFormatChunk, ErrorCode::invalid_input);
      layout->data_offset = static_cast<size_t>(body);
      layout->data_size = static_cast<size_t>(size);
      return *layout;
    }
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  return make_error(kWavNoDataChunk, ErrorCode::invalid_input);
}

Result<WavPcm16> read_wav_pcm16(std::string_view image) {
  Result<WavLayout> layout = read_wav_layout(image);
  if (!layout) return make_error(layout.error());
  if (layout->format_tag != 1 || layout->bits_per_sample != 16 || layout->sample_rate == 0 ||
      layout->channels == 0) {
    return make_error(kWhisperNeeds16BitPcm, ErrorCode::invalid_input);
  }
  const size_t frame = size_t{2} * layout->channels;
  if (layout->data_size % frame != 0) return make_error(kWavPartialFrame, ErrorCode::invalid_input);
  WavPcm16 out{.sample_rate = layout->sample_rate, .channels = layout->channels};
  out.samples.resize(layout->data_size / 2);
  for (size_t i = 0; i < out.samples.size(); ++i) {
    out.samples[i] = static_cast<int16_t>(u16_at(image, layout->data_offset + 2 * i));
  }
  return out;
}

}  // namespace sondrel::offline
