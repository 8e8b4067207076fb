#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/gtk/native_file_dialogs.hpp"

namespace sondrel::shell::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int xdotool(const std::string& arguments) {
  return WEXITSTATUS(std::system(("/usr/bin/xdotool " + arguments).c_str()));
}

// The visible file chooser of this process, if one is up.
GtkWidget* visible_file_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

// The desktop's own save dialog, answered by keys as a user would: the default name is filled in
// and selected, a typed path replaces it, Return saves.
TEST(NativeSaveDialog, AnswersWithThePathTheUserTyped) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::string pattern = (fs::temp_directory_path() / "sondrel-save-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  UiQueue queue;
  NativeFileDialogs dialogs(queue, [] { return static_cast<GtkWindow*>(nullptr); });

  std::optional<Result<std::optional<std::string>>> answer;
  std::string default_name;
  dialogs.save_file("Weekly sync.txt", FileFilter{"Text", {"txt"}},
                    [&answer](Result<std::optional<std::string>> place) { answer = place; });

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool shown = false;
  std::thread user;
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    if (!shown) {
      if (GtkWidget* chooser = visible_file_chooser()) {
        shown = true;
        default_name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
        // The dialog is this process's only window.
        user = std::thread([pid = ::getpid(), target = (folder / "notes.txt").string()] {
          xdotool("search --sync --onlyvisible --pid " + std::to_string(pid) +
                  " windowactivate --sync");
          std::this_thread::sleep_for(300ms);
          xdotool("key ctrl+a");
          xdotool("type --delay 20 '" + target + "'");
          std::this_thread::sleep_for(200ms);
          xdotool("key Return");
        });
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  if (user.joinable()) user.join();
  ASSERT_TRUE(shown) << "no dialog appeared";
  EXPECT_EQ(default_name, "Weekly sync.txt");
  ASSERT_TRUE(answer.has_value()) << "the dialog did not answer";
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::optional<std::string>((folder / "notes.txt").string()));
  queue.close();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace sondrel::shell::gtk
