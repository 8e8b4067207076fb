// The real application in the desktop shell, left alone: about 20 s after start it finds the
// update the update peer offers, downloads it and badges its tray icon, as a desktop's tray host
// (a private StatusNotifierWatcher on the test session bus) sees it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "shell/tray_image.hpp"
#include "status_notifier_watcher.hpp"
#include "support/subprocess.hpp"

namespace sondrel::shell::gtk {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::Subprocess;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool run(const std::vector<std::string>& argv) {
  Subprocess child = Subprocess::start(argv, {.in = Subprocess::Stdin::kDevNull});
  std::optional<int> code = child.wait(60s);
  return code && *code == 0;
}

// Runs the GLib loop (which serves the watcher) until `done`, or false after `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20'000);
  }
  return true;
}

std::string item_property(GDBusConnection* bus, const TestStatusNotifierWatcher::Item& item,
                          const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
  if (reply == nullptr) return "";
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::string text = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(inner, nullptr)
                         : "";
  g_variant_unref(inner);
  g_variant_unref(reply);
  return text;
}

// The picture a host would draw for the item now; empty when it cannot be read.
TrayImage shown_icon(GDBusConnection* bus, const TestStatusNotifierWatcher::Item& item) {
  fs::path file = fs::path(item_property(bus, item, "IconThemePath")) /
                  (item_property(bus, item, "IconName") + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (pixbuf == nullptr) return {};
  TrayImage image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.assign(data, data + gdk_pixbuf_get_byte_length(pixbuf));
  g_object_unref(pixbuf);
  return image;
}

TEST(UpdateTrayBadge, AppearsAbout20SecondsAfterStartUntouched) {
#ifndef SONDREL_UPDATER_TEST_KEY_DIR
  GTEST_SKIP() << "needs a build with SONDREL_UPDATER_TEST_KEY=ON";
#else
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus (run under scripts/with-test-desktop)";
  }
  if (!run({"/usr/bin/minisign", "-v"})) GTEST_SKIP() << "minisign is not installed";
  const fs::path keys = SONDREL_UPDATER_TEST_KEY_DIR;
  char pattern[] = "/tmp/sondrel-update-badge-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  for (const char* sub : {"home", "data", "config", "cache", "runtime", "package/sondrel-1.0.16"}) {
    fs::create_directories(folder / sub);
  }
  fs::permissions(folder / "runtime", fs::perms::owner_all);

  // A signed 1.0.16, served by the update peer.
  fs::copy_file(SONDREL_EXE, folder / "package/sondrel-1.0.16/sondrel");
  const fs::path package = folder / "sondrel-1.0.16.tgz";
  ASSERT_TRUE(run({"/usr/bin/tar", "-czf", package.string(), "-C", (folder / "package").string(),
                   "sondrel-1.0.16"}));
  ASSERT_TRUE(run({"/usr/bin/minisign", "-S", "-s", (keys / "minisign.key").string(), "-m",
                   package.string(), "-t", "sondrel 1.0.16"}));
  const std::string signature = base64_encode(read_all(package.string() + ".minisig"));
  const fs::path manifest = folder / "manifest.json";
  std::ofstream(folder / "script.json")
      << R"({"files": {"/updates/linux.json": ")" << manifest.string()
      << R"(", "/p/sondrel-1.0.16.tgz": ")" << package.string() << R"("}})";
  Subprocess peer = Subprocess::start(
      {SONDREL_PEER_EXE, "update", "--script", (folder / "script.json").string()});
  std::optional<std::string> listening = peer.read_stdout_line(30s);
  ASSERT_TRUE(listening && listening->rfind("listening on ", 0) == 0);
  const std::string server = "http://127.0.0.1:" + listening->substr(13, listening->size() - 14);
  std::ofstream(manifest) << R"({"version": "1.0.16", "platforms": {"linux-x86_64": {"url": ")"
                          << server << R"(/p/sondrel-1.0.16.tgz", "signature": ")" << signature
                          << R"("}}})";

  TestStatusNotifierWatcher watcher;
  ASSERT_NE(watcher.bus(), nullptr);
  ASSERT_TRUE(pump_until([&] { return watcher.owned(); }, 30s));

  Subprocess app = Subprocess::start({"/usr/bin/env", "HOME=" + (folder / "home").string(),
                                      "XDG_DATA_HOME=" + (folder / "data").string(),
                                      "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                      "XDG_CACHE_HOME=" + (folder / "cache").string(),
                                      "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                                      "SONDREL_UPDATE_URL=" + server, SONDREL_EXE},
                                     {.in = Subprocess::Stdin::kDevNull});
  ASSERT_TRUE(pump_until([&] { return !watcher.items().empty(); }, 60s))
      << "the tray never registered";
  const TestStatusNotifierWatcher::Item item = watcher.items().front();
  TrayImage plain;
  ASSERT_TRUE(pump_until(
      [&] {
        plain = shown_icon(watcher.bus(), item);
        return !plain.rgba.empty();
      },
      30s));
  const auto started = std::chrono::steady_clock::now();

  // Nothing is done to the app: its first check comes 20 s after start.
  TrayImage shown;
  ASSERT_TRUE(pump_until(
      [&] {
        shown = shown_icon(watcher.bus(), item);
        return !shown.rgba.empty() && shown != plain;
      },
      90s))
      << "the tray icon never got its badge";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s) << "the badge came before the check";
  EXPECT_EQ(shown, draw_update_badge(plain));

  bool downloading = false;
  while (std::optional<std::string> line = app.read_stdout_line(5s)) {
    if (line->find("] [Updater] downloading 1.0.16") != std::string::npos) {
      downloading = true;
      break;
    }
  }
  EXPECT_TRUE(downloading) << "no downloading line on standard output";
  app.kill(SIGTERM);
  EXPECT_TRUE(app.wait(30s));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
#endif
}

}  // namespace
}  // namespace sondrel::shell::gtk
