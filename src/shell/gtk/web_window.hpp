#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/ui_queue.hpp"
#include "shell/shell.hpp"

namespace sondrel::shell::gtk {

class WebWindow;

// What a window reports to the shell that owns it; called on the UI thread.
class WebWindowHost {
 public:
  using Reply = std::function<void(std::string reply_json)>;

  virtual void window_event(WebWindow& window, WindowEvent& event) = 0;
  // The window's widgets are gone; the window object may live on in other hands.
  virtual void window_destroyed(WebWindow& window) = 0;
  // A message of the page's script; `reply` may be called later, once, from any thread.
  virtual void page_message(WebWindow& window, std::string message, Reply reply) = 0;
  // A navigation away from the application's pages that the user asked for; it was refused in
  // the window.
  virtual void external_navigation(WebWindow& window, std::string address) = 0;
  // A live view of another window, whose web process a new view joins; null when there is none.
  virtual WebKitWebView* view_to_share(WebWindow& window) = 0;

 protected:
  ~WebWindowHost() = default;
};

// One top-level GTK window holding one web view of the shell's web context, made from its
// configuration. The view only ever shows the application's own pages: navigations to any other
// origin, in the page or in any frame, are refused, new windows are never opened, and responses
// the view cannot show are not downloaded.
//
// A window that starts hidden gets its view, and starts loading its page, when it is first shown:
// until then it costs no page in the web process. Views share the web process of the view the
// host names.
//
// Threads: the Window operations may be called from any thread and run on the UI thread; every
// other member is for the UI thread only. The object keeps itself alive as long as its widgets
// exist; after they are destroyed every operation fails with "window closed".
class WebWindow : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // The name under which pages post their messages (window.webkit.messageHandlers.<name>).
  static constexpr const char* kMessageHandlerName = "sondrel";

  // Makes the window; a visible one is shown and starts loading `address` at once.
  static std::shared_ptr<WebWindow> create(WebWindowHost& host, UiQueue queue,
                                           WebKitWebContext* context, const WindowConfig& config,
                                           const std::string& address);

  // The host goes away: the window no longer reports and destroys its widgets.
  void detach();

  GtkWindow* gtk_window() const { return window_; }
  // Null before a hidden window is first shown, and once the widgets are gone.
  WebKitWebView* web_view() const { return view_; }
  // The origin of the document the view shows, as of its last committed load; empty before.
  const std::string& page_origin() const { return page_origin_; }
  // Runs `script` in the page, which must be on the application's origin.
  void run_script(const std::string& script);
  // Starts moving the window with the pointer, from the last button press in the view.
  Result<void> start_dragging();

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<void> close() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> set_title(std::string title) override;
  Result<PhysicalPosition> inner_position() override;
  // GTK keeps one dark preference for the whole application, so this sets it for every window.
  Result<void> set_dark_theme(bool dark) override;
  Result<void> set_icon(std::vector<IconImage> images) override;
  Result<void> reload_page() override;

  // Use create().
  WebWindow(WebWindowHost& host, UiQueue queue, WebKitWebContext* context,
            const WindowConfig& config, std::string address);

 private:
  struct Signals;

  template <typename T>
  Result<T> on_ui(std::function<Result<T>(GtkWindow*)> body);
  void build();
  void make_view();
  void report(WindowEvent& event);
  void widgets_destroyed();

  WebWindowHost* host_;  // null once detached
  const UiQueue queue_;
  const std::string label_;
  const WindowConfig config_;
  WebKitWebContext* const context_;  // the shell's, which outlives every window
  const std::string address_;
  std::shared_ptr<WebWindow> self_;  // while the widgets exist
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string page_origin_;
  GdkRectangle last_geometry_{0, 0, 0, 0};
  struct PointerPress {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<PointerPress> last_press_;
};

}  // namespace sondrel::shell::gtk
