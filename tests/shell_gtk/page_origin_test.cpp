#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "base/url.hpp"
#include "shell_gtk/gtk_shell_fixture.hpp"

namespace sondrel::shell::gtk::testing {
namespace {

using sondrel::testing::wait_until;

// Takes the shell's navigation policy off a view, as a bug in it would.
void block_navigation_policy(Shell& shell, const std::string& label) {
  WebKitWebView* view = web_view(shell, label);
  guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  while (gulong handler = g_signal_handler_find(
             view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
             signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(view, handler);
  }
}

std::string view_address(Shell& shell, const std::string& label) {
  return on_ui(shell, [&] {
    const char* uri = webkit_web_view_get_uri(web_view(shell, label));
    return std::string(uri != nullptr ? uri : "");
  });
}

TEST(PageOrigin, FramesOfAnotherOriginNeverLoad) {
  // The asset scheme is another origin that would serve the frame if it were let through.
  TestShell t([](const PrivateFolders& folders) {
    std::filesystem::path frame = folders.data / "meetings" / "frame.html";
    std::filesystem::create_directories(frame.parent_path());
    std::ofstream(frame) << R"(<!doctype html><script>
window.webkit.messageHandlers.sondrel.postMessage(JSON.stringify({cmd: 'frame_loaded', args: {}}));
</script>)";
    std::string page = R"(<!doctype html><body>
<iframe src="sondrel-asset://localhost/)" +
                       percent_encode(frame.string()) + R"("></iframe>
<iframe src="/inner.html"></iframe>
<script>
window.addEventListener('load', () => window.webkit.messageHandlers.sondrel.postMessage(
    JSON.stringify({cmd: 'page_done', args: {}})));
</script></body>)";
    return std::map<std::string, std::string>{{"/index.html", page},
                                              {"/inner.html", R"(<!doctype html><script>
window.webkit.messageHandlers.sondrel.postMessage(JSON.stringify({cmd: 'inner_loaded', args: {}}));
</script>)"}};
  });
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell& shell) {
    // The page's load event comes after every frame has loaded or been refused.
    ASSERT_TRUE(t.log.wait_for("page_done", "main").has_value());
    EXPECT_TRUE(t.log.find("inner_loaded", "main").has_value()) << "a frame of the app's origin";
    EXPECT_FALSE(t.log.find("frame_loaded", "main").has_value());

    // The same page with the navigation policy out of the way does load the foreign frame, so
    // its absence above is the policy's doing.
    on_ui(shell, [&] {
      block_navigation_policy(shell, "main");
      webkit_web_view_reload(web_view(shell, "main"));
    });
    EXPECT_TRUE(t.log.wait_for("frame_loaded", "main").has_value());
  });
  EXPECT_EQ(code, 0);
}

TEST(PageOrigin, NavigationsAwayFromTheAppAreRefusedAndLinksGoToTheBrowser) {
  std::filesystem::path opened;
  // The page tries to leave on its own as it loads, which no user asked for.
  auto files = [](const PrivateFolders&) {
    std::string page = kAnnouncingPage;
    page.insert(page.find("<script>") + 8, R"(
window.stillHere = 'yes';
location.href = 'https://foreign.example/script';
window.open('https://foreign.example/popup');
)");
    return std::map<std::string, std::string>{{"/index.html", page}};
  };
  TestShell t(files, [&](GtkShellOptions& options) {
    opened = options.data_folder / "opened.txt";
    // The opener, as an argument vector: the address arrives as $1 and is appended to a file.
    options.open_command = {"/bin/sh", "-c", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'",
                            "opener"};
  });
  ASSERT_TRUE(t.shell);
  auto opened_lines = [&] {
    Result<std::string> text = read_file(opened);
    return text ? *text : std::string();
  };
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "main").has_value());
    EXPECT_EQ(evaluate(shell, "main", R"(
        for (const [href, target] of [['https://foreign.example/link', ''],
                                      ['https://foreign.example/blank', '_blank'],
                                      ['file:///etc/passwd', '']]) {
          const a = document.createElement('a');
          a.href = href;
          if (target) a.target = target;
          document.body.appendChild(a);
          a.click();
        }
        return 1;)"),
              "1");
    EXPECT_TRUE(wait_until(
        [&] {
          std::string lines = opened_lines();
          return lines.find("/link\n") != std::string::npos &&
                 lines.find("/blank\n") != std::string::npos;
        },
        kDeadline))
        << opened_lines();
    // Only what the user asked for (a script run through the web view counts as the user's), and
    // only web addresses, went to the browser.
    EXPECT_EQ(opened_lines().find("/script"), std::string::npos);
    EXPECT_EQ(opened_lines().find("/popup"), std::string::npos);
    EXPECT_EQ(opened_lines().find("passwd"), std::string::npos);
    EXPECT_EQ(evaluate(shell, "main", "return window.stillHere;"), "\"yes\"");
    EXPECT_EQ(view_address(shell, "main"), "sondrel://localhost/index.html?window=main");
    EXPECT_EQ(shell.window_labels().size(), 3u);
  });
  EXPECT_EQ(code, 0);
}

TEST(PageOrigin, CallsFromAViewOnAnotherOriginRunNoCommand) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "visualizer").has_value());
    on_ui(shell, [&] {
      block_navigation_policy(shell, "visualizer");
      webkit_web_view_load_html(web_view(shell, "visualizer"), R"(<!doctype html><script>
window.__sondrelEvent = (text) => { window.heard = text; };
window.webkit.messageHandlers.sondrel.postMessage(JSON.stringify({cmd: 'from_foreign', args: {}}))
  .then((reply) => { document.title = 'reply ' + reply; });
</script>)",
                                "https://foreign.example/");
    });
    std::string title;
    ASSERT_TRUE(wait_until(
        [&] {
          title = on_ui(shell, [&] {
            const char* text = webkit_web_view_get_title(web_view(shell, "visualizer"));
            return std::string(text != nullptr ? text : "");
          });
          return title.rfind("reply ", 0) == 0;
        },
        kDeadline));
    Json reply = Json::parse(title.substr(6), nullptr, false);
    EXPECT_EQ(reply["ok"], false) << title;
    EXPECT_TRUE(reply.contains("error")) << title;
    EXPECT_TRUE(t.log.calls("from_foreign").empty());
    EXPECT_EQ(view_address(shell, "visualizer"), "https://foreign.example/");

    // Events are not handed to such a page either.
    ASSERT_TRUE(shell.emit_to("visualizer", "ping", "1"));
    EXPECT_EQ(evaluate(shell, "visualizer", "return String(window.heard);"), "\"undefined\"");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace sondrel::shell::gtk::testing
