// The desktop's dark or light preference, for the pages' prefers-color-
// scheme and for the window's own widgets. It is read from the settings
// portal (org.freedesktop.appearance color-scheme: 1 prefers dark, 2 light,
// 0 no preference) when one answers on the session bus, and followed
// through its SettingChanged signal; without a portal, from GNOME's
// org.gnome.desktop.interface color-scheme, when that schema is installed,
// and followed as it changes. The engine takes the scheme from GTK's
// gtk-application-prefer-dark-theme setting, which it watches: setting it
// changes the pages' scheme at once. Everything is asked asynchronously:
// start-up never waits for the bus.

#include <gio/gio.h>

#include <cstring>

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* gnome_interface_schema = "org.gnome.desktop.interface";

void prefer_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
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

void read_from_portal(GDBusConnection* bus, const char* method);

// The answer of ReadOne, or of Read for a portal older than ReadOne.
void on_portal_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* bus = G_DBUS_CONNECTION(source);
  const bool read_one = data != nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    prefer_dark(portal_prefers_dark(value));
    g_variant_unref(value);
    g_variant_unref(reply);
  } else if (read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    read_from_portal(bus, "Read");
  } else {
    // No portal, or one that does not know the setting.
    follow_gnome_setting();
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(bus);
}

void read_from_portal(GDBusConnection* bus, const char* method) {
  const bool read_one = std::strcmp(method, "ReadOne") == 0;
  g_dbus_connection_call(bus, portal_name, portal_path, portal_settings, method,
                         g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_portal_answer,
                         read_one ? GINT_TO_POINTER(1) : nullptr);
  g_object_ref(bus);  // for the answer
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) {
    follow_gnome_setting();
    return;
  }
  // Subscribed first, so that no change between the answer and the
  // subscription is missed; the connection is kept for the process.
  g_dbus_connection_signal_subscribe(bus, portal_name, portal_settings, "SettingChanged", portal_path,
                                     appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr,
                                     nullptr);
  read_from_portal(bus, "ReadOne");
}

}  // namespace

void follow_desktop_color_scheme() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr); }

}  // namespace shell::gtk
