#include "meeting_recorder/live/live_paragraphs.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::meeting_recorder {
namespace {

constexpr uint32_t kOwnNameMinSightings = 3;
constexpr float kOwnNameShare = 0.7f;
constexpr double kSightingMargin = 0.5;

bool microphone_louder(std::span<const LevelEntry> levels, LevelRange range) {
  float mic = 0;
  float system = 0;
  for (size_t i = range.first; i < range.last; ++i) {
    mic += levels[i].mic;
    system += levels[i].system;
  }
  return mic > system;
}

struct Judgement {
  bool own = false;
  bool settled = true;  // a longer history cannot change it
};

Judgement judge_sighting(const NameSighting& sighting, std::span<const LevelEntry> levels) {
  if (sighting.is_self) return {.own = true, .settled = true};
  const LevelRange range = level_range(sighting.at_seconds - kSightingMargin,
                                       sighting.at_seconds + kSightingMargin, levels.size());
  return {.own = !range.empty() && microphone_louder(levels, range), .settled = range.whole};
}

bool is_own_name(uint32_t total, uint32_t own) {
  return total >= kOwnNameMinSightings &&
         static_cast<float>(own) >= kOwnNameShare * static_cast<float>(total);
}

std::set<std::string> find_own_names_cached(std::span<const NameSighting> sightings,
                                            std::span<const LevelEntry> levels,
                                            OwnNamesCache& cache) {
  if (sightings.size() < cache.sightings_seen || levels.size() < cache.levels_seen) cache = {};
  cache.levels_seen = levels.size();
  std::unordered_map<std::string, uint32_t> unsettled_own;
  std::vector<size_t> still_unsettled;
  auto judge = [&](size_t index) {
    const NameSighting& sighting = sightings[index];
    const Judgement judgement = judge_sighting(sighting, levels);
    if (judgement.settled) {
      if (judgement.own) ++cache.tallies[sighting.name].own;
    } else {
      still_unsettled.push_back(index);
      if (judgement.own) ++unsettled_own[sighting.name];
    }
  };
  for (size_t index : cache.unsettled) judge(index);
  for (size_t index = cache.sightings_seen; index < sightings.size(); ++index) {
    ++cache.tallies[sightings[index].name].total;
    judge(index);
  }
  cache.sightings_seen = sightings.size();
  cache.unsettled = std::move(still_unsettled);

  std::set<std::string> own_names;
  for (const auto& [name, tally] : cache.tallies) {
    uint32_t own = tally.own;
    if (auto pending = unsettled_own.find(name); pending != unsettled_own.end()) {
      own += pending->second;
    }
    if (is_own_name(tally.total, own)) own_names.insert(name);
  }
  return own_names;
}

}  // namespace

LevelRange level_range(double from, double to, size_t history_length) {
  const double low = std::floor(from * 10.0);
  const double high = std::ceil(to * 10.0);
  if (!std::isfinite(low) || !std::isfinite(high)) return {};
  const double length = static_cast<double>(history_length);
  return {.first = static_cast<size_t>(std::clamp(low, 0.0, length)),
          .last = static_cast<size_t>(std::clamp(high, 0.0, length)),
          .whole = high <= length};
}

std::set<std::string> find_own_names(std::span<const NameSighting> sightings,
                                     std::span<const LevelEntry> levels, OwnNamesCache* cache) {
  if (cache != nullptr) return find_own_names_cached(sightings, levels, *cache);
  std::map<std::string, OwnNameTally> tallies;
  for (const NameSighting& sighting : sightings) {
    OwnNameTally& tally = tallies[sighting.name];
    ++tally.total;
    if (judge_sighting(sighting, levels).own) ++tally.own;
  }
  std::set<std::string> own_names;
  for (const auto& [name, tally] : tallies) {
    if (is_own_name(tally.total, tally.own)) own_names.insert(name);
  }
  return own_names;
}

std::vector<NameSighting> without_own_names(std::span<const NameSighting> sightings,
                                            const std::set<std::string>& own_names) {
  std::vector<NameSighting> others;
  for (const NameSighting& sighting : sightings) {
    if (!own_names.contains(sighting.name)) others.push_back(sighting);
  }
  return others;
}

LiveAttribution attribute_live_speaker(std::span<const LevelEntry> levels,
                                       std::span<const NameSighting> sightings, bool system_audio,
                                       double start, double end, OwnNamesCache* cache) {
  if (!system_audio) return {};
  const LevelRange range = level_range(start, end, levels.size());
  if (!range.empty() && microphone_louder(levels, range))
    return {.own_voice = true, .name = std::nullopt};
  const std::set<std::string> own = find_own_names(sightings, levels, cache);
  if (cache == nullptr) {
    return {.name =
                screen_hints::names_seen_between(without_own_names(sightings, own), start, end)};
  }
  // names_seen_between counts only the others' sightings around the span: handing it just those,
  // in their order, gives its answer without copying hours of sightings.
  std::vector<NameSighting> around;
  for (const NameSighting& sighting : sightings) {
    if (sighting.is_self) continue;
    if (!(sighting.at_seconds >= start - kSightingMargin &&
          sighting.at_seconds <= end + kSightingMargin)) {
      continue;
    }
    if (!own.contains(sighting.name)) around.push_back(sighting);
  }
  return {.name = screen_hints::names_seen_between(around, start, end)};
}

std::optional<screen_hints::NameSpan> named_turn_span(std::span<const meetings::Speaker> speakers,
                                                      const meetings::Turn& turn) {
  auto speaker = std::find_if(speakers.begin(), speakers.end(),
                              [&](const meetings::Speaker& s) { return s.id == turn.speaker_id; });
  if (speaker == speakers.end() || !speaker->name) return std::nullopt;
  if (*speaker->name == "You" || *speaker->name == "Others") return std::nullopt;
  return screen_hints::NameSpan{.start = turn.start, .end = turn.end, .name = *speaker->name};
}

void save_live_paragraph(LiveMeetingContext& context, double start, double end,
                         std::optional<std::string> text) {
  if (text) {
    std::string trimmed(trim(*text));
    if (trimmed.empty()) return;
    text = std::move(trimmed);
  }
  LiveAttribution speaker;
  {
    // Levels first, sightings second; both released (in reverse) before the store's lock.
    LockedList<LevelEntry> levels = context.level_history->lock();
    LockedList<NameSighting> sightings = context.name_sightings->lock();
    speaker = attribute_live_speaker(levels.items(), sightings.items(), context.system_audio, start,
                                     end, &context.own_names);
  }
  Result<void> saved = context.store->update_meeting(
      context.app, context.user_id, context.meeting_id,
      meetings::append_live_paragraph({.text = std::move(text),
                                       .start = start,
                                       .end = end,
                                       .own_voice = speaker.own_voice,
                                       .call_audio = context.system_audio,
                                       .speaker_name = std::move(speaker.name)}));
  if (!saved) log_failure("Meetings", "Couldn't save a live paragraph: " + saved.error().message);
  emit_live_partial(context, "");
}

void emit_live_partial(const LiveMeetingContext& context, std::string_view text) {
  if (context.app == nullptr) return;
  JsonWriter writer;
  writer.begin_object();
  writer.field("meetingId", context.meeting_id);
  writer.field("text", text);
  writer.end_object();
  (void)context.app->emit(kLivePartialEvent, writer.take_text());
}

void set_meeting_notice(const LiveMeetingContext& context, std::string text) {
  (void)context.store->update_meeting(context.app, context.user_id, context.meeting_id,
                                      meetings::set_status_notice(std::move(text)));
}

void MeetingLiveOutput::save_live_paragraph(double start, double end,
                                            std::optional<std::string> text) {
  meeting_recorder::save_live_paragraph(context_, start, end, std::move(text));
}

void MeetingLiveOutput::emit_live_partial(std::string text) {
  meeting_recorder::emit_live_partial(context_, text);
}

void MeetingLiveOutput::set_meeting_notice(std::string text) {
  meeting_recorder::set_meeting_notice(context_, std::move(text));
}

}  // namespace sondrel::meeting_recorder
