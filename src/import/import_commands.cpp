#include "import/import_commands.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <idn2.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "import/cloud_import.hpp"
#include "import/import_audio.hpp"
#include "import/local_import.hpp"
#include "meetings/meeting_changes.hpp"

namespace sondrel::import {

Result<ImportPermission> check_import_allowed(const ImportServices& services,
                                              std::string_view mode) {
  const meetings::MeetingMode parsed = SONDREL_TRY(meetings::parse_meeting_mode(mode));
  if (parsed != meetings::MeetingMode::cloud && !services.offline_is_ready()) {
    return make_error(kVantorOff);
  }
  std::optional<std::string> user = services.current_account_user_id();
  if (!user) return make_error(kSignInToImport);
  const LiveMeetingState live = services.live_meeting();
  if (live.live && !live.stopping) return make_error(kStopRecordingFirst);
  return ImportPermission{.user_id = std::move(*user), .mode = parsed};
}

std::string import_title(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return utf8_lossy(stem);
}

uint64_t import_created_at_ms(const std::filesystem::path& path, uint64_t now_ms) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 ||
      (st.stx_mask & STATX_BTIME) == 0) {
    return now_ms;
  }
  if (st.stx_btime.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000 + st.stx_btime.tv_nsec / 1'000'000;
}

std::optional<std::filesystem::path> direct_upload_path(const std::filesystem::path& path) {
  if (!has_extension_in(path, kAudioExtensions)) return std::nullopt;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kLargestDirectUpload) return std::nullopt;
  return path;
}

namespace {

struct UrlCloser {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Result<ImportLink> parse_import_link(std::string_view text) {
  const std::string trimmed(trim(text));
  std::unique_ptr<CURLU, UrlCloser> url(curl_url());
  if (!url) return make_error(kPasteHttpLink);
  // Any scheme parses, so that only the check below decides.
  if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return make_error(kPasteHttpLink);
  }
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") return make_error(kPasteHttpLink);
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return make_error(kPasteHttpLink);
  // International names in their ASCII form, as a browser maps them (libidn2 directly: curl's
  // own conversion depends on the process locale).
  if (std::any_of(host->begin(), host->end(), [](char c) { return (c & 0x80) != 0; })) {
    char* ascii = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host->c_str()),
                       reinterpret_cast<uint8_t**>(&ascii),
                       IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
      return make_error(kPasteHttpLink);
    }
    *host = ascii;
    idn2_free(ascii);
  }
  *host = ascii_lower(std::move(*host));
  curl_url_set(url.get(), CURLUPART_HOST, host->c_str(), 0);
  // The scheme's own port is not written out.
  if (std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT);
      port && ((scheme == "http" && *port == "80") || (scheme == "https" && *port == "443"))) {
    curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0);
  }
  std::optional<std::string> normalized = url_part(url.get(), CURLUPART_URL);
  if (!normalized) return make_error(kPasteHttpLink);
  std::string title = *host;
  while (title.starts_with("www.")) title.erase(0, 4);
  return ImportLink{.normalized = std::move(*normalized), .title = std::move(title)};
}

Result<std::string> import_audio_start(const ImportServices& services, shell::Shell* app,
                                       const std::string& path, std::string_view mode) {
  ImportPermission allowed = SONDREL_TRY(check_import_allowed(services, mode));
  const bool cloud = allowed.mode == meetings::MeetingMode::cloud;

  // Held from the test until the job has started, so that two starts give one import.
  std::unique_lock held = services.slot->lock();
  if (services.slot->holds_import(held)) return make_error(kAnotherImport);
  ImportAudio audio = SONDREL_TRY(check_import_file(path));
  const std::string title = import_title(path);
  const uint64_t created_at = import_created_at_ms(path, services.store->now_ms());
  meetings::CreatedMeeting meeting = SONDREL_TRY(services.store->create_meeting(
      app, allowed.user_id, title, created_at, "import", allowed.mode));
  Result<ImportWav> wav = open_import_wav(meeting.folder);
  if (!wav) {
    // The meeting exists already: it must not stay "transcribing" with no job behind it.
    Result<void> updated = services.store->update_meeting(
        app, allowed.user_id, meeting.id, meetings::finish_import("failed", wav.error().message));
    if (!updated) log_meeting_update_failure(updated.error());
    return make_error(wav.error().message);
  }
  ImportJob job;
  job.declared_duration = audio.declared_duration;
  job.app = app;
  job.services = &services;
  job.user_id = allowed.user_id;
  job.meeting_id = meeting.id;
  job.cancel = services.slot->fill(held, meeting.id);
  job.cloud = cloud;
  if (cloud) {
    services.runtime->spawn(run_cloud_import(std::move(job), std::move(audio), std::move(*wav),
                                             direct_upload_path(path)));
  } else {
    services.runtime->spawn(run_local_import(std::move(job), std::move(audio), std::move(*wav)));
  }
  return meeting.id;
}

void register_import_commands(bridge::CommandRegistry& registry, const ImportServices& services) {
  registry.add("import_audio_start",
               [&services](bridge::CommandContext& ctx, std::string path,
                           std::string mode) -> Result<std::string> {
                 return import_audio_start(services, ctx.shell, path, mode);
               });
}

}  // namespace sondrel::import
