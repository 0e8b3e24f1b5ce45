// The floor of the start-up benchmark: the bare engine doing the program's
// work and nothing else. One GTK window of 1280 x 800 with one WebKit view
// that loads the launcher page from the custom scheme, served by the same
// asset handler as the program (the Brotli stream is decompressed on every
// request). No extension, navigation policy, command bridge, initialisation
// script, window icon or window-state file. It exits the way a plain GTK
// program does: the event loop ends with the window and main returns.
//
// The engine is set up as the GTK backend sets it up: the same program name,
// per-user profile folders (named by this program's own identifier), cookie
// store, sandbox, cache model, languages, and the scheme registered as
// secure and CORS-enabled, so that a comparison measures only what the
// program adds.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/asset_request.h"
#include "config/asset_source.h"
#include "config/generated_settings.h"
#include "shell/gtk/languages.h"
#include "shell/shell.h"

namespace {

constexpr const char* reference_identifier = "com.kelbrano.desktop.bench-reference";

const kelbrano::config::AssetSource& assets() {
  static const kelbrano::config::AssetSource source(kelbrano::generated::asset_table());
  return source;
}

// The GTK backend's answer to an asset request, step for step.
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  shell::AssetRequest asset{webkit_uri_scheme_request_get_uri(request),
                            std::string(shell::app_asset_custom_origin)};
  shell::AssetResponse answer = kelbrano::config::serve_asset(assets(), asset);

  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : answer.headers) {
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    if (g_ascii_strcasecmp(h.name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, h.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

WebKitWebContext* make_context() {
  gchar* base = g_build_filename(g_get_user_data_dir(), reference_identifier, nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), reference_identifier, nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base, "base-cache-directory", cache, nullptr);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  gchar* cookies = g_build_filename(base, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_object_unref(data);
  g_free(cache);
  g_free(base);

  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  const std::vector<std::string> languages = shell::gtk::preferred_languages();
  std::vector<const gchar*> language_ptrs;
  for (const auto& l : languages) language_ptrs.push_back(l.c_str());
  language_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, language_ptrs.data());

  const std::string scheme(shell::app_asset_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  // "--exit": ends at once, having loaded the engine's libraries: the floor of
  // any start of a program built on the engine (a second launch, for one).
  if (argc > 1 && std::string_view(argv[1]) == "--exit") return 0;
  g_set_prgname(reference_identifier);
  g_set_application_name("Kelbrano");
  if (!gtk_init_check(&argc, &argv)) return 1;

  WebKitWebContext* context = make_context();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Kelbrano");
  gtk_window_set_default_size(window, 1280, 800);
  GdkGeometry hints{};
  hints.min_width = 1024;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_show_all(GTK_WIDGET(window));
  const std::string start = std::string(shell::app_asset_custom_origin) + "/index.html";
  webkit_web_view_load_uri(view, start.c_str());

  gtk_main();
  g_object_unref(context);
  return 0;
}
