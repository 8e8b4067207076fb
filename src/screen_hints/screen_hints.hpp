#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/json_writer.hpp"
#include "meeting_recorder/live_meeting.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/ocr_engine.hpp"
#include "screen_hints/meeting_window.hpp"
#include "screen_hints/name_reading.hpp"
#include "shell/shell.hpp"

// The screen-hints watcher: while a meeting records, one thread "meeting-hints" looks for the
// meeting application's window, captures it about once a second, reads the name under the
// active speaker's outline and hands timed name sightings to the recorder. It knows nothing of
// meetings or the web UI: everything outside comes through its four callbacks.
namespace sondrel::screen_hints {

using meeting_recorder::NameSighting;

enum class HintState : uint8_t { looking = 0, learning = 1, learned = 2 };

// "looking", "learning" or "learned".
std::string_view hint_state_text(HintState state);

inline constexpr std::string_view kMeetingHintsEvent = "meeting-hints";

// Each callable many times from the watcher thread.
struct HintCallbacks {
  std::function<double()> clock;                      // the recording clock, seconds
  std::function<void(HintState, MeetingApp)> status;  // the app is ignored for looking
  std::function<void(const std::string&)> log;        // one finished line
  std::function<void(NameSighting)> collect;
};

// The payload of "meeting-hints".
struct ScreenHintsStatus {
  std::string meeting_id;
  HintState state = HintState::looking;
  std::optional<MeetingApp> app;  // none while looking
};
void write_json(JsonWriter& writer, const ScreenHintsStatus& status);

// What the watcher looks through and waits on; all outlive the watcher.
struct HintServices {
  platform::DesktopWindows* windows = nullptr;
  platform::OcrEngine* ocr = nullptr;
  Clock* clock = nullptr;
};

struct NameSpan {
  double start = 0;
  double end = 0;
  std::string name;
  friend bool operator==(const NameSpan&, const NameSpan&) = default;
};

// A box's place as twentieths of the frame, so that boxes within a twentieth share one.
struct BoxKey {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const BoxKey&, const BoxKey&) = default;
};
BoxKey box_key(const HighlightBox& box, uint32_t frame_width, uint32_t frame_height);

struct BoxKeyHash {
  size_t operator()(const BoxKey& key) const;
};

// The names seen on one window, for the learning rule.
struct NameBook {
  std::unordered_map<std::string, uint32_t> counts;
  Clock::SteadyTime last_new_name{};
};

// Counts one sighting; true when the name is new (and `last_new_name` then becomes `now`).
bool note_name_sighting(NameBook& book, const std::string& name, Clock::SteadyTime now);

// Waits 5 s in sleeps of at most 100 ms, returning early once the stop flag is found set.
void wait_or_stop(const std::atomic<bool>& stop, Clock& clock);

// The thread body; returns only once the stop flag is set.
void run_screen_hints(const std::atomic<bool>& stop, const HintCallbacks& callbacks,
                      HintServices services);

// The watcher for one recording: the clock is the level history's length / 10, statuses go out
// as "meeting-hints" with `meeting_id`, log lines to standard error, sightings into `sightings`.
// A thread that cannot start gives a handle without one.
std::unique_ptr<meeting_recorder::ScreenHintsHandle> start_screen_hints(
    shell::Shell* app, const std::string& meeting_id,
    std::shared_ptr<meeting_recorder::LevelHistory> levels,
    std::shared_ptr<meeting_recorder::NameSightings> sightings, HintServices services);

// The name that makes up at least 0.6 of the others' sightings in [start - 0.5, end + 0.5].
std::optional<std::string> names_seen_between(std::span<const NameSighting> sightings, double start,
                                              double end);

// One span of +/- margin around each sighting of someone else, in the list's order.
std::vector<NameSpan> learned_names(std::span<const NameSighting> sightings, double margin);

}  // namespace sondrel::screen_hints
