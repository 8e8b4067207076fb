#include "app/import_services.hpp"

#include "offline/engine.hpp"
#include "offline/local_context.hpp"
#include "offline/local_transcription.hpp"
#include "offline/offline_lifecycle.hpp"
#include "realtime_speech/realtime_protocol.hpp"

namespace sondrel::app {

void StandInMeetingSummary::start_meeting_summary(const std::string& user_id,
                                                  const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  calls_.push_back("start_meeting_summary " + user_id + " " + meeting_id);
}

std::vector<std::string> StandInMeetingSummary::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

import::ImportServices make_import_services(Core& core,
                                            ImportNeighbours n){import::ImportServices s;
s.runtime = &core.runtime;
s.clock = &core.clock();
s.store = n.store;
s.slot = &core.import_slot;
s.current_account_user_id = [gate = core.account_gate] { return gate->current_account_user_id(); };
s.offline_is_ready = [&core] { return core.offline->offline_is_ready(); };
s.is_dictation_recording = [d = n.dictation] { return d->is_dictation_recording(); };
s.finishing_session_id = [d = n.dictation] { return d->finishing_session(); };
s.live_meeting = std::move(n.live_meeting);
s.start_meeting_summary = [summary = n.summary](shell::Shell*, const std::string& user_id,
                                                const std::string& meeting_id) {
  summary->start_meeting_summary(user_id, meeting_id);
};
s.apply_audio_retention = std::move(n.apply_audio_retention);
s.acquire_local_activity = [&core](shell::Shell* app) -> std::shared_ptr<void> {
  if (app == nullptr) return nullptr;
  return std::make_shared<offline::LocalActivityGuard>(
      offline::acquire_local_activity(*core.offline, *app));
};
s.recognition_hints = [&core](shell::Shell* app) {
  if (app == nullptr) return std::string();
  return offline::build_recognition_hints(offline::load_local_context(*core.offline, *app));
};
s.transcribe_local_chunk = [&core](std::string wav,
                                   std::string hints) -> Task<Result<std::string>> {
  return offline::transcribe_local_chunk(*core.offline, std::move(wav), std::move(hints));
};
s.gate = core.account_gate.get();
s.collect_keyterms = [](shell::Shell* app) {
  if (app == nullptr) return std::vector<std::string>();
  return realtime_speech::collect_keyterms(*app);
};
return s;
}  // namespace sondrel::app

}  // namespace sondrel::app
