#include "shell/gtk/appindicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"

namespace sondrel::shell::gtk {
namespace {

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  SONDREL_TRY(ensure_directory(folder, 0700));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return tl::unexpected(Error::from_errno(folder.string(), errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return make_error("the tray icon folder " + folder.string() + " is not private");
  }
  return {};
}

Result<void> write_png(const std::filesystem::path& file, const TrayImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != size_t{image.width} * image.height * 4) {
    return make_error("the tray icon has no pixels");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "PNG encoding failed";
    if (error != nullptr) g_error_free(error);
    return make_error(text);
  }
  Result<void> written = write_file_atomically(file, std::string_view(buffer, size));
  g_free(buffer);
  return written;
}

void activate_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<TrayMenuItem*>(data);
  if (item->activate) item->activate();
}

// The item without the library's old-style status icon: when no status-notifier host is on the
// bus the library falls back to one, and that fallback's icon updates read freed memory and
// crash the shell. Without a host there is no tray until one appears; the item then registers.
struct StatusNotifierOnly {
  AppIndicator parent;
};
struct StatusNotifierOnlyClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(StatusNotifierOnly, status_notifier_only, APP_INDICATOR_TYPE)

GtkStatusIcon* no_status_icon(AppIndicator*) { return nullptr; }
void no_unfallback(AppIndicator*, GtkStatusIcon*) {}

void status_notifier_only_class_init(StatusNotifierOnlyClass* klass) {
  AppIndicatorClass* indicator = APP_INDICATOR_CLASS(klass);
  indicator->fallback = no_status_icon;
  indicator->unfallback = no_unfallback;
}

void status_notifier_only_init(StatusNotifierOnly*) {}

}  // namespace

AppIndicatorTray::AppIndicatorTray(AppIndicatorTrayOptions options)
    : options_(std::move(options)) {}

Result<std::shared_ptr<AppIndicatorTray>> AppIndicatorTray::create(
    AppIndicatorTrayOptions options) {
  SONDREL_TRY(ensure_private_folder(options.icon_folder));
  auto tray = std::make_shared<AppIndicatorTray>(std::move(options));
  // The first set_icon names the real file; until then hosts get a stock name.
  tray->indicator_ = APP_INDICATOR(
      g_object_new(status_notifier_only_get_type(), "id", tray->options_.id.c_str(), "category",
                   "ApplicationStatus", "icon-name", "image-missing", nullptr));
  app_indicator_set_icon_theme_path(tray->indicator_, tray->options_.icon_folder.c_str());
  app_indicator_set_title(tray->indicator_, tray->options_.title.c_str());
  // Hosts show an item only once it has a menu.
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  AppIndicator* indicator = indicator_;
  GtkWidget* menu = menu_;
  auto items = std::make_shared<std::vector<std::unique_ptr<TrayMenuItem>>>(std::move(items_));
  auto release = [indicator, menu, items] {
    g_object_unref(indicator);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  };
  if (queue_.on_ui_thread()) {
    release();
  } else {
    queue_.post(release);
  }
  std::lock_guard lock(mutex_);
  if (!icon_file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(icon_file_, ignored);
  }
}

void AppIndicatorTray::on_ui(std::function<void(AppIndicatorTray&)> task) {
  if (queue_.on_ui_thread()) {
    task(*this);
    return;
  }
  queue_.post([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

Result<void> AppIndicatorTray::set_icon(const TrayImage& image) {
  std::filesystem::path file, previous;
  {
    std::lock_guard lock(mutex_);
    file = options_.icon_folder / (options_.id + "-tray-" + std::to_string(next_icon_++) + ".png");
  }
  SONDREL_TRY(write_png(file, image));
  {
    std::lock_guard lock(mutex_);
    previous = icon_file_;
    icon_file_ = file;
  }
  on_ui([name = file.stem().string(), previous](AppIndicatorTray& self) {
    app_indicator_set_icon_full(self.indicator_, name.c_str(), self.options_.title.c_str());
    if (!previous.empty()) {
      std::error_code ignored;
      std::filesystem::remove(previous, ignored);
    }
  });
  return {};
}

Result<void> AppIndicatorTray::set_tooltip(std::string text) {
  on_ui([text = std::move(text)](AppIndicatorTray& self) {
    app_indicator_set_title(self.indicator_, text.c_str());
  });
  return {};
}

Result<void> AppIndicatorTray::set_menu(std::vector<TrayMenuItem> items) {
  auto shared = std::make_shared<std::vector<TrayMenuItem>>(std::move(items));
  on_ui([shared](AppIndicatorTray& self) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(self.menu_));
    for (GList* child = children; child != nullptr; child = child->next) {
      gtk_widget_destroy(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    self.items_.clear();
    for (TrayMenuItem& item : *shared) {
      self.items_.push_back(std::make_unique<TrayMenuItem>(std::move(item)));
      GtkWidget* widget = gtk_menu_item_new_with_label(self.items_.back()->label.c_str());
      g_signal_connect(widget, "activate", G_CALLBACK(activate_item), self.items_.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(self.menu_), widget);
      gtk_widget_show(widget);
    }
    // The indicator exports the menu it was given; handing it again republishes the items.
    app_indicator_set_menu(self.indicator_, GTK_MENU(self.menu_));
  });
  return {};
}

std::filesystem::path AppIndicatorTray::icon_file() const {
  std::lock_guard lock(mutex_);
  return icon_file_;
}

}  // namespace sondrel::shell::gtk
