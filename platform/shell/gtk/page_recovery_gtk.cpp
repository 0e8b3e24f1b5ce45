// A window whose page fails comes back by itself: the page's process lost
// (a crash, the engine's kill over memory, a termination) is recovered at
// once; a main-frame load that fails for the network shows the launcher's
// "no connection" card, which returns to the page once the site answers; a
// page that stops responding is named in the window, with Wait and Reload;
// closing the window ends the page's process with it.

#include <optional>
#include <string>

#include "shell/gtk/page_recovery.h"
#include "shell/page_recovery.h"

namespace shell::gtk {

namespace {

// The engine calls a page unresponsive when it has not answered the user's
// input for some seconds (three, in WebKitGTK 2.50); the notice follows a
// little later, about five seconds after the input, so that a page busy
// for a moment goes unremarked.
constexpr guint notice_delay_ms = 1500;
// After Wait, a page still hung is named again this much later.
constexpr guint wait_again_ms = 10000;

struct PageWatch {
  GtkWebView& view;
  PageRecovery plan;
  bool lost = false;              // the page's process is gone, not loaded again yet
  bool ending = false;            // the window is closing: the process is ended on purpose
  bool terminating = false;       // the user's Reload ends the hung process
  guint recover_source = 0;       // the pending recovery
  guint notice_source = 0;        // the pending notice of a hung page
  GtkWidget* notice = nullptr;    // "The page is not responding", Wait, Reload

  explicit PageWatch(GtkWebView& v)
      : view(v),
        plan(std::string(app_asset_custom_origin), v.options().app_path, v.options().navigation_allow_list) {}
  ~PageWatch() {
    if (recover_source != 0) g_source_remove(recover_source);
    if (notice_source != 0) g_source_remove(notice_source);
  }
};

constexpr const char* watch_key = "kelbrano-page-watch";

PageWatch* watch_of(WebKitWebView* view) {
  return view ? static_cast<PageWatch*>(g_object_get_data(G_OBJECT(view), watch_key)) : nullptr;
}

void hide_notice(PageWatch& w) {
  if (w.notice_source != 0) g_source_remove(w.notice_source);
  w.notice_source = 0;
  if (w.notice) gtk_widget_hide(w.notice);
}

// Loads the page again in a new process: the page the user was on, or,
// after too many losses in a row, the launcher's message.
void recover(PageWatch& w, const std::string& address) {
  if (w.recover_source != 0) g_source_remove(w.recover_source);
  w.recover_source = 0;
  hide_notice(w);
  webkit_web_view_load_uri(w.view.native(), address.c_str());
}

struct PendingRecovery {
  WebKitWebView* view;
  std::string address;
};

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  PageWatch* w = watch_of(view);
  if (w == nullptr || w->ending) return;
  const bool reload = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && w->terminating;
  w->terminating = false;
  w->lost = true;
  // The user's Reload of a hung page is no loss.
  std::string address = reload ? w->plan.again() : w->plan.lost(PageRecovery::Clock::now());
  // Loaded again from the loop, once the engine is done with the process.
  if (w->recover_source != 0) g_source_remove(w->recover_source);
  auto* pending = new PendingRecovery{view, std::move(address)};
  w->recover_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingRecovery*>(data);
        if (PageWatch* watch = watch_of(p->view)) {
          watch->recover_source = 0;
          recover(*watch, p->address);
        }
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<PendingRecovery*>(data); });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  PageWatch* w = watch_of(view);
  if (w == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
  w->lost = false;
  const char* address = webkit_web_view_get_uri(view);
  w->plan.shown(address ? address : "");
}

// The page's address as it changes: a load on its way, a change within the
// page (history.pushState). The view forgets it with its process.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  PageWatch* w = watch_of(view);
  const char* address = webkit_web_view_get_uri(view);
  if (w != nullptr && address != nullptr && *address != '\0' && !w->lost) w->plan.showing(address);
}

// ----- the notice of a hung page ---------------------------------------------

void show_notice(PageWatch& w) {
  if (w.notice) gtk_widget_show(w.notice);
}

void arm_notice(PageWatch& w, guint delay_ms) {
  if (w.notice_source != 0) g_source_remove(w.notice_source);
  w.notice_source = g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<PageWatch*>(data);
        watch->notice_source = 0;
        if (!webkit_web_view_get_is_web_process_responsive(watch->view.native())) show_notice(*watch);
        return G_SOURCE_REMOVE;
      },
      &w);
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  PageWatch* w = watch_of(view);
  if (w == nullptr) return;
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    hide_notice(*w);
  } else if (!w->lost) {
    arm_notice(*w, notice_delay_ms);
  }
}

void on_notice_response(GtkInfoBar*, gint response, gpointer data) {
  auto* w = static_cast<PageWatch*>(data);
  hide_notice(*w);
  if (response == GTK_RESPONSE_ACCEPT) {
    // Reload: the hung process is ended and the page loads in a new one.
    w->terminating = true;
    webkit_web_view_terminate_web_process(w->view.native());
  } else {
    arm_notice(*w, wait_again_ms);  // Wait
  }
}

GtkWidget* make_notice(PageWatch& w) {
  GtkWidget* bar = gtk_info_bar_new_with_buttons("_Wait", GTK_RESPONSE_REJECT, "_Reload", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* text = gtk_label_new("The page is not responding");
  gtk_widget_set_halign(text, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  gtk_widget_show(text);
  gtk_widget_set_no_show_all(bar, TRUE);  // hidden until a page hangs
  g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), &w);
  return bar;
}

}  // namespace

void watch_page_recovery(GtkWebView& view, GtkBox* column) {
  auto* w = new PageWatch(view);
  g_object_set_data_full(G_OBJECT(view.native()), watch_key, w,
                         [](gpointer data) { delete static_cast<PageWatch*>(data); });
  w->notice = make_notice(*w);
  gtk_box_pack_start(column, w->notice, FALSE, FALSE, 0);
  g_signal_connect(view.native(), "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
  g_signal_connect(view.native(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view.native(), "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
  g_signal_connect(view.native(), "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
}

bool show_offline_launcher(GtkWebView& view, const char* failing_uri, const GError* error) {
  PageWatch* w = watch_of(view.native());
  if (w == nullptr || error == nullptr || failing_uri == nullptr) return false;
  // Refusals (the navigation rules, a response turned into a download),
  // a load stopped or replaced by another, and what the engine does not
  // show are not the network's doing.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return false;
  std::optional<std::string> launcher = w->plan.network_failed(failing_uri, PageRecovery::Clock::now());
  if (!launcher) return false;
  webkit_web_view_load_uri(view.native(), launcher->c_str());
  return true;
}

bool recover_lost_page(GtkWebView& view) {
  PageWatch* w = watch_of(view.native());
  if (w == nullptr || !w->lost) return false;
  recover(*w, w->plan.again());
  return true;
}

void end_page_process(GtkWebView& view) {
  PageWatch* w = watch_of(view.native());
  if (w == nullptr || w->ending) return;
  w->ending = true;
  hide_notice(*w);
  webkit_web_view_terminate_web_process(view.native());
}

}  // namespace shell::gtk
