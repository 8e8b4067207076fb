// Feeds byte strings to the in-process recognizer's WAV reader. Whatever the header claims, a
// layout it accepts lies inside the input, and samples it reads fill whole frames of that data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "offline/wav_reader.hpp"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel::offline;
  std::string_view image(reinterpret_cast<const char*>(data), size);

  sondrel::Result<WavLayout> layout = read_wav_layout(image);
  if (!layout) return 0;
  require(layout->data_offset <= size && layout->data_size <= size - layout->data_offset);
  sondrel::Result<WavPcm16> pcm = read_wav_pcm16(image);
  if (!pcm) {
    require(pcm.error().message == kWhisperNeeds16BitPcm ||
            pcm.error().message == kWavPartialFrame);
    return 0;
  }
  require(layout->format_tag == 1 && layout->bits_per_sample == 16);
  require(pcm->sample_rate == layout->sample_rate && pcm->sample_rate > 0);
  require(pcm->channels == layout->channels && pcm->channels > 0);
  require(pcm->samples.size() * 2 == layout->data_size);
  require(pcm->samples.size() % pcm->channels == 0);
  return 0;
}
