#include "shell/spawn_url_opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "shell/web/permissions.hpp"
#include "support/subprocess.hpp"

namespace sondrel::shell {
namespace {

using sondrel::testing::wait_until;
using namespace std::chrono_literals;

constexpr auto kSpawnUrlOpenerDeadline = 60s;

struct TempFolders {
  std::filesystem::path root, data;
  TempFolders() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sondrel-opener-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    data = root / "data";
    std::filesystem::create_directories(data);
  }
  ~TempFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

TEST(SpawnUrlOpener, OpensOnlyWhatTheScopeAllowsWithAnArgumentVector) {
  TempFolders folders;
  std::filesystem::path log = folders.root / "opened.txt";
  SpawnUrlOpener opener(web::PermissionTable(),
                        {"/bin/sh", "-c", "printf '%s\\n' \"$1\" >> '" + log.string() + "'", "x"});
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "sondrel://localhost/",
                              "ftp://example.com/"}) {
    Result<void> opened = opener.open_url(refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error().message, std::string("Not allowed to open url ") + refused);
  }
  const std::string tricky = "https://example.com/a b;$(touch " + folders.root.string() + "/pwned)";
  for (const std::string& url : {std::string("mailto:a@example.com"), tricky}) {
    ASSERT_TRUE(opener.open_url(url)) << url;
  }
  std::filesystem::path file = folders.data / "note.txt";
  std::ofstream(file) << "x";
  ASSERT_TRUE(opener.reveal_in_folder(file.string()));
  EXPECT_FALSE(opener.reveal_in_folder((folders.data / "missing").string()));
  EXPECT_FALSE(opener.reveal_in_folder("relative/path"));

  std::string expected = "mailto:a@example.com\n" + tricky + "\n" + folders.data.string() + "\n";
  EXPECT_TRUE(wait_until(
      [&] {
        Result<std::string> text = read_file(log);
        return text && text->size() >= expected.size();
      },
      kSpawnUrlOpenerDeadline));
  Result<std::string> text = read_file(log);
  ASSERT_TRUE(text);
  // Each opener runs on its own; only the set of lines is certain.
  for (const std::string& line :
       {std::string("mailto:a@example.com\n"), tricky + "\n", folders.data.string() + "\n"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(folders.root / "pwned"));
}

}  // namespace
}  // namespace sondrel::shell
