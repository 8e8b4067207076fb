#include "meetings/meeting_changes.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/text.hpp"

namespace sondrel::meetings {

namespace {

// The number of an "s<number>" id, or none when the id does not count.
std::optional<uint64_t> counted_speaker_number(std::string_view id) {
  if (id.size() < 2 || id[0] != 's') return std::nullopt;
  std::string_view digits = id.substr(1);
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      value > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string speaker_id_for_name(Meeting& meeting, std::string_view name) {
  for (const Speaker& speaker : meeting.speakers) {
    if (speaker.name && equal_ignoring_ascii_case(*speaker.name, name)) return speaker.id;
  }
  uint64_t largest = 0;
  for (const Speaker& speaker : meeting.speakers) {
    if (std::optional<uint64_t> number = counted_speaker_number(speaker.id)) {
      largest = std::max(largest, *number);
    }
  }
  // 64 bits, so "s4294967295" is followed by "s4294967296", never by a wrapped "s0".
  uint64_t next = largest + 1;
  auto taken = [&](const std::string& id) {
    return std::any_of(meeting.speakers.begin(), meeting.speakers.end(),
                       [&](const Speaker& s) { return s.id == id; });
  };
  std::string id = "s" + std::to_string(next);
  while (taken(id)) id = "s" + std::to_string(++next);
  meeting.speakers.push_back(Speaker{.id = id, .name = std::string(name)});
  return id;
}

void assign_turns_to_speaker(Meeting& meeting, const std::vector<uint64_t>& turn_indexes,
                             std::string_view name) {
  std::string id = speaker_id_for_name(meeting, name);
  for (uint64_t index : turn_indexes) {
    if (index < meeting.turns.size()) meeting.turns[index].speaker_id = id;
  }
}

MeetingChange stamp_audio_device(std::optional<AudioDevice> device) {
  return [device = std::move(device)](Meeting& m) { m.audio_device = device; };
}

MeetingChange finish_recording(MeetingChange recorder_change) { return recorder_change; }

MeetingChange keep_chat_answer(std::string question, std::string answer, uint64_t at_ms) {
  return [question = std::move(question), answer = std::move(answer), at_ms](Meeting& m) {
    m.chat.push_back(ChatMessage{.role = "user", .content = question, .at_ms = at_ms});
    m.chat.push_back(ChatMessage{.role = "assistant", .content = answer, .at_ms = at_ms});
  };
}

MeetingChange store_summary(Summary summary) {
  return [summary = std::move(summary)](Meeting& m) {
    m.summary = summary;
    if (m.auto_title && !summary.title.empty()) {
      m.title = summary.title;
      m.auto_title = false;
    }
  };
}

MeetingChange set_link_details(std::optional<std::string> title, std::optional<std::string> channel,
                               std::optional<std::string> description) {
  return [title = std::move(title), channel = std::move(channel),
          description = std::move(description)](Meeting& m) {
    if (title) {
      m.title = *title;
      m.auto_title = false;
    }
    m.source_channel = channel;
    m.source_description = description;
  };
}

MeetingChange set_import_duration(double seconds) {
  return [seconds](Meeting& m) { m.duration_seconds = seconds; };
}

MeetingChange set_cloud_transcript(CloudTranscript transcript) {
  return [transcript = std::move(transcript)](Meeting& m) {
    m.speakers.clear();
    for (const std::string& id : transcript.speakers) {
      m.speakers.push_back(Speaker{.id = id, .name = std::nullopt});
    }
    m.turns = transcript.turns;
  };
}

MeetingChange record_local_progress(uint64_t samples_processed, std::optional<Turn> turn) {
  return [samples_processed, turn = std::move(turn)](Meeting& m) {
    m.duration_seconds = static_cast<double>(samples_processed) / 16000.0;
    if (turn) m.turns.push_back(*turn);
  };
}

MeetingChange set_status_notice(std::optional<std::string> notice) {
  return [notice = std::move(notice)](Meeting& m) { m.status_message = notice; };
}

MeetingChange append_live_paragraph(LiveParagraph paragraph) {
  return [p = std::move(paragraph)](Meeting& m) {
    std::string speaker_id;
    if (p.own_voice || !p.call_audio) {
      speaker_id = "s1";
    } else if (p.speaker_name) {
      speaker_id = speaker_id_for_name(m, *p.speaker_name);
    } else {
      speaker_id = "s2";
    }
    // A turn never ends before it starts; the length follows the end the paragraph was given.
    const double end = std::max(p.end, p.start);
    m.turns.push_back(Turn{.speaker_id = speaker_id, .start = p.start, .end = end, .text = p.text});
    m.duration_seconds = std::max(m.duration_seconds.value_or(0.0), p.end);
  };
}

MeetingChange tag_turns(std::vector<uint64_t> turn_indexes, std::string name) {
  return [turn_indexes = std::move(turn_indexes), name = std::move(name)](Meeting& m) {
    assign_turns_to_speaker(m, turn_indexes, name);
  };
}

MeetingChange mark_recording_started(bool microphone, bool call_audio) {
  return [microphone, call_audio](Meeting& m) {
    m.status = "recording";
    m.speakers.clear();
    if (microphone && call_audio) {
      m.speakers.push_back(Speaker{.id = "s1", .name = "You"});
      m.speakers.push_back(Speaker{.id = "s2", .name = "Others"});
    } else if (microphone) {
      m.speakers.push_back(Speaker{.id = "s1", .name = std::nullopt});
    } else if (call_audio) {
      m.speakers.push_back(Speaker{.id = "s2", .name = std::nullopt});
    }
  };
}

MeetingChange name_latest_others(std::string name) {
  return [name = std::move(name)](Meeting& m) {
    std::vector<uint64_t> run;
    size_t i = m.turns.size();
    while (i > 0 && m.turns[i - 1].speaker_id != "s2") --i;
    while (i > 0 && m.turns[i - 1].speaker_id == "s2") run.insert(run.begin(), --i);
    assign_turns_to_speaker(m, run, name);
  };
}

MeetingChange set_source_url(std::string link) {
  return [link = std::move(link)](Meeting& m) { m.source_url = link; };
}

MeetingChange finish_import(std::string status, std::optional<std::string> message) {
  return [status = std::move(status), message = std::move(message)](Meeting& m) {
    m.status = status;
    m.status_message = message;
  };
}

}  // namespace sondrel::meetings
