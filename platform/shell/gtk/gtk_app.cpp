// The GTK backend: engine set-up, the native side of window creation, and
// the event loop.

#include <glib-unix.h>
#include <glob.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>

#include "shell/gtk/browser_behaviour.h"
#include "shell/gtk/cache_folder.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/languages.h"
#include "shell/gtk/module.h"
#include "shell/gtk/page_services.h"

namespace shell::gtk {

namespace {

struct FdWatch {
  std::function<bool()> on_ready;
};

gboolean dispatch_fd_watch(gint, GIOCondition, gpointer data) {
  return static_cast<FdWatch*>(data)->on_ready() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_fd_watch(gpointer data) { delete static_cast<FdWatch*>(data); }

void set_default_icon(const std::optional<Icon>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != size_t(icon->width) * icon->height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                int(icon->height), int(icon->width) * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// A GPU the engine can render with: a DRM render node.
bool have_render_node() {
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// The engine's switch for its compositing mode, read when a web context is
// built. Set for that moment only, so that no process started later (the
// engine's own, or a browser the opener hands an address to) inherits it.
constexpr const char* compositing_off_variable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The bound of a page's process: far below the machine's memory, so that a
// page (or a frame in it) that allocates without end is ended by the engine
// long before the machine runs short, and the window recovers the page
// (page_recovery_gtk.cpp). The engine begins to give memory back at a third
// and at half of it, as by default, checks every two seconds, and ends the
// process at the bound: 3 GiB, or half of a smaller machine's memory.
WebKitMemoryPressureSettings* page_memory_bound() {
  constexpr guint64 most_mib = 3072;
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  guint64 bound = most_mib;
  if (pages > 0 && page_size > 0) bound = std::min(bound, guint64(pages) * guint64(page_size) / 2 / (1024 * 1024));
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, guint(std::max<guint64>(bound, 256)));
  webkit_memory_pressure_settings_set_poll_interval(settings, 2.0);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  return settings;
}

}  // namespace

GtkBackend::GtkBackend(Core& core) : core_(core) {}

GtkBackend::~GtkBackend() {
  if (web_context_) g_object_unref(web_context_);
}

Status GtkBackend::start() {
  PackagedConfig& context = core_.mutable_config();
  // The program class and name match the desktop entry, so that the desktop
  // shows the application's icon and groups its window.
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());

  use_usable_cache_folder(context);

  // Without a GPU, hardware acceleration would mean the software GL driver:
  // no faster than the engine's own painting, yet checking for it when the
  // web context is built loads that driver twice (through GLX and EGL), with
  // its compiler and a thread per core, on the main thread before any web
  // process starts. Accelerated compositing is off there. Set while only
  // this thread runs.
  accelerated_ = have_render_node();
  const bool compositing_off = !accelerated_ && g_getenv(compositing_off_variable) == nullptr;
  if (compositing_off) g_setenv(compositing_off_variable, "1", TRUE);

  if (!gtk_init_check(nullptr, nullptr)) {
    if (compositing_off) g_unsetenv(compositing_off_variable);
    return Status::failure("cannot open the display");
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (!context.webview_data_dir.empty()) {
    const std::string base = context.webview_data_dir.string();
    const std::string cache =
        (context.webview_cache_dir.empty() ? context.webview_data_dir : context.webview_cache_dir)
            .string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitMemoryPressureSettings* memory = page_memory_bound();
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  if (compositing_off) g_unsetenv(compositing_off_variable);
  if (!context.webview_data_dir.empty()) {
    const std::string cookies = (context.webview_data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(data);

  // Pages show remote content: the web processes run sandboxed.
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  const std::vector<std::string> languages = preferred_languages();
  std::vector<const gchar*> language_ptrs;
  for (const auto& l : languages) language_ptrs.push_back(l.c_str());
  language_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context_, language_ptrs.data());
  follow_desktop_color_scheme();

  webkit_web_context_register_uri_scheme(web_context_, std::string(app_asset_scheme).c_str(),
                                         &GtkBackend::on_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(app_asset_scheme).c_str());
  register_bridge_scheme(web_context_, *this);
  watch_downloads(*this, web_context_);
  watch_permissions(*this, web_context_);
  return Status::success();
}

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  const PackagedConfig& context = static_cast<GtkBackend*>(self)->config();
  AssetRequest asset{webkit_uri_scheme_request_get_uri(request), std::string(app_asset_custom_origin)};
  AssetResponse answer = context.serve_asset ? context.serve_asset(asset) : AssetResponse{500, {}, "no assets"};

  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
  // The engine takes the page's content type from these headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : answer.headers) {
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    if (g_ascii_strcasecmp(h.name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, h.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(CoreWindow& window,
                                                                const std::vector<std::string>& scripts) {
  auto native = std::make_unique<GtkShellWindow>(*this, window);
  Status status = native->create(web_context_, scripts, rules_dir());
  if (!status) return Result<std::unique_ptr<NativeWindow>>::failure(status);
  if (!accelerated_ && native->view() != nullptr)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(native->view()),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return std::unique_ptr<NativeWindow>(std::move(native));
}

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

GtkShellWindow* GtkBackend::window_of(WebKitWebView* view) const {
  for (const auto& [_, w] : core_.window_table())
    if (auto* native = static_cast<GtkShellWindow*>(w->native()); native && native->view() == view) return native;
  return nullptr;
}

GtkShellWindow* GtkBackend::window_labelled(std::string_view label) const {
  auto it = core_.window_table().find(label);
  return it == core_.window_table().end() ? nullptr : static_cast<GtkShellWindow*>(it->second->native());
}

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

Status GtkBackend::watch_readable(int fd, std::function<bool()> on_ready) {
  auto* watch = new FdWatch{std::move(on_ready)};
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, &dispatch_fd_watch, watch, &free_fd_watch);
  return Status::success();
}

std::string GtkBackend::rules_dir() {
  const PackagedConfig& context = config();
  if (!context.webview_cache_dir.empty()) return (context.webview_cache_dir / "navigation-rules").string();
  static std::string scratch;
  if (scratch.empty()) {
    gchar* dir = g_dir_make_tmp("kelbrano-rules-XXXXXX", nullptr);
    scratch = dir ? dir : ".";
    g_free(dir);
  }
  return scratch;
}

}  // namespace shell::gtk

// The module's entry (module.h): the core's extensions are initialised
// already; the backend starts and the core attaches it.
extern "C" __attribute__((visibility("default"))) void kelbrano_shell_gtk_start(
    shell::Core& core, shell::gtk::ModuleStarted& out) {
  auto backend = std::make_unique<shell::gtk::GtkBackend>(core);
  if (shell::Status status = backend->start(); !status) {
    out.error = status.message();
    return;
  }
  out.backend = std::move(backend);
}
