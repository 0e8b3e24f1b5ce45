#pragma once
// Internals of the GTK 3 + WebKitGTK 4.1 backend.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace shell::gtk {

class GtkApp;

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkApp& app, WindowOptions options);
  ~GtkShellWindow() override;

  // Builds the native window and its view; false with an error text on failure.
  // rules_dir: where the engine keeps compiled navigation rules.
  Status create(WebKitWebContext* context, const std::vector<std::string>& scripts,
                const std::string& rules_dir);

  const std::string& label() const override { return options_.label; }
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalPosition> inner_position() const override;  // window_geometry_gtk.cpp
  Result<PhysicalSize> outer_size() const override;          // window_geometry_gtk.cpp
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_visible() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<double> scale_factor() const override;
  Result<std::string> title() const override;
  Result<std::string> current_url() const override;

  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Status maximize() override;
  Status unminimize() override;
  Status show() override;
  Status set_focus() override;
  Status set_activation(const Activation& activation) override;  // activation_gtk.cpp
  Status close() override;

  WebKitWebView* view() const { return view_; }
  GtkWindow* native() const { return window_; }
  GtkApp& app() const { return app_; }
  const WindowOptions& options() const { return options_; }
  void load_start_page();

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

  bool alive() const { return window_ != nullptr; }
  // Under Wayland a client can neither read nor set its window's position
  // (window_geometry_gtk.cpp).
  bool position_unknowable() const;
  int scale() const;
  void emit(const WindowEvent& event);
  // Reports the moves and resizes since the last report, once the events
  // that came with them (the window manager's state change among them)
  // have been handled.
  void emit_geometry();
  // The navigation hook on text: false for addresses that do not parse.
  bool navigation_allowed(const char* uri) const;
  void new_window_requested(const char* uri) const;
  bool refuse_response(WebKitResponsePolicyDecision* decision) const;
  // Raises and focuses the window, with the time of the activation handed
  // over, if any (activation_gtk.cpp).
  void present();

  GtkApp& app_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  bool have_geometry_ = false;
  guint geometry_idle_ = 0;  // the pending report of emit_geometry()
  bool maximize_when_mapped_ = false;
  std::string last_redirect_hop_;  // the address of the last redirect hop decided
  // An activation handed over and not used yet by present(): its time (X11).
  bool activation_pending_ = false;
  guint32 activation_time_ = GDK_CURRENT_TIME;
};

class GtkApp final : public App {
 public:
  GtkApp(ProgramParts builder, PackagedConfig context);
  ~GtkApp() override;

  Status start();  // engine set-up; the extensions are initialised before
  [[noreturn]] void run(std::function<void(const Status&)> on_setup_failure);

  const PackagedConfig& config() const override { return context_; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  const std::vector<std::unique_ptr<Extension>>& extensions() const override { return extensions_; }
  [[noreturn]] void exit_process(int status) override;
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

  Bridge& bridge() { return *bridge_; }
  // The window whose web view this is, or null.
  GtkShellWindow* window_of(WebKitWebView* view);

  // Called by windows.
  void window_event(GtkShellWindow& window, const WindowEvent& event);
  void window_destroyed(GtkShellWindow& window);

 private:
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  void cleanup_extensions();
  std::string rules_dir();

  PackagedConfig context_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  SetupStep setup_;
  std::unique_ptr<Bridge> bridge_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  bool cleaned_up_ = false;
  bool icon_set_ = false;
};

// Serves the bridge's requests (bridge_gtk.cpp).
void register_bridge_scheme(WebKitWebContext* context, GtkApp& app);

}  // namespace shell::gtk
