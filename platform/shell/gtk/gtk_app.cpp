// The GTK backend: the engine started (web_context.h), the native side of
// window creation, and the event loop.

#include <glib-unix.h>

#include "shell/gtk/browser_behaviour.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/module.h"
#include "shell/gtk/page_services.h"
#include "shell/gtk/web_context.h"

namespace shell::gtk {

namespace {

// Starts the engine, creates windows and feeds work into the GLib main loop. The module's entry
// makes a GtkBackend and calls start(), which must succeed before create_window, as windows use
// the web context it stores. Tasks, readable descriptors and the default icon each become a GLib
// source whose callback runs from the loop. Closures are moved to the heap for that and freed once
// their source is done.
struct FdWatch {
  std::function<bool()> on_ready;
};

// The callback's result decides the watch's life: true keeps it, false removes it and so frees the
// FdWatch through free_fd_watch.
gboolean dispatch_fd_watch(gint, GIOCondition, gpointer data) {
  return static_cast<FdWatch*>(data)->on_ready() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_fd_watch(gpointer data) { delete static_cast<FdWatch*>(data); }

void set_default_icon(const std::optional<Icon>& icon) {
  // The pixbuf reads width * 4 bytes per row, so the buffer must match exactly: a 32 x 32 icon
  // needs 4096 bytes. Anything else leaves the default icon as it was.
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != size_t(icon->width) * icon->height * 4)
    return;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's own buffer.
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                int(icon->height), int(icon->width) * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

GtkBackend::GtkBackend(Core& core) : core_(core) {}

GtkBackend::~GtkBackend() {
  if (web_context_) g_object_unref(web_context_);
}

Status GtkBackend::start() {
  const PackagedConfig& config = core_.config();
  Result<Engine> engine =
      start_engine({config.identifier, config.product_name, config.webview_data_dir, config.webview_cache_dir});
  if (!engine) return Status::failure(engine.message());
  engine_ = *engine;
  web_context_ = engine_.context;
  // Before the first web view: no page starts in the wrong colour scheme.
  follow_desktop_color_scheme();
  // These attach to the shared web context before any window exists, so the first page already has
  // its assets and the bridge.
  serve_app_assets(web_context_, config.serve_asset);
  register_bridge_scheme(web_context_, *this);
  watch_downloads(*this, web_context_);
  watch_permissions(*this, web_context_);
  return Status::success();
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(WindowHost& window,
                                                                const std::vector<std::string>& scripts) {
  auto native = std::make_unique<GtkShellWindow>(*this, window);
  // On failure the half-made window is destroyed on return, and its destructor takes it out of
  // windows_ again.
  Status status = native->create(web_context_, scripts, rules_dir());
  if (!status) return Result<std::unique_ptr<NativeWindow>>::failure(status);
  if (native->view().native() != nullptr) use_engine_acceleration(engine_, native->view().native());
  return std::unique_ptr<NativeWindow>(std::move(native));
}

// Runs for every window opened; the flag is set before the idle callback runs, so a second window
// cannot queue the icon twice.
void GtkBackend::first_window_opened() {
  if (icon_set_) return;
  icon_set_ = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        const auto& load = static_cast<GtkBackend*>(self)->config().default_window_icon;
        if (load) set_default_icon(load());
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Windows already destroyed natively may still be listed, so they are skipped before their view is
// compared.
GtkShellWindow* GtkBackend::window_of(WebKitWebView* view) const {
  for (GtkShellWindow* window : windows_)
    if (window->native() != nullptr && window->view().native() == view) return window;
  return nullptr;
}

GtkShellWindow* GtkBackend::window_labelled(std::string_view label) const {
  for (GtkShellWindow* window : windows_)
    if (window->native() != nullptr && window->label() == label) return window;
  return nullptr;
}

// Returns at once; the task runs later from the loop, ahead of GTK's resizing and redrawing, and
// is deleted after its one run.
void GtkBackend::post(std::function<void()> task) {
  auto* pending = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
        (*run)();
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

// The descriptor is polled, so on_ready has to read what is there or it is called again straight
// away. Removing the watch does not close the descriptor.
Status GtkBackend::watch_readable(int fd, std::function<bool()> on_ready) {
  auto* watch = new FdWatch{std::move(on_ready)};
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, &dispatch_fd_watch, watch, &free_fd_watch);
  return Status::success();
}

// Without a cache folder, appending the name would give a relative path in the working directory,
// hence the empty string.
std::string GtkBackend::rules_dir() const {
  return engine_.cache_dir.empty() ? std::string() : (engine_.cache_dir / "navigation-rules").string();
}

}  // namespace shell::gtk

// The module's entry (module.h): the core's extensions are initialised
// already; the backend starts and the core attaches it.
extern "C" __attribute__((visibility("default"))) void kelbrano_shell_module_start(shell::Core& core,
                                                                                 shell::ModuleStarted& out) {
  auto backend = std::make_unique<shell::gtk::GtkBackend>(core);
  // On failure only the error is set, and the backend is destroyed on return.
  if (shell::Status status = backend->start(); !status) {
    out.error = status.message();
    return;
  }
  out.backend = std::move(backend);
}
