#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system_info.hpp"

namespace sondrel::platform {
namespace {

namespace fs = std::filesystem;

// A proc folder of the test's own making.
struct FakeProc {
  FakeProc() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-proc-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~FakeProc() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  }
  fs::path root;
};

TEST(ProcSystemInfo, MemoryFromMeminfo) {
  struct Case {
    std::string name;
    std::optional<std::string> meminfo;
    std::optional<MemoryStatus> expected;
  };
  const std::vector<Case> cases = {
      {"both",
       "MemTotal:       16318480 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n",
       MemoryStatus{16318480ull * 1024, 8000000ull * 1024}},
      {"no available figure", "MemTotal: 1024 kB\n", MemoryStatus{1024ull * 1024, 0}},
      {"no total", "MemFree: 1 kB\nMemAvailable: 2 kB\n", std::nullopt},
      {"a look-alike key", "MemTotalX: 5 kB\n", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeProc proc;
    if (c.meminfo) proc.write("meminfo", *c.meminfo);
    std::optional<MemoryStatus> got = ProcSystemInfo(proc.root).memory_status();
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->total_bytes, c.expected->total_bytes) << c.name;
      EXPECT_EQ(got->available_bytes, c.expected->available_bytes) << c.name;
    }
  }
}

TEST(ProcSystemInfo, ResidentMemoryFromStatus) {
  FakeProc proc;
  proc.write("41/status", "Name:\tserver\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\n");
  proc.write("42/status", "Name:\tkthreadd\nState:\tS (sleeping)\n");
  ProcSystemInfo info(proc.root);
  EXPECT_EQ(info.resident_memory(41), 2048u * 1024);
  EXPECT_EQ(info.resident_memory(42), std::nullopt);
  EXPECT_EQ(info.resident_memory(43), std::nullopt);
}

TEST(ProcSystemInfo, DisksFromMountinfoMeasuredWithStatvfs) {
  FakeProc proc;
  fs::path spaced = proc.root / "with space";
  fs::create_directories(spaced);
  std::string escaped = (proc.root / "with\\040space").string();
  proc.write("self/mountinfo",
             "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
             "30 22 0:5 / /nonexistent-sondrel-mount rw - tmpfs tmpfs rw\n"
             "31 22 0:6 / " +
                 escaped + " rw - tmpfs tmpfs rw\nbroken line\n");
  Result<std::vector<DiskSpace>> disks = ProcSystemInfo(proc.root).disks();
  ASSERT_TRUE(disks) << disks.error().message;
  ASSERT_EQ(disks->size(), 2u);
  EXPECT_EQ((*disks)[0].mount_point, "/");
  EXPECT_GT((*disks)[0].total_bytes, 0u);
  EXPECT_LE((*disks)[0].available_bytes, (*disks)[0].total_bytes);
  EXPECT_EQ((*disks)[1].mount_point, spaced.string());

  FakeProc empty;
  EXPECT_FALSE(ProcSystemInfo(empty.root).disks());
}

TEST(ProcSystemInfo, MountPointEscapes) {
  EXPECT_EQ(mountinfo_mount_point("36 35 98:0 /mnt1 /mnt\\0402 rw - ext3 /dev/root rw"), "/mnt 2");
  EXPECT_EQ(mountinfo_mount_point("36 35 98:0 / /a\\134b\\011c rw"), "/a\\b\tc");
  EXPECT_EQ(mountinfo_mount_point("36 35 98:0 / /tail\\04"), "/tail\\04");
  EXPECT_EQ(mountinfo_mount_point("36 35 98:0 /"), std::nullopt);
}

// The real /proc of this machine: this process has resident memory, the machine has memory and
// a root disk.
TEST(ProcSystemInfo, ReadsThisMachine) {
  ProcSystemInfo info;
  std::optional<MemoryStatus> memory = info.memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  std::optional<uint64_t> rss = info.resident_memory(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(rss);
  EXPECT_GT(*rss, 0u);
  Result<std::vector<DiskSpace>> disks = info.disks();
  ASSERT_TRUE(disks);
  bool root = false;
  for (const DiskSpace& d : *disks) root = root || d.mount_point == "/";
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace sondrel::platform
