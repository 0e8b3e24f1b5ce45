#pragma once
// What a page may ask of its window beyond navigation: downloads,
// permissions, notifications and dialogs (downloads_gtk.cpp,
// permissions_gtk.cpp, dialogs_gtk.cpp).

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/navigation_filter.h"
#include "shell/permission_store.h"
#include "shell/request_origin.h"

#include <functional>
#include <optional>
#include <string>

namespace shell::gtk {

// Whether the view would show pages of the origin of this address at top
// level, by its window's navigation rules. Requests of other origins (a
// foreign frame's) are refused without asking anyone.
inline bool view_trusts_origin(const GtkWebView& view, const char* address) {
  const auto& rules = view.options().navigation_allow_list;
  if (!rules || address == nullptr) return false;
  url::ParseResult parsed = url::parse(address);
  if (!parsed) return false;
  std::optional<url::Url> origin = origin_address(*parsed.url);
  return origin && rules->admits(*origin);
}

// A window as a dialog that can outlive it reaches it (the window's
// dialogs close with it, after it is gone): the window while it lives, or
// null.
class WindowHandle {
 public:
  explicit WindowHandle(GtkShellWindow& window) : backend_(&window.backend()), view_(window.view().native()) {}
  GtkShellWindow* get() const { return backend_->window_of(view_); }

 private:
  GtkBackend* backend_;
  WebKitWebView* view_;
};

// Saves the downloads of the program's windows into the download folder.
void watch_downloads(GtkBackend& backend, WebKitWebContext* context);
// The context menu's save items of a window's view ask where.
void watch_save_items(GtkShellWindow& window);

// The user's permission answers, kept in the web view's profile.
PermissionStore& permission_store(const PackagedConfig& config);
// The origin of the page the view shows, as answers are remembered under
// it ("https://www.example.com", "kelbrano://localhost"), when the view
// trusts it.
std::optional<std::string> trusted_page_origin(const GtkWebView& view);
// Asks the question ("<origin> wants to ...") over the window with Block and
// Allow, not modal; on_answer gets the answer, or none when the prompt was
// dismissed or closed with the window.
void ask_permission(GtkShellWindow& window, const std::string& question,
                    std::function<void(std::optional<PermissionAnswer>)> on_answer);
// Hands the engine the notification answers of earlier runs.
void watch_permissions(GtkBackend& backend, WebKitWebContext* context);
// A window's permission requests, notifications and dialogs; set up when
// its view is made.
void watch_page_requests(GtkBackend& backend, GtkShellWindow& window);
// File chooser, print and script dialogs (dialogs_gtk.cpp).
void watch_dialogs(GtkShellWindow& window);
// Opens the print dialog for the window's page, as the program's own print
// command (a key, a menu) does with the user's action; false when the page's
// print gate keeps it closed (shell/print_gate.h).
bool print_page(GtkShellWindow& window, UserAction user_action);
// Site notifications as desktop notifications (notifications_gtk.cpp).
void watch_site_notifications(GtkBackend& backend, GtkShellWindow& window);

}  // namespace shell::gtk
