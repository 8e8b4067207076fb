#include "updater/self_update.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "base/files.hpp"
#include "self_update_fixture.hpp"

namespace sondrel::updater {
namespace {

using testing::SelfUpdateFixture;

// One edge case of the pending update: `prepare` brings the slot and the server into the
// state the row starts from (through real checks); `act` is the one call under test. Every
// count is of what `act` caused.
struct Scenario {
  std::string name;
  std::function<void(SelfUpdateFixture&)> prepare;
  std::function<std::string(SelfUpdateFixture&)> act;
  std::string reply;
  std::optional<std::string> slot;  // the pending version afterwards
  std::vector<std::string> events;  // "update-ready" payloads
  int badges = 0;
  std::vector<std::string> log;  // the updater's lines, "out "/"err " + "[Updater] ..."
  int manifest_gets = 0;
  int package_gets = 0;  // of 1.0.17's package, else of 1.0.16's
  nlohmann::json routes = nlohmann::json::array();
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SelfUpdateScenario : public SelfUpdateFixture,
                           public ::testing::WithParamInterface<Scenario> {};

// 1.0.16 pending, from a check of the server offering it.
void pending_16(SelfUpdateFixture& f) {
  f.offer("1.0.16", "  Faster start.");
  ASSERT_EQ(f.invoke("update_check"), R"(ok:{"version":"1.0.16","notes":"  Faster start."})");
}

const std::string kInfo16 = R"({"version":"1.0.16","notes":"  Faster start."})";
const std::string kInfo17 = R"({"version":"1.0.17","notes":null})";
const std::string kBusy = "Finish dictating, recording or importing first.";

std::vector<Scenario> scenarios() {
  auto none = [](SelfUpdateFixture&) {};
  auto check = [](SelfUpdateFixture& f) { return f.invoke("update_check"); };
  auto install = [](SelfUpdateFixture& f) { return f.invoke("update_install"); };
  auto offering = [](std::string v) { return [v](SelfUpdateFixture& f) { f.offer(v); }; };
  auto pending_then = [](std::function<void(SelfUpdateFixture&)> then) {
    return [then](SelfUpdateFixture& f) {
      pending_16(f);
      then(f);
    };
  };
  // The manifest path answers the file first, then 204 for good.
  nlohmann::json then_204 = {
      {{"path", "/updates/linux.json"}, {"replies", {{{"fault", "pass"}}, {{"status", 204}}}}}};
  return {
      {"nothing offered, nothing pending",
       none,
       check,
       "ok:null",
       std::nullopt,
       {},
       0,
       {},
       1,
       0,
       {{{"path", "/updates/linux.json"}, {"replies", {{{"status", 204}}}}}}},
      {"nothing offered while 1.0.16 is pending",
       pending_16,
       check,
       "ok:" + kInfo16,
       "1.0.16",
       {},
       0,
       {},
       1,
       0,
       then_204},
      {"an older version offered",
       offering("1.0.9"),
       check,
       "ok:null",
       std::nullopt,
       {},
       0,
       {},
       1,
       0},
      {"the pending version offered again",
       pending_16,
       check,
       "ok:" + kInfo16,
       "1.0.16",
       {},
       0,
       {},
       1,
       0},
      {"1.0.17 replacing 1.0.16",
       pending_then(offering("1.0.17")),
       check,
       "ok:" + kInfo17,
       "1.0.17",
       {kInfo17},
       1,
       {"out [Updater] downloading 1.0.17"},
       1,
       1},
      {"a download failure keeps 1.0.16",
       pending_then(offering("1.0.17")),
       check,
       R"(error:"Download request failed with status: 500")",
       "1.0.16",
       {},
       0,
       {"out [Updater] downloading 1.0.17"},
       1,
       1,
       {{{"path", "/p/sondrel-1.0.17.tgz"}, {"replies", {{{"status", 500}}}}}}},
      {"a bad signature keeps 1.0.16",
       pending_then([](SelfUpdateFixture& f) {
         f.offer("1.0.17");
         f.signatures_["1.0.17"] = f.signatures_["1.0.16"];
         f.offer("1.0.17");
       }),
       check,
       R"(error:"The signature verification failed")",
       "1.0.16",
       {},
       0,
       {"out [Updater] downloading 1.0.17"},
       1,
       1},
      {"install while dictating",
       pending_then([](SelfUpdateFixture& f) { f.hooks_->dictating = true; }),
       install,
       "error:\"" + kBusy + "\"",
       "1.0.16",
       {},
       0,
       {},
       0,
       0},
      {"install while a meeting records",
       pending_then([](SelfUpdateFixture& f) { f.hooks_->meeting = true; }),
       install,
       "error:\"" + kBusy + "\"",
       "1.0.16",
       {},
       0,
       {},
       0,
       0},
      {"install while importing",
       pending_then([](SelfUpdateFixture& f) { f.hooks_->importing = true; }),
       install,
       "error:\"" + kBusy + "\"",
       "1.0.16",
       {},
       0,
       {},
       0,
       0},
      {"install with nothing pending",
       none,
       install,
       R"(error:"No update is ready.")",
       std::nullopt,
       {},
       0,
       {},
       0,
       0},
      {"install of 1.0.16",
       pending_16,
       install,
       "ok:null",
       std::nullopt,
       {},
       0,
       {"out [Updater] installing 1.0.16"},
       0,
       0},
  };
}

TEST_P(SelfUpdateScenario, Row) {
  const Scenario& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(row.routes));
  ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
  shell_->clear_emitted();
  int badges = hooks_->badges;
  int manifests = manifest_gets();
  std::string package = signatures_.count("1.0.17") && files_.count(package_path("1.0.17"))
                            ? package_path("1.0.17")
                            : package_path("1.0.16");
  int packages_before = gets_of(package_path("1.0.17")) + gets_of(package_path("1.0.16"));
  std::string reply;
  std::vector<std::string> log;
  {
    ScopedLogCapture capture;
    reply = row.act(*this);
    log = updater_lines(capture);
  }
  EXPECT_EQ(reply, row.reply);
  std::optional<UpdateInfo> slot = self_update_->update_ready();
  EXPECT_EQ(slot ? std::optional<std::string>(slot->version) : std::nullopt, row.slot);
  EXPECT_EQ(update_ready_payloads(), row.events);
  EXPECT_EQ(hooks_->badges - badges, row.badges);
  EXPECT_EQ(log, row.log);
  EXPECT_EQ(manifest_gets() - manifests, row.manifest_gets);
  EXPECT_EQ(gets_of(package_path("1.0.17")) + gets_of(package_path("1.0.16")) - packages_before,
            row.package_gets);
  (void)package;
}

INSTANTIATE_TEST_SUITE_P(PendingUpdate, SelfUpdateScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (char c : info.param.name) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

class SelfUpdateTest : public SelfUpdateFixture {};

TEST_F(SelfUpdateTest, TwoChecksAtOnceDownloadOnce) {
  // The package comes slowly, so that the second check is sure to queue behind the first.
  file_delays_ = {{package_path("1.0.16"), 300}};
  ASSERT_NO_FATAL_FAILURE(start());
  offer("1.0.16");
  ScopedLogCapture capture;
  std::future<std::string> first = invoke_async("update_check");
  std::future<std::string> second = invoke_async("update_check");
  const std::string info = R"(ok:{"version":"1.0.16","notes":null})";
  EXPECT_EQ(first.get(), info);
  EXPECT_EQ(second.get(), info);
  EXPECT_EQ(manifest_gets(), 2);
  EXPECT_EQ(gets_of(package_path("1.0.16")), 1);
  EXPECT_EQ(update_ready_payloads().size(), 1u);
  EXPECT_EQ(hooks_->badges, 1);
  EXPECT_EQ(updater_lines(capture), (std::vector<std::string>{"out [Updater] downloading 1.0.16"}));
}

TEST_F(SelfUpdateTest, AFailedInstallKeepsTheUpdateAndTheSameBytesInstallLater) {
  ASSERT_NO_FATAL_FAILURE(start());
  offer("1.0.16");
  ASSERT_EQ(invoke("update_check"), R"(ok:{"version":"1.0.16","notes":null})");
  const std::filesystem::path root = folder_ / "app";
  // The program is moved out of its versioned folder: the install cannot switch.
  std::filesystem::remove(root / "current");
  std::string failed = invoke("update_install");
  EXPECT_EQ(failed,
            "error:\"Failed to install package: Sondrel is not installed in a folder it "
            "can update (" +
                executable_.parent_path().string() + ")\"");
  EXPECT_EQ(invoke("update_ready"), R"(ok:{"version":"1.0.16","notes":null})");
  EXPECT_EQ(hooks_->restarts, 0);

  std::filesystem::create_directory_symlink("versions/1.0.15", root / "current");
  EXPECT_EQ(invoke("update_install"), "ok:null");
  EXPECT_EQ(hooks_->restarts, 1);
  EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/1.0.16");
  EXPECT_TRUE(std::filesystem::exists(root / "versions/1.0.15/sondrel"));
  EXPECT_EQ(testing::read_whole_file(root / "current/share/marker"), "marker");
  EXPECT_EQ(gets_of(package_path("1.0.16")), 1) << "the second install used the kept bytes";
  EXPECT_EQ(invoke("update_ready"), "ok:null");
}

TEST_F(SelfUpdateTest, ADiskErrorDuringTheUnpackFailsTheInstallAndKeepsTheUpdate) {
  for (int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    // The package must be larger than what the disk takes before failing.
    program_ = std::string(300'000, 'p');
    testing::FaultyWriter faulty(100'000, error);
    LinuxUpdaterOptions options;
    options.writer = &faulty;
    ASSERT_NO_FATAL_FAILURE(start(nlohmann::json::array(), options));
    offer("1.0.16");
    ASSERT_EQ(invoke("update_check"), R"(ok:{"version":"1.0.16","notes":null})");
    EXPECT_EQ(invoke("update_install"),
              "error:\"Failed to install package: " + os_error(error).message + "\"");
    EXPECT_EQ(std::filesystem::read_symlink(folder_ / "app/current"), "versions/1.0.15");
    EXPECT_EQ(invoke("update_ready"), R"(ok:{"version":"1.0.16","notes":null})");
    EXPECT_EQ(hooks_->restarts, 0);
    // The disk works again: the kept bytes install.
    EXPECT_EQ(invoke("update_install"), "ok:null");
    EXPECT_EQ(std::filesystem::read_symlink(folder_ / "app/current"), "versions/1.0.16");
    EXPECT_EQ(hooks_->restarts, 1);
    // A fresh install and peer for the next error.
    self_update_.reset();
    PeerFixture::TearDown();
    std::filesystem::remove_all(folder_ / "app");
    executable_ = testing::make_versioned_install(folder_ / "app", kRunning, program_);
    signatures_.clear();
    files_.clear();
  }
}

TEST_F(SelfUpdateTest, AnInstallWithAnotherKeysPackageFailsAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  offer("1.0.16");
  ASSERT_EQ(invoke("update_check"), R"(ok:{"version":"1.0.16","notes":null})");
  // The stored signature stops matching: the install verifies again.
  std::optional<testing::KeyPair> other = testing::make_key_pair(folder_, "other");
  ASSERT_TRUE(other);
  std::optional<StoredUpdate> taken = self_update_->pending().take();
  ASSERT_TRUE(taken);
  taken->update.package.signature =
      *testing::sign_bytes(*other, folder_, std::string(taken->bytes->bytes()), "sondrel 1.0.16");
  self_update_->pending().store(std::move(*taken));
  EXPECT_EQ(invoke("update_install"),
            R"(error:"The signature was created with a different key than the one provided")");
  EXPECT_EQ(std::filesystem::read_symlink(folder_ / "app/current"), "versions/1.0.15");
  EXPECT_EQ(invoke("update_ready"), R"(ok:{"version":"1.0.16","notes":null})");
}

TEST_F(SelfUpdateTest, ADevelopmentBuildNeverChecks) {
  ASSERT_NO_FATAL_FAILURE(start(nlohmann::json::array(), {}, true));
  offer("1.0.16");
  EXPECT_EQ(invoke("update_check"), "error:\"Development builds don\u2019t update themselves.\"");
  self_update_->start_update_loop(*shell_);
  EXPECT_EQ(clock_.sleeper_count(), 0u) << "no background task in a development build";
  EXPECT_EQ(manifest_gets(), 0);
}

TEST_F(SelfUpdateTest, AddressesMustBeHttpsOrLoopback) {
  for (std::string ok :
       {"https://updates.sondrel.app/x", "http://127.0.0.1:9/x", "http://[::1]:9/"}) {
    EXPECT_TRUE(check_update_address(ok)) << ok;
  }
  for (std::string bad : {"http://updates.sondrel.app/x", "http://localhost:9/x", "ftp://h/x",
                          "file:///etc/passwd", "not a url"}) {
    Result<void> checked = check_update_address(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "The update address must use https");
  }
}

TEST_F(SelfUpdateTest, APlainHttpPackageAddressIsRefused) {
  nlohmann::json manifest = {
      {"version", "1.0.16"}, {"url", "http://example.com/p.tgz"}, {"signature", "s"}};
  ASSERT_NO_FATAL_FAILURE(start({{{"path", "/updates/linux.json"},
                                  {"replies", {{{"status", 200}, {"body", manifest.dump()}}}}}}));
  EXPECT_EQ(invoke("update_check"), R"(error:"The update address must use https")");
  EXPECT_EQ(invoke("update_ready"), "ok:null");
}

TEST_F(SelfUpdateTest, ARedirectMayOnlyLeadToHttps) {
  ASSERT_NO_FATAL_FAILURE(
      start({{{"path", "/p/sondrel-1.0.16.tgz"},
              {"replies",
               {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/p.tgz"}}}}}}}}));
  offer("1.0.16");
  EXPECT_EQ(invoke("update_check"), R"(error:"The update address must use https")");
  EXPECT_EQ(gets_of(package_path("1.0.16")), 1);
  EXPECT_EQ(invoke("update_ready"), "ok:null");
}

TEST_F(SelfUpdateTest, TheManifestIsAskedWithThePlaceholdersFilled) {
  ASSERT_NO_FATAL_FAILURE(start());
  offer("1.0.16");
  ASSERT_EQ(invoke("update_check"), R"(ok:{"version":"1.0.16","notes":null})");
  nlohmann::json record = recorded_requests();
  std::vector<std::string> targets;
  for (const auto& request : record["requests"]) {
    targets.push_back(request["target"]);
    if (request["target"] == package_path("1.0.16")) {
      bool accept = false;
      for (const auto& header : request["headers"]) {
        accept = accept || (header[0] == "Accept" && header[1] == "application/octet-stream");
      }
      EXPECT_TRUE(accept) << "the package is asked for as application/octet-stream";
    }
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/updates/linux.json", package_path("1.0.16")}));
}

TEST_F(SelfUpdateTest, ARestartThatCannotStartTheProgramSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(start());
  // "current" names a version folder without the program: execv fails and returns.
  const std::filesystem::path root = folder_ / "app";
  std::filesystem::create_directories(root / "versions/1.0.16");
  std::filesystem::remove(root / "current");
  std::filesystem::create_directory_symlink("versions/1.0.16", root / "current");
  ScopedLogCapture capture;
  facility_->restart({"sondrel"});
  EXPECT_EQ(updater_lines(capture),
            (std::vector<std::string>{"err [Updater] restart failed: No such file or directory"}));
}

}  // namespace
}  // namespace sondrel::updater
