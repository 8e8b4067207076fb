#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace sondrel::offline {

// The newest dictation session as the engine's stop looks at it.
struct NewestDictation {
  uint64_t session_id = 0;  // 0: none yet
  bool local = false;       // it was started in local mode
  bool recording = false;   // its recording has not ended
  bool finishing = false;   // its finishing pipeline runs
  // Its recording has ended and its final transcript is still being recognised.
  bool transcribing = false;
};

// What the engine reaches of the rest of the application, which src/app implements: the
// signed-in account, the dictation session and the overlay window's placement.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // None when signed out.
  virtual std::optional<std::string> current_account_user_id() = 0;
  virtual NewestDictation newest_dictation() = 0;
  // Advances the dictation reset epoch, so that what the running session still does is dropped.
  virtual void advance_reset_epoch() = 0;
  // Ends a recording local session without pasting anything; may wait for the dictation
  // sequence, so never from it.
  virtual void cancel_active_dictation() = 0;
  // Places the overlay before a notice shows it; on the UI thread.
  virtual void position_visualizer_window(shell::Shell& shell) = 0;
  // Runs `change` unless a dictation is recording, so that none begins between the check and the
  // change; false when one records (and `change` did not run). A host that can hold the session
  // lock across both does so.
  virtual bool run_unless_recording(const std::function<void()>& change) {
    if (newest_dictation().recording) return false;
    change();
    return true;
  }
};

// Signed out, no dictation, nothing to place.
class StandInEngineHost final : public EngineHost {
 public:
  std::optional<std::string> current_account_user_id() override { return std::nullopt; }
  NewestDictation newest_dictation() override { return {}; }
  void advance_reset_epoch() override {}
  void cancel_active_dictation() override {}
  void position_visualizer_window(shell::Shell&) override {}
};

}  // namespace sondrel::offline
