#include "offline/model_downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "offline/engine.hpp"
#include "offline/models_folder.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

using Fd = UniqueFd;

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> fsync_path(const fs::path& path, int flags) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.open()) return make_error(os_error(errno));
  if (::fsync(fd.get()) != 0) return make_error(os_error(errno));
  return fd.close();
}

// Runs a blocking file call on the pool; a call that throws instead of answering gives the
// task-failure text. `f` returns a Result.
template <typename F>
Task<std::invoke_result_t<F>> on_pool(Runtime& runtime, F f) {
  using R = std::invoke_result_t<F>;
  auto guarded = [f = std::move(f)]() -> R {
    try {
      return f();
    } catch (...) {
      return make_error(kBackgroundTaskFailed);
    }
  };
  co_return co_await run_blocking(runtime, std::move(guarded));
}

Task<Result<bool>> exists_async(Runtime& runtime, fs::path path) {
  auto call = [path]() -> Result<bool> {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return make_error(os_error(errno));
  };
  co_return co_await on_pool(runtime, std::move(call));
}

Task<Result<uint64_t>> file_length_async(Runtime& runtime, fs::path path) {
  auto call = [path]() -> Result<uint64_t> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return make_error(os_error(errno));
    return static_cast<uint64_t>(st.st_size);
  };
  co_return co_await on_pool(runtime, std::move(call));
}

Task<Result<void>> remove_async(Runtime& runtime, fs::path path) {
  auto call = [path]() -> Result<void> {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(os_error(errno));
    return {};
  };
  co_return co_await on_pool(runtime, std::move(call));
}

Task<Result<std::string>> read_text_async(Runtime& runtime, fs::path path) {
  auto call = [path]() -> Result<std::string> { return read_file(path); };
  co_return co_await on_pool(runtime, std::move(call));
}

// The marker goes to a temporary name first, so a crash never leaves half a digest.
Task<Result<void>> write_marker(Runtime& runtime, fs::path complete, std::string digest) {
  auto call = [complete, digest]() -> Result<void> {
    return write_file_atomically(verified_marker_path(complete), digest);
  };
  co_return co_await on_pool(runtime, std::move(call));
}

// The partial, synced, takes the complete file's name; then the folder is synced so that the
// rename survives a crash.
Task<Result<void>> commit_partial(Runtime& runtime, fs::path partial, fs::path complete) {
  auto call = [partial, complete]() -> Result<void> {
    SONDREL_TRY(fsync_path(partial, O_RDONLY));
    if (::rename(partial.c_str(), complete.c_str()) != 0) return make_error(os_error(errno));
    return fsync_path(complete.parent_path().empty() ? fs::path(".") : complete.parent_path(),
                      O_RDONLY | O_DIRECTORY);
  };
  co_return co_await on_pool(runtime, std::move(call));
}

bool visible_ascii_or_tab(std::string_view text) {
  for (char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// What one download of one address left for the caller to decide.
struct Attempt {
  Engine* engine = nullptr;
  shell::Shell* shell = nullptr;
  uint64_t generation = 0;
  const FileSpec* file = nullptr;
  fs::path partial;
  uint64_t done_before = 0;

  uint64_t offset = 0;
  Sha256* digest = nullptr;
  Fd out;                              // open once a reply was accepted
  bool accepted = false;               // the head was taken: the partial is being written
  std::optional<std::string> refused;  // the address gave no usable reply, and why
  std::optional<Error> fatal;          // ends the download with this error
  Clock::SteadyTime last_publish{};

  bool on_head(int status, const std::vector<HttpHeader>& headers) {
    if (status == 206) {
      std::optional<std::string_view> range = find_http_header(headers, "Content-Range");
      std::string expected = "bytes " + std::to_string(offset) + "-";
      if (!range || !visible_ascii_or_tab(*range) || !range->starts_with(expected)) {
        fatal = Error{std::string(kInvalidResumedResponse)};
        return false;
      }
    } else if (status == 200) {
      // The whole file: start again from its first byte.
      offset = 0;
      *digest = Sha256();
    } else {
      // Not the file (a missing page, an error, nothing, an unfollowed redirect): a reply like
      // this must never cost the bytes already fetched.
      refused = "HTTP status " + std::to_string(status);
      return false;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset > 0 ? O_APPEND : O_TRUNC);
    out.assign(::open(partial.c_str(), flags, 0644));
    if (!out.open()) {
      fatal = os_error(errno);
      return false;
    }
    accepted = true;
    last_publish = engine->clock().steady_now();
    return true;
  }

  void on_chunk(std::string_view chunk) {
    if (fatal) return;
    if (engine->engine_generation.load() != generation) {
      fatal = Error{std::string(kCancelled)};
      return;
    }
    if (offset + chunk.size() > file->bytes) {
      fatal = Error{std::string(kDownloadTooLarge)};
      return;
    }
    offset += chunk.size();
    digest->update(chunk);
    if (Result<void> written = write_all(out.get(), chunk); !written) {
      fatal = written.error();
      return;
    }
    Clock::SteadyTime now = engine->clock().steady_now();
    if (now - last_publish > kProgressInterval) {
      engine->add_downloaded_bytes(*shell, generation, done_before, offset);
      last_publish = now;
    }
  }
};

void log_failed_address(const std::string& url, std::string_view error) {
  log_failure("offline", "download from " + url + " failed: " + std::string(error));
}

}  // namespace

fs::path verified_marker_path(fs::path complete) {
  complete.replace_extension(kVerifiedExtension);
  return complete;
}

Result<Sha256> sha256_file(const fs::path& path, uint64_t limit) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.open()) return make_error(os_error(errno));
  std::vector<char> buffer(kHashBlockBytes, 0);
  Sha256 digest;
  while (limit > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(limit, buffer.size()));
    ssize_t n = ::read(in.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    limit -= static_cast<uint64_t>(n);
  }
  return digest;
}

Task<Result<Sha256>> hash_file_prefix(Runtime& runtime, fs::path path, uint64_t limit) {
  auto call = [path, limit] { return sha256_file(path, limit); };
  co_return co_await on_pool(runtime, std::move(call));
}

Task<Result<std::string>> sha256_hex_of_file(Runtime& runtime, fs::path path) {
  Result<Sha256> digest =
      co_await hash_file_prefix(runtime, std::move(path), std::numeric_limits<uint64_t>::max());
  if (!digest) co_return make_error(digest.error());
  co_return digest->finish_hex();
}

Task<bool> is_file_verified(Runtime& runtime, fs::path complete, FileSpec file) {
  Result<uint64_t> length = co_await file_length_async(runtime, complete);
  if (!length || *length != file.bytes) co_return false;
  Result<std::string> marker = co_await read_text_async(runtime, verified_marker_path(complete));
  co_return marker&&* marker == file.sha256;
}

Task<Result<void>> verify_saved_file(Runtime& runtime, fs::path complete, FileSpec file) {
  if (co_await is_file_verified(runtime, complete, file)) {
    co_return co_await write_marker(runtime, complete, file.sha256);
  }
  Result<std::string> digest = co_await sha256_hex_of_file(runtime, complete);
  if (!digest) co_return make_error(digest.error());
  if (*digest != file.sha256) co_return make_error(kSavedFilesFailedVerification);
  co_return co_await write_marker(runtime, complete, file.sha256);
}

Task<Result<void>> download_verified_file(Engine& engine, shell::Shell& shell, uint64_t generation,
                                          fs::path models_dir, FileSpec file,
                                          uint64_t done_before) {
  Runtime& runtime = engine.runtime();
  const fs::path complete = models_dir / file.id;
  const fs::path partial = partial_path(complete);

  // 1-2: a complete file is kept when marked or when its digest is right.
  Result<bool> exists = co_await exists_async(runtime, complete);
  if (exists && *exists) {
    if (co_await is_file_verified(runtime, complete, file)) co_return Result<void>{};
    engine.set_setup_phase(shell, generation, SetupPhase::kVerifying);
    Result<std::string> digest = co_await sha256_hex_of_file(runtime, complete);
    if (!digest) co_return make_error(digest.error());
    if (*digest == file.sha256) co_return co_await write_marker(runtime, complete, file.sha256);
    Result<void> removed = co_await remove_async(runtime, complete);
    SONDREL_CO_TRY(std::move(removed));
  }

  // 3: the resume point, with the digest of the bytes already there.
  Sha256 digest;
  uint64_t offset = 0;
  Result<uint64_t> length = co_await file_length_async(runtime, partial);
  if (length && *length > file.bytes) {
    Result<void> removed = co_await remove_async(runtime, partial);
    SONDREL_CO_TRY(std::move(removed));
  } else if (length && *length > 0) {
    engine.set_setup_phase(shell, generation, SetupPhase::kVerifying);
    Result<Sha256> prefix = co_await hash_file_prefix(runtime, partial, *length);
    if (!prefix) co_return make_error(prefix.error());
    digest = std::move(*prefix);
    engine.set_setup_phase(shell, generation, SetupPhase::kDownloading);
    offset = *length;
  }

  // 4-8: fetch the rest unless the partial already holds every byte.
  if (offset < file.bytes) {
    std::vector<std::string> addresses{file.url};
    if (file.fallback_url) addresses.push_back(*file.fallback_url);
    Attempt attempt;
    attempt.engine = &engine;
    attempt.shell = &shell;
    attempt.generation = generation;
    attempt.file = &file;
    attempt.partial = partial;
    attempt.done_before = done_before;
    attempt.digest = &digest;
    bool replied = false;
    for (const std::string& url : addresses) {
      attempt.offset = offset;
      attempt.refused.reset();
      HttpRequest request("GET", url);
      if (offset > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
      request.connect_timeout = engine.timings().download_connect_timeout;
      request.idle_timeout = engine.timings().download_read_timeout;
      request.follow_redirects = true;
      Attempt* a = &attempt;
      request.on_response_head = [a](int status, const std::vector<HttpHeader>& headers) {
        return a->on_head(status, headers);
      };
      request.sink = StreamChunks{[a](std::string_view chunk) { a->on_chunk(chunk); }};
      request.is_cancelled = [a] { return a->fatal.has_value(); };
      Result<HttpResponse> response = co_await http_send(runtime, std::move(request));
      if (attempt.fatal) co_return make_error(*attempt.fatal);
      if (attempt.accepted) {
        if (!response) co_return make_error(kDownloadPaused);
        replied = true;
        break;
      }
      log_failed_address(url, attempt.refused ? *attempt.refused
                              : response      ? "no reply"
                                              : response.error().message);
    }
    if (!replied) co_return make_error(kDownloadUnreachable);
    SONDREL_CO_TRY(attempt.out.close());
    offset = attempt.offset;
  }

  // 9: only the verified bytes ever carry the final name.
  engine.set_setup_phase(shell, generation, SetupPhase::kVerifying);
  if (offset == file.bytes && digest.finish_hex() == file.sha256) {
    if (engine.engine_generation.load() != generation) co_return make_error(kCancelled);
    Result<void> committed = co_await commit_partial(runtime, partial, complete);
    SONDREL_CO_TRY(std::move(committed));
    co_return co_await write_marker(runtime, complete, file.sha256);
  }
  (void)co_await remove_async(runtime, partial);
  co_return make_error(kDownloadVerificationFailed);
}

}  // namespace sondrel::offline
