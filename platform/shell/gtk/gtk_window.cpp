// A GTK window: its creation around its web view (web_view.h), the
// services of its page, its queries and requests, and the window system's
// events.

#include <cmath>

#include "shell/gtk/browser_behaviour.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/launcher_backdrop.h"
#include "shell/gtk/link_clicks.h"
#include "shell/gtk/page_recovery.h"
#include "shell/gtk/page_services.h"

namespace shell::gtk {

GtkShellWindow::GtkShellWindow(GtkBackend& backend, WindowHost& window)
    : backend_(backend), shell_window_(window), view_(window) {
  backend_.windows_.push_back(this);
}

GtkShellWindow::~GtkShellWindow() {
  if (geometry_idle_ != 0) g_source_remove(geometry_idle_);
  std::erase(backend_.windows_, this);
}

Status GtkShellWindow::create(WebKitWebContext* context, const std::vector<std::string>& scripts,
                              const std::string& rules_dir) {
  if (Status made = view_.create(context, scripts, rules_dir); !made) return made;

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const WindowOptions& options = shell_window_.options();
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, int(std::lround(options.inner_size.width)),
                              int(std::lround(options.inner_size.height)));
  if (options.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = int(std::lround(options.min_inner_size->width));
    hints.min_height = int(std::lround(options.min_inner_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The view fills the window below the notices about its page
  // (page_recovery_gtk.cpp); what the window shows over it (the find bar,
  // the hovered link's address) lies in the overlay above it.
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_.native()));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(overlay_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  gtk_widget_grab_focus(GTK_WIDGET(view_.native()));
  show_backdrop_until_committed(window_, view_.native());

  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(&GtkShellWindow::on_map), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
  view_.watch();
  watch_page(GTK_BOX(column));
  gtk_widget_realize(GTK_WIDGET(window_));
  watch_frame_extents();
  return Status::success();
}

// Those that need only the view take the view; those that show something
// in the window, or over it, take the window.
void GtkShellWindow::watch_page(GtkBox* column) {
  watch_page_requests(backend_, *this);
  if (options().navigation_allow_list) watch_link_clicks(view_);
  watch_page_recovery(view_, column);
  watch_user_actions(view_);
  watch_browser_keys(*this);
  add_editing_history(*this);
  add_link_overlay(*this);
  enable_spell_checking(view_);
}

void GtkShellWindow::open() {
  view_.load_start_page();
  (void)show();  // a window that cannot be shown still loads its page
  backend_.first_window_opened();
}

int GtkShellWindow::scale() const {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

// ----- queries --------------------------------------------------------------

Result<PhysicalSize> GtkShellWindow::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const int s = scale();
  return PhysicalSize{uint32_t(std::max(0, w * s)), uint32_t(std::max(0, h * s))};
}

Result<PhysicalPosition> GtkShellWindow::outer_position() const {
  if (position_unknowable()) return Result<PhysicalPosition>::failure("the compositor does not tell a window's position");
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int s = scale();
  return PhysicalPosition{x * s, y * s};
}

Result<std::vector<Monitor>> GtkShellWindow::available_monitors() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<Monitor> monitors;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    const char* model = gdk_monitor_get_model(m);
    monitors.push_back({model ? model : "", {r.x * s, r.y * s},
                        {uint32_t(std::max(0, r.width * s)), uint32_t(std::max(0, r.height * s))},
                        double(s)});
  }
  return monitors;
}

// ----- requests -------------------------------------------------------------

Status GtkShellWindow::set_outer_position(PhysicalPosition p) {
  // The compositor places the window; the request is one it does not take,
  // and the rest of a restore (size, maximised state) still applies.
  if (position_unknowable()) return Status::success();
  const int s = scale();
  gtk_window_move(window_, p.x / s, p.y / s);
  return Status::success();
}

Status GtkShellWindow::set_inner_size(PhysicalSize size) {
  const int s = scale();
  gtk_window_resize(window_, int(size.width / s), int(size.height / s));
  return Status::success();
}

Status GtkShellWindow::maximize() {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    maximize_when_mapped_ = true;  // see on_map
    return Status::success();
  }
  gtk_window_maximize(window_);
  return Status::success();
}

Status GtkShellWindow::unminimize() {
  gtk_window_deiconify(window_);
  return Status::success();
}

Status GtkShellWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Shown again (a second launch) with its page's process gone: the page
  // loads again.
  (void)recover_lost_page(view_);
  return Status::success();
}

Status GtkShellWindow::set_focus() {
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_visible(widget) || (state_ & GDK_WINDOW_STATE_ICONIFIED)) return Status::success();
  if (gtk_window_is_active(window_)) return Status::success();
  present();
  return Status::success();
}

Status GtkShellWindow::close() {
  gtk_window_close(window_);
  return Status::success();
}

// ----- events ---------------------------------------------------------------

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The moves and resizes handled before the close request are reported
  // before it: the window is gone once it closes.
  self->settle_geometry();
  self->shell_window_.report({WindowEventKind::close_requested, {}, {}});
  end_page_process(self->view_);  // hung or not, the page's process goes with the window
  return FALSE;  // let it close
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->geometry_idle_ != 0) g_source_remove(self->geometry_idle_);
  self->geometry_idle_ = 0;
  self->window_ = nullptr;
  self->overlay_ = nullptr;
  self->view_.destroyed();
  self->shell_window_.destroyed();  // may release this window
}

}  // namespace shell::gtk
