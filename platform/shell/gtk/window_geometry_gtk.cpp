// A GTK window's geometry: the queries that GDK answers from the X window
// itself (where the client area is, how big the frame is), and the moved
// and resized events with the maximised and minimised state they belong to.

#include "shell/gtk/gtk_backend.h"

#include <gdk/gdkwayland.h>

namespace shell::gtk {

bool GtkShellWindow::position_unknowable() const {
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
}

Result<PhysicalPosition> GtkShellWindow::inner_position() const {
  if (position_unknowable()) return Result<PhysicalPosition>::failure("the compositor does not tell a window's position");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return Result<PhysicalPosition>::failure("the window is not realized");
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int s = scale();
  return PhysicalPosition{x * s, y * s};
}

Result<PhysicalSize> GtkShellWindow::outer_size() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return Result<PhysicalSize>::failure("the window is not realized");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale();
  return PhysicalSize{uint32_t(std::max(0, frame.width * s)), uint32_t(std::max(0, frame.height * s))};
}

// Window managers differ in the order in which they report a maximise or an
// unmaximise: some change the window's state first and configure it after,
// others (xfwm4, for one) configure the window to the monitor's size first
// and change the state after. A resize reported at its configure event
// would then be taken for one of the unmaximised window. So the configure
// event only schedules the report, and the report goes out once GDK has
// handled the events queued with it: by then the state change that came
// with the new size has arrived, and the listeners' queries see it.
gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->geometry_idle_ == 0)
    self->geometry_idle_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkShellWindow::on_geometry_settled, self, nullptr);
  return FALSE;
}

gboolean GtkShellWindow::on_geometry_settled(gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->geometry_idle_ = 0;
  self->emit_geometry();
  // Under Wayland the window is on the screen once the compositor has
  // configured it at its size (see on_map).
  if (self->maximize_when_mapped_ && self->position_unknowable() && gtk_widget_get_mapped(GTK_WIDGET(self->window_))) {
    self->maximize_when_mapped_ = false;
    gtk_window_maximize(self->window_);
  }
  return G_SOURCE_REMOVE;
}

// Under Wayland, where the position is not known, only resizes are reported.
void GtkShellWindow::emit_geometry() {
  auto size = inner_size();
  if (!size) return;
  auto position = outer_position();
  const bool resized = !have_geometry_ || *size != last_size_;
  const bool moved = position && (!have_geometry_ || *position != last_position_);
  have_geometry_ = true;
  last_size_ = *size;
  if (position) last_position_ = *position;
  if (resized) shell_window_.report({WindowEventKind::resized, *size, {}});
  if (moved) shell_window_.report({WindowEventKind::moved, {}, *position});
}

// The window system's own account of the window's state: what
// is_maximized() and is_minimized() answer from.
gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->state_ = event->new_window_state;
  return FALSE;
}

// A window maximised before it is first shown is maximised once it is on
// the screen. Asked to map a window that is maximised from the start, some
// window managers take the maximised geometry for the window's own (icewm
// unmaximises it to the full screen) or place it by the frame's offset
// (xfwm4), so the window would not unmaximise to the place and size it was
// given before the maximise.
gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->maximize_when_mapped_ && !self->position_unknowable()) {
    self->maximize_when_mapped_ = false;
    gtk_window_maximize(self->window_);
  }
  return FALSE;
}

}  // namespace shell::gtk
