// sondrel-test-meeting-window: draws a meeting application's gallery for the screen-hints
// tests: a dark grid of four tiles with grey borders, a coloured avatar in each, white name
// labels at the bottom left, "Muted" at the right of the second tile's strip, and a bright
// green outline around the highlighted tile. Arguments: TITLE WIDTH HEIGHT. Commands on standard
// input, one per line, each answered with one line ("ok" once drawn or done):
//   highlight N    outlines tile N (0-3; -1 for none)
//   you N          labels tile N as the local user ("(You)" after the name; -1 for none)
//   name N TEXT    names tile N TEXT (the tiles start as Jane Doe, John Roe, Ann Lee, Bob Ray)
//   title TEXT     the window's title
//   size W H       resizes the window
//   move X Y       moves the window
//   minimize       iconifies the window
//   restore        brings it back
//   close          closes the window and ends the program
// It prints "ready XID" (the window's X id, decimal) once the window is first drawn.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string g_names[] = {"Jane Doe", "John Roe", "Ann Lee", "Bob Ray"};
GtkWidget* g_window = nullptr;
GtkWidget* g_area = nullptr;
int g_highlight = 0;
int g_self = -1;
bool g_ready = false;
int g_pending_answers = 0;

void answer(const std::string& line) { std::cout << line << std::endl; }

// The draw handler runs before GTK copies its frame to the window: the answers wait until the
// frame is painted and the X server has it, so that a capture right after "ok" sees it.
gboolean answer_after_paint(gpointer) {
  gdk_display_sync(gdk_display_get_default());
  if (!g_ready) {
    g_ready = true;
    answer("ready " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(g_window))));
  }
  for (; g_pending_answers > 0; --g_pending_answers) answer("ok");
  return G_SOURCE_REMOVE;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
  cairo_paint(cr);
  const double gap = 8;
  const double tile_w = (width - 3 * gap) / 2, tile_h = (height - 3 * gap) / 2;
  const double font = tile_h * 0.065 < 18 ? 18 : tile_h * 0.065;
  for (int i = 0; i < 4; ++i) {
    const double x = gap + (i % 2) * (tile_w + gap), y = gap + (i / 2) * (tile_h + gap);
    cairo_set_source_rgb(cr, 0.16, 0.16, 0.18);
    cairo_rectangle(cr, x, y, tile_w, tile_h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.47);  // the grey border every tile has
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, x + 1, y + 1, tile_w - 2, tile_h - 2);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.85, 0.45, 0.1);  // a filled coloured avatar
    cairo_arc(cr, x + tile_w / 2, y + tile_h * 0.42, tile_h * 0.18, 0, 6.2832);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font);
    std::string label = g_names[i];
    if (i == g_self) label += " (You)";
    cairo_move_to(cr, x + 14, y + tile_h - font * 0.8);
    cairo_show_text(cr, label.c_str());
    if (i == 1) {
      cairo_move_to(cr, x + tile_w - font * 4.5, y + tile_h - font * 0.8);
      cairo_show_text(cr, "Muted");
    }
    if (i == g_highlight) {
      cairo_set_source_rgb(cr, 0.16, 0.8, 0.24);
      cairo_set_line_width(cr, 6);
      cairo_rectangle(cr, x + 3, y + 3, tile_w - 6, tile_h - 6);
      cairo_stroke(cr);
    }
  }
  if (!g_ready || g_pending_answers > 0) g_idle_add(answer_after_paint, nullptr);
  return TRUE;
}

void redraw_then_answer() {
  ++g_pending_answers;
  gtk_widget_queue_draw(g_area);
}

void handle(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "highlight") {
    in >> g_highlight;
    redraw_then_answer();
  } else if (command == "you") {
    in >> g_self;
    redraw_then_answer();
  } else if (command == "name") {
    int tile = -1;
    in >> tile;
    std::string text;
    std::getline(in >> std::ws, text);
    if (tile < 0 || tile > 3) {
      answer("unknown tile");
      return;
    }
    g_names[tile] = text;
    redraw_then_answer();
  } else if (command == "title") {
    std::string title = line.size() > 6 ? line.substr(6) : "";
    gtk_window_set_title(GTK_WINDOW(g_window), title.c_str());
    gdk_display_flush(gdk_display_get_default());
    answer("ok");
  } else if (command == "size") {
    int w = 0, h = 0;
    in >> w >> h;
    gtk_window_resize(GTK_WINDOW(g_window), w, h);
    redraw_then_answer();
  } else if (command == "move") {
    int x = 0, y = 0;
    in >> x >> y;
    gtk_window_move(GTK_WINDOW(g_window), x, y);
    gdk_display_flush(gdk_display_get_default());
    answer("ok");
  } else if (command == "minimize") {
    gtk_window_iconify(GTK_WINDOW(g_window));
    gdk_display_flush(gdk_display_get_default());
    answer("ok");
  } else if (command == "restore") {
    gtk_window_deiconify(GTK_WINDOW(g_window));
    gtk_window_present(GTK_WINDOW(g_window));
    redraw_then_answer();
  } else if (command == "close") {
    gtk_widget_destroy(g_window);
  } else {
    answer("unknown command");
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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TITLE WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(g_window), std::atoi(argv[2]), std::atoi(argv[3]));
  g_area = gtk_drawing_area_new();
  gtk_widget_set_size_request(g_area, 1, 1);
  gtk_container_add(GTK_CONTAINER(g_window), g_area);
  g_signal_connect(g_area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                 nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
