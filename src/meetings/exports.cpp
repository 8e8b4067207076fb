#include "meetings/exports.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <future>
#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"

namespace sondrel::meetings {

namespace fs = std::filesystem;

namespace {

bool is_unsafe_in_file_name(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == '/' || c == '\\' || c == '<' || c == '>' ||
         c == '|' || c == '?' || c == '*' || c == '"';
}

// Visible ASCII and tabs only.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x21 || byte > 0x7e)) return false;
  }
  return true;
}

const std::string* find_header(const shell::CommandRequest::RawBody& raw, std::string_view name) {
  for (const auto& [key, value] : raw.headers) {
    if (equal_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view strip_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

using Fill = std::function<Result<void>(platform::FileSystem&, platform::FileHandle)>;

Result<void> write_whole(platform::FileSystem& files, const fs::path& path, platform::OpenMode mode,
                         const Fill& fill) {
  platform::FileHandle file = SONDREL_TRY(files.open(path, mode));
  Result<void> written = fill(files, file);
  if (written) written = files.sync(file);
  Result<void> closed = files.close(file);
  if (written && !closed) written = closed;
  return written;
}

Result<void> save_with(platform::FileSystem& files, const fs::path& target, const Fill& fill) {
  static std::atomic<uint64_t> serial{0};
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path temp = folder / ("." + name + "." + std::to_string(::getpid()) + "-" +
                                    std::to_string(serial++) + ".part");
    Result<platform::FileHandle> opened =
        files.open(temp, platform::OpenMode::create_exclusive_shared);
    if (!opened) {
      const std::string& reason = opened.error().message;
      if (reason == os_error(EEXIST).message) continue;
      // A folder that takes no new file (but may let an existing one be rewritten).
      if (reason == os_error(EACCES).message || reason == os_error(EPERM).message) {
        return write_whole(files, target, platform::OpenMode::create_truncate_shared, fill);
      }
      return tl::unexpected(opened.error());
    }
    Result<void> written = fill(files, *opened);
    if (written) written = files.sync(*opened);
    Result<void> closed = files.close(*opened);
    if (written && !closed) written = closed;
    if (written) written = files.rename(temp, target);
    if (!written) {
      (void)files.remove(temp);
      return written;
    }
    return {};
  }
  return make_error(os_error(EEXIST));
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::u32string scalars = to_scalars(text);
  for (char32_t& c : scalars) {
    if (is_unsafe_in_file_name(c)) c = U'-';
  }
  return from_scalars(scalars);
}

std::string export_file_name(std::string_view title, std::string_view extension) {
  std::string base;
  for (char c : title) {
    if (c == ':') {
      base += " -";
    } else {
      base += c;
    }
  }
  base = sanitize_file_name(base);
  std::string_view kept = strip_dots(trim(base));
  kept = trim(first_chars(kept, kMaxExportNameChars));
  std::string name = kept.empty() ? std::string(kDefaultExportName) : std::string(kept);
  return name + "." + std::string(extension);
}

fs::path with_export_extension(const fs::path& chosen, std::string_view extension) {
  const std::string name = chosen.filename().string();
  const size_t dot = name.rfind('.');
  std::string fixed;
  if (dot == std::string::npos) {
    fixed = name + "." + std::string(extension);
  } else if (equal_ignoring_ascii_case(std::string_view(name).substr(dot + 1), extension)) {
    return chosen;
  } else {
    fixed = name.substr(0, dot + 1) + std::string(extension);
  }
  return chosen.parent_path() / fixed;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Task<Result<std::optional<fs::path>>> pick_save_path(Runtime* runtime, shell::FileDialogs* dialogs,
                                                     std::string default_name,
                                                     std::string filter_name,
                                                     std::string extension) {
  if (dialogs == nullptr) co_return make_error(kCouldntSaveFile);
  auto ask = [dialogs, default_name, filter_name,
              extension]() -> Result<std::optional<std::string>> {
    // Shared with the answer callback: a dialog that drops it unanswered breaks the promise
    // instead of leaving this job waiting for ever.
    auto answer = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
    std::future<Result<std::optional<std::string>>> answered = answer->get_future();
    try {
      dialogs->save_file(default_name, shell::FileFilter{filter_name, {extension}},
                         [answer](Result<std::optional<std::string>> place) {
                           answer->set_value(std::move(place));
                         });
      answer.reset();
      return answered.get();
    } catch (const std::exception&) {
      return make_error(kCouldntSaveFile);
    }
  };
  Result<std::optional<std::string>> place = co_await run_blocking(*runtime, std::move(ask));
  if (!place) co_return make_error(kCouldntSaveFile);
  // Only a local path can be written; any other place counts as no choice.
  if (!*place || (*place)->empty() || (**place)[0] != '/') {
    co_return std::optional<fs::path>();
  }
  co_return std::optional<fs::path>(with_export_extension(fs::path(**place), extension));
}

Result<DocumentExport> check_document(const std::optional<shell::CommandRequest::RawBody>& raw) {
  if (!raw) return make_error(kCouldntMakeFile);
  const std::string* type = find_header(*raw, "x-file-type");
  if (type == nullptr || !is_header_text(*type)) return make_error(kCouldntMakeFile);
  DocumentExport document;
  if (*type == "pdf") {
    if (raw->bytes.size() < 5 || raw->bytes.compare(0, 5, "%PDF-") != 0) {
      return make_error(kCouldntMakeFile);
    }
    document.extension = "pdf";
    document.filter_name = "PDF";
  } else if (*type == "txt") {
    if (!is_valid_utf8(raw->bytes)) return make_error(kCouldntMakeFile);
    document.extension = "txt";
    document.filter_name = "Text";
  } else {
    return make_error(kCouldntMakeFile);
  }
  if (raw->bytes.size() > kMaxDocumentBytes) return make_error(kCouldntMakeFile);
  std::string base;
  const std::string* name = find_header(*raw, "x-file-name");
  if (name != nullptr && is_header_text(*name)) {
    std::string decoded = percent_decode(*name);
    if (is_valid_utf8(decoded)) base = std::move(decoded);
  }
  document.default_name = export_file_name(base, document.extension);
  return document;
}

Result<void> save_bytes(platform::FileSystem& files, const fs::path& target,
                        std::string_view bytes) {
  return save_with(files, target, [bytes](platform::FileSystem& f, platform::FileHandle file) {
    return f.write(file, bytes);
  });
}

Result<void> save_copy(platform::FileSystem& files, const fs::path& target,
                       const fs::path& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return make_error(os_error(errno));
  std::unique_ptr<int, void (*)(int*)> closer(new int(in), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  return save_with(
      files, target, [in](platform::FileSystem& f, platform::FileHandle file) -> Result<void> {
        if (::lseek(in, 0, SEEK_SET) != 0) return make_error(os_error(errno));
        std::string block(1 << 20, '\0');
        for (;;) {
          const ssize_t n = ::read(in, block.data(), block.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(os_error(errno));
          }
          if (n == 0) return {};
          SONDREL_TRY(f.write(file, std::string_view(block.data(), static_cast<size_t>(n))));
        }
      });
}

Task<Result<bool>> meeting_save_audio(MeetingStore* store, Runtime* runtime, shell::Shell* app,
                                      std::optional<std::string> user_id, std::string id) {
  if (!user_id || user_id->empty()) co_return make_error(kSignInToUseMeetings);
  Result<fs::path> folder = store->meeting_dir(*user_id, id);
  if (!folder) co_return tl::unexpected(folder.error());
  std::optional<Meeting> meeting = store->read_meeting(*folder);
  if (!meeting) co_return make_error(kUnknownMeeting);
  std::optional<fs::path> audio = store->meeting_audio_path(*folder);
  if (!audio) co_return make_error(kAudioNotHere);
  const std::string extension = audio->extension() == ".m4a" ? "m4a" : "wav";
  Result<std::optional<fs::path>> chosen =
      co_await pick_save_path(runtime, app != nullptr ? app->file_dialogs() : nullptr,
                              export_file_name(meeting->title, extension), "Audio", extension);
  if (!chosen) co_return tl::unexpected(chosen.error());
  if (!*chosen) co_return false;
  platform::FileSystem* files = &store->files();
  auto copy = [files, target = **chosen, source = *audio]() -> Result<void> {
    try {
      if (!save_copy(*files, target, source)) return make_error(kCouldntSaveAudioThere);
      return {};
    } catch (const std::exception& e) {
      return make_error(e.what());
    }
  };
  Result<void> copied = co_await run_blocking(*runtime, std::move(copy));
  if (!copied) co_return tl::unexpected(copied.error());
  co_return true;
}

Task<Result<bool>> meeting_save_file(platform::FileSystem* files, Runtime* runtime,
                                     shell::Shell* app,
                                     std::optional<shell::CommandRequest::RawBody> raw) {
  Result<DocumentExport> document = check_document(raw);
  if (!document) co_return tl::unexpected(document.error());
  Result<std::optional<fs::path>> chosen =
      co_await pick_save_path(runtime, app != nullptr ? app->file_dialogs() : nullptr,
                              document->default_name, document->filter_name, document->extension);
  if (!chosen) co_return tl::unexpected(chosen.error());
  if (!*chosen) co_return false;
  if (!save_bytes(*files, **chosen, raw->bytes)) co_return make_error(kCouldntSaveFileThere);
  co_return true;
}

}  // namespace sondrel::meetings
