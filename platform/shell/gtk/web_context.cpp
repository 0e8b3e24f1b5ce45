#include "shell/gtk/web_context.h"

#include <glob.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "shell/gtk/cache_folder.h"
#include "shell/gtk/languages.h"

namespace shell::gtk {

namespace {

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

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const AssetHandler& serve = *static_cast<AssetHandler*>(data);
  AssetRequest asset{webkit_uri_scheme_request_get_uri(request), std::string(app_asset_custom_origin)};
  AssetResponse answer = serve ? serve(asset) : AssetResponse{500, {}, "no assets"};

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

}  // namespace

Result<Engine> start_engine(const EngineProfile& profile) {
  // The program class and name match the desktop entry, so that the desktop
  // shows the application's icon and groups its window.
  g_set_prgname(profile.identifier.c_str());
  g_set_application_name(profile.product_name.c_str());

  Engine engine;
  engine.cache_dir = usable_cache_folder(profile.identifier, profile.cache_dir);

  // Without a GPU, hardware acceleration would mean the software GL driver:
  // no faster than the engine's own painting, yet checking for it when the
  // web context is built loads that driver twice (through GLX and EGL), with
  // its compiler and a thread per core, on the main thread before any web
  // process starts. Accelerated compositing is off there. Set while only
  // this thread runs.
  engine.accelerated = have_render_node();
  const bool compositing_off = !engine.accelerated && g_getenv(compositing_off_variable) == nullptr;
  if (compositing_off) g_setenv(compositing_off_variable, "1", TRUE);

  if (!gtk_init_check(nullptr, nullptr)) {
    if (compositing_off) g_unsetenv(compositing_off_variable);
    return Result<Engine>::failure("cannot open the display");
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (!profile.data_dir.empty()) {
    const std::string base = profile.data_dir.string();
    const std::string cache = (engine.cache_dir.empty() ? profile.data_dir : engine.cache_dir).string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitMemoryPressureSettings* memory = page_memory_bound();
  engine.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  if (compositing_off) g_unsetenv(compositing_off_variable);
  if (!profile.data_dir.empty()) {
    const std::string cookies = (profile.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(data);

  // Pages show remote content: the web processes run sandboxed.
  webkit_web_context_set_sandbox_enabled(engine.context, TRUE);
  webkit_web_context_set_cache_model(engine.context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  const std::vector<std::string> languages = preferred_languages();
  std::vector<const gchar*> language_ptrs;
  for (const auto& l : languages) language_ptrs.push_back(l.c_str());
  language_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(engine.context, language_ptrs.data());
  return engine;
}

void serve_app_assets(WebKitWebContext* context, AssetHandler serve) {
  const std::string scheme(app_asset_scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &on_asset_request, new AssetHandler(std::move(serve)),
      [](gpointer data) { delete static_cast<AssetHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void use_engine_acceleration(const Engine& engine, WebKitWebView* view) {
  if (!engine.accelerated)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell::gtk
