#include "updater/versioned_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "base/files.hpp"
#include "updater_test_support.hpp"

namespace sondrel::updater {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using Kind = TarEntry::Kind;

Result<void> idle() { return {}; }

TEST(CheckPackage, RefusesAnythingButPlainFilesUnderTheVersionFolder) {
  const std::string top = "sondrel-1.0.16/";
  auto file = [](std::string path, mode_t mode = 0755) {
    return TarEntry{std::move(path), Kind::kFile, "program", mode};
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a good package", testing::make_package("1.0.16", "program"), true},
      {"without the top folder's own entry", testing::make_tar({file(top + "sondrel")}), true},
      {"not gzip", testing::make_tar({file(top + "sondrel")}, false), false},
      {"not tar", testing::make_gzip("just some text, not an archive"), false},
      {"not even gzip", "plain bytes", false},
      {"a wrong top folder", testing::make_tar({file("sondrel/sondrel")}), false},
      {"another version", testing::make_tar({file("sondrel-1.0.17/sondrel")}), false},
      {"an entry outside the top folder",
       testing::make_tar({file(top + "sondrel"), file("elsewhere")}), false},
      {"no program", testing::make_tar({file(top + "share/marker")}), false},
      {"the program as a folder",
       testing::make_tar({{top + "sondrel/", Kind::kDirectory, "", 0755}}), false},
      {"the program as a link",
       testing::make_tar({file(top + "real"), {top + "sondrel", Kind::kSymlink, "real", 0777}}),
       false},
      {"a symlink entry",
       testing::make_tar({file(top + "sondrel"), {top + "lib", Kind::kSymlink, "/etc", 0777}}),
       false},
      {"a hard-link entry",
       testing::make_tar(
           {file(top + "sondrel"), {top + "again", Kind::kHardLink, top + "sondrel", 0644}}),
       false},
      {"../x", testing::make_tar({file(top + "sondrel"), file(top + "../x")}), false},
      {"a bare ../x", testing::make_tar({file(top + "sondrel"), file("../x")}), false},
      {"absolute", testing::make_tar({file("/" + top + "sondrel")}), false},
      {"a device",
       testing::make_tar({file(top + "sondrel"), {top + "null", Kind::kCharDevice, "", 0644}}),
       false},
  };
  for (const Case& c : cases) {
    Result<std::vector<PackageEntry>> checked = check_package(c.bytes, "1.0.16");
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().message, kInvalidPackageFormat) << c.name;
    }
  }
}

TEST(CheckPackage, DropsSetIdBits) {
  std::string bytes = testing::make_tar({{"sondrel-1.0.16/sondrel", Kind::kFile, "p", 04755},
                                         {"sondrel-1.0.16/tool", Kind::kFile, "t", 02711}});
  Result<std::vector<PackageEntry>> checked = check_package(bytes, "1.0.16");
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_EQ(checked->size(), 2u);
  EXPECT_EQ((*checked)[0].mode, 0755u);
  EXPECT_EQ((*checked)[1].mode, 0711u);
}

class VersionedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::fresh_folder("install");
    exe_ = testing::make_versioned_install(root_, "1.0.15", "old program");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  InstallLayout layout() { return *find_install_layout(fs::canonical(exe_)); }
  std::string current_target() { return fs::read_symlink(root_ / "current").string(); }

  fs::path root_;
  fs::path exe_;
  DiskPackageWriter disk_;
};

TEST_F(VersionedInstallTest, SwitchesCurrentAndKeepsTheReplacedVersion) {
  fs::create_directories(root_ / "versions" / "1.0.14");
  fs::create_directories(root_ / "versions" / ".1.0.16.installing-dead");
  std::string program(300'000, 'p');
  std::string package =
      testing::make_tar({{"sondrel-1.0.16/sondrel", Kind::kFile, program, 04755},
                         {"sondrel-1.0.16/share/doc/readme", Kind::kFile, "hello", 0644}});

  ASSERT_TRUE(install_version(layout(), "1.0.16", package, disk_, idle));

  EXPECT_EQ(current_target(), "versions/1.0.16");
  fs::path installed = root_ / "current" / "sondrel";
  EXPECT_EQ(testing::read_whole_file(installed), program);
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));
  EXPECT_EQ(testing::read_whole_file(root_ / "current/share/doc/readme"), "hello");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_ / "versions")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1.0.15", "1.0.16"}));
  EXPECT_EQ(testing::read_whole_file(root_ / "versions/1.0.15/sondrel"), "old program");
}

TEST_F(VersionedInstallTest, RefusesAProgramOutsideAVersionedInstall) {
  fs::path loose = root_ / "bin" / "sondrel";
  fs::create_directories(loose.parent_path());
  testing::write_whole_file(loose, "x");
  fs::path unlinked = root_ / "other" / "versions" / "1.0.15" / "sondrel";
  fs::create_directories(unlinked.parent_path());
  testing::write_whole_file(unlinked, "x");
  for (const fs::path& program : {loose, unlinked, root_ / "versions/1.0.15/other-name"}) {
    Result<InstallLayout> found = find_install_layout(program);
    ASSERT_FALSE(found) << program;
    EXPECT_EQ(found.error().message,
              "Failed to install package: Sondrel is not installed in a folder it can update (" +
                  program.parent_path().string() + ")");
  }
}

TEST_F(VersionedInstallTest, ABusyAppStopsTheInstallBeforeTheSwitch) {
  std::string package = testing::make_package("1.0.16", "new program");
  Result<void> installed = install_version(layout(), "1.0.16", package, disk_, [] {
    return Result<void>(make_error("Finish dictating, recording or importing first."));
  });
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Finish dictating, recording or importing first.");
  EXPECT_EQ(current_target(), "versions/1.0.15");
  // The same bytes install once the app is idle.
  ASSERT_TRUE(install_version(layout(), "1.0.16", package, disk_, idle));
  EXPECT_EQ(current_target(), "versions/1.0.16");
}

TEST_F(VersionedInstallTest, AFailedUnpackLeavesCurrentAndNoTrace) {
  std::string package = testing::make_package("1.0.16", std::string(200'000, 'n'));
  for (int error : {ENOSPC, EIO}) {
    testing::FaultyWriter faulty(100'000, error);
    Result<void> installed = install_version(layout(), "1.0.16", package, faulty, idle);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "Failed to install package: " + os_error(error).message);
    EXPECT_EQ(current_target(), "versions/1.0.15");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "versions")) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << "the staging folder was left behind";
  }
  ASSERT_TRUE(install_version(layout(), "1.0.16", package, disk_, idle));
}

// Kills an install at random moments: whatever moment it dies at, "current" names a complete
// version whose program is byte for byte the one it was installed from, and the next install
// succeeds.
TEST_F(VersionedInstallTest, SurvivesAKillAtAnyMoment) {
  std::mt19937 random(20261216);
  std::map<std::string, std::string> programs = {{"1.0.15", "old program"}};
  auto program_of = [](const std::string& version) {
    std::string p(1'000'000, '\0');
    std::mt19937 fill(static_cast<unsigned>(std::hash<std::string>()(version)));
    for (char& c : p) c = static_cast<char>(fill());
    return p;
  };
  auto check_current = [&] {
    fs::path current = fs::canonical(root_ / "current");
    std::string version = current.filename().string();
    ASSERT_TRUE(programs.count(version)) << "current names " << current;
    EXPECT_EQ(testing::read_whole_file(current / "sondrel"), programs[version]) << version;
  };
  // How long one whole install takes here, to spread the kills over it.
  auto started = std::chrono::steady_clock::now();
  {
    std::string program = program_of("1.0.16");
    programs["1.0.16"] = program;
    ASSERT_TRUE(
        install_version(layout(), "1.0.16", testing::make_package("1.0.16", program), disk_, idle));
  }
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  int minor = 17;
  int interrupted = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    InstallLayout from = *find_install_layout(fs::canonical(root_ / "current") / "sondrel");
    std::string version = "1.0." + std::to_string(minor++);
    std::string program = program_of(version);
    programs[version] = program;
    std::string package = testing::make_package(version, program);
    auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, whole.count() * 5 / 4)(random));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DiskPackageWriter writer;
      Result<void> done = install_version(from, version, package, writer, idle);
      ::_exit(done ? 0 : 1);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL);
    if (WIFSIGNALED(status)) ++interrupted;
    ASSERT_NO_FATAL_FAILURE(check_current());

    InstallLayout next = *find_install_layout(fs::canonical(root_ / "current") / "sondrel");
    std::string after = "1.0." + std::to_string(minor++);
    programs[after] = program_of(after);
    ASSERT_TRUE(
        install_version(next, after, testing::make_package(after, programs[after]), disk_, idle));
    EXPECT_EQ(current_target(), "versions/" + after);
    ASSERT_NO_FATAL_FAILURE(check_current());
  }
  // The kills must have landed inside installs, not only after them.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace sondrel::updater
