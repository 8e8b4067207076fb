#include "meetings/meeting_library.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/text.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/speaker_naming.hpp"

namespace sondrel::meetings {

namespace fs = std::filesystem;

namespace {

bool is_unfinished(std::string_view status) {
  return status == "recording" || status == "transcribing";
}

bool signed_in(const std::optional<std::string>& user_id) {
  return user_id.has_value() && !user_id->empty();
}

tl::unexpected<Error> signed_out_error() { return make_error(kSignInToUseMeetings); }

// Everything under `path`, then `path` itself.
Result<void> remove_tree(platform::FileSystem& files, const fs::path& path) {
  Result<platform::FileStatus> status = files.status(path);
  if (status && status->folder) {
    std::vector<std::string> names = SONDREL_TRY(files.list_folder(path));
    for (const std::string& name : names) SONDREL_TRY(remove_tree(files, path / name));
  }
  Result<void> removed = files.remove(path);
  if (!removed && removed.error().code == ErrorCode::not_found) return {};
  return removed;
}

}  // namespace

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const std::string& tag : tags) {
    std::string collapsed = collapse_whitespace(tag);
    std::string cut(first_chars(collapsed, kMaxTagChars));
    if (cut.empty()) continue;
    bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return equal_ignoring_ascii_case(k, cut);
    });
    if (!repeated) kept.push_back(std::move(cut));
  }
  if (kept.size() > kMaxTags) kept.resize(kMaxTags);
  return kept;
}

std::string meeting_preview(const Meeting& meeting) {
  std::string joined;
  bool first = true;
  for (const Turn& turn : meeting.turns) {
    if (!turn.text) continue;
    if (!first) joined += ' ';
    first = false;
    joined += *turn.text;
    // No character is longer than four bytes: past this the cut below no longer changes.
    if (joined.size() >= kPreviewChars * 4) break;
  }
  return std::string(first_chars(joined, kPreviewChars));
}

MeetingListItem meeting_list_item(const Meeting& meeting) {
  MeetingListItem item{
      .id = meeting.id,
      .title = meeting.title,
      .created_at_ms = meeting.created_at_ms,
      .duration_seconds = meeting.duration_seconds,
      .status = meeting.status,
      .preview = meeting_preview(meeting),
      .tags = meeting.tags,
      .people = {},
  };
  for (const Speaker& speaker : meeting.speakers) {
    if (speaker.name && *speaker.name != "You" && *speaker.name != "Others") {
      item.people.push_back(*speaker.name);
    }
  }
  if (meeting.source_channel) item.people.push_back(*meeting.source_channel);
  return item;
}

std::vector<MeetingListItem> list_meetings(MeetingStore& store, const fs::path& root) {
  Result<std::vector<std::string>> names = store.files().list_folder(root);
  if (!names) return {};
  // Reading and parsing every document is the whole cost of a listing: a few threads share the
  // entries, each row landing in its entry's slot so that the folder's order is kept.
  std::vector<std::optional<MeetingListItem>> slots(names->size());
  std::atomic<size_t> next{0};
  auto load_listed_meetings = [&] {
    for (size_t i = next++; i < slots.size(); i = next++) {
      const fs::path entry = root / (*names)[i];
      // Plain files (the sync state) hold no meeting; asking for one beneath them would only fail.
      Result<platform::FileStatus> status = store.files().status(entry);
      if (!status || !status->folder) continue;
      if (std::optional<Meeting> meeting = store.read_meeting(entry)) {
        slots[i] = meeting_list_item(*meeting);
      }
    }
  };
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min({cores, size_t(4), slots.size() / 32 + 1}) - 1;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t) threads.emplace_back(load_listed_meetings);
  load_listed_meetings();
  for (std::thread& thread : threads) thread.join();

  std::vector<MeetingListItem> rows;
  for (std::optional<MeetingListItem>& slot : slots) {
    if (slot) rows.push_back(std::move(*slot));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const MeetingListItem& a, const MeetingListItem& b) {
                     return a.created_at_ms > b.created_at_ms;
                   });
  return rows;
}

void recover_stale_meetings(MeetingStore& store, shell::Shell* app, std::string_view user_id,
                            const std::vector<MeetingListItem>& rows) {
  for (const MeetingListItem& row : rows) {
    if (!is_unfinished(row.status)) continue;
    if (store.import_has_meeting(row.id) || store.recorder_has_meeting(row.id)) continue;
    (void)store.update_meeting(app, user_id, row.id, [](Meeting& m) {
      if (is_unfinished(m.status)) {
        m.status = "stopped";
        m.status_message = std::string(kStoppedWhenQuit);
      }
    });
  }
}

Result<MeetingDetail> MeetingLibrary::meeting_get(shell::Shell* app,
                                                  const std::optional<std::string>& user_id,
                                                  std::string_view id) {
  if (!signed_in(user_id)) return signed_out_error();
  fs::path folder = SONDREL_TRY(store_.meeting_dir(*user_id, id));
  std::optional<Meeting> meeting = store_.read_meeting(folder);
  if (!meeting) return make_error(kUnknownMeeting, ErrorCode::not_found);
  MeetingDetail detail;
  detail.meeting = std::move(*meeting);
  if (std::optional<fs::path> audio = store_.meeting_audio_path(folder)) {
    if (Result<platform::FileStatus> status = store_.files().status(*audio)) {
      detail.audio_path = utf8_lossy(audio->native());
      detail.audio_bytes = status->size;
    }
  }
  SummaryJobState job = store_.hooks().summary_job_state(id);
  detail.summarizing = job.running;
  detail.summary_error = job.error;
  if (!detail.audio_path && detail.meeting.audio_device) {
    std::optional<AudioDevice> here = store_.hooks().this_computer_device(app);
    if (!here || here->id != detail.meeting.audio_device->id) {
      detail.audio_elsewhere = detail.meeting.audio_device->name;
    }
  }
  return detail;
}

Result<std::vector<MeetingListItem>> MeetingLibrary::meetings_list(
    shell::Shell* app, const std::optional<std::string>& user_id) {
  if (!signed_in(user_id)) return std::vector<MeetingListItem>{};
  fs::path root = SONDREL_TRY(store_.meetings_root(*user_id));
  std::vector<MeetingListItem> rows = list_meetings(store_, root);
  if (std::any_of(rows.begin(), rows.end(),
                  [](const MeetingListItem& row) { return is_unfinished(row.status); })) {
    recover_stale_meetings(store_, app, *user_id, rows);
    rows = list_meetings(store_, root);
  }
  store_.hooks().apply_audio_retention(app, *user_id);
  return rows;
}

Result<void> MeetingLibrary::meeting_delete(shell::Shell* app,
                                            const std::optional<std::string>& user_id,
                                            std::string_view id) {
  if (!signed_in(user_id)) return signed_out_error();
  if (store_.import_has_meeting(id) || store_.recorder_has_meeting(id)) {
    return make_error(kStopBeforeDeleting);
  }
  {
    std::unique_lock lock = store_.lock_meetings_store();
    fs::path folder = SONDREL_TRY(store_.meeting_dir(*user_id, id));
    std::unique_lock audio = store_.lock_meeting_audio(folder);
    platform::FileSystem& files = store_.files();
    const std::string document(kMeetingFileName);
    // The document goes last, so that a removal cut short leaves a meeting the list still shows
    // (and the user can delete again), never a folder of audio nobody sees. A file that appears
    // meanwhile (the audio worker) is swept up by another round.
    Result<void> removed;
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> names = SONDREL_TRY(files.list_folder(folder));
      for (const std::string& name : names) {
        if (name != document) SONDREL_TRY(remove_tree(files, folder / name));
      }
      Result<void> document_removed = files.remove(folder / document);
      if (!document_removed && document_removed.error().code != ErrorCode::not_found) {
        return document_removed;
      }
      removed = files.remove(folder);
      if (removed) break;
      Result<std::vector<std::string>> left = files.list_folder(folder);
      if (!left || left->empty()) break;
    }
    SONDREL_TRY(removed);
  }
  store_.emit_meeting_updated(app, id);
  store_.hooks().schedule_meetings_sync(app);
  return {};
}

Result<void> MeetingLibrary::meeting_set_tags(shell::Shell* app,
                                              const std::optional<std::string>& user_id,
                                              std::string_view id,
                                              const std::vector<std::string>& tags) {
  std::vector<std::string> normalized = normalize_tags(tags);
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id,
                               [&normalized](Meeting& m) { m.tags = normalized; });
}

Result<void> MeetingLibrary::meeting_set_title(shell::Shell* app,
                                               const std::optional<std::string>& user_id,
                                               std::string_view id, std::string_view title) {
  std::string kept(first_chars(trim(title), kMaxTitleChars));
  if (kept.empty()) return {};
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id, [&kept](Meeting& m) {
    m.title = kept;
    m.auto_title = false;
  });
}

Result<void> MeetingLibrary::meeting_clear_chat(shell::Shell* app,
                                                const std::optional<std::string>& user_id,
                                                std::string_view id) {
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id, [](Meeting& m) { m.chat.clear(); });
}

Result<void> MeetingLibrary::meeting_delete_audio(shell::Shell* app,
                                                  const std::optional<std::string>& user_id,
                                                  std::string_view id) {
  if (!signed_in(user_id)) return signed_out_error();
  if (store_.import_has_meeting(id) || store_.recorder_has_meeting(id)) {
    return make_error(kWaitForTranscription);
  }
  fs::path folder = SONDREL_TRY(store_.meeting_dir(*user_id, id));
  SONDREL_TRY(store_.delete_meeting_audio(folder));
  // Asked before the update: a change calls into no other module.
  std::optional<AudioDevice> here = store_.hooks().this_computer_device(app);
  return store_.update_meeting(app, *user_id, id, [&here](Meeting& m) {
    if (m.audio_device && here && m.audio_device->id == here->id) m.audio_device.reset();
  });
}

Result<void> MeetingLibrary::meeting_set_action_done(shell::Shell* app,
                                                     const std::optional<std::string>& user_id,
                                                     std::string_view id, uint64_t index,
                                                     bool done) {
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id, [index, done](Meeting& m) {
    if (m.summary && index < m.summary->action_items.size()) {
      m.summary->action_items[index].done = done;
    }
  });
}

Result<void> MeetingLibrary::meeting_set_speaker_name(shell::Shell* app,
                                                      const std::optional<std::string>& user_id,
                                                      std::string_view id,
                                                      std::string_view speaker_id,
                                                      std::string_view name) {
  std::string kept = speaker_name_from_input(name);
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id,
                               [&](Meeting& m) { name_speaker(m, speaker_id, kept); });
}

Result<void> MeetingLibrary::meeting_dismiss_speaker_guess(
    shell::Shell* app, const std::optional<std::string>& user_id, std::string_view id,
    std::string_view speaker_id) {
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id,
                               [&](Meeting& m) { drop_speaker_guesses(m, speaker_id); });
}

Result<void> MeetingLibrary::meeting_tag_turns(shell::Shell* app,
                                               const std::optional<std::string>& user_id,
                                               std::string_view id,
                                               const std::vector<uint64_t>& turn_indexes,
                                               std::string_view name) {
  std::string kept = speaker_name_from_input(name);
  if (kept.empty()) return {};
  if (!signed_in(user_id)) return signed_out_error();
  return store_.update_meeting(app, *user_id, id, tag_turns(turn_indexes, std::move(kept)));
}

void register_meeting_commands(bridge::CommandRegistry& registry, MeetingLibrary& library,
                               std::function<std::optional<std::string>()> user) {
  using bridge::CommandContext;
  MeetingLibrary* lib = &library;
  registry.add("meeting_get",
               [lib, user](CommandContext& ctx, std::string id) -> Result<MeetingDetail> {
                 return lib->meeting_get(ctx.shell, user(), id);
               });
  registry.add("meetings_list",
               [lib, user](CommandContext& ctx) -> Result<std::vector<MeetingListItem>> {
                 return lib->meetings_list(ctx.shell, user());
               });
  registry.add("meeting_delete", [lib, user](CommandContext& ctx, std::string id) -> Result<void> {
    return lib->meeting_delete(ctx.shell, user(), id);
  });
  registry.add("meeting_set_tags",
               [lib, user](CommandContext& ctx, std::string id, std::vector<std::string> tags)
                   -> Result<void> { return lib->meeting_set_tags(ctx.shell, user(), id, tags); });
  registry.add("meeting_set_title",
               [lib, user](CommandContext& ctx, std::string id, std::string title) -> Result<void> {
                 return lib->meeting_set_title(ctx.shell, user(), id, title);
               });
  registry.add("meeting_clear_chat",
               [lib, user](CommandContext& ctx, std::string id) -> Result<void> {
                 return lib->meeting_clear_chat(ctx.shell, user(), id);
               });
  registry.add("meeting_delete_audio",
               [lib, user](CommandContext& ctx, std::string id) -> Result<void> {
                 return lib->meeting_delete_audio(ctx.shell, user(), id);
               });
  registry.add(
      "meeting_set_action_done",
      [lib, user](CommandContext& ctx, std::string id, uint64_t index, bool done) -> Result<void> {
        return lib->meeting_set_action_done(ctx.shell, user(), id, index, done);
      });
  registry.add("meeting_set_speaker_name",
               [lib, user](CommandContext& ctx, std::string id, std::string speaker_id,
                           std::string name) -> Result<void> {
                 return lib->meeting_set_speaker_name(ctx.shell, user(), id, speaker_id, name);
               });
  registry.add(
      "meeting_dismiss_speaker_guess",
      [lib, user](CommandContext& ctx, std::string id, std::string speaker_id) -> Result<void> {
        return lib->meeting_dismiss_speaker_guess(ctx.shell, user(), id, speaker_id);
      });
  registry.add("meeting_tag_turns",
               [lib, user](CommandContext& ctx, std::string id, std::vector<uint64_t> indexes,
                           std::string name) -> Result<void> {
                 return lib->meeting_tag_turns(ctx.shell, user(), id, indexes, name);
               });
}

}  // namespace sondrel::meetings
