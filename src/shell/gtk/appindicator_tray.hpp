#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace sondrel::shell::gtk {

struct AppIndicatorTrayOptions {
  std::string id;                     // the item's id on the bus
  std::string title;                  // what hosts show as its name and tooltip
  std::filesystem::path icon_folder;  // made 0700 when missing; must be private to the user
};

// The tray as a StatusNotifierItem through libayatana-appindicator. Its host draws the icon from
// a PNG file, so every picture is written to the private icon folder under a name of its own
// (hosts cache by name) and the previous one is removed. The item has a menu, no clicks.
// The operations may be called from any thread: the file is written on the caller's, the item
// is changed on the UI thread (the one that created the tray), through a queue of its own so
// the tray may outlive the shell.
class AppIndicatorTray final : public Tray, public std::enable_shared_from_this<AppIndicatorTray> {
 public:
  // On the UI thread. Errors: the icon folder cannot be made or is not private.
  static Result<std::shared_ptr<AppIndicatorTray>> create(AppIndicatorTrayOptions options);
  ~AppIndicatorTray() override;

  Result<void> set_icon(const TrayImage& image) override;
  Result<void> set_tooltip(std::string text) override;
  Result<void> set_menu(std::vector<TrayMenuItem> items) override;
  std::optional<PhysicalRect> icon_rect() override { return std::nullopt; }

  // The file the item shows now; empty before the first icon.
  std::filesystem::path icon_file() const;

  explicit AppIndicatorTray(AppIndicatorTrayOptions options);  // use create()

 private:
  void on_ui(std::function<void(AppIndicatorTray&)> task);

  const UiQueue queue_;
  const AppIndicatorTrayOptions options_;

  mutable std::mutex mutex_;  // guards the two below
  uint64_t next_icon_ = 0;
  std::filesystem::path icon_file_;

  // UI thread only.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<TrayMenuItem>> items_;
};

}  // namespace sondrel::shell::gtk
