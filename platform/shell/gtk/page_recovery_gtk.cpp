// A window whose page fails comes back by itself: the page's process lost
// (a crash, the engine's kill over memory, a termination) is recovered at
// once; a main-frame load that fails for the network shows the launcher's
// "no connection" card, which returns to the page once the site answers; a
// page that stops responding is named in the window, with Wait and Reload;
// closing the window ends the page's process with it.

#include <chrono>
#include <string>

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/page_services.h"
#include "shell/launcher_address.h"
#include "shell/page_losses.h"

namespace shell::gtk {

namespace {

// The engine calls a page unresponsive when it has not answered the user's
// input for some seconds (three, in WebKitGTK 2.50); the notice follows a
// little later, about five seconds after the input, so that a page busy
// for a moment goes unremarked.
constexpr guint notice_delay_ms = 1500;
// After Wait, a page still hung is named again this much later.
constexpr guint wait_again_ms = 10000;

struct PageRecovery {
  GtkShellWindow& window;
  PageLosses losses;
  // Loads that failed for the network just after the launcher sent the
  // window back to them: a page that fails so while the site answers
  // the probe would otherwise go round for ever.
  PageLosses failed_returns;
  bool lost = false;              // the page's process is gone, not loaded again yet
  bool ending = false;            // the window is closing: the process is ended on purpose
  bool terminating = false;       // the user's Reload ends the hung process
  guint recover_source = 0;       // the pending recovery
  guint notice_source = 0;        // the pending notice of a hung page
  GtkWidget* notice = nullptr;    // "The page is not responding", Wait, Reload
  std::string last_address;       // the page the user was on, or is going to
  std::string committed;          // the page shown last

  explicit PageRecovery(GtkShellWindow& w) : window(w) {}
  ~PageRecovery() {
    if (recover_source != 0) g_source_remove(recover_source);
    if (notice_source != 0) g_source_remove(notice_source);
  }
};

constexpr const char* recovery_key = "kelbrano-page-recovery";

PageRecovery* recovery_of(WebKitWebView* view) {
  return view ? static_cast<PageRecovery*>(g_object_get_data(G_OBJECT(view), recovery_key)) : nullptr;
}

// A page of the site or another web page the window shows (not the app's
// own pages, which never fail for the network).
bool shown_web_page(const GtkShellWindow& window, const char* address) {
  if (address == nullptr) return false;
  url::ParseResult parsed = url::parse(address);
  if (!parsed || (parsed.url->scheme() != "https" && parsed.url->scheme() != "http")) return false;
  const auto& rules = window.options().navigation_allow_list;
  return rules ? rules->admits(*parsed.url) : window.shell_window().navigation_allowed(address);
}

bool on_launcher(const GtkShellWindow& window, const std::string& address) {
  const std::string launcher = std::string(app_asset_custom_origin) + "/" + window.options().app_path;
  return address.compare(0, launcher.size(), launcher) == 0;
}

void show_launcher(GtkShellWindow& window, LauncherReturn what) {
  const std::string address =
      launcher_address(app_asset_custom_origin, window.options().app_path, what);
  webkit_web_view_load_uri(window.view(), address.c_str());
}

void hide_notice(PageRecovery& r) {
  if (r.notice_source != 0) g_source_remove(r.notice_source);
  r.notice_source = 0;
  if (r.notice) gtk_widget_hide(r.notice);
}

// Loads the page again in a new process: the same page, or, after too many
// losses in a row, the launcher's message, which waits for the user.
void recover(PageRecovery& r, LossAnswer answer) {
  if (r.recover_source != 0) g_source_remove(r.recover_source);
  r.recover_source = 0;
  hide_notice(r);
  // The view forgets its address with its process.
  const std::string& address = r.last_address;
  if (answer == LossAnswer::hold) {
    show_launcher(r.window, {shown_web_page(r.window, address.c_str()) ? address : "", true});
  } else if (address.empty()) {
    show_launcher(r.window, {});
  } else {
    webkit_web_view_load_uri(r.window.view(), address.c_str());
  }
}

struct PendingRecovery {
  WebKitWebView* view;
  LossAnswer answer;
};

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  PageRecovery* r = recovery_of(view);
  if (r == nullptr || r->ending) return;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && r->terminating) {
    r->terminating = false;
    recover(*r, LossAnswer::recover);  // the user's Reload: no loss
    return;
  }
  r->lost = true;
  const LossAnswer answer = r->losses.lost(PageLosses::Clock::now());
  // Loaded again from the loop, once the engine is done with the process.
  if (r->recover_source != 0) g_source_remove(r->recover_source);
  auto* pending = new PendingRecovery{view, answer};
  r->recover_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingRecovery*>(data);
        if (PageRecovery* rec = recovery_of(p->view)) {
          rec->recover_source = 0;
          recover(*rec, p->answer);
        }
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<PendingRecovery*>(data); });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  PageRecovery* r = recovery_of(view);
  if (r == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
  r->lost = false;
  const char* address = webkit_web_view_get_uri(view);
  r->committed = address ? address : "";
  r->last_address = r->committed;
}

// The page's address as it changes, within the page too (history.pushState).
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  PageRecovery* r = recovery_of(view);
  const char* address = webkit_web_view_get_uri(view);
  if (r != nullptr && address != nullptr && *address != '\0' && !r->lost) r->last_address = address;
}

// ----- the notice of a hung page ---------------------------------------------

void show_notice(PageRecovery& r) {
  if (r.notice) gtk_widget_show(r.notice);
}

void arm_notice(PageRecovery& r, guint delay_ms) {
  if (r.notice_source != 0) g_source_remove(r.notice_source);
  r.notice_source = g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* rec = static_cast<PageRecovery*>(data);
        rec->notice_source = 0;
        if (!webkit_web_view_get_is_web_process_responsive(rec->window.view())) show_notice(*rec);
        return G_SOURCE_REMOVE;
      },
      &r);
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  PageRecovery* r = recovery_of(view);
  if (r == nullptr) return;
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    hide_notice(*r);
  } else if (!r->lost) {
    arm_notice(*r, notice_delay_ms);
  }
}

void on_notice_response(GtkInfoBar*, gint response, gpointer data) {
  auto* r = static_cast<PageRecovery*>(data);
  hide_notice(*r);
  if (response == GTK_RESPONSE_ACCEPT) {
    // Reload: the hung process is ended and the page loads in a new one.
    r->terminating = true;
    webkit_web_view_terminate_web_process(r->window.view());
  } else {
    arm_notice(*r, wait_again_ms);  // Wait
  }
}

GtkWidget* make_notice(PageRecovery& r) {
  GtkWidget* bar = gtk_info_bar_new_with_buttons("_Wait", GTK_RESPONSE_REJECT, "_Reload", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* text = gtk_label_new("The page is not responding");
  gtk_widget_set_halign(text, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  gtk_widget_show(text);
  gtk_widget_set_no_show_all(bar, TRUE);  // hidden until a page hangs
  g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), &r);
  return bar;
}

}  // namespace

void watch_page_recovery(GtkShellWindow& window, GtkBox* column) {
  auto* r = new PageRecovery(window);
  g_object_set_data_full(G_OBJECT(window.view()), recovery_key, r,
                         [](gpointer data) { delete static_cast<PageRecovery*>(data); });
  r->notice = make_notice(*r);
  gtk_box_pack_start(column, r->notice, FALSE, FALSE, 0);
  g_signal_connect(window.view(), "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
  g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window.view(), "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
  g_signal_connect(window.view(), "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
}

bool show_offline_launcher(GtkShellWindow& window, const char* failing_uri, const GError* error) {
  PageRecovery* r = recovery_of(window.view());
  if (r == nullptr || error == nullptr) return false;
  // Refusals (the navigation rules, a response turned into a download),
  // a load stopped or replaced by another, and what the engine does not
  // show are not the network's doing.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || !shown_web_page(window, failing_uri))
    return false;
  const bool returning = on_launcher(window, r->committed);
  const bool held = returning && r->failed_returns.lost(PageLosses::Clock::now()) == LossAnswer::hold;
  show_launcher(window, {failing_uri, held});
  return true;
}

bool recover_lost_page(GtkShellWindow& window) {
  PageRecovery* r = recovery_of(window.view());
  if (r == nullptr || !r->lost) return false;
  recover(*r, LossAnswer::recover);
  return true;
}

void end_page_process(GtkShellWindow& window) {
  PageRecovery* r = recovery_of(window.view());
  if (r == nullptr || r->ending) return;
  r->ending = true;
  hide_notice(*r);
  webkit_web_view_terminate_web_process(window.view());
}

}  // namespace shell::gtk
