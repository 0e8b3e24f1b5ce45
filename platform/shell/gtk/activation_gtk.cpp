// Bringing a window to the front for a launch of the program, with what the
// desktop handed that launch: a window manager that prevents focus stealing
// compares the time of the request with the user's last action elsewhere.
//
// X11: the startup id (DESKTOP_STARTUP_ID) carries the time of the user's
// action that started the launch after "_TIME". It becomes the window's user
// time and the time of the activation request, and the launch's startup
// notification is completed ("remove" for the id).
// Wayland: the activation token (XDG_ACTIVATION_TOKEN, or a startup id) is
// handed to GDK, which activates the window with it on the next present.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/gtk/window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would hide the shell's type
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell::gtk {

namespace {

// The time after the last "_TIME" of a startup id, as GTK reads it; 0 when
// there is none.
guint32 time_of_startup_id(const std::string& id) {
  const size_t at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  const char* digits = id.c_str() + at + 5;
  if (*digits < '0' || *digits > '9') return GDK_CURRENT_TIME;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits, &end, 10);
  if (errno != 0 || value > 0xFFFFFFFFull) return GDK_CURRENT_TIME;
  return guint32(value);
}

}  // namespace

Status GtkShellWindow::set_activation(const Activation& activation) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && !activation.startup_id.empty()) {
    guint32 time = time_of_startup_id(activation.startup_id);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    // An id without a time: the launch is happening now.
    if (time == GDK_CURRENT_TIME && native != nullptr) time = gdk_x11_get_server_time(native);
    // Sets the window's user time and its _NET_STARTUP_ID and completes the
    // launch's startup notification.
    gtk_window_set_startup_id(window_, activation.startup_id.c_str());
    if (native != nullptr && time != GDK_CURRENT_TIME) gdk_x11_window_set_user_time(native, time);
    activation_time_ = time;
    activation_pending_ = true;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const std::string& token =
        activation.activation_token.empty() ? activation.startup_id : activation.activation_token;
    if (!token.empty()) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
      activation_time_ = GDK_CURRENT_TIME;  // GDK then activates with the token
      activation_pending_ = true;
    }
  }
#endif
  (void)display;
  return Status::success();
}

void GtkShellWindow::present() {
  if (!activation_pending_) {
    gtk_window_present(window_);
    return;
  }
  activation_pending_ = false;
  gtk_window_present_with_time(window_, activation_time_);
}

}  // namespace shell::gtk
