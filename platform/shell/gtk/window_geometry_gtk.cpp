// A GTK window's geometry: the queries that GDK answers from the X window
// itself (where the client area is, how big the frame is), and the moved
// and resized events with the maximised and minimised state they belong to.

#include "shell/gtk/window.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <cstdlib>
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
// monitor's size first and change the state after, and some maximise in
// steps, one axis, then the state, then the other axis (fluxbox, Window
// Maker). A resize reported at its configure event would then be taken for
// one of the window's own. So the configure event only schedules the
// report, and the report goes out once GDK has handled the events queued
// with it and the window manager has been quiet for a moment: by then the
// state change that came with the new size has arrived (a window manager
// may send it apart from the configure event), and the listeners' queries
// see it. A close request makes the pending report at once.
//
// Events queue up while the program is held up (by a page the engine takes
// long to draw, or by a busy machine): a move and a resize, then a maximise
// or a minimise, may all be handled before the report. Each configure event
// therefore also leaves a sample of the geometry it brought, for the report
// to tell what the window was like before it was maximised or minimised.
namespace {
constexpr guint settle_after_ms = 200;
constexpr int settle_waits_at_most = 10;
}  // namespace

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->sample_geometry(*event);
  self->schedule_geometry_report();
  return FALSE;
}

void GtkShellWindow::schedule_geometry_report() {
  if (geometry_idle_ != 0) g_source_remove(geometry_idle_);
  geometry_idle_ = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, settle_after_ms, &GtkShellWindow::on_geometry_settled,
                                      this, nullptr);
}

namespace {

constexpr GdkWindowState tiled_states =
    GdkWindowState(GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED |
                   GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED);

// GDK counts a window maximised on one axis only (_NET_WM_STATE_MAXIMIZED_VERT
// or _HORZ alone) as tiled, and so does it a window whose edges the window
// manager tiles (_GTK_EDGE_CONSTRAINTS). A maximised window may have its
// edges tiled too: it counts as maximised.
bool tiled(GdkWindowState state) {
  return (state & tiled_states) != 0 && (state & GDK_WINDOW_STATE_MAXIMIZED) == 0;
}

// The arrangements a window manager gives a window, whose geometry is not
// the window's own; and with a minimised window's, the states whose
// geometry is not recorded.
constexpr GdkWindowState arranged_states =
    GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | tiled_states);
constexpr GdkWindowState not_own_states = GdkWindowState(arranged_states | GDK_WINDOW_STATE_ICONIFIED);

// Whether a span [from, from + length) matches another one on both ends,
// give or take a frame's extent (window managers change a window's frame as
// they maximise it).
bool same_span(int from, uint32_t length, int other_from, uint32_t other_length, int slack) {
  const int64_t a_end = int64_t(from) + length, b_end = int64_t(other_from) + other_length;
  return std::abs(int64_t(from) - other_from) <= slack && std::abs(a_end - b_end) <= slack;
}

}  // namespace

Result<bool> GtkShellWindow::is_maximized() const {
  return (reported_state_.value_or(state_) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}
Result<bool> GtkShellWindow::is_minimized() const {
  return (reported_state_.value_or(state_) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
Result<bool> GtkShellWindow::is_fullscreen() const {
  return (reported_state_.value_or(state_) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
Result<bool> GtkShellWindow::is_tiled() const { return tiled(reported_state_.value_or(state_)); }

// On X11 only: under Wayland the compositor cannot change a window that
// does not answer, and its configure events carry the client-side frame's
// shadows in their size.
void GtkShellWindow::sample_geometry(const GdkEventConfigure& event) {
  if (position_unknowable()) return;
  const int s = scale();
  // Only the window manager's own configure events (sent, not the X
  // server's) tell where the client area was at that moment: GDK gives the
  // others the place the window has when they are handled, and a window
  // manager may be half-way through its next change by then. The frame's
  // place is the client area's less the frame's extents as known now; a
  // window manager may tell a change of them before the configure event
  // that goes with it or after it.
  if (event.send_event) {
    sampled_client_position_ = PhysicalPosition{event.x * s, event.y * s};
    sampled_frame_position_.reset();
    if (frame_offset_)
      sampled_frame_position_ = PhysicalPosition{sampled_client_position_->x - frame_offset_->x,
                                                 sampled_client_position_->y - frame_offset_->y};
  }
  GeometrySample sample{{uint32_t(std::max(0, event.width * s)), uint32_t(std::max(0, event.height * s))},
                        sampled_client_position_, sampled_frame_position_, event.send_event != 0, frame_extents_,
                        PhysicalPosition{event.x * s, event.y * s}};
  // Bounded: a window manager that configures the window without end
  // while the program is held up keeps only the latest.
  if (samples_.size() >= 64) samples_.erase(samples_.begin());
  samples_.push_back(sample);
}

// The last sample of the window's own geometry, for a window now in an
// arrangement or minimised; null when there is none among them. The state
// the window had at a sample is not known: GDK reads the window's state as
// it is when it handles a change of it, and a window manager may touch the
// state's properties before it moves the window (mutter does), so that a
// state handled before a sample may be later than the sample's geometry.
// What is known is the geometry: a window manager that configures the
// window before it changes the state leaves samples of the arrangement's
// geometry, or of its first steps. Such a step already shares an axis with
// the geometry the window has now, both edges within the frame's extents
// (the window maximised on one axis first), or it has the frame of the
// arrangement, or it only shifts the window by no more than its frame, at
// the same size (the frame taken off before the window goes full screen).
// The samples before those are the window's own.
const GtkShellWindow::GeometrySample* GtkShellWindow::last_own_sample(const std::vector<GeometrySample>& samples) const {
  if (samples.empty()) return nullptr;
  if ((state_ & arranged_states) == 0) return &samples.back();  // minimised
  const auto largest = [](const std::optional<FrameExtents>& e) {
    return e ? std::max({e->left, e->right, e->top, e->bottom}) : 0;
  };
  const GeometrySample& now = samples.back();
  std::vector<bool> steps(samples.size());
  // What the window was at the last report, then at each sample that told
  // its place.
  std::optional<GeometrySample> last_told;
  if (have_geometry_) last_told = GeometrySample{last_size_, std::nullopt, last_position_, true, own_frame_extents_};
  // The frame the window has in its arrangement, when it is not its own.
  const bool arrangement_frame = frame_extents_ && own_frame_extents_ && *frame_extents_ != *own_frame_extents_;
  for (size_t i = 0; i < samples.size(); ++i) {
    const GeometrySample& it = samples[i];
    const int slack = largest(it.extents);
    if (arrangement_frame && it.extents == frame_extents_) steps[i] = true;
    // A sample whose place was not told is compared by its size alone.
    const bool positions = it.told && now.told;
    const int x = positions ? it.client_position->x : 0, nx = positions ? now.client_position->x : 0;
    const int y = positions ? it.client_position->y : 0, ny = positions ? now.client_position->y : 0;
    if (same_span(x, it.size.width, nx, now.size.width, slack) ||
        same_span(y, it.size.height, ny, now.size.height, slack))
      steps[i] = true;
    if (!it.told || !it.frame_position) continue;
    if (last_told && last_told->frame_position && last_told->size == it.size) {
      const int shift = std::max(std::abs(it.frame_position->x - last_told->frame_position->x),
                                 std::abs(it.frame_position->y - last_told->frame_position->y));
      if (shift != 0 && shift <= std::max(slack, largest(last_told->extents))) steps[i] = true;
    }
    last_told = it;
  }
  for (size_t i = samples.size(); i-- > 0;)
    if (!steps[i]) return &samples[i];
  return nullptr;
}

// Whether the window, in its own state, looks half-way into an arrangement
// whose state change has not come yet: its frame is not its own (a window
// manager takes the frame off before it puts the window full screen), or
// its frame spans the monitor's work area on one axis but not the other
// (the first step of a maximise in steps). A busy machine may hold the
// window manager up between such a step and its state change for longer
// than the quiet moment.
bool GtkShellWindow::looks_mid_arrangement() const {
  if ((state_ & not_own_states) != 0 || samples_.empty() || !frame_extents_ || !frame_offset_) return false;
  if (own_frame_extents_ && *frame_extents_ != *own_frame_extents_) return true;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk) : nullptr;
  if (monitor == nullptr) return false;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int s = scale();
  const GeometrySample& now = samples_.back();
  const FrameExtents& e = *frame_extents_;
  const int slack = std::max({e.left, e.right, e.top, e.bottom});
  const bool spans_width = same_span(now.event_position.x - e.left, now.size.width + e.left + e.right, area.x * s,
                                     uint32_t(std::max(0, area.width * s)), slack);
  const bool spans_height = same_span(now.event_position.y - e.top, now.size.height + e.top + e.bottom, area.y * s,
                                      uint32_t(std::max(0, area.height * s)), slack);
  return spans_width != spans_height;
}

gboolean GtkShellWindow::on_geometry_settled(gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->geometry_idle_ = 0;
  // Such a window waits a while longer for its state change; the report
  // goes out at the latest after settle_waits_at_most quiet moments.
  if (self->looks_mid_arrangement() && self->settle_waits_ < settle_waits_at_most) {
    ++self->settle_waits_;
    self->geometry_idle_ = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, settle_after_ms,
                                              &GtkShellWindow::on_geometry_settled, self, nullptr);
    return G_SOURCE_REMOVE;
  }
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
  const std::vector<GeometrySample> samples = std::exchange(samples_, {});
  settle_waits_ = 0;
  // A window maximised, full screen, tiled or minimised now is first
  // reported as it was last before that, in the state it had then.
  if ((state_ & not_own_states) != 0) {
    if (const GeometrySample* before = last_own_sample(samples)) {
      reported_state_ = GdkWindowState(state_ & ~not_own_states);
      report_geometry(before->size, before->frame_position);
      reported_state_.reset();
    }
  }
  // Then as it is now, after the events handled: the client area where the
  // last configure event put it, in the frame as last told. The frame's
  // extents may come after the configure event that goes with them (xfwm4
  // tells them after it has framed a window that leaves full screen); and
  // the place the X server has now may already be that of the window
  // manager's next change, whose events are still to come.
  // With no configure event since the last report (the frame's extents
  // changed alone), the client area is where the last report had it.
  if (!samples.empty()) reported_client_position_ = samples.back().event_position;
  if (auto size = inner_size()) {
    std::optional<PhysicalPosition> position;
    if (reported_client_position_ && frame_offset_) {
      const PhysicalPosition& client = *reported_client_position_;
      position = PhysicalPosition{client.x - frame_offset_->x, client.y - frame_offset_->y};
    }
    if (!position)
      if (auto now = outer_position()) position = *now;
    report_geometry(*size, position);
  }
  if ((state_ & not_own_states) == 0) own_frame_extents_ = frame_extents_;
  sampled_client_position_.reset();
  sampled_frame_position_.reset();
}

// Where the client area is in the frame, for the configure events that
// tell only the client area's place (sample_geometry). The window manager
// tells the frame's extents in _NET_FRAME_EXTENTS, once it has framed the
// window or when it is asked to, and again whenever they change (a frame
// may lose its border when the window is maximised); its property changes
// come in order with the configure events.
void GtkShellWindow::watch_frame_extents() {
  if (position_unknowable()) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return;
  gdk_window_set_events(gdk, GdkEventMask(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(&GtkShellWindow::on_property), this);
  (void)read_frame_extents();
}

bool GtkShellWindow::read_frame_extents() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return false;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  const bool got = gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                                    gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format,
                                    &length, &data);
  // Format 32 comes as C longs: left, right, top, bottom.
  const bool whole = got && data != nullptr && format == 32 && length >= gint(4 * sizeof(long));
  if (whole) {
    const long* e = reinterpret_cast<const long*>(data);
    frame_extents_ = FrameExtents{int(e[0]), int(e[1]), int(e[2]), int(e[3])};
    frame_offset_ = PhysicalPosition{frame_extents_->left, frame_extents_->top};
    // Until a report in the window's own state tells it, the window's own
    // frame is the first the window manager gives it (a frame of no size
    // is none yet).
    if (!own_frame_extents_ && !(*frame_extents_ == FrameExtents{})) own_frame_extents_ = frame_extents_;
  }
  g_free(data);
  return whole;
}

gboolean GtkShellWindow::on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS") || event->state != GDK_PROPERTY_NEW_VALUE)
    return FALSE;
  const std::optional<FrameExtents> before = self->frame_extents_;
  (void)self->read_frame_extents();
  // A window manager may tell a new frame well after the configure event
  // that went with it (Window Maker, giving a window that leaves full
  // screen its title bar back, on a busy machine): the frame's place moves
  // with it, and is reported again once the window manager is quiet.
  if (self->have_geometry_ && self->frame_extents_ != before) self->schedule_geometry_report();
  return FALSE;
}

// Under a window manager that does not tell the frame's extents: taken
// when it maps the window in its frame, in the window's own geometry
// (until then the frame may still change).
void GtkShellWindow::learn_frame_offset() {
  if (frame_extents_ || (state_ & not_own_states) != 0 || position_unknowable()) return;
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
  if (!self->read_frame_extents()) self->learn_frame_offset();
  if (self->maximize_when_mapped_ && !self->position_unknowable()) {
    self->maximize_when_mapped_ = false;
    gtk_window_maximize(self->window_);
  }
  return FALSE;
}

}  // namespace shell::gtk
