#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/files.hpp"
#include "shell/file_settings_store.hpp"
#include "shell/gtk/event_script.hpp"
#include "shell/gtk/linux_desktop.hpp"
#include "shell/gtk/page_address.hpp"
#include "shell/gtk/xdg_autostart.hpp"
#include "shell_gtk/gtk_shell_fixture.hpp"

namespace sondrel::shell::gtk::testing {
namespace {

using sondrel::testing::wait_until;

TEST(FileSettingsStore, KeepsValuesAndSavesThemWhole) {
  PrivateFolders folders;
  std::filesystem::path file = folders.data / "settings.json";
  Result<std::shared_ptr<FileSettingsStore>> opened = FileSettingsStore::open(file);
  ASSERT_TRUE(opened) << opened.error().message;
  FileSettingsStore& store = **opened;
  EXPECT_EQ(store.get("hotkey"), std::nullopt) << "a missing file is an empty store";

  store.set("hotkey", "Control+Alt+Space");
  store.set("soundEffects", false);
  store.set("list", Json::array({1, "two", nullptr}));
  store.set("gone", 1);
  EXPECT_TRUE(store.remove("gone"));
  EXPECT_FALSE(store.remove("gone"));
  EXPECT_EQ(store.get("soundEffects"), Json(false));
  ASSERT_TRUE(store.save());

  Result<std::string> text = read_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(Json::parse(*text), (Json{{"hotkey", "Control+Alt+Space"},
                                      {"list", {1, "two", nullptr}},
                                      {"soundEffects", false}}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Result<std::shared_ptr<FileSettingsStore>> again = FileSettingsStore::open(file);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("list"), Json::array({1, "two", nullptr}));
  Result<std::vector<std::pair<std::string, Json>>> all = (*again)->entries();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all,
            (std::vector<std::pair<std::string, Json>>{{"hotkey", "Control+Alt+Space"},
                                                       {"list", Json::array({1, "two", nullptr})},
                                                       {"soundEffects", false}}));
  ASSERT_TRUE((*again)->clear());
  EXPECT_EQ((*again)->entries()->size(), 0u);
  EXPECT_EQ(store.get("hotkey"), Json("Control+Alt+Space")) << "another instance, other values";

  // Someone else rewrote the file: reload takes it; a broken file leaves the values alone.
  ASSERT_TRUE(write_file_atomically(file, R"({"hotkey": "Control+Space"})"));
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.get("hotkey"), Json("Control+Space"));
  EXPECT_EQ(store.get("soundEffects"), std::nullopt);
  ASSERT_TRUE(write_file_atomically(file, "{broken"));
  EXPECT_FALSE(store.reload());
  EXPECT_EQ(store.get("hotkey"), Json("Control+Space"));
}

TEST(FileSettingsStore, RefusesFilesThatAreNotOneObject) {
  PrivateFolders folders;
  std::filesystem::path file = folders.data / "settings.json";
  for (const char* text : {"[]", "{\"a\": 1} {}", "{\"a\": 1,}", "\xEF\xBB\xBF{}", "", "nul"}) {
    ASSERT_TRUE(write_file_atomically(file, text));
    EXPECT_FALSE(FileSettingsStore::open(file)) << text;
  }
  ASSERT_TRUE(write_file_atomically(file, R"({"a": 1, "a": 2})"));
  Result<std::shared_ptr<FileSettingsStore>> repeated = FileSettingsStore::open(file);
  ASSERT_TRUE(repeated);
  EXPECT_EQ((*repeated)->get("a"), Json(2)) << "the last of repeated keys, as the pages read it";
}

TEST(GtkShellStores, OneStorePerFileForTheWholeShell) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  Result<std::shared_ptr<SettingsStore>> a = t.shell->open_store("settings.json");
  Result<std::shared_ptr<SettingsStore>> b = t.shell->open_store("settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  (*a)->set("k", "v");
  ASSERT_TRUE((*b)->save());
  EXPECT_TRUE(std::filesystem::exists(t.folders.data / "settings.json"));
  for (const char* bad : {"../settings.json", "a/b.json", "", ".."}) {
    EXPECT_FALSE(t.shell->open_store(bad)) << bad;
  }
}

TEST(XdgAutostart, WritesAndRemovesTheEntry) {
  PrivateFolders folders;
  XdgAutostart autostart(folders.config, {"com.kavrint.sondrel", "Sondrel", "Sondrel Dictation",
                                          "/opt/Sondrel app/sondrel"});
  EXPECT_EQ(autostart.entry_file(), folders.config / "autostart" / "com.kavrint.sondrel.desktop");
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  Result<std::string> text = read_file(autostart.entry_file());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Sondrel\n"
            "Comment=Sondrel Dictation\nExec=\"/opt/Sondrel app/sondrel\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.enable()) << "enabling twice is fine";
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_file()));
  EXPECT_TRUE(autostart.disable()) << "disabling what is off is fine";

  XdgAutostart nowhere({}, {"com.kavrint.sondrel", "Sondrel", "", "/x"});
  EXPECT_FALSE(nowhere.is_enabled());
  EXPECT_FALSE(nowhere.enable());
}

TEST(TrayIconFolder, TheRuntimeFolderOrTheCacheNeverTheSharedTemporaryFolder) {
  PrivateFolders folders;
  const std::string runtime = folders.runtime.string(), home = folders.home.string();
  const std::string cache = (folders.root / "cache").string();
  const std::string missing = (folders.root / "missing").string();
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> folder;  // none: an error
  };
  const std::vector<Case> cases = {
      {"runtime folder",
       {{"XDG_RUNTIME_DIR", runtime}, {"XDG_CACHE_HOME", cache}},
       folders.runtime / "com.kavrint.sondrel" / "tray"},
      {"runtime folder missing: the cache",
       {{"XDG_RUNTIME_DIR", missing}, {"XDG_CACHE_HOME", cache}, {"HOME", home}},
       folders.root / "cache" / "com.kavrint.sondrel" / "tray"},
      {"no cache variable: below HOME",
       {{"HOME", home}},
       folders.home / ".cache" / "com.kavrint.sondrel" / "tray"},
      {"relative values count as unset",
       {{"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "cache"}, {"HOME", home}},
       folders.home / ".cache" / "com.kavrint.sondrel" / "tray"},
      {"nothing to go by", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::filesystem::path> folder =
        tray_icon_folder([&](std::string_view name) -> std::optional<std::string> {
          auto found = c.environment.find(std::string(name));
          if (found == c.environment.end()) return std::nullopt;
          return found->second;
        });
    if (!c.folder) {
      EXPECT_FALSE(folder);
      continue;
    }
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, *c.folder);
    struct stat info {};
    ASSERT_EQ(::stat(folder->parent_path().c_str(), &info), 0) << "its parent is made";
    EXPECT_EQ(info.st_mode & 077, 0u) << "and private";
  }
}

TEST(XdgAutostart, AVersionedInstallStartsThroughItsCurrentLink) {
  PrivateFolders folders;
  std::filesystem::path root = folders.data / "app";
  std::filesystem::create_directories(root / "versions" / "1.0.15");
  std::filesystem::create_directories(root / "versions" / "1.0.16");
  std::filesystem::create_directory_symlink("versions/1.0.16", root / "current");
  std::filesystem::path running = root / "versions/1.0.16/sondrel";
  EXPECT_EQ(stable_launch_path(running), root / "current/sondrel");
  // Not the version the link names, or no versioned install at all: the program as it is.
  EXPECT_EQ(stable_launch_path(root / "versions/1.0.15/sondrel"), root / "versions/1.0.15/sondrel");
  EXPECT_EQ(stable_launch_path("/usr/bin/sondrel"), "/usr/bin/sondrel");

  // An entry an older version wrote, naming its own folder, is written again at start.
  AutostartEntry entry{"com.kavrint.sondrel", "Sondrel", "Sondrel Dictation", ""};
  entry.executable = root / "versions/1.0.15/sondrel";
  ASSERT_TRUE(XdgAutostart(folders.config, entry).enable());
  entry.executable = stable_launch_path(running);
  XdgAutostart autostart(folders.config, entry);
  ASSERT_TRUE(autostart.rewrite_if_stale());
  Result<std::string> text = read_file(autostart.entry_file());
  ASSERT_TRUE(text);
  Result<std::string> exec = desktop_exec_value((root / "current/sondrel").string());
  ASSERT_TRUE(exec);
  EXPECT_NE(text->find("\nExec=" + *exec + "\n"), std::string::npos) << *text;
  // Off stays off.
  ASSERT_TRUE(autostart.disable());
  ASSERT_TRUE(autostart.rewrite_if_stale());
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgAutostart, QuotesTheProgramForTheExecKey) {
  struct Case {
    std::string program;
    std::string exec;
  };
  for (const Case& c : std::vector<Case>{
           {"/usr/bin/sondrel", R"("/usr/bin/sondrel")"},
           {"/a b/sondrel", R"("/a b/sondrel")"},
           {"/a\"b", R"("/a\\"b")"},
           {"/a$b`c", R"("/a\\$b\\`c")"},
           {"/a\\b", R"("/a\\\\b")"},
           {"/100%/x", R"("/100%%/x")"},
       }) {
    Result<std::string> exec = desktop_exec_value(c.program);
    ASSERT_TRUE(exec) << c.program;
    EXPECT_EQ(*exec, c.exec) << c.program;
  }
  EXPECT_FALSE(desktop_exec_value("/a\nb"));
  EXPECT_FALSE(desktop_exec_value("/a\tb"));
}

TEST(EventScript, TextBecomesALiteralThatCannotEndEarly) {
  struct Case {
    std::string text;
    std::string literal;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", R"("plain")"},
           {R"({"a":"b"})", R"("{\"a\":\"b\"}")"},
           {"back\\slash", R"("back\\slash")"},
           {"line\nbreak\r", R"("line\nbreak\r")"},
           {"sep\xE2\x80\xA8par\xE2\x80\xA9", R"("sep\u2028par\u2029")"},
           {"</script>", R"("</script>")"},
           {std::string("nul\0", 4), R"("nul\u0000")"},
           {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
       }) {
    EXPECT_EQ(js_string_literal(c.text), c.literal) << c.text;
  }
  EXPECT_EQ(event_script(R"({"event":"x"})"),
            R"(window.__sondrelEvent && window.__sondrelEvent("{\"event\":\"x\"}"))");
}

TEST(PageAddress, PagesLiveOnTheAppOrigin) {
  EXPECT_EQ(page_address("index.html", "main"), "sondrel://localhost/index.html?window=main");
  EXPECT_EQ(page_address("/index.html", "tray-popover"),
            "sondrel://localhost/index.html?window=tray-popover");
  EXPECT_EQ(page_address("index.html?x=1", "a b"),
            "sondrel://localhost/index.html?x=1&window=a%20b");

  struct Case {
    std::string address;
    bool app;
    bool web;
  };
  for (const Case& c : std::vector<Case>{
           {"sondrel://localhost/index.html?window=main", true, false},
           {"SONDREL://LOCALHOST/x", true, false},
           {"blob:sondrel://localhost/1234", true, false},
           {"sondrel://other/index.html", false, false},
           {"sondrel-asset://localhost/%2Ftmp%2Fa", false, false},
           {"https://example.com/", false, true},
           {"http://localhost:1420/", false, true},
           {"file:///etc/passwd", false, false},
           {"about:blank", false, false},
           {"", false, false},
       }) {
    EXPECT_EQ(is_app_address(c.address), c.app) << c.address;
    EXPECT_EQ(is_web_address(c.address), c.web) << c.address;
  }
  EXPECT_EQ(origin_of("https://Example.COM:8443/a?b"), "https://example.com:8443");
  EXPECT_EQ(origin_of("nonsense"), std::nullopt);
}

TEST(PageAddress, OnlyTheAppsPagesGetTheMicrophoneAndNothingElse) {
  constexpr std::string_view kMain = "sondrel://localhost/index.html?window=main";
  struct Case {
    std::string_view name;
    std::string_view page;
    MediaRequest request;
    bool granted;
  };
  for (const Case& c : {
           Case{"audio from the app's scheme", kMain, {.audio = true}, true},
           Case{"audio, scheme and host in capitals",
                "SONDREL://LOCALHOST/index.html",
                {.audio = true},
                true},
           Case{"camera", kMain, {.video = true}, false},
           Case{"camera with the microphone", kMain, {.audio = true, .video = true}, false},
           Case{"screen", kMain, {.display = true}, false},
           Case{"screen with its sound", kMain, {.audio = true, .display = true}, false},
           Case{"nothing asked", kMain, {}, false},
           Case{"another origin", "https://example.com/", {.audio = true}, false},
           Case{"the app's host on plain http",
                "http://localhost/index.html",
                {.audio = true},
                false},
           Case{"the asset scheme", "sondrel-asset://localhost/x.html", {.audio = true}, false},
           Case{"another host on the app's scheme",
                "sondrel://evil/index.html",
                {.audio = true},
                false},
           Case{"a blob page", "blob:sondrel://localhost/1234", {.audio = true}, false},
           Case{"no page", "", {.audio = true}, false},
           Case{"about:blank", "about:blank", {.audio = true}, false},
       }) {
    EXPECT_EQ(grants_media_request(c.page, c.request), c.granted) << c.name;
  }
}

}  // namespace
}  // namespace sondrel::shell::gtk::testing
