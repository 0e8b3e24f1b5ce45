#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), spoken to directly: notifications carry the program's name
// and icon, and their actions come back to the callback given with them.

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace shell {
struct PackagedConfig;
}

namespace shell::gtk {

struct DesktopNotice {
  std::string summary;
  std::string body;
  // Action key and label; the key "default" is the notification's own
  // activation (a click on it).
  std::vector<std::pair<std::string, std::string>> actions;
};

class DesktopNotifications {
 public:
  // action: the key of the action invoked; token: the activation token the
  // service sent with it (empty when none).
  using OnAction = std::function<void(const std::string& action, const std::string& token)>;
  using OnClosed = std::function<void()>;

  // app_name and icon_name: the program's name and its icon's name in the
  // icon theme (the application identifier, which also names the desktop
  // entry).
  DesktopNotifications(std::string app_name, std::string icon_name);
  ~DesktopNotifications();

  // Shows the notice; returns a handle for close(). Failures are dropped:
  // without a notification service nothing is shown.
  unsigned show(const DesktopNotice& notice, OnAction on_action, OnClosed on_closed = {});
  void close(unsigned handle);

 private:
  struct Entry {
    OnAction on_action;
    OnClosed on_closed;
    uint32_t server_id = 0;  // 0 until the service has answered
    bool close_when_shown = false;
    std::string token;
  };
  GDBusConnection* bus();
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self);
  Entry* by_server_id(uint32_t id, unsigned* handle = nullptr);

  std::string app_name_;
  std::string icon_name_;
  GDBusConnection* bus_ = nullptr;
  bool bus_tried_ = false;
  guint subscription_ = 0;
  unsigned next_handle_ = 1;
  std::map<unsigned, Entry> entries_;
};

// The program's one connection to the service, named after its context.
DesktopNotifications& desktop_notifications(const PackagedConfig& config);

}  // namespace shell::gtk
