#include "shell/gtk/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/url.hpp"
#include "shell/tray_image.hpp"
#include "shell_gtk/gtk_shell_fixture.hpp"

namespace sondrel::shell::gtk::testing {
namespace {

using sondrel::testing::wait_until;

struct ExpectedWindow {
  std::string label;
  int width, height;
  bool visible, resizable, decorated, keep_above, skip_taskbar, accept_focus, takes_drops;
  int min_width, min_height;  // -1: none
  bool centred;
};

TEST(GtkShell, OpensTheConfiguredWindowsAndLoadsThePageInEach) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  const std::vector<ExpectedWindow> expected = {
      {"main", 1340, 850, true, true, true, false, false, true, false, 1100, 720, true},
      {"visualizer", 900, 800, true, true, false, true, true, false, true, -1, -1, false},
      {"tray-popover", 280, 316, false, false, false, true, true, true, true, -1, -1, false},
  };
  int code = t.run([&](Shell& shell) {
    // A shown window loads its page at once; a hidden one has no page until it is first shown.
    for (const ExpectedWindow& e : expected) {
      if (!e.visible) continue;
      SCOPED_TRACE(e.label);
      std::optional<RecordedCall> loaded = t.log.wait_for("page_loaded", e.label);
      ASSERT_TRUE(loaded.has_value());
      EXPECT_EQ(loaded->args["label"], e.label);
      EXPECT_EQ(loaded->args["origin"], "sondrel://localhost");
    }
    EXPECT_EQ(shell.window_labels(),
              (std::vector<std::string>{"main", "tray-popover", "visualizer"}));
    for (const ExpectedWindow& e : expected) {
      SCOPED_TRACE(e.label);
      on_ui(shell, [&] {
        GtkWindow* window = native_window(shell, e.label);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE, e.visible);
        EXPECT_EQ(web_view(shell, e.label) != nullptr, e.visible);
      });
    }
    EXPECT_FALSE(t.log.find("page_loaded", "tray-popover").has_value());
    std::shared_ptr<Window> tray = shell.window("tray-popover");
    ASSERT_TRUE(tray);
    Result<bool> visible = tray->is_visible();
    ASSERT_TRUE(visible) << visible.error().message;
    EXPECT_FALSE(*visible);
    ASSERT_TRUE(tray->show());
    EXPECT_EQ(tray->is_visible(), true);
    std::optional<RecordedCall> tray_loaded = t.log.wait_for("page_loaded", "tray-popover");
    ASSERT_TRUE(tray_loaded.has_value());
    EXPECT_EQ(tray_loaded->args["origin"], "sondrel://localhost");
    // Every page runs in one web process.
    EXPECT_EQ(child_processes_named("WebKitWebProces"), 1u);

    for (const ExpectedWindow& e : expected) {
      SCOPED_TRACE(e.label);
      on_ui(shell, [&] {
        GtkWindow* window = native_window(shell, e.label);
        WebKitWebView* view = web_view(shell, e.label);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(view, nullptr);
        int width = 0, height = 0;
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(width, e.width);
        EXPECT_EQ(height, e.height);
        EXPECT_EQ(gtk_window_get_resizable(window) != FALSE, e.resizable);
        EXPECT_EQ(gtk_window_get_decorated(window) != FALSE, e.decorated);
        EXPECT_EQ(gtk_window_get_skip_taskbar_hint(window) != FALSE, e.skip_taskbar);
        EXPECT_EQ(gtk_window_get_accept_focus(window) != FALSE, e.accept_focus);
        int min_width = 0, min_height = 0;
        gtk_widget_get_size_request(GTK_WIDGET(window), &min_width, &min_height);
        EXPECT_EQ(min_width, e.min_width);
        EXPECT_EQ(min_height, e.min_height);
        GtkWindowPosition position = GTK_WIN_POS_NONE;
        g_object_get(window, "window-position", &position, nullptr);
        EXPECT_EQ(position == GTK_WIN_POS_CENTER, e.centred);
        // Every window is transparent: an RGBA visual where the screen has one, and a web view
        // that paints no background of its own.
        if (GdkVisual* rgba =
                gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
          EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)), rgba);
        }
        GdkRGBA background{1, 1, 1, 1};
        webkit_web_view_get_background_color(view, &background);
        EXPECT_EQ(background.alpha, 0.0);
        // The shell takes drops on a window by keeping them from the page.
        EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view)) == nullptr, e.takes_drops);
      });
    }
    gboolean dark = FALSE;
    on_ui(shell, [&] {
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    });
    EXPECT_TRUE(dark);

    // Keep-above is a request to the window manager; it shows once a shown window is mapped.
    for (const ExpectedWindow& e : expected) {
      if (!e.visible) continue;
      SCOPED_TRACE(e.label);
      EXPECT_TRUE(wait_until(
          [&] {
            return on_ui(shell, [&] {
              GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native_window(shell, e.label)));
              return gdk != nullptr &&
                     gtk_widget_get_mapped(GTK_WIDGET(native_window(shell, e.label))) &&
                     ((gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0) == e.keep_above;
            });
          },
          kDeadline));
    }

    EXPECT_EQ(tray->scale_factor(), 1.0);
    EXPECT_EQ(shell.window("nowhere"), nullptr);
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShell, CarriesCommandsAndEventsBetweenCoreAndPages) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  std::vector<std::string> heard_by_core;
  int code = t.run([&](Shell& shell) {
    // The tray popover's page loads when it is first shown.
    ASSERT_TRUE(wait_until([&] { return shell.window("tray-popover") != nullptr; }, kDeadline));
    ASSERT_TRUE(shell.window("tray-popover")->show());
    for (const char* label : {"main", "visualizer", "tray-popover"}) {
      SCOPED_TRACE(label);
      std::optional<RecordedCall> seen = t.log.wait_for("reply_seen", label);
      ASSERT_TRUE(seen.has_value());
      Json reply = Json::parse(seen->args["reply"].get<std::string>());
      EXPECT_EQ(reply, (Json{{"ok", true}, {"value", {{"hello", label}}}}));
    }
    shell.listen("ping", [&](const std::string& payload) { heard_by_core.push_back(payload); });

    // A payload that would end a careless script literal early.
    const std::string payload = R"({"text":"quote \" backslash \\ line\u2028end </script>"})";
    ASSERT_TRUE(shell.emit("ping", payload));
    for (const char* label : {"main", "visualizer", "tray-popover"}) {
      SCOPED_TRACE(label);
      std::optional<RecordedCall> heard = t.log.wait_for("heard", label);
      ASSERT_TRUE(heard.has_value());
      EXPECT_EQ(heard->args["event"], "ping");
      EXPECT_EQ(heard->args["payload"], Json::parse(payload));
    }
    EXPECT_EQ(heard_by_core, std::vector<std::string>{payload});

    ASSERT_TRUE(shell.emit_to("visualizer", "only-you", "7"));
    ASSERT_TRUE(wait_until([&] { return t.log.calls("heard").size() == 4; }, kDeadline));
    // A stray copy for another page would have been handled there before a later script.
    EXPECT_EQ(evaluate(shell, "main", "return 1;"), "1");
    EXPECT_EQ(evaluate(shell, "tray-popover", "return 1;"), "1");
    std::vector<RecordedCall> heard = t.log.calls("heard");
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard.back().window, "visualizer");
    EXPECT_EQ(heard.back().args["event"], "only-you");
    EXPECT_EQ(heard.back().args["payload"], 7);
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShell, CreatesWindowsAtRunTimeAndReportsTheirEvents) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell& shell) {
    WindowConfig recorder;
    recorder.label = "recorder";
    recorder.url = "index.html";
    recorder.title = "Recorder";
    recorder.width = 320;
    recorder.height = 120;
    Result<std::shared_ptr<Window>> made = shell.create_window(recorder);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ((*made)->label(), "recorder");
    ASSERT_TRUE(t.log.wait_for("page_loaded", "recorder").has_value());
    Result<std::shared_ptr<Window>> again = shell.create_window(recorder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a window with the label `recorder` already exists");

    ASSERT_TRUE((*made)->set_title("Recording"));
    EXPECT_EQ(
        on_ui(shell,
              [&] { return std::string(gtk_window_get_title(native_window(shell, "recorder"))); }),
        "Recording");
    ASSERT_TRUE((*made)->close());
    EXPECT_TRUE(wait_until([&] { return shell.window("recorder") == nullptr; }, kDeadline));
    Result<void> after = (*made)->show();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "window closed");
    auto events = on_ui(shell, [&] { return t.window_events; });
    auto recorder_events = std::vector<WindowEvent::Kind>{};
    for (const auto& [label, kind] : events) {
      if (label == "recorder") recorder_events.push_back(kind);
    }
    ASSERT_GE(recorder_events.size(), 2u);
    EXPECT_EQ(recorder_events[recorder_events.size() - 2], WindowEvent::Kind::kCloseRequested);
    EXPECT_EQ(recorder_events.back(), WindowEvent::Kind::kDestroyed);
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShell, ChromeSetsTheDarkPreferenceAndWindowIconsComeFromMemory) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "main").has_value());
    std::shared_ptr<Window> main = shell.window("main");
    ASSERT_TRUE(main);
    auto prefers_dark = [&] {
      return on_ui(shell, [] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        return dark != FALSE;
      });
    };
    // A change restyles every window; setting the value it already has must not.
    std::atomic<int> restyles{0};
    auto count = +[](GObject*, GParamSpec*, gpointer counter) {
      ++*static_cast<std::atomic<int>*>(counter);
    };
    const gulong handler = on_ui(shell, [&] {
      return g_signal_connect(gtk_settings_get_default(),
                              "notify::gtk-application-prefer-dark-theme", G_CALLBACK(count),
                              &restyles);
    });
    for (bool dark : {false, true}) {
      ASSERT_TRUE(main->set_dark_theme(dark));
      EXPECT_EQ(prefers_dark(), dark);
      const int after_first = restyles.load();
      ASSERT_TRUE(main->set_dark_theme(dark));
      EXPECT_EQ(prefers_dark(), dark);
      EXPECT_EQ(restyles.load(), after_first) << "the same preference set again";
    }
    EXPECT_GE(restyles.load(), 1) << "the change to dark is announced";
    on_ui(shell, [&] { g_signal_handler_disconnect(gtk_settings_get_default(), handler); });

    // The pictures go to the window as pixels; the window keeps its own copies.
    std::vector<Window::IconImage> pictures;
    for (uint32_t size : {32u, 16u}) {
      const TrayImage mark = tray_mark_image(size);
      pictures.push_back({mark.width, mark.height, mark.rgba});
    }
    const std::vector<Window::IconImage> sent = pictures;
    ASSERT_TRUE(main->set_icon(std::move(pictures)));
    struct Shown {
      int width, height;
      std::vector<uint8_t> rgba;
    };
    const std::vector<Shown> shown = on_ui(shell, [&] {
      std::vector<Shown> found;
      GList* list = gtk_window_get_icon_list(native_window(shell, "main"));
      for (GList* item = list; item != nullptr; item = item->next) {
        GdkPixbuf* pixbuf = GDK_PIXBUF(item->data);
        const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
        const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        Shown picture{width, height, {}};
        for (int y = 0; y < height; ++y) {
          picture.rgba.insert(picture.rgba.end(), data + y * stride, data + y * stride + width * 4);
        }
        found.push_back(std::move(picture));
      }
      g_list_free(list);
      return found;
    });
    ASSERT_EQ(shown.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(shown[i].width, static_cast<int>(sent[i].width));
      EXPECT_EQ(shown[i].height, static_cast<int>(sent[i].height));
      EXPECT_EQ(shown[i].rgba, sent[i].rgba) << "picture " << i;
    }

    const Result<void> empty = main->set_icon({{4, 4, std::vector<uint8_t>(3)}});
    ASSERT_FALSE(empty) << "a picture whose pixels do not fill it is refused";
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShell, WindowsShareLocalStorage) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "main").has_value());
    ASSERT_TRUE(shell.window("tray-popover")->show());
    ASSERT_TRUE(t.log.wait_for("page_loaded", "tray-popover").has_value());
    EXPECT_EQ(
        evaluate(shell, "main", "localStorage.setItem('sondrel:shared', 'from main'); return 1;"),
        "1");
    // Another window's page sees the write once the storage process has passed it on.
    EXPECT_TRUE(wait_until(
        [&] {
          return evaluate(shell, "tray-popover",
                          "return localStorage.getItem('sondrel:shared');") == "\"from main\"";
        },
        kDeadline));
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(t.folders.data / "webview"));
}

TEST(GtkShell, AReloadedWindowLoadsItsPageAfresh) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "visualizer").has_value());
    EXPECT_EQ(evaluate(shell, "visualizer", "window.marker = 1; return typeof window.marker;"),
              "\"number\"");
    std::shared_ptr<Window> window = shell.window("visualizer");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->reload_page());
    auto loads = [&] {
      size_t n = 0;
      for (const RecordedCall& c : t.log.calls("page_loaded")) n += c.window == "visualizer";
      return n;
    };
    ASSERT_TRUE(wait_until([&] { return loads() == 2; }, kDeadline));
    EXPECT_EQ(evaluate(shell, "visualizer", "return typeof window.marker;"), "\"undefined\"");
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShell, ServesFilesOfTheAssetScopeOnly) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  std::filesystem::create_directories(t.context.asset_scope / "m1");
  std::filesystem::path inside = t.context.asset_scope / "m1" / "audio.bin";
  std::ofstream(inside) << "0123456789";
  std::filesystem::path outside = t.folders.root / "secret.txt";
  std::ofstream(outside) << "secret";
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "main").has_value());
    auto fetch = [&](const std::filesystem::path& path, const std::string& range) {
      std::string address = "sondrel-asset://localhost/" + percent_encode(path.string());
      std::string headers = range.empty() ? "{}" : "{headers: {Range: '" + range + "'}}";
      return evaluate(shell, "main",
                      "const r = await fetch('" + address + "', " + headers +
                          "); return r.status + ' ' + await r.text();");
    };
    EXPECT_EQ(fetch(inside, ""), "\"200 0123456789\"");
    EXPECT_EQ(fetch(inside, "bytes=2-4"), "\"206 234\"");
    std::string refused = fetch(outside, "");
    EXPECT_EQ(refused.rfind("\"403 ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("secret\""), std::string::npos);
    EXPECT_EQ(fetch(t.context.asset_scope / "m1" / "gone.bin", "").rfind("\"404", 0), 0u);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace sondrel::shell::gtk::testing
