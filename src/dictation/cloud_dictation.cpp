#include "dictation/cloud_dictation.hpp"

#include <string>
#include <utility>

#include "realtime_speech/realtime_session.hpp"

namespace sondrel::dictation {

realtime_speech::DictationLink dictation_link(DictationSession& session) {
  DictationSession* s = &session;
  return {
      .is_dictation_recording = [s] { return s->is_dictation_recording(); },
      .mark_stream_ready = [s](uint64_t id) { s->mark_stream_ready(id); },
      .push_transcript_segment =
          [s](uint64_t id, std::string text) { s->push_transcript_segment(id, std::move(text)); },
      .raise_finalized_session = [s](uint64_t id) { s->raise_finalized_session(id); },
  };
}

std::shared_ptr<const realtime_speech::SpeechContext> make_speech_context(
    Core& core, shell::Shell& shell, DictationSession& session) {
  return std::make_shared<const realtime_speech::SpeechContext>(realtime_speech::SpeechContext{
      .runtime = core.runtime,
      .clock = core.clock(),
      .shell = shell,
      .gate = core.account_gate,
      .timing = session.timing(),
      .dictation = dictation_link(session),
      .service_base = core.service_urls().speech,
  });
}

CloudDictationRunner realtime_cloud_dictation_runner(
    std::shared_ptr<const realtime_speech::SpeechContext> context) {
  return
      [context = std::move(context)](UnboundedChannel<PcmBlock>::Receiver audio,
                                     uint32_t sample_rate, uint16_t channels, uint64_t session_id) {
        realtime_speech::run_cloud_dictation_session(context, std::move(audio), sample_rate,
                                                     channels, session_id);
      };
}

}  // namespace sondrel::dictation
