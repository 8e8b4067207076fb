#include "command_mode/follow_up.hpp"

#include <string>
#include <utility>

#include "base/log.hpp"

namespace sondrel::command_mode {
namespace {

constexpr std::string_view kFollowUpTag = "FollowUp";

}  // namespace

void FollowUpSlot::arm(std::vector<ConversationTurn> turns) {
  std::lock_guard lock(mutex_);
  turns_ = std::move(turns);
  armed_.store(true);
}

void FollowUpSlot::clear() {
  std::vector<ConversationTurn> dropped;
  {
    std::lock_guard lock(mutex_);
    armed_.store(false);
    dropped.swap(turns_);
  }
}

std::optional<std::vector<ConversationTurn>> FollowUpSlot::armed_turns() const {
  std::lock_guard lock(mutex_);
  if (!armed_.load()) return std::nullopt;
  return turns_;
}

void clear_follow_up(FollowUpSlot& slot) {
  slot.clear();
  log_info(kFollowUpTag, "Cleared");
}

void register_follow_up_commands(bridge::CommandRegistry& registry, FollowUpSlot& slot) {
  registry.add(
      "arm_follow_up",
      [&slot](bridge::CommandContext&, std::vector<ConversationTurn> turns) -> Result<void> {
        size_t count = turns.size();
        slot.arm(std::move(turns));
        log_info(kFollowUpTag, "Armed with " + std::to_string(count) + " prior turns");
        return {};
      });
  registry.add("clear_follow_up", [&slot](bridge::CommandContext&) -> Result<void> {
    clear_follow_up(slot);
    return {};
  });
}

}  // namespace sondrel::command_mode
