#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "meetings/meeting_store.hpp"

// The commands that work on a meeting's files rather than its document: the waveform, audio
// retention and the exports.
namespace sondrel::meetings {

// `current_account_user_id` is asked at every call.
void register_meeting_file_commands(
    bridge::CommandRegistry& registry, MeetingStore& store, Runtime& runtime,
    std::function<std::optional<std::string>()> current_account_user_id);

}  // namespace sondrel::meetings
