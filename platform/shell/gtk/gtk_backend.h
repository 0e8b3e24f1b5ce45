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

namespace shell::gtk {

class GtkBackend;

// A GTK window with its one WebKit web view, under a window of the core.
class GtkShellWindow final : public NativeWindow {
 public:
  GtkShellWindow(GtkBackend& backend, CoreWindow& window);
  ~GtkShellWindow() override;

  // Builds the native window and its view; false with an error text on failure.
  // rules_dir: where the engine keeps compiled navigation rules.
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
  // The maximised and minimised state as the window system last reported
  // it (see on_window_state), or, while a move or resize from an earlier
  // moment is reported, as it was then.
  Result<bool> is_maximized() const override {
    return (reported_state_.value_or(state_) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  Result<bool> is_minimized() const override {
    return (reported_state_.value_or(state_) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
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
  CoreWindow& shell_window() const { return shell_window_; }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_geometry_settled(gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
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
  void report_geometry(PhysicalSize size, const std::optional<PhysicalPosition>& position);
  // What the window was like at a configure event that waits for its
  // report: its size and, from the window manager's own configure events,
  // where its client area was.
  struct GeometrySample {
    PhysicalSize size;
    std::optional<PhysicalPosition> client_position;
    bool told = false;  // client_position came with this very event
  };
  void sample_geometry(const GdkEventConfigure& event);
  void learn_frame_offset();
  std::optional<PhysicalPosition> frame_position(const std::optional<PhysicalPosition>& client) const;
  bool refuse_response(WebKitResponsePolicyDecision* decision) const;
  // Raises and focuses the window, with the time of the activation handed
  // over, if any (activation_gtk.cpp).
  void present();

  GtkBackend& backend_;
  CoreWindow& shell_window_;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;  // holds the view
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  // While an event is delivered whose geometry the window had at some
  // earlier moment, the state it had then: what is_maximized() and
  // is_minimized() answer meanwhile.
  std::optional<GdkWindowState> reported_state_;
  // The last two samples, of different sizes, taken since the last report.
  std::optional<GeometrySample> last_sample_, earlier_sample_;
  // The client area's place at the latest configure event since the last
  // report that told it.
  std::optional<PhysicalPosition> sampled_client_position_;
  // From the frame's top-left to the client area's, as the window manager
  // mapped it (X11).
  std::optional<PhysicalPosition> frame_offset_;
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  bool have_geometry_ = false;
  guint geometry_idle_ = 0;  // the pending report of settle_geometry()
  bool maximize_when_mapped_ = false;
  std::string last_redirect_hop_;  // the address of the last redirect hop decided
  // An activation handed over and not used yet by present(): its time (X11).
  bool activation_pending_ = false;
  guint32 activation_time_ = GDK_CURRENT_TIME;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Core& core);
  ~GtkBackend() override;

  Status start();  // engine set-up; the extensions are initialised before

  Result<std::unique_ptr<NativeWindow>> create_window(CoreWindow& window,
                                                      const std::vector<std::string>& scripts) override;
  void post(std::function<void()> task) override;
  void run_loop() override { gtk_main(); }
  void quit() override { gtk_main_quit(); }
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

  Core& core() const { return core_; }
  const PackagedConfig& config() const { return core_.config(); }
  Bridge& bridge() { return core_.bridge(); }
  // The window whose web view this is, or with this label; or null.
  GtkShellWindow* window_of(WebKitWebView* view) const;
  GtkShellWindow* window_labelled(std::string_view label) const;
  // Once the first window is up, the default icon goes to the window system:
  // sending a large icon to the X server otherwise delays the first map.
  void first_window_opened();

 private:
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  std::string rules_dir();

  Core& core_;
  WebKitWebContext* web_context_ = nullptr;
  bool icon_set_ = false;
  bool accelerated_ = true;  // a GPU to composite with
};

// Serves the bridge's requests (bridge_gtk.cpp).
void register_bridge_scheme(WebKitWebContext* context, GtkBackend& backend);

}  // namespace shell::gtk
