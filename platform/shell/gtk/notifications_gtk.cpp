// Desktop notifications through the freedesktop notification service.

#include <memory>

#include "shell/gtk/desktop_notifications.h"
#include "shell/gtk/page_services.h"
#include "shell/shell.h"

namespace shell::gtk {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";

// Travels with the Notify call as its user data. It names the entry by handle, not by address, so
// that the reply looks it up afresh; self is borrowed.
struct PendingShow {
  DesktopNotifications* self;
  unsigned handle;
};

}  // namespace

DesktopNotifications::DesktopNotifications(std::string app_name, std::string icon_name)
    : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {}

DesktopNotifications::~DesktopNotifications() {
  // The subscription passes this to on_signal, so it has to end before the object does, and while
  // the connection is still held.
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
}

GDBusConnection* DesktopNotifications::bus() {
  // The session bus is tried once: a failure is remembered too, and every later show() then
  // returns 0.
  if (bus_tried_) return bus_;
  bus_tried_ = true;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_)
    subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, service, nullptr, object_path,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &DesktopNotifications::on_signal, this, nullptr);
  return bus_;
}

DesktopNotifications::Entry* DesktopNotifications::by_server_id(uint32_t id, unsigned* handle) {
  // Entries are keyed by our handle, so finding one by the service's id takes a scan; a signal
  // whose id matches none is ignored.
  for (auto& [h, entry] : entries_)
    if (entry.server_id == id) {
      if (handle) *handle = h;
      return &entry;
    }
  return nullptr;
}

unsigned DesktopNotifications::show(const DesktopNotice& notice, OnAction on_action, OnClosed on_closed) {
  GDBusConnection* connection = bus();
  if (!connection) return 0;
  const unsigned handle = next_handle_++;
  // Stored before the call goes out, so that a close() made ahead of the reply finds the entry.
  entries_[handle] = Entry{std::move(on_action), std::move(on_closed)};

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Keys and labels alternate in one flat array: a "default" action labelled "Open" becomes
  // "default", "Open".
  for (const auto& [key, label] : notice.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name_.c_str()));

  auto* pending = new PendingShow{this, handle};
  // Returns at once; the reply comes through the main loop. In the message, 0 replaces no earlier
  // notice and -1 leaves the display time to the service. g_variant_new consumes both builders.
  g_dbus_connection_call(
      connection, service, object_path, service, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(), notice.summary.c_str(),
                    notice.body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingShow> p(static_cast<PendingShow*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto it = p->self->entries_.find(p->handle);
        // On failure the entry goes without on_closed being called; destroying the callbacks
        // releases whatever they hold.
        if (!reply) {
          if (it != p->self->entries_.end()) p->self->entries_.erase(it);
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (it == p->self->entries_.end()) return;
        it->second.server_id = id;
        // A close() made before the reply could only leave this mark, as there was no id to send;
        // now there is.
        if (it->second.close_when_shown) p->self->close(p->handle);
      },
      pending);
  return handle;
}

void DesktopNotifications::close(unsigned handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  if (it->second.server_id == 0) {
    it->second.close_when_shown = true;
    return;
  }
  const uint32_t id = it->second.server_id;
  // Erased before the service confirms, so its NotificationClosed finds no entry and on_closed
  // does not run for a close() of ours.
  entries_.erase(it);
  if (bus_)
    g_dbus_connection_call(bus_, service, object_path, service, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

void DesktopNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::string_view name = signal ? signal : "";
  // g_variant_get needs a matching type, hence the check. "&s" borrows the string from parameters,
  // so the entry takes a copy, which a later ActionInvoked hands to the callback.
  if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (Entry* entry = self->by_server_id(id)) entry->token = token ? token : "";
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (Entry* entry = self->by_server_id(id); entry && entry->on_action) {
      // The callback may close the notice: it works on copies.
      OnAction callback = entry->on_action;
      const std::string token = entry->token;
      callback(action ? action : "", token);
    }
  } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    unsigned handle = 0;
    if (Entry* entry = self->by_server_id(id, &handle)) {
      // Moved out and the entry erased first, so that the callback may call show() or close()
      // without touching an entry still in use.
      OnClosed callback = std::move(entry->on_closed);
      self->entries_.erase(handle);
      if (callback) callback();
    }
  }
}

namespace {

// One notification of a page, alive while the desktop shows it.
struct SiteNotice {
  GtkBackend* backend;
  // The window is looked up by this at the click, as it may be gone by then.
  std::string window_label;
  WebKitNotification* notification;  // a reference of ours
  unsigned handle = 0;
  gulong closed_handler = 0;
  ~SiteNotice() {
    g_signal_handler_disconnect(notification, closed_handler);
    g_object_unref(notification);
  }
};

// Brings the window forward: un-minimised, shown and focused, with the
// activation token the notification service gave, when it gave one.
void raise_window(GtkBackend& backend, const std::string& label, const std::string& token) {
  GtkShellWindow* gtk_window = backend.window_labelled(label);
  if (gtk_window == nullptr) return;
  // Set before the window is shown and focused, so that those requests can use the token.
  if (gtk_window->native() && !token.empty()) gtk_window_set_startup_id(gtk_window->native(), token.c_str());
  (void)gtk_window->unminimize();
  (void)gtk_window->show();
  (void)gtk_window->set_focus();
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  GtkBackend& backend = window->backend();
  auto notice = std::make_shared<SiteNotice>();
  notice->backend = &backend;
  notice->window_label = window->label();
  notice->notification = WEBKIT_NOTIFICATION(g_object_ref(notification));
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  DesktopNotifications& desktop = desktop_notifications(backend.config());
  // The entry's on_closed holds the notice, which therefore lives as long as the entry. The click
  // callback holds it weakly; lock() keeps it alive until the click is delivered, even if that
  // closes it.
  std::weak_ptr<SiteNotice> weak = notice;
  notice->handle = desktop.show(
      DesktopNotice{title ? title : "", body ? body : "", {{"default", "Open"}}},
      [weak](const std::string&, const std::string& token) {
        auto n = weak.lock();
        if (!n) return;
        raise_window(*n->backend, n->window_label, token);
        webkit_notification_clicked(n->notification);
      },
      [notice]() mutable { notice.reset(); });  // the desktop let go: so do we
  // The page closed it (or the engine replaced it by one with its tag).
  struct Closer {
    DesktopNotifications* desktop;
    unsigned handle;
  };
  // Once the service has answered, close() erases the entry; that drops the last reference, and
  // ~SiteNotice disconnects this handler. If show() returned 0, the local reference is the last
  // and the same happens on return.
  notice->closed_handler = g_signal_connect_data(
      notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
        auto* c = static_cast<Closer*>(data);
        c->desktop->close(c->handle);
      }),
      new Closer{&desktop, notice->handle}, [](gpointer data, GClosure*) { delete static_cast<Closer*>(data); },
      GConnectFlags(0));
  // TRUE tells WebKit that the notification is handled, so it shows none itself.
  return TRUE;
}

}  // namespace

void watch_site_notifications(GtkBackend&, GtkShellWindow& window) {
  g_signal_connect(window.view().native(), "show-notification", G_CALLBACK(on_show_notification), &window);
}

DesktopNotifications& desktop_notifications(const PackagedConfig& config) {
  // Built on the first call, whose config sets the name and icon for good; later calls share its
  // bus connection and entries.
  static DesktopNotifications notifications(config.product_name, config.identifier);
  return notifications;
}

}  // namespace shell::gtk
