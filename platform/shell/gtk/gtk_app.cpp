// The GTK backend's application: engine set-up, extensions, event loop and
// the end of life.

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/backend_platform.h"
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

}  // namespace

GtkApp::GtkApp(ProgramParts builder, PackagedConfig context)
    : context_(std::move(context)),
      extensions_(std::move(builder.extensions)),
      setup_(std::move(builder.setup)) {}

GtkApp::~GtkApp() {
  if (web_context_) g_object_unref(web_context_);
}

Status GtkApp::start() {
  // The program class and name match the desktop entry, so that the desktop
  // shows the application's icon and groups its window.
  g_set_prgname(context_.identifier.c_str());
  g_set_application_name(context_.product_name.c_str());

  use_usable_cache_folder(context_);
  if (!gtk_init_check(nullptr, nullptr)) return Status::failure("cannot open the display");

  WebKitWebsiteDataManager* data = nullptr;
  if (!context_.webview_data_dir.empty()) {
    const std::string base = context_.webview_data_dir.string();
    const std::string cache =
        (context_.webview_cache_dir.empty() ? context_.webview_data_dir : context_.webview_cache_dir)
            .string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  if (!context_.webview_data_dir.empty()) {
    const std::string cookies = (context_.webview_data_dir / "cookies.sqlite").string();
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

  webkit_web_context_register_uri_scheme(web_context_, std::string(app_asset_scheme).c_str(),
                                         &GtkApp::on_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(app_asset_scheme).c_str());
  bridge_ = std::make_unique<Bridge>(*this);
  register_bridge_scheme(web_context_, *this);
  watch_downloads(*this, web_context_);
  watch_permissions(*this, web_context_);
  return Status::success();
}

void GtkApp::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  AssetRequest asset{webkit_uri_scheme_request_get_uri(request), std::string(app_asset_custom_origin)};
  AssetResponse answer = app->context_.serve_asset ? app->context_.serve_asset(asset)
                                                   : AssetResponse{500, {}, "no assets"};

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

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [_, w] : windows_) all.push_back(w);
  return all;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowOptions options) {
  if (windows_.count(options.label))
    return Result<std::shared_ptr<Window>>::failure("a window labelled " + options.label +
                                                    " already exists");
  std::vector<std::string> scripts;
  if (std::string script = bridge_->page_script(); !script.empty()) scripts.push_back(std::move(script));
  for (auto& extension : extensions_)
    for (auto& s : extension->init_scripts()) scripts.push_back(std::move(s));
  for (const auto& s : options.init_scripts) scripts.push_back(s);

  auto window = std::make_shared<GtkShellWindow>(*this, std::move(options));
  Status status = window->create(web_context_, scripts, rules_dir());
  if (!status) return Result<std::shared_ptr<Window>>::failure(status);
  windows_[window->label()] = window;
  for (auto& extension : extensions_) extension->on_window_created(*this, *window);
  if (window->view() != nullptr) {
    // The load first: it starts the web process, the longest step of all,
    // and holds this thread until that process is on its way (the engine
    // waits for its sandbox's D-Bus proxy and opens its display connection),
    // so the window, shown after it, handles its first events at once.
    window->load_start_page();
    (void)window->show();  // a window that cannot be shown still loads its page
  }
  // The default icon goes to the window system once the first window is up:
  // sending a large icon to the X server otherwise delays the first map.
  if (!icon_set_) {
    icon_set_ = true;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) -> gboolean {
          const auto& load = static_cast<GtkApp*>(self)->context_.default_window_icon;
          if (load) set_default_icon(load());
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return std::shared_ptr<Window>(window);
}

GtkShellWindow* GtkApp::window_of(WebKitWebView* view) {
  for (auto& [_, w] : windows_)
    if (w->view() == view) return w.get();
  return nullptr;
}

void GtkApp::window_event(GtkShellWindow& window, const WindowEvent& event) {
  for (auto& extension : extensions_) extension->on_window_event(*this, window, event);
}

void GtkApp::window_destroyed(GtkShellWindow& window) {
  auto keep = windows_.find(window.label());
  if (keep == windows_.end()) return;
  std::shared_ptr<GtkShellWindow> alive = keep->second;
  windows_.erase(keep);
  window_event(*alive, {WindowEventKind::destroyed, {}, {}});
  if (windows_.empty()) gtk_main_quit();
}

Status GtkApp::watch_readable(int fd, std::function<bool()> on_ready) {
  auto* watch = new FdWatch{std::move(on_ready)};
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, &dispatch_fd_watch, watch, &free_fd_watch);
  return Status::success();
}

std::string GtkApp::rules_dir() {
  if (!context_.webview_cache_dir.empty()) return (context_.webview_cache_dir / "navigation-rules").string();
  static std::string scratch;
  if (scratch.empty()) {
    gchar* dir = g_dir_make_tmp("kelbrano-rules-XXXXXX", nullptr);
    scratch = dir ? dir : ".";
    g_free(dir);
  }
  return scratch;
}

void GtkApp::cleanup_extensions() {
  if (cleaned_up_) return;
  cleaned_up_ = true;
  for (auto& extension : extensions_) extension->cleanup();
}

void GtkApp::exit_process(int status) {
  cleanup_extensions();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void GtkApp::run(std::function<void(const Status&)> on_setup_failure) {
  struct Pending {
    GtkApp* app;
    std::function<void(const Status&)> on_failure;
  };
  auto* pending = new Pending{this, std::move(on_setup_failure)};
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        if (p->app->setup_) {
          Status status = p->app->setup_(*p->app);
          if (!status) {
            p->app->cleanup_extensions();
            p->on_failure(status);
            _exit(1);  // on_failure does not return; this is a backstop
          }
        }
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);

  gtk_main();

  // The last window has closed: the exit event, then the clean-up.
  for (auto& extension : extensions_) extension->on_exit(*this);
  cleanup_extensions();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace shell::gtk

// The module's entry (module.h): the extensions are initialised already and
// the watches they asked for join the event loop.
extern "C" __attribute__((visibility("default"))) void kelbrano_shell_gtk_start(
    shell::gtk::ModuleStart& start, shell::gtk::ModuleApp& out) {
  using namespace shell;
  auto app = std::make_unique<gtk::GtkApp>(std::move(start.builder), std::move(start.context));
  if (Status status = app->start(); !status) {
    out.error = status.message();
    return;
  }
  for (auto& watch : start.watches) (void)app->watch_readable(watch.fd, std::move(watch.on_ready));
  out.app = app.get();
  out.application = std::make_unique<BackendRunner<gtk::GtkApp>>(std::move(app));
}
