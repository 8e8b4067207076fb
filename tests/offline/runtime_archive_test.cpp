// Unpacking the runtime archive: every path, link and mode rule, on archives written at test time
// with libarchive (crafted entries) and GNU tar (a release-like tree), and the all-at-once swap.
#include "offline/runtime_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <sstream>

#include "offline_fixture.hpp"

namespace sondrel::offline::testing::archive_test {
namespace {

struct Entry {
  enum Type { kFile, kFolder, kSymlink, kHardlink, kFifo, kDevice };
  std::string path;
  Type type = kFile;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

Entry file_entry(std::string path, std::string content, unsigned mode = 0644) {
  return Entry{std::move(path), Entry::kFile, std::move(content), mode};
}
Entry symlink_entry(std::string path, std::string target) {
  return Entry{std::move(path), Entry::kSymlink, std::move(target), 0777};
}
Entry hardlink_entry(std::string path, std::string target) {
  return Entry{std::move(path), Entry::kHardlink, std::move(target), 0644};
}

// Writes `entries` as they are, unchecked, as a ZIP or a gzip-compressed tar.
void write_archive(const fs::path& path, bool zip, const std::vector<Entry>& entries) {
  struct archive* out = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(out);
  } else {
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
  }
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case Entry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Entry::kDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
    if (e.type == Entry::kFile && !e.content.empty()) {
      ASSERT_EQ(archive_write_data(out, e.content.data(), e.content.size()),
                static_cast<la_ssize_t>(e.content.size()));
    }
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(out), ARCHIVE_OK);
  archive_write_free(out);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Installed {
  std::string content;
  unsigned mode;
};

// Every name in the folder with its bytes and mode; fails the test on anything but a regular
// file with a single link.
std::map<std::string, Installed> folder_files(const fs::path& folder) {
  std::map<std::string, Installed> out;
  if (!fs::exists(folder)) return out;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path() << " is not a regular file";
    EXPECT_EQ(st.st_nlink, 1u) << entry.path();
    out[entry.path().filename().string()] =
        Installed{slurp(entry.path()), static_cast<unsigned>(st.st_mode & 07777)};
  }
  return out;
}

struct ArchiveRow {
  std::string name;
  bool zip = false;
  std::vector<Entry> entries;
  std::optional<std::string> error;          // none: success
  std::map<std::string, std::string> files;  // after success: name -> content
  std::map<std::string, unsigned> modes;     // after success, where it matters
  uint64_t byte_limit = kRuntimeInstallBytes;
};

std::vector<ArchiveRow> archive_rows() {
  const std::string unsafe(kUnsafeArchivePath);
  const std::string bad_target(kInvalidLibraryTarget);
  return {
      // ZIP rules.
      {.name = "zip-flattened",
       .zip = true,
       .entries = {{"build/", Entry::kFolder},
                   file_entry("build/bin/llama-server", "server", 0755),
                   file_entry("build/lib/libggml.so", "ggml"),
                   symlink_entry("build/lib/libggml.so.0", "libggml.so"),
                   file_entry("a/dup.txt", "first"),
                   file_entry("b/dup.txt", "second")},
       .files = {{"llama-server", "server"}, {"libggml.so", "ggml"}, {"dup.txt", "second"}},
       .modes = {{"llama-server", 0755}, {"libggml.so", 0644}}},
      {.name = "zip-setuid-masked",
       .zip = true,
       .entries = {file_entry("x/run", "r", 06777), file_entry("x/secret", "s", 0600)},
       .files = {{"run", "r"}, {"secret", "s"}},
       .modes = {{"run", 0755}, {"secret", 0600}}},
      {.name = "zip-parent-climb",
       .zip = true,
       .entries = {file_entry("ok", "1"), file_entry("../x", "2")},
       .error = unsafe},
      {.name = "zip-deep-climb",
       .zip = true,
       .entries = {file_entry("a/../../x", "2")},
       .error = unsafe},
      {.name = "zip-absolute", .zip = true, .entries = {file_entry("/abs", "2")}, .error = unsafe},
      {.name = "zip-drive", .zip = true, .entries = {file_entry("C:\\x", "2")}, .error = unsafe},
      {.name = "zip-dot-dot-name",
       .zip = true,
       .entries = {file_entry("a/..", "2")},
       .error = std::string(kInvalidRuntimeArchivePath)},
      // Tar rules.
      {.name = "tar-chain-two-passes",
       .entries = {file_entry("lib/libz.so.1.2", "zlib", 0755),
                   symlink_entry("lib/libz.so", "libz.so.1"),
                   symlink_entry("lib/libz.so.1", "libz.so.1.2")},
       .files = {{"libz.so.1.2", "zlib"}, {"libz.so.1", "zlib"}, {"libz.so", "zlib"}},
       .modes = {{"libz.so", 0755}}},
      {.name = "tar-hard-link",
       .entries = {file_entry("bin/llama-server", "server", 0755),
                   hardlink_entry("bin/server", "bin/llama-server")},
       .files = {{"llama-server", "server"}, {"server", "server"}},
       .modes = {{"server", 0755}}},
      {.name = "tar-trailing-separator-target",
       .entries = {file_entry("lib/libq.so.1", "q"), symlink_entry("lib/libq.so", "libq.so.1/")},
       .files = {{"libq.so.1", "q"}, {"libq.so", "q"}}},
      {.name = "tar-missing-target",
       .entries = {file_entry("lib/a", "a"), symlink_entry("lib/b", "nothere")},
       .error = std::string(kCouldNotInstallLibraries)},
      {.name = "tar-dot-dot-target",
       .entries = {file_entry("lib/a", "a"), symlink_entry("lib/b", "..")},
       .error = bad_target},
      {.name = "tar-target-leaves",
       .entries = {file_entry("a", "a"), symlink_entry("lib/b", "../../a")},
       .error = bad_target},
      {.name = "tar-absolute-target",
       .entries = {symlink_entry("lib/b", "/etc/passwd")},
       .error = bad_target},
      {.name = "tar-empty-target",
       .entries = {symlink_entry("lib/b", "")},
       .error = std::string(kInvalidLibraryLink)},
      {.name = "tar-link-without-name",
       .entries = {file_entry("a", "a"), symlink_entry("lib/..", "a")},
       .error = std::string(kInvalidLibraryName)},
      {.name = "tar-parent-climb", .entries = {file_entry("../evil", "e")}, .error = unsafe},
      {.name = "tar-absolute", .entries = {file_entry("/evil", "e")}, .error = unsafe},
      {.name = "tar-no-name",
       .entries = {file_entry("lib/..", "e")},
       .error = std::string(kInvalidRuntimeArchivePath)},
      {.name = "tar-specials-skipped",
       .entries = {{"dev/zero0", Entry::kDevice},
                   {"pipe", Entry::kFifo},
                   {"dir/", Entry::kFolder},
                   file_entry("dir/tool", "t", 04755)},
       .files = {{"tool", "t"}},
       .modes = {{"tool", 0755}}},
      {.name = "tar-duplicates",
       .entries = {file_entry("a/x", "A"), file_entry("b/x", "B")},
       .files = {{"x", "B"}}},
      {.name = "tar-too-large",
       .entries = {file_entry("a", std::string(600, 'a')), file_entry("b", std::string(600, 'b'))},
       .error = std::string(kRuntimeArchiveTooLarge),
       .byte_limit = 1'000},
      {.name = "tar-single-entry-too-large",
       .entries = {file_entry("a", std::string(1'001, 'a'))},
       .error = std::string(kRuntimeArchiveTooLarge),
       .byte_limit = 1'000},
  };
}

class RuntimeArchive : public ::testing::Test {
 protected:
  // An older runtime in place, which every failure must leave exactly as it was.
  void SetUp() override {
    fs::create_directories(runtime);
    std::ofstream(runtime / "old-library.so") << "old";
  }

  Result<void> install(const fs::path& archive, std::string_view kind,
                       uint64_t limit = kRuntimeInstallBytes) {
    return install_runtime_archive(archive, runtime, kind, generation, 7, limit);
  }

  void expect_old_runtime() {
    std::map<std::string, Installed> files = folder_files(runtime);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files["old-library.so"].content, "old");
    EXPECT_FALSE(fs::exists(folder.path / "runtime.installing"));
  }

  TempFolder folder;
  fs::path runtime = folder.path / "runtime";
  std::atomic<uint64_t> generation{7};
};

TEST_F(RuntimeArchive, EveryRuleOfTheTable) {
  for (const ArchiveRow& row : archive_rows()) {
    SCOPED_TRACE(row.name);
    fs::path archive = folder.path / (row.name + (row.zip ? ".zip" : ".tgz"));
    ASSERT_NO_FATAL_FAILURE(write_archive(archive, row.zip, row.entries));
    Result<void> result = install(archive, row.zip ? "zip" : "tgz", row.byte_limit);
    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *row.error);
      expect_old_runtime();
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    std::map<std::string, Installed> files = folder_files(runtime);
    std::map<std::string, std::string> contents;
    for (const auto& [name, installed] : files) contents[name] = installed.content;
    EXPECT_EQ(contents, row.files);
    for (const auto& [name, mode] : row.modes) EXPECT_EQ(files[name].mode, mode) << name;
    EXPECT_FALSE(fs::exists(folder.path / "runtime.installing"));
    // Back to the older runtime for the next row.
    fs::remove_all(runtime);
    SetUp();
  }
}

TEST_F(RuntimeArchive, AGnuTarReleaseUnpacksRunnableWithItsLinkChain) {
  fs::path tree = folder.path / "tree";
  fs::create_directories(tree / "llama-b1/bin");
  fs::create_directories(tree / "llama-b1/lib/deep");
  std::ofstream(tree / "llama-b1/bin/llama-server") << "#!/bin/sh\necho ok\n";
  fs::permissions(tree / "llama-b1/bin/llama-server", fs::perms(0755));
  std::ofstream(tree / "llama-b1/lib/deep/libllama.so.0.1") << "library";
  fs::create_symlink("libllama.so.0.1", tree / "llama-b1/lib/deep/libllama.so.0");
  fs::create_symlink("libllama.so.0", tree / "llama-b1/lib/deep/libllama.so");
  fs::path archive = folder.path / "release.tar.gz";
  std::string command = "tar -czf '" + archive.string() + "' -C '" + tree.string() + "' llama-b1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  ASSERT_TRUE(install(archive, "tgz"));
  std::map<std::string, Installed> files = folder_files(runtime);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files["llama-server"].mode, 0755u);
  for (const char* name : {"libllama.so.0.1", "libllama.so.0", "libllama.so"}) {
    EXPECT_EQ(files[name].content, "library") << name;
  }
  std::string run = "'" + (runtime / "llama-server").string() + "' > /dev/null";
  EXPECT_EQ(std::system(run.c_str()), 0);
}

TEST_F(RuntimeArchive, AWrongKindFailsWithTheReadersTextAndKeepsTheOldRuntime) {
  fs::path zip = folder.path / "r.zip";
  ASSERT_NO_FATAL_FAILURE(write_archive(zip, true, {file_entry("llama-server", "s", 0755)}));
  fs::path tgz = folder.path / "r.tgz";
  ASSERT_NO_FATAL_FAILURE(write_archive(tgz, false, {file_entry("llama-server", "s", 0755)}));

  for (const auto& [archive, kind] :
       {std::pair{zip, "tgz"}, std::pair{zip, "tar"}, std::pair{tgz, "zip"}}) {
    SCOPED_TRACE(kind);
    Result<void> result = install(archive, kind);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    expect_old_runtime();
  }
  ASSERT_TRUE(install(zip, "zip"));
  ASSERT_TRUE(install(tgz, "tgz"));
  EXPECT_EQ(folder_files(runtime).size(), 1u);  // the old library went with the old runtime
}

TEST_F(RuntimeArchive, AMovedGenerationCancelsAndAFreshFolderIsInstalledWhole) {
  fs::path archive = folder.path / "r.tgz";
  ASSERT_NO_FATAL_FAILURE(
      write_archive(archive, false, {file_entry("a", "1"), symlink_entry("b", "a")}));
  generation = 8;
  Result<void> cancelled = install(archive, "tgz");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, kInstallCancelled);
  expect_old_runtime();

  // A leftover of a killed install is never part of the next runtime.
  generation = 7;
  fs::create_directories(folder.path / "runtime.installing");
  std::ofstream(folder.path / "runtime.installing" / "stale") << "stale";
  fs::remove_all(runtime);
  ASSERT_TRUE(install(archive, "tgz"));
  std::map<std::string, Installed> files = folder_files(runtime);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["b"].content, "1");
}

}  // namespace
}  // namespace sondrel::offline::testing::archive_test
