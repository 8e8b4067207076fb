#include "screen_hints/screen_hints.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json_writer.hpp"

namespace sondrel::screen_hints {
namespace {

using Duration = Clock::Duration;
using SteadyTime = Clock::SteadyTime;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kSearchPause{5};
constexpr milliseconds kLongestSleep{100};
constexpr milliseconds kLearningInterval{1000};
constexpr milliseconds kLearnedInterval{2500};
constexpr seconds kRefindEvery{15};
constexpr seconds kLearningWindow{120};
constexpr seconds kReadingLifetime{30};
constexpr seconds kStatsEvery{60};
constexpr uint32_t kTimesSeenToLearn = 3;
constexpr size_t kBoxesPerFrame = 2;

struct BoxReading {
  std::optional<StripName> name;
  SteadyTime at{};
};

struct WatchStats {
  uint32_t frames = 0;
  uint32_t reads = 0;
  Duration capture{};
  Duration detect{};
  Duration read{};
  SteadyTime window_start{};
};

double to_ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

uint32_t key_part(float value, uint32_t size) {
  const float scaled = value / static_cast<float>(size == 0 ? 1 : size) * 20.0f;
  const float rounded = std::round(scaled);
  if (!(rounded > 0)) return 0;
  if (rounded >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(rounded);
}

// The watcher's state that lives across windows: the last (state, app) sent.
class Watcher {
 public:
  Watcher(const std::atomic<bool>& stop, const HintCallbacks& callbacks, HintServices services)
      : stop_(stop), callbacks_(callbacks), services_(services), clock_(*services.clock) {}

  void run() {
    while (!stopped()) {
      std::optional<MeetingWindow> found = find_meeting_window(*services_.windows);
      if (!found) {
        send(HintState::looking, MeetingApp::zoom);
        wait_or_stop(stop_, clock_);
        continue;
      }
      const std::string app(display_name(found->app));
      if (!services_.windows->describe_window(found->hwnd)) {
        log("[ScreenHints] Couldn't watch " + app + ": The meeting window closed.");
        wait_or_stop(stop_, clock_);
        continue;
      }
      log("[ScreenHints] Watching " + app + " (" + found->title + ")");
      watch(*found);
      log("[ScreenHints] Stopped watching " + app);
    }
  }

 private:
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void log(const std::string& line) { callbacks_.log(line); }

  void send(HintState state, MeetingApp app) {
    // The app means nothing while looking.
    const std::pair<HintState, MeetingApp> sent{
        state, state == HintState::looking ? MeetingApp::zoom : app};
    if (last_sent_ == sent) return;
    callbacks_.status(state, app);
    last_sent_ = sent;
  }

  void watch(const MeetingWindow& window) {
    std::unordered_map<BoxKey, BoxReading, BoxKeyHash> cache;
    NameBook book{.counts = {}, .last_new_name = clock_.steady_now()};
    CapturedFrame frame{.pixels = {}, .width = 0, .height = 0, .stride = 0, .hwnd = window.hwnd};
    WatchStats stats{.window_start = clock_.steady_now()};
    SteadyTime last_refind = clock_.steady_now();

    for (;;) {
      if (stopped()) return;
      const bool learning =
          book.counts.empty() ||
          std::any_of(book.counts.begin(), book.counts.end(),
                      [](const auto& entry) { return entry.second < kTimesSeenToLearn; }) ||
          clock_.steady_now() - book.last_new_name < kLearningWindow;
      const HintState state = learning ? HintState::learning : HintState::learned;
      send(state, window.app);

      const SteadyTime deadline =
          clock_.steady_now() + (learning ? kLearningInterval : kLearnedInterval);
      while (!stopped()) {
        const SteadyTime now = clock_.steady_now();
        if (now >= deadline) break;
        clock_.block_until(std::min<SteadyTime>(deadline, now + kLongestSleep));
      }
      if (stopped()) return;

      if (clock_.steady_now() - last_refind >= kRefindEvery) {
        last_refind = clock_.steady_now();
        std::optional<MeetingWindow> again = find_meeting_window(*services_.windows);
        if (!again || again->hwnd != window.hwnd) return;
      }

      const SteadyTime capture_start = clock_.steady_now();
      if (!capture_window(*services_.windows, frame)) continue;
      ++stats.frames;
      stats.capture += clock_.steady_now() - capture_start;

      const SteadyTime detect_start = clock_.steady_now();
      const std::vector<HighlightBox> boxes = find_highlight_boxes(frame);
      stats.detect += clock_.steady_now() - detect_start;

      const double at = callbacks_.clock();
      for (size_t i = 0; i < std::min(kBoxesPerFrame, boxes.size()); ++i) {
        const HighlightBox& box = boxes[i];
        const BoxKey key = box_key(box, frame.width, frame.height);
        std::optional<StripName> reading;
        auto cached = cache.find(key);
        if (cached != cache.end() && clock_.steady_now() - cached->second.at < kReadingLifetime) {
          reading = cached->second.name;
        } else {
          const SteadyTime read_start = clock_.steady_now();
          const platform::RectF strip{.x = box.x,
                                      .y = box.y + 0.72f * box.height,
                                      .width = box.width,
                                      .height = 0.28f * box.height};
          reading = pick_strip_name(ocr_name_strip(*services_.ocr, frame, strip));
          const SteadyTime read_end = clock_.steady_now();
          ++stats.reads;
          stats.read += read_end - read_start;
          cache[key] = BoxReading{.name = reading, .at = read_end};
        }
        if (!reading) continue;
        if (!reading->is_self && note_name_sighting(book, reading->name, clock_.steady_now())) {
          log("[ScreenHints] Learned a name (" + std::to_string(book.counts.size()) + " so far)");
        }
        callbacks_.collect(
            NameSighting{.name = reading->name, .at_seconds = at, .is_self = reading->is_self});
      }

      const Duration elapsed = clock_.steady_now() - stats.window_start;
      if (elapsed >= kStatsEvery) {
        log(stats_line(state, stats, elapsed));
        stats = WatchStats{.window_start = clock_.steady_now()};
      }
    }
  }

  static std::string stats_line(HintState state, const WatchStats& stats, Duration elapsed) {
    const double frames = std::max<uint32_t>(stats.frames, 1);
    const double reads = std::max<uint32_t>(stats.reads, 1);
    const double busy = to_ms(stats.capture) + to_ms(stats.detect) + to_ms(stats.read);
    char text[256];
    std::snprintf(text, sizeof text,
                  "[ScreenHints] %s: %u frames (capture %.1f ms, detect %.1f ms), %u name reads "
                  "(%.1f ms), %.2f%% of one core",
                  std::string(hint_state_text(state)).c_str(), stats.frames,
                  to_ms(stats.capture) / frames, to_ms(stats.detect) / frames, stats.reads,
                  to_ms(stats.read) / reads, busy / to_ms(elapsed) * 100.0);
    return text;
  }

  const std::atomic<bool>& stop_;
  const HintCallbacks& callbacks_;
  HintServices services_;
  Clock& clock_;
  std::optional<std::pair<HintState, MeetingApp>> last_sent_;
};

}  // namespace

std::string_view hint_state_text(HintState state) {
  switch (state) {
    case HintState::looking:
      return "looking";
    case HintState::learning:
      return "learning";
    case HintState::learned:
      return "learned";
  }
  return "looking";
}

void write_json(JsonWriter& writer, const ScreenHintsStatus& status) {
  writer.begin_object();
  writer.field("meetingId", status.meeting_id);
  writer.field("state", hint_state_text(status.state));
  writer.key("app");
  if (status.app && status.state != HintState::looking) {
    writer.value(display_name(*status.app));
  } else {
    writer.null();
  }
  writer.end_object();
}

BoxKey box_key(const HighlightBox& box, uint32_t frame_width, uint32_t frame_height) {
  return BoxKey{.x = key_part(box.x, frame_width),
                .y = key_part(box.y, frame_height),
                .width = key_part(box.width, frame_width),
                .height = key_part(box.height, frame_height)};
}

size_t BoxKeyHash::operator()(const BoxKey& key) const {
  const uint64_t a = (static_cast<uint64_t>(key.x) << 32) | key.y;
  const uint64_t b = (static_cast<uint64_t>(key.width) << 32) | key.height;
  return std::hash<uint64_t>{}(a) ^ (std::hash<uint64_t>{}(b)*0x9e3779b97f4a7c15ULL);
}

bool note_name_sighting(NameBook& book, const std::string& name, Clock::SteadyTime now) {
  uint32_t& count = book.counts[name];
  const bool is_new = count == 0;
  if (count < std::numeric_limits<uint32_t>::max()) ++count;
  if (is_new) book.last_new_name = now;
  return is_new;
}

void wait_or_stop(const std::atomic<bool>& stop, Clock& clock) {
  const SteadyTime deadline = clock.steady_now() + kSearchPause;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return;
    const SteadyTime now = clock.steady_now();
    if (now >= deadline) return;
    clock.block_until(std::min<SteadyTime>(deadline, now + kLongestSleep));
  }
}

void run_screen_hints(const std::atomic<bool>& stop, const HintCallbacks& callbacks,
                      HintServices services) {
  Watcher(stop, callbacks, services).run();
}

std::unique_ptr<meeting_recorder::ScreenHintsHandle> start_screen_hints(
    shell::Shell* app, const std::string& meeting_id,
    std::shared_ptr<meeting_recorder::LevelHistory> levels,
    std::shared_ptr<meeting_recorder::NameSightings> sightings, HintServices services) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  HintCallbacks callbacks{
      .clock = [levels] { return static_cast<double>(levels->size()) / 10.0; },
      .status =
          [app, meeting_id](HintState state, MeetingApp meeting_app) {
            if (app == nullptr) return;
            const ScreenHintsStatus status{
                .meeting_id = meeting_id, .state = state, .app = meeting_app};
            (void)app->emit(kMeetingHintsEvent, write_json_text(status));
          },
      .log =
          [](const std::string& line) {
            const std::string out = line + "\n";
            std::fwrite(out.data(), 1, out.size(), stderr);
          },
      .collect = [sightings](NameSighting sighting) { sightings->append(std::move(sighting)); },
  };
  std::optional<std::thread> thread;
  try {
    thread.emplace([stop, callbacks = std::move(callbacks), services] {
      ::pthread_setname_np(::pthread_self(), "meeting-hints");
      run_screen_hints(*stop, callbacks, services);
    });
  } catch (const std::system_error&) {
    thread.reset();
  }
  return std::make_unique<meeting_recorder::ScreenHintsHandle>(stop, std::move(thread));
}

std::optional<std::string> names_seen_between(std::span<const NameSighting> sightings, double start,
                                              double end) {
  std::unordered_map<std::string, uint32_t> counts;
  uint32_t total = 0;
  for (const NameSighting& sighting : sightings) {
    if (sighting.is_self) continue;
    if (!(sighting.at_seconds >= start - 0.5 && sighting.at_seconds <= end + 0.5)) continue;
    ++total;
    ++counts[sighting.name];
  }
  const std::pair<const std::string, uint32_t>* best = nullptr;
  for (const auto& entry : counts) {
    if (best == nullptr || entry.second > best->second) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  if (static_cast<float>(best->second) >= 0.6f * static_cast<float>(total)) return best->first;
  return std::nullopt;
}

std::vector<NameSpan> learned_names(std::span<const NameSighting> sightings, double margin) {
  std::vector<NameSpan> spans;
  for (const NameSighting& sighting : sightings) {
    if (sighting.is_self) continue;
    spans.push_back({.start = sighting.at_seconds - margin,
                     .end = sighting.at_seconds + margin,
                     .name = sighting.name});
  }
  return spans;
}

}  // namespace sondrel::screen_hints
