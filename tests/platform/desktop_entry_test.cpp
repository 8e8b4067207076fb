#include "platform/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/monitor_choice.hpp"

namespace sondrel::platform {
namespace {

TEST(ParseDesktopEntry, ReadsTheMainGroupOfApplications) {
  auto entry = parse_desktop_entry(R"([Desktop Entry]
# a comment
Type=Application
Name=Text Editor
Name[de]=Texteditor
Exec="/opt/My Editor/editor" --new-window %U
Icon=org.example.Editor
StartupWMClass=Editor
Categories=Utility;TextEditor;

[Desktop Action new]
Name=New Window
Exec=other
)",
                                   "org.example.Editor");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (DesktopEntry{"org.example.Editor",
                                  "Text Editor",
                                  "/opt/My Editor/editor",
                                  "org.example.Editor",
                                  "Editor",
                                  {"Utility", "TextEditor"}}));

  for (const char* text :
       {"[Desktop Entry]\nType=Link\nName=Site\n",
        "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nName=Quiet\nNoDisplay=true\n",
        "[Desktop Entry]\nType=Application\n", "[Other]\nType=Application\nName=Elsewhere\n"}) {
    EXPECT_FALSE(parse_desktop_entry(text, "x")) << text;
  }
}

TEST(DesktopEntryLookup, ByNameClassAndExecutable) {
  const std::vector<DesktopEntry> entries = {
      {"org.gnome.gedit", "Text Editor", "gedit", "org.gnome.gedit", ""},
      {"firefox-esr", "Firefox ESR", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr",
       "Firefox-esr"},
      {"code", "Visual Studio Code", "/usr/share/code/code", "vscode", ""},
  };
  EXPECT_EQ(entry_for_app_name(entries, "text editor")->id, "org.gnome.gedit");
  EXPECT_EQ(entry_for_app_name(entries, "GEDIT")->id, "org.gnome.gedit");
  EXPECT_EQ(entry_for_app_name(entries, "firefox-esr")->id, "firefox-esr");
  EXPECT_FALSE(entry_for_app_name(entries, "Editor"));

  EXPECT_EQ(entry_for_window_class(entries, "Gedit", "gedit")->id, "org.gnome.gedit");
  EXPECT_EQ(entry_for_window_class(entries, "Firefox-esr", "Navigator")->id, "firefox-esr");
  EXPECT_EQ(entry_for_window_class(entries, "Code", "code")->id, "code");
  EXPECT_FALSE(entry_for_window_class(entries, "XTerm", "xterm"));

  EXPECT_EQ(entry_for_executable(entries, "/usr/bin/gedit")->id, "org.gnome.gedit");
  EXPECT_EQ(entry_for_executable(entries, "/usr/share/code/code")->id, "code");
  EXPECT_FALSE(entry_for_executable(entries, "/opt/elsewhere/code"))
      << "a program given by path matches only that path";
}

struct TempTree {
  std::filesystem::path root;
  TempTree() {
    char pattern[] = "/tmp/sondrel-entries-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  }
};

TEST(ReadDesktopEntries, EarlierFoldersHideLaterOnesWithTheSameId) {
  TempTree tree;
  tree.write("home/applications/app.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
  tree.write("system/applications/app.desktop", "[Desktop Entry]\nType=Application\nName=Theirs\n");
  tree.write("system/applications/kde/other.desktop",
             "[Desktop Entry]\nType=Application\nName=Other\n");
  tree.write("system/applications/notes.txt", "not an entry");
  auto entries =
      read_desktop_entries({tree.root / "home", tree.root / "system", tree.root / "none"});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Mine");
  EXPECT_EQ(entries[1].name, "Other");

  auto folders = xdg_data_folders([](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    if (name == "XDG_DATA_DIRS") return "/a::/b";
    return std::nullopt;
  });
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/home/u/.local/share", "/a", "/b"}));
}

TEST(FindIconFile, PrefersTheSmallestThemeSizeAtLeastTheRequest) {
  TempTree tree;
  for (const char* size : {"32x32", "64x64", "128x128", "256x256"}) {
    tree.write(std::string("share/icons/hicolor/") + size + "/apps/editor.png", "png");
  }
  tree.write("share/icons/hicolor/48x48/apps/small.png", "png");
  tree.write("share/icons/hicolor/scalable/apps/vector.svg", "svg");
  tree.write("share/pixmaps/old.xpm", "xpm");
  const std::vector<std::filesystem::path> folders = {tree.root / "share"};
  const auto hicolor = tree.root / "share/icons/hicolor";

  EXPECT_EQ(find_icon_file("editor", 96, folders), hicolor / "128x128/apps/editor.png");
  EXPECT_EQ(find_icon_file("editor", 64, folders), hicolor / "64x64/apps/editor.png");
  EXPECT_EQ(find_icon_file("small", 96, folders), hicolor / "48x48/apps/small.png");
  EXPECT_EQ(find_icon_file("vector", 96, folders), hicolor / "scalable/apps/vector.svg");
  EXPECT_EQ(find_icon_file("old", 96, folders), tree.root / "share/pixmaps/old.xpm");
  EXPECT_EQ(find_icon_file((hicolor / "32x32/apps/editor.png").string(), 96, folders),
            hicolor / "32x32/apps/editor.png");
  EXPECT_FALSE(find_icon_file("missing", 96, folders));
  EXPECT_FALSE(find_icon_file("", 96, folders));
}

TEST(MonitorChoice, MostOverlapThenNearestAndTheCoveringCheck) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  EXPECT_EQ(monitor_for_window(monitors, {1800, 100, 2300, 500}), 1u) << "most of it on the right";
  EXPECT_EQ(monitor_for_window(monitors, {1500, 100, 2000, 500}), 0u);
  EXPECT_EQ(monitor_for_window(monitors, {4000, 0, 4100, 100}), 1u) << "off screen: nearest";
  EXPECT_EQ(monitor_for_window(monitors, {-300, 0, -100, 100}), 0u);
  EXPECT_FALSE(monitor_for_window({}, {0, 0, 1, 1}));

  EXPECT_TRUE(window_covers({0, 0, 1920, 1080}, monitors[0]));
  EXPECT_TRUE(window_covers({-5, -30, 1925, 1085}, monitors[0]));
  EXPECT_FALSE(window_covers({0, 1, 1920, 1080}, monitors[0]));
  EXPECT_FALSE(window_covers({0, 0, 1919, 1080}, monitors[0]));

  EXPECT_EQ(work_area_on(monitors[0], Rect{0, 27, 3840, 1080}), (Rect{0, 27, 1920, 1080}));
  EXPECT_EQ(work_area_on(monitors[1], std::nullopt), monitors[1]);
  EXPECT_EQ(work_area_on(monitors[1], Rect{0, 0, 1000, 1000}), monitors[1]) << "misses it";
}

}  // namespace
}  // namespace sondrel::platform
