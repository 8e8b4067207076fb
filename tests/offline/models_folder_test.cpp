#include "offline/models_folder.hpp"

#include <gtest/gtest.h>

#include "offline_fixture.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;
using sondrel::testing::write_bytes;
using testing::TempFolder;

TEST(FolderSize, CountsRegularFilesBelowAndNoLinks) {
  TempFolder folder;
  fs::path models = folder.path / "vantor-v1";
  write_bytes(models, "speech-small", 100);
  write_bytes(models, "speech-small.partial", 7);
  write_bytes(models / "runtime" / "lib", "libggml.so", 50);
  // Outside the folder: a large file and a folder that links must not pull in.
  write_bytes(folder.path / "elsewhere", "huge.bin", 1 << 20);
  fs::create_symlink(folder.path / "elsewhere" / "huge.bin", models / "link-to-file");
  fs::create_directory_symlink(folder.path / "elsewhere", models / "runtime" / "link-to-folder");
  fs::create_symlink(models / "missing", models / "dangling");
  EXPECT_EQ(folder_size(models), 157u);
  EXPECT_EQ(folder_size(models / "runtime"), 50u);
  EXPECT_EQ(folder_size(folder.path / "no-such-folder"), 0u);
  EXPECT_EQ(folder_size(models / "speech-small"), 0u);  // a file is no folder

  EXPECT_EQ(path_size(models / "speech-small"), 100u);
  EXPECT_EQ(path_size(models / "link-to-file"), 0u);
  EXPECT_EQ(path_size(models / "runtime"), 0u);
  EXPECT_EQ(path_size(models / "nothing"), 0u);
  EXPECT_EQ(partial_path(models / "speech-small"), models / "speech-small.partial");
}

TEST(DiskSpaceFor, LongestMountPointByWholeComponents) {
  using D = platform::DiskSpace;
  struct Case {
    std::string name;
    std::optional<std::vector<D>> disks;  // none: unreadable
    std::string path;
    std::pair<uint64_t, uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"root only", std::vector<D>{{"/", 100, 10}}, "/home/u/x", {100, 10}},
      {"/home is no prefix of /home2",
       std::vector<D>{{"/", 100, 10}, {"/home", 200, 20}},
       "/home2/u/vantor-v1",
       {100, 10}},
      {"the longer mount wins",
       std::vector<D>{{"/", 100, 10}, {"/home", 200, 20}, {"/home/u", 300, 30}},
       "/home/u/.local/share/vantor-v1",
       {300, 30}},
      {"the list's order does not matter for length",
       std::vector<D>{{"/home/u", 300, 30}, {"/home", 200, 20}, {"/", 100, 10}},
       "/home/u/x",
       {300, 30}},
      {"the mount point itself", std::vector<D>{{"/", 1, 1}, {"/data", 5, 4}}, "/data", {5, 4}},
      {"equal mount points: the later wins",
       std::vector<D>{{"/", 100, 10}, {"/data", 200, 20}, {"/data", 400, 40}},
       "/data/x",
       {400, 40}},
      {"a trailing slash on the mount", std::vector<D>{{"/data/", 7, 6}}, "/data/x", {7, 6}},
      {"no disk matches", std::vector<D>{{"/data", 7, 6}}, "/home/x", {0, 0}},
      {"no disks", std::vector<D>{}, "/home/x", {0, 0}},
      {"unreadable list", std::nullopt, "/home/x", {0, 0}},
  };
  for (const Case& c : cases) {
    platform::fake::FakeSystemInfo system;
    system.set_disks(c.disks);
    EXPECT_EQ(disk_space_for(c.path, system), c.expected) << c.name;
  }
}

// The real disk of a real folder agrees with what statvfs says of it.
TEST(DiskSpaceFor, RealFolderOnThisMachine) {
  TempFolder folder;
  platform::ProcSystemInfo system;
  auto [total, available] = disk_space_for(folder.path, system);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
}

TEST(RuntimeFolderFor, StandardArchivesGoToRuntime) {
  EXPECT_EQ(runtime_folder_for("standard-linux-x86_64"), "runtime");
  EXPECT_EQ(runtime_folder_for("vulkan-linux-x86_64"), "enhanced-runtime");
}

}  // namespace
}  // namespace sondrel::offline
