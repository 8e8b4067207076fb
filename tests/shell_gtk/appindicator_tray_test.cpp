#include "shell/gtk/appindicator_tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shell/tray_image.hpp"
#include "status_notifier_watcher.hpp"

namespace sondrel::shell::gtk {
namespace {

using namespace std::chrono_literals;

class AppIndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs a display and a session bus (run under scripts/with-test-desktop)";
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    char pattern[] = "/tmp/sondrel-tray-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    tray_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // Runs the GLib loop until `done`, or false at the deadline.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
    return true;
  }

  // A property of the registered item, read over the bus as a host would.
  std::string item_property(GDBusConnection* bus, const TestStatusNotifierWatcher::Item& item,
                            const char* name) {
    std::optional<std::string> value;
    struct Pending {
      std::optional<std::string>* value;
    };
    auto* pending = new Pending{&value};
    g_dbus_connection_call(
        bus, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          std::string text;
          if (reply != nullptr) {
            GVariant* inner = nullptr;
            g_variant_get(reply, "(v)", &inner);
            if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) {
              text = g_variant_get_string(inner, nullptr);
            }
            g_variant_unref(inner);
            g_variant_unref(reply);
          }
          *p->value = text;
          delete p;
        },
        pending);
    EXPECT_TRUE(pump_until([&] { return value.has_value(); }));
    return value.value_or("");
  }

  // Calls `method` on the bus and pumps the loop until the reply; null on an error.
  GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path,
                 const char* interface, const char* method, GVariant* parameters) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    };
    auto pending = std::make_shared<Pending>();
    auto* slot = new std::shared_ptr<Pending>(pending);
    g_dbus_connection_call(
        bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending>> p(static_cast<std::shared_ptr<Pending>*>(data));
          (*p)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          (*p)->done = true;
        },
        slot);
    EXPECT_TRUE(pump_until([&] { return pending->done; }));
    return pending->reply;
  }

  // The pixels of the PNG a host would draw for the item now.
  std::vector<uint8_t> shown_pixels(GDBusConnection* bus,
                                    const TestStatusNotifierWatcher::Item& item) {
    const std::string folder = item_property(bus, item, "IconThemePath");
    const std::string name = item_property(bus, item, "IconName");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(
        (std::filesystem::path(folder) / (name + ".png")).c_str(), nullptr);
    if (pixbuf == nullptr) return {};
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> pixels(data, data + gdk_pixbuf_get_byte_length(pixbuf));
    g_object_unref(pixbuf);
    return pixels;
  }

  std::filesystem::path folder_;
  std::shared_ptr<AppIndicatorTray> tray_;
};

TEST_F(AppIndicatorTrayTest, RegistersWithTheWatcherAndShowsThePlainThenTheBadgedIcon) {
  TestStatusNotifierWatcher watcher;
  ASSERT_NE(watcher.bus(), nullptr);
  ASSERT_TRUE(pump_until([&] { return watcher.owned(); }));

  const std::filesystem::path icons = folder_ / "tray";
  auto created = AppIndicatorTray::create({.id = "sondrel-test-" + std::to_string(::getpid()),
                                           .title = "Sondrel",
                                           .icon_folder = icons});
  ASSERT_TRUE(created) << created.error().message;
  tray_ = *created;
  const TrayImage plain = tray_mark_image(32);
  ASSERT_TRUE(tray_->set_icon(plain));
  ASSERT_TRUE(tray_->set_menu({{"Open Sondrel", [] {}}, {"Quick settings", [] {}}}));

  ASSERT_TRUE(pump_until([&] { return !watcher.items().empty(); })) << "the item never registered";
  const auto item = watcher.items().front();

  struct stat info {};
  ASSERT_EQ(::stat(icons.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the icons stay private";

  const std::vector<uint8_t> shown_plain = shown_pixels(watcher.bus(), item);
  ASSERT_EQ(shown_plain.size(), plain.rgba.size());
  EXPECT_EQ(shown_plain, plain.rgba);

  const std::filesystem::path plain_file = tray_->icon_file();
  ASSERT_TRUE(tray_->set_icon(draw_update_badge(plain)));
  std::vector<uint8_t> shown_badged;
  ASSERT_TRUE(pump_until([&] {
    shown_badged = shown_pixels(watcher.bus(), item);
    return !shown_badged.empty() && shown_badged != shown_plain;
  })) << "the host never saw a badged icon";
  EXPECT_EQ(shown_badged, draw_update_badge(plain).rgba);
  EXPECT_FALSE(std::filesystem::exists(plain_file)) << "the replaced picture is removed";
}

TEST_F(AppIndicatorTrayTest, AHostSeesTheMenuPicksAndClickingOneRunsIt) {
  TestStatusNotifierWatcher watcher;
  ASSERT_NE(watcher.bus(), nullptr);
  ASSERT_TRUE(pump_until([&] { return watcher.owned(); }));
  auto created = AppIndicatorTray::create({.id = "sondrel-test-menu-" + std::to_string(::getpid()),
                                           .title = "Sondrel",
                                           .icon_folder = folder_ / "tray"});
  ASSERT_TRUE(created) << created.error().message;
  tray_ = *created;
  ASSERT_TRUE(tray_->set_icon(tray_mark_image(16)));
  std::vector<std::string> picked;
  ASSERT_TRUE(tray_->set_menu({{"Open Sondrel", [&] { picked.push_back("open"); }},
                               {"Quick settings", [&] { picked.push_back("quick"); }}}));
  ASSERT_TRUE(pump_until([&] { return !watcher.items().empty(); }));
  const auto item = watcher.items().front();

  // The item names its menu's object path; the menu speaks com.canonical.dbusmenu.
  GVariant* menu_reply =
      call(watcher.bus(), item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(menu_reply, nullptr);
  GVariant* menu_path = nullptr;
  g_variant_get(menu_reply, "(v)", &menu_path);
  ASSERT_TRUE(g_variant_is_of_type(menu_path, G_VARIANT_TYPE_OBJECT_PATH));
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  g_variant_unref(menu_reply);

  // The top-level entries with their labels, as a host would draw them.
  std::vector<std::pair<int32_t, std::string>> entries;
  ASSERT_TRUE(pump_until([&] {
    entries.clear();
    const gchar* no_properties[] = {nullptr};
    GVariant* layout = call(watcher.bus(), item.bus_name, menu, "com.canonical.dbusmenu",
                            "GetLayout", g_variant_new("(ii^as)", 0, 1, no_properties));
    if (layout == nullptr) return false;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      int32_t id = 0;
      GVariant* properties = nullptr;
      GVariant* grandchildren = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
      const gchar* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label)) entries.emplace_back(id, label);
      g_variant_unref(properties);
      g_variant_unref(grandchildren);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return entries.size() == 2;
  })) << "the host never saw the two picks";
  EXPECT_EQ(entries[0].second, "Open Sondrel");
  EXPECT_EQ(entries[1].second, "Quick settings");

  for (size_t pick : {size_t{1}, size_t{0}}) {
    GVariant* clicked =
        call(watcher.bus(), item.bus_name, menu, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", entries[pick].first, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(clicked, nullptr);
    g_variant_unref(clicked);
  }
  EXPECT_TRUE(pump_until([&] { return picked.size() == 2; }));
  EXPECT_EQ(picked, (std::vector<std::string>{"quick", "open"}));
}

// The library's own fallback without a host is an old-style status icon (a GtkTrayIcon
// toplevel), whose icon updates crashed the shell.
bool has_status_icon_window() {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* w = windows; w != nullptr; w = w->next) {
    found = found || std::string(G_OBJECT_TYPE_NAME(w->data)) == "GtkTrayIcon";
  }
  g_list_free(windows);
  return found;
}

TEST_F(AppIndicatorTrayTest, WithoutAHostMakesNoStatusIconAndRegistersOnceOneAppears) {
  auto created = AppIndicatorTray::create({.id = "sondrel-test-late-" + std::to_string(::getpid()),
                                           .title = "Sondrel",
                                           .icon_folder = folder_ / "tray"});
  ASSERT_TRUE(created) << created.error().message;
  tray_ = *created;
  const TrayImage plain = tray_mark_image(32);
  ASSERT_TRUE(tray_->set_menu({{"Open Sondrel", [] {}}, {"Quick settings", [] {}}}));
  // Long enough for the library to give up on a host and fall back, were it allowed to.
  const auto settled = std::chrono::steady_clock::now() + 1500ms;
  for (int i = 0; std::chrono::steady_clock::now() < settled; ++i) {
    ASSERT_TRUE(tray_->set_icon(i % 2 ? draw_update_badge(plain) : plain));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(50000);
  }
  EXPECT_FALSE(has_status_icon_window());

  TestStatusNotifierWatcher watcher;
  ASSERT_NE(watcher.bus(), nullptr);
  EXPECT_TRUE(pump_until([&] { return !watcher.items().empty(); }))
      << "the item never registered with the host that came later";
  EXPECT_FALSE(has_status_icon_window());
}

TEST_F(AppIndicatorTrayTest, RefusesAnIconFolderOthersCanRead) {
  const std::filesystem::path shared = folder_ / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ::chmod(shared.c_str(), 0755);
  auto created = AppIndicatorTray::create({.id = "x", .title = "x", .icon_folder = shared});
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message.find("is not private"), std::string::npos);
}

}  // namespace
}  // namespace sondrel::shell::gtk
