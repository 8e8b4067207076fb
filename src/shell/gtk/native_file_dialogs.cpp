#include "shell/gtk/native_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace sondrel::shell::gtk {
namespace {

struct OpenDialog {
  GtkFileChooserNative* dialog;
  std::function<void(std::optional<std::string>)> done;
};

void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  g_object_unref(open->dialog);
  if (open->done) open->done(std::move(path));
}

struct SaveDialog {
  GtkFileChooserNative* dialog;
  std::function<void(Result<std::optional<std::string>>)> done;
};

void save_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveDialog> open(static_cast<SaveDialog*>(data));
  std::optional<std::string> place;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // A place with no local path (a remote share) is passed on as its URI.
    char* chosen = gtk_file_chooser_get_filename(chooser);
    if (chosen == nullptr) chosen = gtk_file_chooser_get_uri(chooser);
    if (chosen != nullptr) {
      place = chosen;
      g_free(chosen);
    }
  }
  g_object_unref(open->dialog);
  if (open->done) open->done(std::move(place));
}

}  // namespace

NativeFileDialogs::NativeFileDialogs(UiQueue queue, std::function<GtkWindow*()> parent)
    : queue_(std::move(queue)), parent_(std::move(parent)) {}

void NativeFileDialogs::pick_file(std::string title, std::vector<FileFilter> filters,
                                  std::function<void(std::optional<std::string>)> done) {
  queue_.post([parent = parent_, title = std::move(title), filters = std::move(filters),
               done = std::move(done)]() mutable {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent ? parent() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    for (const FileFilter& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& extension : f.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* open = new OpenDialog{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(answered), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void NativeFileDialogs::save_file(std::string default_name, FileFilter filter,
                                  std::function<void(Result<std::optional<std::string>>)> done) {
  queue_.post([default_name = std::move(default_name), filter = std::move(filter),
               done = std::move(done)]() mutable {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GtkFileFilter* only = gtk_file_filter_new();
    gtk_file_filter_set_name(only, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(only, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, only);  // takes the filter
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, default_name.c_str());
    auto* open = new SaveDialog{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(save_answered), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace sondrel::shell::gtk
