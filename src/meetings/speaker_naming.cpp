#include "meetings/speaker_naming.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace sondrel::meetings {

std::string speaker_name_from_input(std::string_view name) {
  return std::string(first_chars(trim(name), kMaxSpeakerNameChars));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t at = 0;
  for (size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, at)) {
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

void drop_speaker_guesses(Meeting& meeting, std::string_view speaker_id) {
  if (!meeting.summary) return;
  std::erase_if(meeting.summary->speaker_guesses,
                [&](const SpeakerGuess& guess) { return guess.speaker_id == speaker_id; });
}

namespace {

const Speaker* merge_target(const Meeting& meeting, std::string_view speaker_id,
                            std::string_view name) {
  if (name.empty()) return nullptr;
  for (const Speaker& speaker : meeting.speakers) {
    if (speaker.id != speaker_id && speaker.name &&
        equal_ignoring_ascii_case(*speaker.name, name)) {
      return &speaker;
    }
  }
  return nullptr;
}

// The summary with its tokens rewritten through its compact text, which is where every token
// stands whatever field holds it; a text that no longer reads as a summary keeps the old form.
void rewrite_summary_tokens(Summary& summary, std::string_view old_token,
                            std::string_view new_token) {
  std::string text;
  summary_to_json(summary, text);
  Result<Summary> rewritten = summary_from_json(replace_all(text, old_token, new_token));
  if (rewritten) summary = std::move(*rewritten);
}

}  // namespace

void name_speaker(Meeting& meeting, std::string_view speaker_id, std::string_view name) {
  const Speaker* found = merge_target(meeting, speaker_id, name);
  std::optional<std::string> target_id;
  if (found) target_id = found->id;
  drop_speaker_guesses(meeting, speaker_id);

  if (!target_id) {
    for (Speaker& speaker : meeting.speakers) {
      if (speaker.id != speaker_id) continue;
      speaker.name = name.empty() ? std::nullopt : std::optional<std::string>(name);
      break;
    }
    return;
  }

  for (Turn& turn : meeting.turns) {
    if (turn.speaker_id == speaker_id) turn.speaker_id = *target_id;
  }
  std::erase_if(meeting.speakers, [&](const Speaker& s) { return s.id == speaker_id; });
  const std::string old_token = "{" + std::string(speaker_id) + "}";
  const std::string new_token = "{" + *target_id + "}";
  if (meeting.summary) rewrite_summary_tokens(*meeting.summary, old_token, new_token);
  for (ChatMessage& message : meeting.chat) {
    message.content = replace_all(message.content, old_token, new_token);
  }
}

}  // namespace sondrel::meetings
