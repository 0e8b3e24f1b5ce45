// A GTK window's geometry: the queries that GDK answers from the X window
// itself (where the client area is, how big the frame is), and the moved
// and resized events with the maximised and minimised state they belong to.

#include "shell/gtk/gtk_backend.h"

#include <gdk/gdkwayland.h>

#include <utility>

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
// others (xfwm4 and metacity, for two) configure the window to the
// monitor's size first and change the state after. A resize reported at its
// configure event would then be taken for one of the unmaximised window. So
// the configure event only schedules the report, and the report goes out
// once GDK has handled the events queued with it: by then the state change
// that came with the new size has arrived, and the listeners' queries see
// it.
//
// Events queue up while the program is held up (by a page the engine takes
// long to draw, or by a busy machine): a move and a resize, then a maximise
// or a minimise, may all be handled before the report. Each configure event
// therefore also leaves a sample of the geometry it brought, for the report
// to tell what the window was like before it was maximised or minimised.
gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->sample_geometry(*event);
  if (self->geometry_idle_ == 0)
    self->geometry_idle_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkShellWindow::on_geometry_settled, self, nullptr);
  return FALSE;
}

namespace {

constexpr GdkWindowState maximized_or_minimized = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED);

}  // namespace

// On X11 only: under Wayland the compositor cannot change a window that
// does not answer, and its configure events carry the client-side frame's
// shadows in their size.
void GtkShellWindow::sample_geometry(const GdkEventConfigure& event) {
  if (position_unknowable()) return;
  const int s = scale();
  // Only the window manager's own configure events (sent, not the X
  // server's) tell where the client area was at that moment: GDK gives the
  // others the place the window has when they are handled, and a window
  // manager may be half-way through its next change by then. Likewise GDK
  // reads the window's state as it is when it handles a change, so a
  // sample cannot tell whether the window was maximised at the time.
  if (event.send_event) sampled_client_position_ = PhysicalPosition{event.x * s, event.y * s};
  GeometrySample sample{{uint32_t(std::max(0, event.width * s)), uint32_t(std::max(0, event.height * s))},
                        sampled_client_position_, event.send_event != 0};
  if (last_sample_ && last_sample_->size != sample.size) earlier_sample_ = last_sample_;
  last_sample_ = sample;
}

std::optional<PhysicalPosition> GtkShellWindow::frame_position(const std::optional<PhysicalPosition>& client) const {
  if (!client || !frame_offset_) return std::nullopt;
  return PhysicalPosition{client->x - frame_offset_->x, client->y - frame_offset_->y};
}

gboolean GtkShellWindow::on_geometry_settled(gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->geometry_idle_ = 0;
  self->settle_geometry();
  // Under Wayland the window is on the screen once the compositor has
  // configured it at its size (see on_map).
  if (self->maximize_when_mapped_ && self->position_unknowable() && gtk_widget_get_mapped(GTK_WIDGET(self->window_))) {
    self->maximize_when_mapped_ = false;
    gtk_window_maximize(self->window_);
  }
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::settle_geometry() {
  if (geometry_idle_ != 0) {
    g_source_remove(geometry_idle_);
    geometry_idle_ = 0;
  }
  const std::optional<GeometrySample> latest = std::exchange(last_sample_, std::nullopt);
  std::optional<GeometrySample> before = latest;
  std::optional<GeometrySample> earlier = std::exchange(earlier_sample_, std::nullopt);
  // A window maximised or minimised now is first reported as it was last
  // before that, as of then: minimised, its last sample; maximised, the
  // last of a size other than the maximised one (whether the maximise's
  // own configure event came before its state change or after it).
  if ((state_ & maximized_or_minimized) != 0 && before) {
    if (state_ & GDK_WINDOW_STATE_MAXIMIZED) {
      auto size = inner_size();
      if (!size || *size == before->size) before = earlier;
    }
    if (before) {
      reported_state_ = GdkWindowState(state_ & ~maximized_or_minimized);
      report_geometry(before->size, frame_position(before->client_position));
      reported_state_.reset();
    }
  }
  if (auto size = inner_size()) {
    // The place the window manager told in the last configure event;
    // otherwise the place the window has now.
    std::optional<PhysicalPosition> position;
    if (latest && latest->told) position = frame_position(latest->client_position);
    if (!position)
      if (auto now = outer_position()) position = *now;
    report_geometry(*size, position);
  }
  sampled_client_position_.reset();
}

// Where the client area is in the frame, for the configure events that
// tell only the client area's place (sample_geometry): taken when the
// window manager maps the window in its frame, neither maximised nor
// minimised (until then the frame's extents may still change).
void GtkShellWindow::learn_frame_offset() {
  if ((state_ & maximized_or_minimized) != 0 || position_unknowable()) return;
  auto inner = inner_position();
  auto outer = outer_position();
  if (inner && outer) frame_offset_ = PhysicalPosition{inner->x - outer->x, inner->y - outer->y};
}

// Under Wayland, where the position is not known, only resizes are reported.
void GtkShellWindow::report_geometry(PhysicalSize size, const std::optional<PhysicalPosition>& position) {
  const bool resized = !have_geometry_ || size != last_size_;
  const bool moved = position && (!have_geometry_ || *position != last_position_);
  have_geometry_ = true;
  last_size_ = size;
  if (position) last_position_ = *position;
  if (resized) shell_window_.report({WindowEventKind::resized, size, {}});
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
  self->learn_frame_offset();
  if (self->maximize_when_mapped_ && !self->position_unknowable()) {
    self->maximize_when_mapped_ = false;
    gtk_window_maximize(self->window_);
  }
  return FALSE;
}

}  // namespace shell::gtk
