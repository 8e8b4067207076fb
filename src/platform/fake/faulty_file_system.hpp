#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace sondrel::platform::fake {

// A pass-through to the real file system (tests point it at a temporary folder) that fails the
// Nth operation of the chosen kinds with a chosen errno, without doing it, and journals every
// operation it is asked for: "<op> <path>" with paths relative to the root given (a folder sync is
// "sync <folder>/", a rename "rename <from> <to>"), a failed one ending in " !".
//
// Threads: any; one lock guards the counters and the journal.
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(std::filesystem::path root, FileSystem& real = posix_file_system());

  // Arms one fault: the `nth` (1-based) operation from now on whose kind is in `kinds` fails with
  // `err`. Later operations succeed again. nth 0 disarms.
  void fail_nth(std::set<FileOp> kinds, uint64_t nth, int err);
  // Whether the armed fault has fired.
  bool fault_fired() const;
  // Operations of the armed kinds seen since fail_nth.
  uint64_t counted() const;

  std::vector<std::string> journal() const;
  void clear_journal();

  Result<FileHandle> open(const std::filesystem::path& path, OpenMode mode) override;
  Result<void> write(FileHandle file, std::string_view bytes) override;
  Result<void> write_at(FileHandle file, uint64_t offset, std::string_view bytes) override;
  Result<void> sync(FileHandle file) override;
  Result<void> close(FileHandle file) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<void> make_folder(const std::filesystem::path& path) override;
  Result<std::vector<std::string>> list_folder(const std::filesystem::path& path) override;
  Result<FileStatus> status(const std::filesystem::path& path) override;
  Result<std::string> read_file(const std::filesystem::path& path) override;
  Result<size_t> read_at(FileHandle file, uint64_t offset, std::span<char> buffer) override;

 private:
  // Journals the operation; true when it must fail (with the armed errno).
  bool enter(FileOp op, std::string subject);
  std::string name_of(const std::filesystem::path& path) const;
  std::string name_of(FileHandle file) const;
  tl::unexpected<Error> fault() const;

  std::filesystem::path root_;
  FileSystem& real_;
  mutable std::mutex mutex_;
  std::set<FileOp> kinds_;
  uint64_t nth_ = 0;
  uint64_t counted_ = 0;
  int err_ = 0;
  bool fired_ = false;
  std::map<int, std::string> open_files_;
  std::vector<std::string> journal_;
};

}  // namespace sondrel::platform::fake
