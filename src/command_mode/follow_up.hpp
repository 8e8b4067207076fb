#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::command_mode {

using ConversationTurn = bridge::ConversationTurn;

// The follow-up conversation the web UI armed: while armed, the next command is sent as a
// follow-up with these turns. One per process (created empty, never persisted); safe from any
// thread. The flag and the turns change together under the slot's lock, so no reader can ever
// see the flag set with another arming's turns, or none; the flag alone is read without it.
class FollowUpSlot {
 public:
  // Replaces the turns (never appends) and arms; no turns still arms.
  void arm(std::vector<ConversationTurn> turns);
  // Disarms and drops the turns; nothing armed is no error.
  void clear();

  bool armed() const { return armed_.load(); }
  // A copy of the turns when armed, none otherwise; flag and turns read under one lock.
  std::optional<std::vector<ConversationTurn>> armed_turns() const;

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> armed_{false};       // written only under mutex_
  std::vector<ConversationTurn> turns_;  // guarded by mutex_
};

// Clears `slot` as the "clear_follow_up" command does, console line included; also what the
// panic reset and an offline command press use.
void clear_follow_up(FollowUpSlot& slot);

// "arm_follow_up" {turns} and "clear_follow_up", each writing its console line. A "turns" that
// does not read as a list of turns is refused by the dispatcher before the slot is touched.
void register_follow_up_commands(bridge::CommandRegistry& registry, FollowUpSlot& slot);

}  // namespace sondrel::command_mode
