#pragma once

#include <optional>
#include <string>

// Where a live transcription path puts what it hears: the meeting's paragraphs, the live line
// under the recorder and the meeting's notice. The meeting's own output stores turns and emits
// events; the paths' tests record the calls instead.
namespace sondrel::meeting_recorder {

class LiveTranscriptOutput {
 public:
  virtual ~LiveTranscriptOutput() = default;

  // `start` and `end` are seconds on the recording clock. No text: a piece that could not be
  // transcribed, kept as a turn over its span so that the meeting shows the gap.
  virtual void save_live_paragraph(double start, double end, std::optional<std::string> text) = 0;
  virtual void emit_live_partial(std::string text) = 0;
  virtual void set_meeting_notice(std::string text) = 0;
};

}  // namespace sondrel::meeting_recorder
