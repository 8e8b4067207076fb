#include "platform/fake/faulty_file_system.hpp"

#include "base/files.hpp"

namespace sondrel::platform::fake {

namespace fs = std::filesystem;

FaultyFileSystem::FaultyFileSystem(fs::path root, FileSystem& real)
    : root_(std::move(root)), real_(real) {}

void FaultyFileSystem::fail_nth(std::set<FileOp> kinds, uint64_t nth, int err) {
  std::lock_guard lock(mutex_);
  kinds_ = std::move(kinds);
  nth_ = nth;
  err_ = err;
  counted_ = 0;
  fired_ = false;
}

bool FaultyFileSystem::fault_fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

uint64_t FaultyFileSystem::counted() const {
  std::lock_guard lock(mutex_);
  return counted_;
}

std::vector<std::string> FaultyFileSystem::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void FaultyFileSystem::clear_journal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

std::string FaultyFileSystem::name_of(const fs::path& path) const {
  fs::path relative = path.lexically_relative(root_);
  if (relative.empty() || *relative.begin() == "..") return path.string();
  return relative.string();
}

std::string FaultyFileSystem::name_of(FileHandle file) const {
  auto found = open_files_.find(file.fd);
  return found == open_files_.end() ? "fd" + std::to_string(file.fd) : found->second;
}

bool FaultyFileSystem::enter(FileOp op, std::string subject) {
  bool fail = false;
  if (nth_ != 0 && !fired_ && kinds_.count(op) != 0) {
    ++counted_;
    fail = counted_ == nth_;
    fired_ = fail;
  }
  std::string line(file_op_name(op));
  line += ' ';
  line += subject;
  if (fail) line += " !";
  journal_.push_back(std::move(line));
  return fail;
}

tl::unexpected<Error> FaultyFileSystem::fault() const { return make_error(os_error(err_)); }

Result<FileHandle> FaultyFileSystem::open(const fs::path& path, OpenMode mode) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::open, name_of(path))) return fault();
  FileHandle file = SONDREL_TRY(real_.open(path, mode));
  open_files_[file.fd] = name_of(path);
  return file;
}

Result<void> FaultyFileSystem::write(FileHandle file, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::write, name_of(file))) return fault();
  return real_.write(file, bytes);
}

Result<void> FaultyFileSystem::write_at(FileHandle file, uint64_t offset, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::write_at, name_of(file))) return fault();
  return real_.write_at(file, offset, bytes);
}

Result<void> FaultyFileSystem::sync(FileHandle file) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::sync, name_of(file))) return fault();
  return real_.sync(file);
}

Result<void> FaultyFileSystem::close(FileHandle file) {
  std::lock_guard lock(mutex_);
  std::string name = name_of(file);
  open_files_.erase(file.fd);
  // A failed close still releases the descriptor, as close(2) does.
  Result<void> closed = real_.close(file);
  if (enter(FileOp::close, name)) return fault();
  return closed;
}

Result<void> FaultyFileSystem::sync_folder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::sync, name_of(folder) + "/")) return fault();
  return real_.sync_folder(folder);
}

Result<void> FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::rename, name_of(from) + " " + name_of(to))) return fault();
  return real_.rename(from, to);
}

Result<void> FaultyFileSystem::remove(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::remove, name_of(path))) return fault();
  return real_.remove(path);
}

Result<void> FaultyFileSystem::make_folder(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::make_folder, name_of(path))) return fault();
  return real_.make_folder(path);
}

Result<std::vector<std::string>> FaultyFileSystem::list_folder(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::list_folder, name_of(path))) return fault();
  return real_.list_folder(path);
}

Result<FileStatus> FaultyFileSystem::status(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::status, name_of(path))) return fault();
  return real_.status(path);
}

Result<std::string> FaultyFileSystem::read_file(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::read, name_of(path))) return fault();
  return real_.read_file(path);
}

Result<size_t> FaultyFileSystem::read_at(FileHandle file, uint64_t offset, std::span<char> buffer) {
  std::lock_guard lock(mutex_);
  if (enter(FileOp::read_at, name_of(file))) return fault();
  return real_.read_at(file, offset, buffer);
}

}  // namespace sondrel::platform::fake
