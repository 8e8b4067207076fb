#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "meetings/meeting.hpp"

// Naming the people of a transcript: a speaker gets a name, or is merged into the speaker who
// already has it (the user found out that two voices are one person).
namespace sondrel::meetings {

inline constexpr size_t kMaxSpeakerNameChars = 60;

// The name as the user gave it: White_Space trimmed at both ends, cut to 60 characters.
std::string speaker_name_from_input(std::string_view name);

// `text` with every occurrence of `from` replaced by `to`, left to right, without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Removes the summary's guesses for `speaker_id` (byte for byte); nothing without a summary.
void drop_speaker_guesses(Meeting& meeting, std::string_view speaker_id);

// Gives `speaker_id` the (already trimmed) name, null when empty, and drops its guesses. When
// another speaker already has that name (ASCII case ignored), the speaker is merged into it
// instead: its turns move over, it leaves the speaker list, and its "{id}" tokens in the summary
// and chat become the other's.
void name_speaker(Meeting& meeting, std::string_view speaker_id, std::string_view name);

}  // namespace sondrel::meetings
