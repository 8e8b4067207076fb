#pragma once

#include <functional>

#include "shell/gtk/ui_queue.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace sondrel::shell::gtk {

// The desktop's own file-open and file-save dialogs (GtkFileChooserNative: the portal's dialog
// where there is one, else GTK's), opened on the UI thread; `done` runs there when the user
// answers.
class NativeFileDialogs : public FileDialogs {
 public:
  // `parent` names the window the dialog belongs to (may give null); called on the UI thread.
  NativeFileDialogs(UiQueue queue, std::function<GtkWindow*()> parent);

  void pick_file(std::string title, std::vector<FileFilter> filters,
                 std::function<void(std::optional<std::string>)> done) override;
  // Belongs to no window; asks before it replaces a file, as desktop save dialogs do.
  void save_file(std::string default_name, FileFilter filter,
                 std::function<void(Result<std::optional<std::string>>)> done) override;

 private:
  const UiQueue queue_;
  const std::function<GtkWindow*()> parent_;
};

}  // namespace sondrel::shell::gtk
