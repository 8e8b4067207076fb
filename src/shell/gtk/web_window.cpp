#include "shell/gtk/web_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "base/startup_marks.hpp"
#include "shell/gtk/page_address.hpp"

namespace sondrel::shell::gtk {
namespace {

constexpr const char* kWindowClosedText = "window closed";

int logical(double pixels) { return static_cast<int>(std::lround(pixels)); }

// Setting GTK's dark preference restyles every window of the application, even to the value it
// already has, so it is only set when it changes.
void prefer_dark_theme(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) == dark) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// One page message's reply slot. The reply goes back on the UI thread, exactly once; a message
// that is never answered gets an error instead, so that the page's promise settles.
class PendingReply {
 public:
  PendingReply(UiQueue queue, WebKitScriptMessageReply* reply, JSCContext* context)
      : queue_(std::move(queue)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PendingReply() {
    if (sent_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    queue_.post([reply, context] {
      webkit_script_message_reply_return_error_message(reply, "the call got no reply");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void send(std::string json) {
    if (sent_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    auto answer = [reply, context, json = std::move(json)] {
      // Reply texts are JSON, which never holds a raw NUL.
      JSCValue* value = jsc_value_new_string(context, json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (queue_.on_ui_thread()) {
      answer();
    } else {
      queue_.post(std::move(answer));
    }
  }

 private:
  const UiQueue queue_;
  WebKitScriptMessageReply* const reply_;
  JSCContext* const context_;
  std::atomic<bool> sent_{false};
};

std::string to_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

// The GTK and WebKit signal handlers; each gets the window as its user data.
struct WebWindow::Signals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, WebWindow* self) {
    WindowEvent event{.kind = WindowEvent::Kind::kCloseRequested};
    self->report(event);
    return event.close_prevented ? TRUE : FALSE;
  }

  static gboolean focus_event(GtkWidget*, GdkEventFocus* focus, WebWindow* self) {
    WindowEvent event{.kind = WindowEvent::Kind::kFocused, .focused = focus->in != 0};
    self->report(event);
    return FALSE;
  }

  static gboolean configure_event(GtkWidget*, GdkEventConfigure* configure, WebWindow* self) {
    GdkRectangle now{configure->x, configure->y, configure->width, configure->height};
    GdkRectangle before = self->last_geometry_;
    self->last_geometry_ = now;
    if (now.x != before.x || now.y != before.y) {
      WindowEvent event{.kind = WindowEvent::Kind::kMoved};
      self->report(event);
    }
    if (now.width != before.width || now.height != before.height) {
      WindowEvent event{.kind = WindowEvent::Kind::kResized};
      self->report(event);
    }
    return FALSE;
  }

  static void scale_changed(GObject*, GParamSpec*, WebWindow* self) {
    WindowEvent event{.kind = WindowEvent::Kind::kScaleFactorChanged};
    self->report(event);
  }

  static void realize(GtkWidget* widget, WebWindow* self) {
    // Window-manager functions exist only on a realized window.
    const WindowConfig& c = self->config_;
    if (c.resizable && c.maximizable && c.minimizable && c.closable) return;
    int functions = GDK_FUNC_MOVE;
    if (c.resizable) functions |= GDK_FUNC_RESIZE;
    if (c.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (c.maximizable && c.resizable) functions |= GDK_FUNC_MAXIMIZE;
    if (c.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
  }

  static void destroy(GtkWidget*, WebWindow* self) { self->widgets_destroyed(); }

  static void first_shown(GtkWidget* widget, WebWindow* self) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&first_shown), self);
    if (self->view_ == nullptr) self->make_view();
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* press, WebWindow* self) {
    self->last_press_ =
        PointerPress{press->button, logical(press->x_root), logical(press->y_root), press->time};
    return FALSE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent load, WebWindow* self) {
    if (load == WEBKIT_LOAD_FINISHED) startup_mark("page_loaded", self->label_);
    if (load != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    self->page_origin_ = uri != nullptr ? origin_of(uri).value_or("") : "";
  }

  // The style lab's microphone: audio only, and only for the app's own pages. Enumerating the
  // devices (for their labels) follows the same origin rule; every other request is refused.
  static gboolean permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                     WebWindow*) {
    const char* uri = webkit_web_view_get_uri(view);
    std::string address = uri != nullptr ? uri : "";
    bool granted = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      granted = grants_media_request(
          address, {.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                    .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
                    .display = webkit_user_media_permission_is_for_display_device(media) != FALSE});
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      granted = grants_media_request(address, {.audio = true});
    }
    if (granted) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, WebWindow* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string address = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(address)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    bool asked_by_user =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (asked_by_user && is_web_address(address) && self->host_ != nullptr) {
      self->host_->external_navigation(*self, address);
    }
    return TRUE;
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, WebWindow* self) {
    auto pending =
        std::make_shared<PendingReply>(self->queue_, reply, jsc_value_get_context(value));
    if (self->host_ == nullptr) {
      pending->send(R"({"ok":false,"error":"window closed"})");
      return TRUE;
    }
    self->host_->page_message(*self, to_text(value),
                              [pending](std::string json) { pending->send(std::move(json)); });
    return TRUE;
  }
};

std::shared_ptr<WebWindow> WebWindow::create(WebWindowHost& host, UiQueue queue,
                                             WebKitWebContext* context, const WindowConfig& config,
                                             const std::string& address) {
  auto window = std::make_shared<WebWindow>(host, std::move(queue), context, config, address);
  window->self_ = window;
  window->build();
  return window;
}

WebWindow::WebWindow(WebWindowHost& host, UiQueue queue, WebKitWebContext* context,
                     const WindowConfig& config, std::string address)
    : host_(&host),
      queue_(std::move(queue)),
      label_(config.label),
      config_(config),
      context_(context),
      address_(std::move(address)) {}

void WebWindow::build() {
  const WindowConfig& c = config_;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, c.title.c_str());
  gtk_window_set_default_size(window_, logical(c.width), logical(c.height));
  if (c.min_width || c.min_height) {
    gtk_widget_set_size_request(widget, c.min_width ? logical(*c.min_width) : -1,
                                c.min_height ? logical(*c.min_height) : -1);
  }
  gtk_window_set_resizable(window_, c.resizable);
  gtk_window_set_decorated(window_, c.decorations);
  gtk_window_set_deletable(window_, c.closable);
  gtk_window_set_keep_above(window_, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, c.skip_taskbar);
  gtk_window_set_accept_focus(window_, c.focusable);
  gtk_window_set_focus_on_map(window_, c.focusable && c.focus);
  if (c.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (c.x && c.y) {
    gtk_window_move(window_, logical(*c.x), logical(*c.y));
  }
  if (c.dark_theme) prefer_dark_theme(true);
  if (c.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  g_signal_connect(widget, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(Signals::focus_event), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(Signals::focus_event), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(Signals::configure_event), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(Signals::scale_changed), this);
  g_signal_connect(widget, "realize", G_CALLBACK(Signals::realize), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(Signals::destroy), this);

  if (c.visible) {
    make_view();
    gtk_widget_show_all(widget);
  } else {
    // Every way of showing the window (show, present, show_all) passes through "show".
    g_signal_connect(widget, "show", G_CALLBACK(Signals::first_shown), this);
  }
}

void WebWindow::make_view() {
  const WindowConfig& c = config_;
  content_ = webkit_user_content_manager_new();
  WebKitWebView* related = host_ != nullptr ? host_->view_to_share(*this) : nullptr;
  view_ = WEBKIT_WEB_VIEW(related != nullptr
                              ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content_, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content_, nullptr));
  g_object_unref(content_);  // the view holds it
  if (c.background_color || c.transparent) {
    std::array<uint8_t, 4> rgba = c.background_color.value_or(std::array<uint8_t, 4>{0, 0, 0, 0});
    GdkRGBA color{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
    webkit_web_view_set_background_color(view_, &color);
  }
  // The shell takes the drops on such a window: the page never sees them.
  if (c.file_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(Signals::permission_request), this);
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view_), TRUE);
  g_signal_connect(
      content_, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
      G_CALLBACK(Signals::script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kMessageHandlerName, nullptr);

  webkit_web_view_load_uri(view_, address_.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
}

void WebWindow::detach() {
  host_ = nullptr;
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebWindow::widgets_destroyed() {
  std::shared_ptr<WebWindow> keep = std::move(self_);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kMessageHandlerName);
  }
  window_ = nullptr;
  view_ = nullptr;
  content_ = nullptr;
  page_origin_.clear();
  if (host_ != nullptr) {
    WindowEvent event{.kind = WindowEvent::Kind::kDestroyed};
    host_->window_event(*this, event);
    host_->window_destroyed(*this);
  }
}

void WebWindow::report(WindowEvent& event) {
  if (host_ != nullptr) host_->window_event(*this, event);
}

void WebWindow::run_script(const std::string& script) {
  if (view_ == nullptr || !is_app_address(page_origin_)) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

template <typename T>
Result<T> WebWindow::on_ui(std::function<Result<T>(GtkWindow*)> body) {
  std::shared_ptr<WebWindow> self = shared_from_this();
  return call_on_ui<T>(queue_, [self, body = std::move(body)]() -> Result<T> {
    if (self->window_ == nullptr) return make_error(kWindowClosedText);
    return body(self->window_);
  });
}

Result<void> WebWindow::start_dragging() {
  return on_ui<void>([this](GtkWindow* window) -> Result<void> {
    if (!last_press_) return make_error("no pointer button is pressed on the window");
    gtk_window_begin_move_drag(window, static_cast<gint>(last_press_->button), last_press_->x_root,
                               last_press_->y_root, last_press_->time);
    return {};
  });
}

Result<void> WebWindow::show() {
  return on_ui<void>([](GtkWindow* window) -> Result<void> {
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

Result<void> WebWindow::hide() {
  return on_ui<void>([](GtkWindow* window) -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  });
}

Result<void> WebWindow::set_focus() {
  return on_ui<void>([](GtkWindow* window) -> Result<void> {
    // Window managers refuse to raise a window for a request without a current time stamp.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(window, time);
    return {};
  });
}

Result<void> WebWindow::unminimize() {
  return on_ui<void>([](GtkWindow* window) -> Result<void> {
    gtk_window_deiconify(window);
    return {};
  });
}

Result<void> WebWindow::close() {
  return on_ui<void>([](GtkWindow* window) -> Result<void> {
    gtk_window_close(window);
    return {};
  });
}

Result<bool> WebWindow::is_visible() {
  return on_ui<bool>(
      [](GtkWindow* window) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window)); });
}

Result<bool> WebWindow::is_minimized() {
  return on_ui<bool>([](GtkWindow* window) -> Result<bool> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<bool> WebWindow::is_focused() {
  return on_ui<bool>(
      [](GtkWindow* window) -> Result<bool> { return gtk_window_is_active(window) != FALSE; });
}

Result<PhysicalPosition> WebWindow::outer_position() {
  return on_ui<PhysicalPosition>([](GtkWindow* window) -> Result<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    int x = 0, y = 0;
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gtk_window_get_position(window, &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalSize> WebWindow::outer_size() {
  return on_ui<PhysicalSize>([](GtkWindow* window) -> Result<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    int width = 0, height = 0;
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(window, &width, &height);
    }
    return PhysicalSize{static_cast<uint32_t>(std::max(width, 0) * scale),
                        static_cast<uint32_t>(std::max(height, 0) * scale)};
  });
}

Result<double> WebWindow::scale_factor() {
  return on_ui<double>([](GtkWindow* window) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  });
}

Result<void> WebWindow::set_position(PhysicalPosition position) {
  return on_ui<void>([position](GtkWindow* window) -> Result<void> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_move(window, position.x / scale, position.y / scale);
    return {};
  });
}

Result<void> WebWindow::set_size(PhysicalSize size) {
  return on_ui<void>([size](GtkWindow* window) -> Result<void> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int width = std::max(1, static_cast<int>(size.width) / scale);
    int height = std::max(1, static_cast<int>(size.height) / scale);
    gtk_window_resize(window, width, height);
    return {};
  });
}

Result<void> WebWindow::set_always_on_top(bool on) {
  return on_ui<void>([on](GtkWindow* window) -> Result<void> {
    gtk_window_set_keep_above(window, on);
    return {};
  });
}

Result<void> WebWindow::set_ignore_cursor_events(bool ignore) {
  return on_ui<void>([ignore](GtkWindow* window) -> Result<void> {
    // An empty input shape lets every click through to the windows below; none restores it.
    cairo_region_t* nothing = ignore ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nothing);
    if (nothing != nullptr) cairo_region_destroy(nothing);
    return {};
  });
}

Result<void> WebWindow::set_skip_taskbar(bool skip) {
  return on_ui<void>([skip](GtkWindow* window) -> Result<void> {
    gtk_window_set_skip_taskbar_hint(window, skip);
    gtk_window_set_skip_pager_hint(window, skip);
    return {};
  });
}

Result<void> WebWindow::set_title(std::string title) {
  return on_ui<void>([title = std::move(title)](GtkWindow* window) -> Result<void> {
    gtk_window_set_title(window, title.c_str());
    return {};
  });
}

Result<PhysicalPosition> WebWindow::inner_position() {
  return on_ui<PhysicalPosition>([](GtkWindow* window) -> Result<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    int x = 0, y = 0;
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(window, &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<void> WebWindow::set_dark_theme(bool dark) {
  return on_ui<void>([dark](GtkWindow*) -> Result<void> {
    prefer_dark_theme(dark);
    return {};
  });
}

Result<void> WebWindow::reload_page() {
  std::shared_ptr<WebWindow> self = shared_from_this();
  return on_ui<void>([self](GtkWindow*) -> Result<void> {
    // A window never shown has loaded nothing yet; its page loads fresh when it is.
    if (self->view_ == nullptr) return {};
    webkit_web_view_reload(self->view_);
    return {};
  });
}

Result<void> WebWindow::set_icon(std::vector<IconImage> images) {
  auto shared = std::make_shared<std::vector<IconImage>>(std::move(images));
  return on_ui<void>([shared](GtkWindow* window) -> Result<void> {
    GList* list = nullptr;
    for (const IconImage& image : *shared) {
      if (image.width == 0 || image.height == 0 ||
          image.rgba.size() != size_t{image.width} * image.height * 4) {
        continue;
      }
      // The pixbuf copies the pixels, so nothing of ours has to outlive it.
      GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
          bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
          static_cast<int>(image.height), static_cast<int>(image.width * 4));
      g_bytes_unref(bytes);
      list = g_list_append(list, pixbuf);
    }
    if (list == nullptr) return make_error("no usable icon picture");
    gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
    return {};
  });
}

}  // namespace sondrel::shell::gtk
