#include "app/env_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace sondrel::app {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseEnvFile, LineRules) {
  struct Case {
    const char* text;
    Pairs pairs;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}, true},
      {"# comment\n\n   \nA=1", {{"A", "1"}}, true},
      {"export A=1\r\nB = 2 \r\n", {{"A", "1"}, {"B", "2"}}, true},
      {"A=value # comment", {{"A", "value"}}, true},
      {"A=no#comment", {{"A", "no#comment"}}, true},
      {"A='single # kept \\n'", {{"A", "single # kept \\n"}}, true},
      {"A=\"line\\nnext \\\"q\\\"\" # c", {{"A", "line\nnext \"q\""}}, true},
      {"A=", {{"A", ""}}, true},
      {"A=x=y", {{"A", "x=y"}}, true},
      {"SONDREL_API_URL=http://127.0.0.1:9/", {{"SONDREL_API_URL", "http://127.0.0.1:9/"}}, true},
      // malformed lines end the file; the pairs before them stay
      {"A=1\nnot a pair\nB=2", {{"A", "1"}}, false},
      {"A=1\n1BAD=2\nB=3", {{"A", "1"}}, false},
      {"A=\"open", {}, false},
      {"A='x' trailing", {}, false},
      {"=value", {}, false},
      {"KEY WITH SPACE=1", {}, false},
  };
  for (const Case& c : cases) {
    EnvFile file = parse_env_file(c.text);
    EXPECT_EQ(file.pairs, c.pairs) << c.text;
    EXPECT_EQ(file.complete, c.complete) << c.text;
  }
}

class EnvLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondrel-env-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    parent_ = tmpl;
    cwd_ = parent_ / "work";
    std::filesystem::create_directory(cwd_);
  }
  void TearDown() override { std::filesystem::remove_all(parent_); }

  void write(const std::filesystem::path& dir, const std::string& text) {
    std::ofstream(dir / ".env.local", std::ios::binary) << text;
  }

  EnvTarget target() {
    return {[this](const std::string& n) { return env_.count(n) > 0; },
            [this](const std::string& n, const std::string& v) { env_[n] = v; }};
  }

  std::filesystem::path parent_, cwd_;
  std::map<std::string, std::string> env_;
};

TEST_F(EnvLocal, NeitherFileExists) {
  EnvLoadResult r = load_env_local(cwd_, target());
  EXPECT_FALSE(r.loaded);
  EXPECT_TRUE(env_.empty());
}

TEST_F(EnvLocal, WorkingFolderFileWinsAndParentIsNotRead) {
  write(cwd_, "A=here\n");
  write(parent_, "A=parent\nB=parent\n");
  EnvLoadResult r = load_env_local(cwd_, target());
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(env_, (std::map<std::string, std::string>{{"A", "here"}}));
  EXPECT_EQ(r.set_from_file, (std::set<std::string>{"A"}));
}

TEST_F(EnvLocal, ExistingVariableKeepsItsValue) {
  env_["A"] = "from environment";
  write(cwd_, "A=from file\nB=2\n");
  EnvLoadResult r = load_env_local(cwd_, target());
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(env_["A"], "from environment");
  EXPECT_EQ(r.set_from_file, (std::set<std::string>{"B"}));
}

TEST_F(EnvLocal, MalformedFileKeepsItsEarlierPairsAndFallsBackToTheParent) {
  write(cwd_, "A=1\nbroken\nB=2\n");
  write(parent_, "A=parent\nC=3\n");
  EnvLoadResult r = load_env_local(cwd_, target());
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(env_, (std::map<std::string, std::string>{{"A", "1"}, {"C", "3"}}));
}

TEST_F(EnvLocal, MissingFileFallsBackToTheParent) {
  write(parent_, "C=3\n");
  EnvLoadResult r = load_env_local(cwd_, target());
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(env_["C"], "3");
}

TEST_F(EnvLocal, BothMalformedIsNotLoaded) {
  write(cwd_, "oops\n");
  write(parent_, "D=4\nalso oops\n");
  EnvLoadResult r = load_env_local(cwd_, target());
  EXPECT_FALSE(r.loaded);
  EXPECT_EQ(env_, (std::map<std::string, std::string>{{"D", "4"}}));
}

}  // namespace
}  // namespace sondrel::app
