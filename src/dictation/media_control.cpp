#include "dictation/media_control.hpp"

#include <cstdio>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"

namespace sondrel::dictation {
namespace {

constexpr const char* kTag = "Media";

}  // namespace

std::string debug_form(const PausedMediaSession& paused) {
  return "PausedMediaSession { source_id: " + debug_quoted(paused.source_id) + " }";
}

std::optional<PausedMediaSession> pause_media_session(platform::MediaSessions& sessions) {
  auto current = sessions.current_session();
  if (!current) {
    log_failure(kTag, "Session manager unavailable: " + current.error().message);
    return std::nullopt;
  }
  std::shared_ptr<platform::MediaSession> session = std::move(*current);
  if (!session) return std::nullopt;

  auto playing = session->is_playing();
  if (!playing || !*playing) return std::nullopt;

  auto source = session->source_app_id();
  std::string source_id = source ? std::move(*source) : std::string(kUnknownMediaSource);

  auto paused = session->pause();
  if (!paused) {
    log_failure(kTag, "Failed to pause current session: " + paused.error().message);
    return std::nullopt;
  }
  if (!*paused) return std::nullopt;

  log_info(kTag, "Paused current Windows media session: " + source_id);
  return PausedMediaSession{std::move(source_id), std::move(session)};
}

void resume_media_session(PausedMediaSession paused) {
  if (!paused.session) return;
  auto played = paused.session->play();
  if (!played) {
    log_failure(kTag, "Failed to resume " + paused.source_id + ": " + played.error().message);
  } else if (*played) {
    log_info(kTag, "Resumed Windows media session: " + paused.source_id);
  } else {
    log_failure(kTag, "Session declined resume: " + paused.source_id);
  }
}

bool media_control_available(platform::MediaSessions& sessions) { return sessions.available(); }

}  // namespace sondrel::dictation
