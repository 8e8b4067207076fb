#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Signing and packing for the updater's tests: key pairs and signatures come from the real
// minisign program, packages from libarchive's writer.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "support/subprocess.hpp"
#include "updater/package_writer.hpp"

namespace sondrel::updater::testing {

struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;  // the form the app carries (base64 of the whole .pub file)
};

struct TarEntry {
  enum class Kind { kFile, kDirectory, kSymlink, kHardLink, kCharDevice };
  std::string path;
  Kind kind = Kind::kFile;
  std::string content;  // a file's bytes, or a link's target
  mode_t mode = 0644;
};

namespace detail {

namespace fs = std::filesystem;

// The program's path from PATH (the child is started without a PATH lookup).
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return name;
}

inline bool run(std::vector<std::string> argv) {
  argv[0] = find_program(argv[0]);
  sondrel::testing::Subprocess child = sondrel::testing::Subprocess::start(
      argv, {.in = sondrel::testing::Subprocess::Stdin::kDevNull});
  std::optional<int> code = child.wait(std::chrono::seconds(60));
  return code && *code == 0;
}

}  // namespace detail

namespace fs = std::filesystem;
using detail::run;

inline bool have_minisign() {
  static const bool found = run({"minisign", "-v"});
  return found;
}

inline std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_whole_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::optional<KeyPair> make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair pair{folder / (name + ".pub"), folder / (name + ".key"), ""};
  fs::remove(pair.public_file);
  fs::remove(pair.secret_file);
  if (!run({"minisign", "-G", "-W", "-p", pair.public_file.string(), "-s",
            pair.secret_file.string()})) {
    return std::nullopt;
  }
  pair.public_base64 = base64_encode(read_whole_file(pair.public_file));
  return pair;
}

inline std::optional<KeyPair> build_test_key_pair() {
#ifdef SONDREL_UPDATER_TEST_KEY_DIR
  fs::path folder = SONDREL_UPDATER_TEST_KEY_DIR;
  KeyPair pair{folder / "minisign.pub", folder / "minisign.key", ""};
  if (!fs::exists(pair.public_file)) return std::nullopt;
  pair.public_base64 = base64_encode(read_whole_file(pair.public_file));
  return pair;
#else
  return std::nullopt;
#endif
}

inline std::optional<std::string> sign_file(const KeyPair& key, const fs::path& file,
                                            const std::string& trusted_comment,
                                            bool legacy = false) {
  fs::path signature = file.string() + ".minisig";
  fs::remove(signature);
  std::vector<std::string> argv = {"minisign", "-S",           "-s", key.secret_file.string(),
                                   "-m",       file.string(),  "-x", signature.string(),
                                   "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  if (!run(argv)) return std::nullopt;
  return base64_encode(read_whole_file(signature));
}

inline std::optional<std::string> sign_bytes(const KeyPair& key, const fs::path& folder,
                                             const std::string& bytes,
                                             const std::string& trusted_comment = "test package",
                                             bool legacy = false) {
  fs::path file = folder / "to-sign.bin";
  write_whole_file(file, bytes);
  return sign_file(key, file, trusted_comment, legacy);
}

inline std::string make_tar(const std::vector<TarEntry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> out(4 << 20);
  size_t used = 0;
  // Room enough for every test package.
  for (const TarEntry& e : entries) out.resize(out.size() + e.content.size() * 2 + 4096);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::kDirectory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::kHardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::kCharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::Kind::kFile && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

// `bytes` gzip-compressed as they are (not a tar).
inline std::string make_gzip(const std::string& bytes) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  std::vector<char> out(bytes.size() * 2 + 4096);
  size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a, entry);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

inline std::string make_package(const std::string& version, const std::string& program,
                                const std::string& marker = "marker") {
  std::string top = "sondrel-" + version;
  return make_tar({{top + "/", TarEntry::Kind::kDirectory, "", 0755},
                   {top + "/sondrel", TarEntry::Kind::kFile, program, 0755},
                   {top + "/share/marker", TarEntry::Kind::kFile, marker, 0644}});
}

inline fs::path fresh_folder(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
  std::random_device seed;
  fs::path folder = base / ("sondrel-updater-" + name + "-" + std::to_string(::getpid()) + "-" +
                            std::to_string(seed()));
  fs::create_directories(folder);
  return folder;
}

inline fs::path make_versioned_install(const fs::path& root, const std::string& version,
                                       const std::string& program) {
  fs::path folder = root / "versions" / version;
  fs::create_directories(folder);
  fs::path exe = folder / "sondrel";
  write_whole_file(exe, program);
  fs::permissions(exe, fs::perms(0755));
  fs::remove(root / "current");
  fs::create_directory_symlink("versions/" + version, root / "current");
  return exe;
}

// The disk fills up, or fails, once `budget` bytes have been written.
// Fails once: the write that would pass the budget fails with `error`, later ones go through.
class FaultyWriter final : public PackageWriter {
 public:
  FaultyWriter(size_t budget, int error) : budget_(budget), error_(error) {}
  Result<void> create_directory(const std::filesystem::path& path, mode_t mode) override {
    return disk_.create_directory(path, mode);
  }
  Result<int> create_file(const std::filesystem::path& path, mode_t mode) override {
    return disk_.create_file(path, mode);
  }
  Result<void> write(int fd, std::string_view bytes) override {
    if (bytes.size() > budget_) {
      budget_ = SIZE_MAX;
      return make_error(os_error(error_));
    }
    budget_ -= bytes.size();
    return disk_.write(fd, bytes);
  }
  Result<void> sync_and_close(int fd) override { return disk_.sync_and_close(fd); }
  void abandon(int fd) override { disk_.abandon(fd); }
  Result<void> sync_directory(const std::filesystem::path& path) override {
    return disk_.sync_directory(path);
  }

 private:
  DiskPackageWriter disk_;
  size_t budget_;
  int error_;
};

}  // namespace sondrel::updater::testing
