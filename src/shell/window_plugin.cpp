// The window and event plugin operations a page calls on its own (or a named) window.
#include <climits>

#include "shell/shell_impl.hpp"

namespace norvane::shell {

using nlohmann::json;

// Listening needs no record here, so listen and unlisten simply succeed. An emit goes to every
// live window, the caller's own included, while emit_to goes only to windows whose label equals
// `target`. Arguments are checked before anything is delivered, so a refused call reaches no
// window.
InvokeReply Shell::Impl::run_event_op(Win* caller, const BridgeRequest& req) {
  if (req.op == "listen" || req.op == "unlisten") return InvokeReply::success(nullptr);
  auto event = req.args.find("event");
  if (event == req.args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    return InvokeReply::failure("missing text argument event");
  }
  const std::string name = event->get<std::string>();
  // An event without a payload is still delivered, carrying JSON null.
  json payload = req.args.value("payload", json());
  std::optional<std::string> target;
  if (req.op == "emit_to") {
    auto t = req.args.find("target");
    if (t == req.args.end() || !t->is_string()) return InvokeReply::failure("missing text argument target");
    target = t->get<std::string>();
  } else if (req.op != "emit") {
    return InvokeReply::failure("event|" + req.op + " is not supported");
  }
  // The table keeps entries of windows already gone, with `window` set to null, so each entry is
  // tested before delivery. An emit_to whose target matches no live window delivers nothing and
  // still succeeds.
  for (const auto& w : windows) {
    if (w->window && (!target || w->config.label == *target)) deliver(w.get(), name, payload);
  }
  // The hook runs after the pages have been served, whether or not a window matched; `target` is
  // empty for a plain emit.
  if (web_event_hook) web_event_hook(caller->config.label, target, name, payload);
  return InvokeReply::success(nullptr);
}

namespace {

// GDK reports geometry in logical pixels, and the page gets physical ones: a 1920x1080 monitor at
// scale 2 answers 3840x2160. A null monitor becomes JSON null, which lets callers pass a failed
// lookup straight in.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may know no model name; the null pointer is turned into JSON null because a string cannot
  // be built from it.
  return {{"name", model ? json(model) : json()},
          {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
          {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
          {"scaleFactor", scale}};
}

}  // namespace

// Acts on the calling window unless `label` holds text, which must then name a window that exists.
// A label of another type is ignored and the caller's own window is used. The label is resolved
// before the operation name is looked at, so an unknown label is reported first.
InvokeReply Shell::Impl::run_window_op(Win* caller, const BridgeRequest& req) {
  Win* win = caller;
  if (auto l = req.args.find("label"); l != req.args.end() && l->is_string()) {
    win = find(l->get<std::string>());
    if (!win) return InvokeReply::failure("window not found: " + l->get<std::string>());
  }
  GtkWindow* w = win->window;
  GtkWidget* widget = GTK_WIDGET(w);
  // Null until the widget is realized; the operations below that need the GDK window each have a
  // fallback for that.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const std::string& op = req.op;
  // Anything outside the int range is refused before any conversion (a cast would be undefined).
  bool out_of_range = false;
  auto int_arg = [&](const char* name) -> std::optional<int> {
    auto it = req.args.find(name);
    if (it == req.args.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // Values that pass are truncated towards zero by the cast: 10.9 becomes 10.
    if (!(v >= static_cast<double>(INT_MIN) && v <= static_cast<double>(INT_MAX))) {
      out_of_range = true;
      return std::nullopt;
    }
    return static_cast<int>(v);
  };
  // `out_of_range` is set by int_arg through its reference capture, so this must be called after
  // the arguments were read; it then tells a number that is too large from one that is absent.
  const auto missing = [&](const char* text) {
    return InvokeReply::failure(out_of_range ? std::string("window coordinates must lie within the int range") : text);
  };
  auto bool_arg = [&](const char* name) -> std::optional<bool> {
    auto it = req.args.find(name);
    if (it == req.args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  // A window without a GDK window has no state yet, so each state question answers false.
  auto state = [&](GdkWindowState bit) { return gdk && (gdk_window_get_state(gdk) & bit) != 0; };
  const auto ok = [] { return InvokeReply::success(nullptr); };

  if (op == "show") {
    gtk_widget_show(widget);
    return ok();
  }
  if (op == "hide") {
    gtk_widget_hide(widget);
    return ok();
  }
  // Like the user's close button: the core's close handler runs, then the page decides. Later,
  // because the handler may hold this thread while this page's message is still being handled.
  if (op == "close") {
    // The label is captured instead of the Win pointer and looked up again when the job runs,
    // since the window may have gone by then. gtk_window_close leads to the delete-event handler
    // and so to close_requested.
    later_on_gtk_thread([this, label = win->config.label] {
      if (Win* target = find(label)) gtk_window_close(target->window);
    });
    return ok();
  }
  if (op == "destroy") {
    // Destroying skips delete-event, so no close handler is asked. It is put off so that the
    // page's window and view are not torn down while its own message is still being answered.
    later_on_gtk_thread([this, label = win->config.label] {
      if (Win* target = find(label)) gtk_widget_destroy(GTK_WIDGET(target->window));
    });
    return ok();
  }
  if (op == "center") {
    // An unrealized window is on no monitor yet, so the primary one stands in. If that is missing
    // too, the window stays where it is and the call still succeeds.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)
                              : gdk_display_get_primary_monitor(gdk_display_get_default());
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      // The work area's own offset has to be added, or panels would be ignored: an 800x600 window
      // in a 1920x1053 area starting at 0,27 moves to 560,253.
      gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    }
    return ok();
  }
  if (op == "maximize") {
    gtk_window_maximize(w);
    return ok();
  }
  if (op == "minimize") {
    gtk_window_iconify(w);
    return ok();
  }
  if (op == "internal_toggle_maximize") {
    if (state(GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return ok();
  }
  if (op == "set_maximizable" || op == "set_resizable") {
    auto value = bool_arg("value");
    if (!value) return InvokeReply::failure("missing bool argument value");
    if (op == "set_maximizable") win->maximizable = *value;
    else gtk_window_set_resizable(w, *value);
    // GTK has no maximizable property, so that flag lives in Win and takes effect only through the
    // window-manager functions. They also carry the resize bit, hence the call for both
    // operations.
    apply_wm_functions(win);
    return ok();
  }
  if (op == "set_size") {
    auto width = int_arg("width"), height = int_arg("height");
    if (!width || !height || *width <= 0 || *height <= 0) return missing("missing size arguments width, height");
    gtk_window_resize(w, *width, *height);
    return ok();
  }
  if (op == "set_position") {
    auto x = int_arg("x"), y = int_arg("y");
    if (!x || !y) return missing("missing position arguments x, y");
    gtk_window_move(w, *x, *y);
    return ok();
  }
  if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    // The outer size includes the window manager's frame, which only a realized window has; before
    // that the inner size is answered.
    if (op == "outer_size" && gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(w, &width, &height);
    }
    return InvokeReply::success({{"width", width * scale}, {"height", height * scale}});
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    if (op == "outer_position" && gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else if (gdk) {
      // Origin of the client area in root coordinates; without a GDK window the position stays
      // 0,0.
      gdk_window_get_origin(gdk, &x, &y);
    }
    return InvokeReply::success({{"x", x * scale}, {"y", y * scale}});
  }
  if (op == "scale_factor") return InvokeReply::success(scale);
  if (op == "title") return InvokeReply::success(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (op == "theme") return InvokeReply::success(nullptr);
  if (op == "is_visible") return InvokeReply::success(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (op == "is_focused") return InvokeReply::success(static_cast<bool>(gtk_window_is_active(w)));
  if (op == "is_maximized") return InvokeReply::success(state(GDK_WINDOW_STATE_MAXIMIZED));
  if (op == "is_minimized") return InvokeReply::success(state(GDK_WINDOW_STATE_ICONIFIED));
  if (op == "is_fullscreen") return InvokeReply::success(state(GDK_WINDOW_STATE_FULLSCREEN));
  if (op == "is_resizable") return InvokeReply::success(static_cast<bool>(gtk_window_get_resizable(w)));
  if (op == "is_decorated") return InvokeReply::success(static_cast<bool>(gtk_window_get_decorated(w)));
  if (op == "is_closable") return InvokeReply::success(win->closable);
  if (op == "is_maximizable") return InvokeReply::success(win->maximizable);
  if (op == "is_minimizable") return InvokeReply::success(win->minimizable);
  // Either source is enough: the window manager may not report the state bit for a window
  // configured to stay above.
  if (op == "is_always_on_top") return InvokeReply::success(state(GDK_WINDOW_STATE_ABOVE) || win->config.always_on_top);
  if (op == "is_enabled") return InvokeReply::success(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (op == "get_all_windows") {
    json labels = json::array();
    for (const auto& other : windows) {
      if (other->window) labels.push_back(other->config.label);
    }
    return InvokeReply::success(labels);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (op == "current_monitor") {
    return InvokeReply::success(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  }
  if (op == "primary_monitor") return InvokeReply::success(monitor_json(gdk_display_get_primary_monitor(display)));
  if (op == "available_monitors") {
    json out = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return InvokeReply::success(out);
  }
  if (op == "monitor_from_point") {
    auto x = int_arg("x"), y = int_arg("y");
    if (!x || !y) return missing("missing position arguments x, y");
    // The page speaks in physical pixels and GDK in logical ones, so the point is divided by this
    // window's scale: 3000 at scale 2 asks about 1500.
    return InvokeReply::success(monitor_json(gdk_display_get_monitor_at_point(display, *x / scale, *y / scale)));
  }
  if (op == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // Without a seat or pointer device the position stays 0,0 and is not an error.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return InvokeReply::success({{"x", x * scale}, {"y", y * scale}});
  }
  return InvokeReply::failure("window|" + op + " is not supported by this shell");
}

}  // namespace norvane::shell
