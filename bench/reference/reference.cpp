// The floor of the start-up benchmark: the bare engine doing the program's
// work and nothing else. One GTK window of 1280 x 800 with one WebKit view
// that loads the launcher page from the custom scheme, served by the same
// asset handler as the program (the Brotli stream is decompressed on every
// request). No extension, navigation policy, command bridge, initialisation
// script, window icon or window-state file. It exits the way a plain GTK
// program does: the event loop ends with the window and main returns.
//
// The engine is set up by the GTK backend's own code (web_context.h): the
// same program name, per-user profile folders (named by this program's own
// identifier), cookie store, sandbox, cache model, languages, memory bound,
// compositing mode, and the scheme registered as secure and CORS-enabled, so
// that a comparison measures only what the program adds.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "config/asset_request.h"
#include "config/asset_source.h"
#include "config/generated_settings.h"
#include "shell/gtk/web_context.h"
#include "shell/shell.h"

namespace {

constexpr const char* reference_identifier = "com.kelbrano.desktop.bench-reference";

const kelbrano::config::AssetSource& assets() {
  static const kelbrano::config::AssetSource source(kelbrano::generated::asset_table());
  return source;
}

std::filesystem::path user_folder(const gchar* base) { return std::filesystem::path(base) / reference_identifier; }

}  // namespace

int main(int argc, char** argv) {
  // "--exit": ends at once, having loaded the engine's libraries: the floor of
  // any start of a program built on the engine (a second launch, for one).
  if (argc > 1 && std::string_view(argv[1]) == "--exit") return 0;
  shell::Result<shell::gtk::Engine> engine = shell::gtk::start_engine(
      {reference_identifier, "Kelbrano", user_folder(g_get_user_data_dir()), user_folder(g_get_user_cache_dir())});
  if (!engine) return 1;
  WebKitWebContext* context = engine->context;
  shell::gtk::serve_app_assets(context, [](const shell::AssetRequest& request) {
    return kelbrano::config::serve_asset(assets(), request);
  });
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  shell::gtk::use_engine_acceleration(*engine, view);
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
