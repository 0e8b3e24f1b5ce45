#pragma once
// A GTK window under a window of the core, with its one web view
// (web_view.h) below the notices about its page and under what it shows
// over the page: gtk_window.cpp, with its geometry in
// window_geometry_gtk.cpp and the activation of a launch in
// activation_gtk.cpp.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/web_view.h"

namespace shell::gtk {

class GtkBackend;

class GtkShellWindow final : public NativeWindow {
 public:
  GtkShellWindow(GtkBackend& backend, WindowHost& window);
  ~GtkShellWindow() override;

  // Builds its view, then the native window around it; false with an error
  // text on failure. rules_dir: where the engine keeps compiled navigation
  // rules.
  Status create(WebKitWebContext* context, const std::vector<std::string>& scripts,
                const std::string& rules_dir);

  // The start page loads first: it starts the web process, the longest
  // step of all, and holds this thread until that process is on its way
  // (the engine waits for its sandbox's D-Bus proxy and opens its display
  // connection), so the window, shown after it, handles its first events
  // at once.
  void open() override;

  // Queries (the geometry that GDK answers from the X window itself, and
  // the position Wayland keeps to itself, in window_geometry_gtk.cpp).
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalSize> outer_size() const override;
  // The window's state as the window system last reported it (see
  // on_window_state), or, while a move or resize from an earlier moment is
  // reported, as it was then (window_geometry_gtk.cpp).
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_tiled() const override;
  Result<bool> is_visible() const override { return bool(gtk_widget_get_visible(GTK_WIDGET(window_))); }
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<double> scale_factor() const override { return double(scale()); }
  Result<std::string> current_url() const override { return view_.current_url(); }

  // Requests; the activation of a launch is in activation_gtk.cpp.
  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Status maximize() override;
  Status unminimize() override;
  Status show() override;
  Status set_focus() override;
  Status set_activation(const Activation& activation) override;
  Status close() override;

  const std::string& label() const { return shell_window_.label(); }
  // Its web view, in the overlay.
  GtkWebView& view() { return view_; }
  const GtkWebView& view() const { return view_; }
  // The window; null once it is destroyed.
  GtkWindow* native() const { return window_; }
  // What lies over the view, above it in the window.
  GtkOverlay* overlay() const { return overlay_; }
  GtkBackend& backend() const { return backend_; }
  const WindowOptions& options() const { return shell_window_.options(); }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_geometry_settled(gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_property(GtkWidget*, GdkEventProperty*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  // Under Wayland a client can neither read nor set its window's position
  // (window_geometry_gtk.cpp).
  bool position_unknowable() const;
  int scale() const;
  // Reports the moves and resizes since the last report, once the events
  // that came with them (the window manager's state change among them)
  // have been handled; called early, the pending report, made now
  // (window_geometry_gtk.cpp).
  void settle_geometry();
  // Reports the geometry once the window manager has been quiet a moment.
  void schedule_geometry_report();
  void report_geometry(PhysicalSize size, const std::optional<PhysicalPosition>& position);
  // What the window was like at a configure event that waits for its
  // report: its size and, from the window manager's own configure events,
  // where its client area and its frame were; and the frame's extents as
  // known then.
  struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
  };
  struct GeometrySample {
    PhysicalSize size;
    std::optional<PhysicalPosition> client_position;
    std::optional<PhysicalPosition> frame_position;
    bool told = false;  // the positions came with this very event
    std::optional<FrameExtents> extents;
    // The client area's place as the event gives it: told, or where GDK
    // found the window when it handled the event.
    PhysicalPosition event_position;
  };
  void sample_geometry(const GdkEventConfigure& event);
  const GeometrySample* last_own_sample(const std::vector<GeometrySample>& samples) const;
  bool looks_mid_arrangement() const;
  // The frame's extents as the window manager tells them
  // (_NET_FRAME_EXTENTS, X11), whenever it does: at the start and on every
  // change (watch_frame_extents, in create()).
  void watch_frame_extents();
  bool read_frame_extents();
  void learn_frame_offset();
  // The services of its page, in the order their handlers run.
  void watch_page(GtkBox* column);
  // Raises and focuses the window, with the time of the activation handed
  // over, if any (activation_gtk.cpp).
  void present();

  GtkBackend& backend_;
  WindowHost& shell_window_;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;  // holds the view's widget
  GtkWebView view_;
  GdkWindowState state_ = GdkWindowState(0);
  // While an event is delivered whose geometry the window had at some
  // earlier moment, the state it had then: what the state queries answer
  // meanwhile.
  std::optional<GdkWindowState> reported_state_;
  // The samples taken since the last report, oldest first.
  std::vector<GeometrySample> samples_;
  // The client area's place at the latest configure event since the last
  // report that told it.
  std::optional<PhysicalPosition> sampled_client_position_;
  std::optional<PhysicalPosition> sampled_frame_position_;
  // Where the last report's configure event put the client area (X11).
  std::optional<PhysicalPosition> reported_client_position_;
  // From the frame's top-left to the client area's (X11).
  std::optional<PhysicalPosition> frame_offset_;
  // The frame's extents as the window manager last told them, and the
  // window's own frame: the first it was given, then the one it had at the
  // last report of its own geometry.
  std::optional<FrameExtents> frame_extents_, own_frame_extents_;
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  bool have_geometry_ = false;
  guint geometry_idle_ = 0;  // the pending report of settle_geometry(), a timer
  int settle_waits_ = 0;     // how often it has waited for a state change
  bool maximize_when_mapped_ = false;
  // An activation handed over and not used yet by present(): its time (X11).
  bool activation_pending_ = false;
  guint32 activation_time_ = GDK_CURRENT_TIME;
};

}  // namespace shell::gtk
