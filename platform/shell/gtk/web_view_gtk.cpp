// The WebKit web view of a GTK window: its making (content rules, the
// initialisation scripts, settings), the signals of the view and its page,
// and the navigation and new-window decisions.

#include "shell/gtk/web_view.h"

#include "shell/gtk/navigation_filter.h"
#include "shell/gtk/page_recovery.h"
#include "url/url.h"

namespace shell::gtk {

Status GtkWebView::create(WebKitWebContext* context, const std::vector<std::string>& scripts,
                          const std::string& rules_dir) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (const auto& list = shell_window_.options().navigation_allow_list) {
    auto filter = compile_content_rules(content_rules_json(*list), rules_dir);
    if (!filter) {
      g_object_unref(content);
      return filter.status();
    }
    webkit_user_content_manager_add_filter(content, *filter);
    webkit_user_content_filter_unref(*filter);
  }
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Every window.open reaches the new-window hook, with a click or without,
  // and hands off only what the user asked for (page_limits.h); the hook
  // never lets a second window open.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  return Status::success();
}

void GtkWebView::watch() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWebView::on_create), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWebView::on_load_failed), this);
}

void GtkWebView::load_start_page() {
  const std::string start = std::string(app_asset_custom_origin) + "/" + options().app_path;
  webkit_web_view_load_uri(view_, start.c_str());
}

Result<std::string> GtkWebView::current_url() const {
  const char* u = webkit_web_view_get_uri(view_);
  return std::string(u ? u : "");
}

// ----- navigation -----------------------------------------------------------

gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return self->refuse_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    self->new_window_requested(action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A middle click, or a Ctrl- or Shift-click, on a link asks for a new
  // window, as in a browser; the engine reports it as a plain navigation.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    const guint button = webkit_navigation_action_get_mouse_button(action);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    if (button == 2 || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0) {
      self->new_window_requested(action);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }

  if (webkit_navigation_action_is_redirect(action)) self->last_redirect_hop_ = uri ? uri : "";
  self->limits_.remember({uri ? uri : "", bool(webkit_navigation_action_is_user_gesture(action)),
                          self->started_by_top_page(action)});

  // This decision cannot tell the main frame from a frame inside the page.
  // With an allow list the content rules decide, for the main frame only and
  // for every scheme, and hand what they stop to the hook in load-failed;
  // frames load as they would in a browser.
  const bool allowed = self->options().navigation_allow_list || self->shell_window_.navigation_allowed(uri ? uri : "");
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The last check of a main-frame load, for addresses the content rules do
// not see ("data:"): what the list does not admit is stopped, with nothing
// handed off. Frames are left alone; false leaves the response to the
// engine's own decision.
bool GtkWebView::refuse_response(WebKitResponsePolicyDecision* decision) const {
  const auto& list = options().navigation_allow_list;
  if (!list || !webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  url::ParseResult parsed = url::parse(uri ? uri : "");
  if (parsed && list->admits(*parsed.url)) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

GtkWidget* GtkWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  static_cast<GtkWebView*>(data)->new_window_requested(action);
  return nullptr;  // no second window, ever
}

void GtkWebView::new_window_requested(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const HandoffRequest request{HandoffRequest::Kind::new_window,
                               limits_.gesture(webkit_navigation_action_is_user_gesture(action)), false};
  if (limits_.handoffs.admit(request)) shell_window_.new_window_requested(uri ? uri : "");
}

// The engine does not say which frame started a navigation. A server
// redirect comes from the server that the main frame's load reached; any
// other navigation carries the referrer of the document that started it,
// which is the top page's own origin when the top page started it. Without
// a referrer it cannot be told from a frame's.
bool GtkWebView::started_by_top_page(WebKitNavigationAction* action) const {
  if (webkit_navigation_action_is_redirect(action)) return true;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* page = webkit_web_view_get_uri(view_);
  if (referrer == nullptr || page == nullptr) return false;
  url::ParseResult from = url::parse(referrer), top = url::parse(page);
  return from && top && from.url->origin() == top.url->origin();
}

gboolean GtkWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                    GError* error, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (show_offline_launcher(*self, failing_uri, error)) return TRUE;
  if (error == nullptr || error->domain != WEBKIT_POLICY_ERROR) return FALSE;
  std::string address = failing_uri ? failing_uri : "";
  if (error->code == content_blocked_error && self->options().navigation_allow_list) {
    // For a server redirect the failing address is where the navigation
    // started, which the rules admit; the stopped address is then the hop,
    // whose navigation decision came just before.
    url::ParseResult failed = url::parse(address);
    if ((!failed || self->options().navigation_allow_list->admits(*failed.url)) &&
        !self->last_redirect_hop_.empty())
      address = self->last_redirect_hop_;
    self->last_redirect_hop_.clear();
    if (self->may_hand_off(address)) (void)self->shell_window_.navigation_allowed(address);
  } else if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) {
    if (self->may_hand_off(address)) (void)self->shell_window_.navigation_allowed(address);
  }
  // A refused navigation leaves the page as it was: no error page.
  return TRUE;
}

// Whether the page may hand off the address the rules stopped: by the
// navigation's own decision.
bool GtkWebView::may_hand_off(const std::string& address) {
  const PageLimits::Navigation* seen = limits_.decided(address);
  HandoffRequest request{HandoffRequest::Kind::top_navigation, std::nullopt, false};
  if (seen) request = {HandoffRequest::Kind::top_navigation, limits_.gesture(seen->user_gesture), seen->from_top_page};
  return limits_.handoffs.admit(request);
}

}  // namespace shell::gtk
