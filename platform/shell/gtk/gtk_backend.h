#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: the engine, the module's windows and
// the loop (gtk_app.cpp); a window in window.h, its web view in web_view.h.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/core.h"
#include "shell/gtk/window.h"
#include "shell/gtk/web_context.h"

namespace shell::gtk {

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
