// The desktop's dark or light preference, for the pages' prefers-color-
// scheme and for the window's own widgets. It is read from the settings
// portal (org.freedesktop.appearance color-scheme: 1 prefers dark, 2 light,
// 0 no preference) when one answers on the session bus, and followed
// through its SettingChanged signal; without a portal, from GNOME's
// org.gnome.desktop.interface color-scheme, when that schema is installed,
// and followed as it changes. The engine takes the scheme from GTK's
// gtk-application-prefer-dark-theme setting, which it watches: setting it
// changes the pages' scheme at once.
//
// The preference is read once before the first web view exists: a change
// of the setting while the engine starts its first page costs that page
// some 500 ms before its first frame, as the engine restyles it. Only a
// portal that runs already is asked (it answers in a millisecond or so),
// with a short timeout; one that is not running is not started for it.

#include <gio/gio.h>

#include <cstring>
#include <optional>

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* gnome_interface_schema = "org.gnome.desktop.interface";

// Set only when it changes: the engine restyles its pages at every
// notification of the setting.
void prefer_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (bool(now) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
}

// The portal's value, inside as many variants as it comes in (Read wraps
// it in one more than ReadOne): dark only for 1.
bool portal_prefers_dark(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  const bool dark = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) == 1;
  g_variant_unref(v);
  return dark;
}

// GNOME's setting, for a desktop without a portal. Kept for the process.
void follow_gnome_setting() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, gnome_interface_schema, TRUE) : nullptr;
  if (schema == nullptr) return;
  const bool known = g_settings_schema_has_key(schema, color_scheme_key);
  g_settings_schema_unref(schema);
  if (!known) return;
  GSettings* settings = g_settings_new(gnome_interface_schema);
  auto apply = +[](GSettings* settings, const gchar*, gpointer) {
    gchar* scheme = g_settings_get_string(settings, color_scheme_key);
    prefer_dark(g_strcmp0(scheme, "prefer-dark") == 0);
    g_free(scheme);
  };
  g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply), nullptr);
  apply(settings, nullptr, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, appearance_namespace) == 0 && std::strcmp(key, color_scheme_key) == 0)
    prefer_dark(portal_prefers_dark(value));
  g_variant_unref(value);
}

// How long a running portal is given to answer at start.
constexpr int portal_timeout_ms = 200;

// The portal's color scheme, when a portal runs and knows it: ReadOne, or
// Read for a portal older than ReadOne.
std::optional<bool> read_from_portal(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, portal_settings, method,
        g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, portal_timeout_ms, nullptr, &error);
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      const bool dark = portal_prefers_dark(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      return dark;
    }
    const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (!older) break;
  }
  return std::nullopt;
}

// A session bus to ask, when the session has one: never one started for
// the asking (GDBus would launch one without an address).
GDBusConnection* session_bus() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool there = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    if (!there) return nullptr;
  }
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
  GDBusConnection* bus = session_bus();  // kept for the process
  if (bus != nullptr) {
    // Subscribed first, so that no change after the answer is missed.
    g_dbus_connection_signal_subscribe(bus, portal_name, portal_settings, "SettingChanged", portal_path,
                                       appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                       nullptr, nullptr);
    if (std::optional<bool> dark = read_from_portal(bus)) {
      prefer_dark(*dark);
      return;
    }
  }
  // No portal, or one that does not know the setting.
  follow_gnome_setting();
}

}  // namespace shell::gtk
