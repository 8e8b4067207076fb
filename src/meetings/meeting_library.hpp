#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "meetings/meeting_store.hpp"
#include "meetings/meeting_views.hpp"

// The meeting library's commands: list, open, rename, tag, name speakers and tag turns, clear the
// chat, tick an action item, delete a meeting or its audio. Every change goes through the store's
// update routine; the account is asked for first (some argument checks come before it, as each
// command says).
namespace sondrel::meetings {

inline constexpr std::string_view kStopBeforeDeleting =
    "Stop the recording or transcription before deleting this meeting.";
inline constexpr std::string_view kWaitForTranscription = "Wait for transcription to finish first.";
inline constexpr std::string_view kStoppedWhenQuit = "Stopped when Sondrel quit.";
inline constexpr size_t kMaxTitleChars = 200;
inline constexpr size_t kMaxTagChars = 40;
inline constexpr size_t kMaxTags = 12;
inline constexpr size_t kPreviewChars = 140;

// Each tag's whitespace runs collapsed, cut to 40 characters, empty ones and ASCII-case repeats
// dropped (the first written form kept), at most 12.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);
// The turns' texts joined by spaces, cut to 140 characters.
std::string meeting_preview(const Meeting& meeting);
MeetingListItem meeting_list_item(const Meeting& meeting);
// Every readable meeting of the folder, newest first, equal times in the folder's order. An
// unreadable folder gives none.
std::vector<MeetingListItem> list_meetings(MeetingStore& store, const std::filesystem::path& root);
// Moves meetings left "recording" or "transcribing" by a quit, and not live, to "stopped".
void recover_stale_meetings(MeetingStore& store, shell::Shell* app, std::string_view user_id,
                            const std::vector<MeetingListItem>& rows);

// The commands' bodies. `user_id` is the signed-in account's (none or empty: signed out).
class MeetingLibrary {
 public:
  explicit MeetingLibrary(MeetingStore& store) : store_(store) {}

  Result<MeetingDetail> meeting_get(shell::Shell* app, const std::optional<std::string>& user_id,
                                    std::string_view id);
  Result<std::vector<MeetingListItem>> meetings_list(shell::Shell* app,
                                                     const std::optional<std::string>& user_id);
  Result<void> meeting_delete(shell::Shell* app, const std::optional<std::string>& user_id,
                              std::string_view id);
  Result<void> meeting_set_tags(shell::Shell* app, const std::optional<std::string>& user_id,
                                std::string_view id, const std::vector<std::string>& tags);
  Result<void> meeting_set_title(shell::Shell* app, const std::optional<std::string>& user_id,
                                 std::string_view id, std::string_view title);
  Result<void> meeting_clear_chat(shell::Shell* app, const std::optional<std::string>& user_id,
                                  std::string_view id);
  Result<void> meeting_delete_audio(shell::Shell* app, const std::optional<std::string>& user_id,
                                    std::string_view id);
  Result<void> meeting_set_action_done(shell::Shell* app, const std::optional<std::string>& user_id,
                                       std::string_view id, uint64_t index, bool done);
  Result<void> meeting_set_speaker_name(shell::Shell* app,
                                        const std::optional<std::string>& user_id,
                                        std::string_view id, std::string_view speaker_id,
                                        std::string_view name);
  Result<void> meeting_dismiss_speaker_guess(shell::Shell* app,
                                             const std::optional<std::string>& user_id,
                                             std::string_view id, std::string_view speaker_id);
  // A blank name is no call at all: null before the account is asked.
  Result<void> meeting_tag_turns(shell::Shell* app, const std::optional<std::string>& user_id,
                                 std::string_view id, const std::vector<uint64_t>& turn_indexes,
                                 std::string_view name);

 private:
  MeetingStore& store_;
};

// Registers the eleven commands' bodies; `current_account_user_id` is asked at every call.
void register_meeting_commands(bridge::CommandRegistry& registry, MeetingLibrary& library,
                               std::function<std::optional<std::string>()> current_account_user_id);

}  // namespace sondrel::meetings
