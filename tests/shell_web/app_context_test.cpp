#include "shell/web/app_context.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"

namespace sondrel::shell::web {
namespace {

AppContext context() {
  static const EmbeddedFiles no_files{std::span<const EmbeddedFile>()};
  return build_app_context(no_files, "/home/u/.local/share/com.kavrint.sondrel");
}

TEST(AppContext, IdentityPackageAndScope) {
  static const EmbeddedFiles files{std::span<const EmbeddedFile>()};
  AppContext c = build_app_context(files, "/data/com.kavrint.sondrel");
  EXPECT_EQ(c.identity.product_name, "Sondrel");
  EXPECT_EQ(c.identity.version, "1.0.15");
  EXPECT_EQ(c.identity.identifier, "com.kavrint.sondrel");
  EXPECT_EQ(c.package.name, "Sondrel");
  EXPECT_EQ((std::array{c.package.major, c.package.minor, c.package.patch}),
            (std::array{1, 0, 15}));
  EXPECT_EQ(c.package.authors, "kavrint");
  EXPECT_EQ(c.package.description, "Sondrel Dictation");
  EXPECT_EQ(c.package.package_name, "sondrel");
  EXPECT_EQ(c.files, &files);
  EXPECT_EQ(c.asset_scope, "/data/com.kavrint.sondrel/meetings");
  EXPECT_EQ(c.permissions.granted_operations(), PermissionTable().granted_operations());
}

TEST(AppContext, ThreeStartUpWindowsAsConfigured) {
  AppContext c = context();
  ASSERT_EQ(c.windows.size(), 3u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& visualizer = c.windows[1];
  const WindowConfig& tray = c.windows[2];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(visualizer.label, "visualizer");
  EXPECT_EQ(tray.label, "tray-popover");

  struct Row {
    std::string title;
    double width, height;
    std::optional<double> min_width, min_height;
    bool center, resizable, visible, focusable, decorations, always_on_top, skip_taskbar, shadow,
        file_drop_enabled;
    std::optional<std::array<uint8_t, 4>> background;
  };
  const std::vector<Row> rows = {
      {"Settings", 1340, 850, 1100, 720, true, true, true, true, true, false, false, true, false,
       std::array<uint8_t, 4>{0, 0, 0, 0}},
      {"Visualizer", 900, 800, std::nullopt, std::nullopt, false, true, true, false, false, true,
       true, false, true, std::nullopt},
      {"Sondrel", 280, 316, std::nullopt, std::nullopt, false, false, false, true, false, true,
       true, true, true, std::nullopt},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const WindowConfig& w = c.windows[i];
    const Row& r = rows[i];
    SCOPED_TRACE(w.label);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.min_width, r.min_width);
    EXPECT_EQ(w.min_height, r.min_height);
    EXPECT_FALSE(w.x);
    EXPECT_FALSE(w.y);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_TRUE(w.focus) << "every window is created focused";
    EXPECT_EQ(w.focusable, r.focusable);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_EQ(w.background_color, r.background);
    EXPECT_EQ(w.always_on_top, r.always_on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.shadow, r.shadow);
    EXPECT_EQ(w.file_drop_enabled, r.file_drop_enabled);
    EXPECT_TRUE(w.dark_theme);
  }
}

TEST(AppContext, UpdaterSettingsHaveTheirFixedForm) {
  UpdaterSettings updater = context().updater;
  ASSERT_EQ(updater.endpoints.size(), 1u);
  const std::string suffix = "/updates/{{target}}.json";
  EXPECT_TRUE(updater.endpoints[0].starts_with("https://")) << updater.endpoints[0];
  EXPECT_TRUE(updater.endpoints[0].ends_with(suffix)) << updater.endpoints[0];
  EXPECT_GT(updater.endpoints[0].size(), suffix.size() + std::string("https://").size());
  EXPECT_EQ(updater.install_mode, "passive");

  // A minisign public-key file: a comment line and a key line of 56 characters each, the key
  // line being the base64 of the Ed25519 tag, an 8-byte key id and 32 key bytes.
  ASSERT_EQ(updater.public_key.size(), 152u);
  Result<std::string> file =
      base64_decode(updater.public_key, Base64Alphabet::kStandard, Base64Padding::kPadded);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 114u);
  EXPECT_EQ((*file)[56], '\n');
  EXPECT_EQ(file->back(), '\n');
  EXPECT_TRUE(file->starts_with("untrusted comment: "));
  Result<std::string> key =
      base64_decode(file->substr(57, 56), Base64Alphabet::kStandard, Base64Padding::kPadded);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
}

}  // namespace
}  // namespace sondrel::shell::web
