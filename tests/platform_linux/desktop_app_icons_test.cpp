#include "platform/linux/desktop_app_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/process_name.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

class DesktopAppIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sondrel-icons-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "applications");
    std::ofstream(root_ / "applications/probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe App\nExec=/bin/sh -c true\n"
           "Icon=probe-icon\n";
    const auto icon_folder = root_ / "icons/hicolor/128x128/apps";
    std::filesystem::create_directories(icon_folder);
    // Half-transparent orange: a premultiplied copy would come back at half its colour.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 128, 128);
    gdk_pixbuf_fill(pixbuf, 0xC8643280);  // (200, 100, 50, 128)
    ASSERT_TRUE(
        gdk_pixbuf_save(pixbuf, (icon_folder / "probe-icon.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  DesktopAppIcons icons() {
    return DesktopAppIcons([this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return root_.string();
      if (name == "XDG_DATA_DIRS") return (root_ / "none").string();
      if (name == "PATH") return "/usr/bin:/bin";
      return std::nullopt;
    });
  }

  std::filesystem::path root_;
};

TEST_F(DesktopAppIconsTest, FindsARunningProcessByStemAndAnEntryByName) {
  DesktopAppIcons finder = icons();
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string stem = process_name_from_path(self.string()).value();
  std::string shouted = stem;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(finder.find_app_executable(shouted), self.string()) << "any ASCII case";
  EXPECT_EQ(finder.find_app_executable("probe app"), "/bin/sh");
  EXPECT_FALSE(finder.find_app_executable("No Such Application Anywhere"));
}

TEST_F(DesktopAppIconsTest, TheEntrysIconComesAsAStraightAlphaPngOfTheRequestedSize) {
  auto png = icons().icon_png("/bin/sh", 96);
  ASSERT_TRUE(png);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(decoded), 96);
  EXPECT_EQ(gdk_pixbuf_get_height(decoded), 96);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  const guint8* p =
      gdk_pixbuf_read_pixels(decoded) + 48 * gdk_pixbuf_get_rowstride(decoded) + 48 * 4;
  EXPECT_NEAR(p[0], 200, 2);
  EXPECT_NEAR(p[1], 100, 2);
  EXPECT_NEAR(p[2], 50, 2);
  EXPECT_EQ(p[3], 128);
  g_object_unref(loader);

  EXPECT_FALSE(icons().icon_png("/usr/bin/nothing-starts-this", 96));
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
