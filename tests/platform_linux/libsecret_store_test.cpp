#include "platform/linux/libsecret_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_auth/credential_store.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::Subprocess;

constexpr auto kLibsecretStoreDeadline = 30s;  // against hangs only
constexpr const char* kChildVariable = "SONDREL_SECRET_STORE_CHILD";
constexpr const char* kCredential = "snd1.abc_DEF-1.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// This binary started again as a child (see run_child below): one credential store operation on
// the session bus of its environment, its outcome on standard output, then exit before main.
// libsecret keeps one bus connection per process, so each environment needs a process of its own.
int child_main(const std::string& operation) {
  native_auth::CredentialStore store(std::make_shared<LibsecretStore>());
  std::string outcome;
  if (operation == "load") {
    Result<std::optional<std::string>> loaded = store.load_credential();
    outcome = !loaded ? "error=" + loaded.error().message
                      : (*loaded ? "loaded=" + **loaded : std::string("none"));
  } else if (operation == "save") {
    Result<void> saved = store.save_credential(kCredential);
    outcome = saved ? "saved" : "error=" + saved.error().message;
  } else if (operation == "delete") {
    Result<void> deleted = store.delete_credential();
    outcome = deleted ? "deleted" : "error=" + deleted.error().message;
  }
  std::printf("%s\n", outcome.c_str());
  std::fflush(stdout);
  return 0;
}

[[maybe_unused]] const bool kRanAsChild = [] {
  if (const char* operation = ::getenv(kChildVariable)) ::_exit(child_main(operation));
  return false;
}();

std::filesystem::path make_temp_folder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Runs this binary as a child doing `operation` with HOME at `home` and the session bus at
// `bus_address`; gives its line of output.
std::string run_child(const std::string& operation, const std::filesystem::path& home,
                      const std::string& bus_address) {
  Subprocess child = Subprocess::start(
      {"/usr/bin/env", std::string(kChildVariable) + "=" + operation, "HOME=" + home.string(),
       "XDG_DATA_HOME=" + (home / "data").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
       std::filesystem::read_symlink("/proc/self/exe").string()},
      {.in = Subprocess::Stdin::kDevNull});
  std::optional<int> code = child.wait(kLibsecretStoreDeadline);
  EXPECT_EQ(code, 0) << child.stderr_text();
  std::string out = child.stdout_text();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A private session bus with an unlocked GNOME Keyring on it, in a fresh HOME. The keyring keeps
// its items in files under HOME, so a Secret Service started again there finds what the last one
// stored, as after a new login.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = make_temp_folder("sondrel-secret-home");
    ASSERT_FALSE(home_.empty());
    ASSERT_NO_FATAL_FAILURE(start_secret_service());
  }

  void TearDown() override {
    stop_secret_service();
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  void start_secret_service() {
    bus_.emplace(Subprocess::start({"/usr/bin/env", "HOME=" + home_.string(), "dbus-daemon",
                                    "--session", "--nofork", "--print-address=1"},
                                   {.in = Subprocess::Stdin::kDevNull}));
    std::optional<std::string> address = bus_->read_stdout_line(kLibsecretStoreDeadline);
    ASSERT_TRUE(address) << bus_->stderr_text();
    address_ = *address;
    if (!address_.empty() && address_.back() == '\n') address_.pop_back();
    // A runtime folder per start: a keyring daemon of the last bus may still be on its way out.
    std::filesystem::path runtime = home_ / ("run" + std::to_string(++starts_));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    Subprocess keyring = Subprocess::start(
        {"/usr/bin/env", "HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
         "DBUS_SESSION_BUS_ADDRESS=" + address_, "sh", "-c",
         "echo -n test-password | gnome-keyring-daemon --unlock --daemonize "
         "--components=secrets"},
        {.in = Subprocess::Stdin::kDevNull});
    ASSERT_EQ(keyring.wait(kLibsecretStoreDeadline), 0) << keyring.stderr_text();
  }

  void stop_secret_service() {
    // The keyring daemon leaves when its bus goes away.
    if (bus_) bus_->kill(SIGTERM);
    bus_.reset();
  }

  // What another Secret Service client finds under the entry's attributes.
  std::string lookup_with_secret_tool() {
    Subprocess tool = Subprocess::start(
        {"/usr/bin/env", "HOME=" + home_.string(), "DBUS_SESSION_BUS_ADDRESS=" + address_,
         "secret-tool", "lookup", "service", std::string(native_auth::kCredentialService),
         "account", std::string(native_auth::kCredentialAccount)},
        {.in = Subprocess::Stdin::kDevNull});
    EXPECT_EQ(tool.wait(kLibsecretStoreDeadline), 0) << tool.stderr_text();
    return tool.stdout_text();
  }

  std::filesystem::path home_;
  std::optional<Subprocess> bus_;
  std::string address_;
  int starts_ = 0;
};

TEST_F(SecretServiceTest, CredentialSurvivesARestartAndDeletes) {
  EXPECT_EQ(run_child("load", home_, address_), "none");
  EXPECT_EQ(run_child("delete", home_, address_), "deleted");  // nothing there yet
  EXPECT_EQ(run_child("save", home_, address_), "saved");
  // A new process, a new store: the credential comes back from the Secret Service.
  EXPECT_EQ(run_child("load", home_, address_), std::string("loaded=") + kCredential);
  EXPECT_EQ(lookup_with_secret_tool(), kCredential);

  // The Secret Service itself restarts (a new login): the credential is still there.
  stop_secret_service();
  ASSERT_NO_FATAL_FAILURE(start_secret_service());
  EXPECT_EQ(run_child("load", home_, address_), std::string("loaded=") + kCredential);
  EXPECT_EQ(run_child("delete", home_, address_), "deleted");
  EXPECT_EQ(run_child("load", home_, address_), "none");
}

TEST(SecretServiceAbsent, EveryOperationIsUnavailableAndNothingIsWritten) {
  std::filesystem::path home = make_temp_folder("sondrel-secret-nobus");
  ASSERT_FALSE(home.empty());
  const std::string nowhere = "unix:path=" + (home / "no-such-bus").string();
  for (const char* operation : {"load", "save", "delete"}) {
    EXPECT_EQ(run_child(operation, home, nowhere), "error=secure_storage_unavailable") << operation;
  }
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "a failed save left a file behind";
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
