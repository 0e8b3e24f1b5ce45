#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: the module's windows, web views and loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/core.h"
#include "shell/gtk/page_limits.h"
#include "shell/gtk/web_context.h"

namespace shell::gtk {

class GtkBackend;

// A GTK window with its one WebKit web view, under a window of the core: the
// window in gtk_window.cpp (and window_geometry_gtk.cpp, activation_gtk.cpp),
// the view in web_view_gtk.cpp.
class GtkShellWindow final : public NativeWindow {
 public:
  GtkShellWindow(GtkBackend& backend, WindowHost& window);
  ~GtkShellWindow() override;

  // Builds the native window and its view; false with an error text on failure.
  // rules_dir: where the engine keeps compiled navigation rules.
  Status create(WebKitWebContext* context, const std::vector<std::string>& scripts,
                const std::string& rules_dir);
  // The view alone, and its signals (web_view_gtk.cpp).
  Status create_view(WebKitWebContext* context, const std::vector<std::string>& scripts,
                     const std::string& rules_dir);
  void watch_view(GtkBox* column);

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
  Result<std::string> current_url() const override;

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
  WebKitWebView* view() const { return view_; }
  GtkWindow* native() const { return window_; }
  // What lies over the view, above it in the window.
  GtkOverlay* overlay() const { return overlay_; }
  GtkBackend& backend() const { return backend_; }
  const WindowOptions& options() const { return shell_window_.options(); }
  WindowHost& shell_window() const { return shell_window_; }
  // What its page may do without the user.
  PageLimits& limits() { return limits_; }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_geometry_settled(gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_property(GtkWidget*, GdkEventProperty*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);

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
  bool refuse_response(WebKitResponsePolicyDecision* decision) const;
  // Hands a request's address off when its page may (page_limits.h).
  void new_window_requested(WebKitNavigationAction* action);
  bool started_by_top_page(WebKitNavigationAction* action) const;
  bool may_hand_off(const std::string& address);
  // Raises and focuses the window, with the time of the activation handed
  // over, if any (activation_gtk.cpp).
  void present();

  GtkBackend& backend_;
  WindowHost& shell_window_;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;  // holds the view
  WebKitWebView* view_ = nullptr;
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
  std::string last_redirect_hop_;  // the address of the last redirect hop decided
  PageLimits limits_;
  // An activation handed over and not used yet by present(): its time (X11).
  bool activation_pending_ = false;
  guint32 activation_time_ = GDK_CURRENT_TIME;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Core& core);
  ~GtkBackend() override;

  Status start();  // engine set-up; the extensions are initialised before

  Result<std::unique_ptr<NativeWindow>> create_window(WindowHost& window,
                                                      const std::vector<std::string>& scripts) override;
  void post(std::function<void()> task) override;
  void run_loop() override { gtk_main(); }
  void quit() override { gtk_main_quit(); }
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

  Core& core() const { return core_; }
  const PackagedConfig& config() const { return core_.config(); }
  Bridge& bridge() { return core_.bridge(); }
  // The window whose web view this is, or with this label, of the windows
  // not destroyed yet; or null.
  GtkShellWindow* window_of(WebKitWebView* view) const;
  GtkShellWindow* window_labelled(std::string_view label) const;
  // Once the first window is up, the default icon goes to the window system:
  // sending a large icon to the X server otherwise delays the first map.
  void first_window_opened();

 private:
  friend class GtkShellWindow;  // which registers itself
  // Where the engine keeps compiled navigation rules: in the run's cache
  // folder; empty without one.
  std::string rules_dir() const;

  Core& core_;
  std::vector<GtkShellWindow*> windows_;  // the backend's own, as made
  Engine engine_;
  WebKitWebContext* web_context_ = nullptr;  // the engine's
  bool icon_set_ = false;
};

// Serves the bridge's requests (bridge_gtk.cpp).
void register_bridge_scheme(WebKitWebContext* context, GtkBackend& backend);

}  // namespace shell::gtk
