// sondrel-test-text-window: the application a whole-application test dictates into. A window
// with one text field, which has the focus; commands on standard input, one per line, each
// answered with one line on standard output:
//   text                    the field's text, as JSON
//   set-clipboard TEXT|HTML the clipboard takes plain text and HTML (split at the first "|")
//   clipboard               {"text": ..., "html": ...} as the clipboard holds them now
//   focus                   presents the window again; answers "ok"
//   set-text TEXT           the field holds TEXT, the cursor at its end; answers "ok"
//   select FROM TO          the characters FROM to TO of the field are selected; answers "ok"
//   set-clipboard-formats   the window owns the clipboard with plain text, HTML, an image/png, a
//                           text/uri-list file list and a private target; answers as
//                           clipboard-targets would
//   clipboard-targets       every target the clipboard offers (but TARGETS, TIMESTAMP, MULTIPLE
//                           and SAVE_TARGETS) with its bytes in hex: {"target": "hex", ...}, sorted
// It prints "ready" once the window is mapped and focused.
#include <gtk/gtk.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_entry = nullptr;
std::string g_clip_text, g_clip_html;

// What set-clipboard-formats serves, by target.
struct ServedFormat {
  const char* target;
  std::string bytes;
};
const std::vector<ServedFormat>& rich_formats() {
  using namespace std::string_literals;
  static const std::vector<ServedFormat> formats = {
      {"UTF8_STRING", "the user's text"},
      {"text/html", "<b>the user's</b> text"},
      {"image/png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89"s},
      {"text/uri-list", "file:///home/user/report.pdf\r\nfile:///home/user/photo.jpg\r\n"},
      {"application/x-sondrel-private", "\0\1\2 private \xff"s},
  };
  return formats;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      snprintf(buffer, sizeof(buffer), "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void answer(const std::string& line) { std::cout << line << std::endl; }

void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  const std::string& value = info == 1 ? g_clip_html : g_clip_text;
  if (info == 1) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(value.data()),
                           static_cast<gint>(value.size()));
  } else {
    gtk_selection_data_set_text(data, value.c_str(), static_cast<gint>(value.size()));
  }
}

std::string read_target(GtkClipboard* clipboard, const char* target) {
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  if (data == nullptr) return "";
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::string value(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
  gtk_selection_data_free(data);
  return value;
}

void provide_rich(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  const ServedFormat& format = rich_formats().at(info);
  gtk_selection_data_set(data, gdk_atom_intern(format.target, FALSE), 8,
                         reinterpret_cast<const guchar*>(format.bytes.data()),
                         static_cast<gint>(format.bytes.size()));
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string targets_json(const std::map<std::string, std::string>& targets) {
  std::string out = "{";
  for (const auto& [target, bytes] : targets) {
    if (out.size() > 1) out += ",";
    out += json_string(target) + ":" + json_string(hex(bytes));
  }
  return out + "}";
}

std::string clipboard_targets(GtkClipboard* clipboard) {
  GdkAtom* atoms = nullptr;
  gint count = 0;
  std::map<std::string, std::string> targets;
  if (gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) {
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      std::string target = name;
      g_free(name);
      if (target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" ||
          target == "SAVE_TARGETS") {
        continue;
      }
      targets[target] = read_target(clipboard, target.c_str());
    }
    g_free(atoms);
  }
  return targets_json(targets);
}

void handle(const std::string& line) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (line == "text") {
    answer(json_string(gtk_entry_get_text(GTK_ENTRY(g_entry))));
  } else if (line.rfind("set-clipboard ", 0) == 0) {
    std::string rest = line.substr(14);
    size_t bar = rest.find('|');
    g_clip_text = rest.substr(0, bar);
    g_clip_html = bar == std::string::npos ? "" : rest.substr(bar + 1);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                             {const_cast<gchar*>("text/html"), 0, 1}};
    gtk_clipboard_set_with_data(clipboard, targets, 2, provide, nullptr, nullptr);
    answer("ok");
  } else if (line == "clipboard") {
    answer("{\"text\":" + json_string(read_target(clipboard, "UTF8_STRING")) +
           ",\"html\":" + json_string(read_target(clipboard, "text/html")) + "}");
  } else if (line.rfind("set-text ", 0) == 0) {
    gtk_entry_set_text(GTK_ENTRY(g_entry), line.substr(9).c_str());
    gtk_editable_set_position(GTK_EDITABLE(g_entry), -1);
    answer("ok");
  } else if (line.rfind("select ", 0) == 0) {
    int from = 0, to = 0;
    if (sscanf(line.c_str() + 7, "%d %d", &from, &to) != 2) {
      answer("error select FROM TO");
      return;
    }
    gtk_editable_select_region(GTK_EDITABLE(g_entry), from, to);
    answer("ok");
  } else if (line == "set-clipboard-formats") {
    static std::vector<GtkTargetEntry> targets;
    std::map<std::string, std::string> served;
    targets.clear();
    for (size_t i = 0; i < rich_formats().size(); ++i) {
      targets.push_back({const_cast<gchar*>(rich_formats()[i].target), 0, static_cast<guint>(i)});
      served[rich_formats()[i].target] = rich_formats()[i].bytes;
    }
    gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()),
                                provide_rich, nullptr, nullptr);
    answer(targets_json(served));
  } else if (line == "clipboard-targets") {
    answer(clipboard_targets(clipboard));
  } else if (line == "focus") {
    gtk_window_present(GTK_WINDOW(g_window));
    gtk_widget_grab_focus(g_entry);
    answer("ok");
  } else {
    answer("error unknown command");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && (condition & G_IO_IN) == 0) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(text);
    gtk_main_quit();
    return FALSE;
  }
  std::string line(text, length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  handle(line);
  return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  static bool told = false;
  if (!told) {
    told = true;
    answer("ready");
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Sondrel test text window");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 480, 80);
  g_entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(g_window), g_entry);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  gtk_widget_show_all(g_window);
  gtk_window_present(GTK_WINDOW(g_window));
  gtk_widget_grab_focus(g_entry);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                 nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
