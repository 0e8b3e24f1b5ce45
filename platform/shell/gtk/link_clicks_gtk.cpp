// A click on a link that the window will not show leaves the page alone.
//
// The engine's navigation decision cannot tell the main frame from a frame,
// so the content rules stop a refused main-frame navigation only once the
// engine has started it, and starting it cancels the page's loads in flight
// (a fetch, an upload, an image). A script in the main frame takes the
// user's plain clicks on links to another origin, to mail and to telephone
// addresses before any navigation starts, and hands each to the window,
// whose navigation hook decides: what it refuses is handed off, what it
// shows the window loads. Same-origin links, frames, and links the page
// itself handles are left to the engine and the content rules.
//
// The script runs in a script world of its own: the page's scripts cannot
// reach its message channel, and only a trusted event (the user's own
// click, not a script's click()) is taken.

#include "shell/gtk/link_clicks.h"

#include "shell/gtk/page_limits.h"
#include "url/url.h"

namespace shell::gtk {

namespace {

constexpr const char* world = "kelbrano-link-clicks";
constexpr const char* channel = "kelbranoLinkClick";

constexpr const char* link_click_script = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.kelbranoLinkClick;
  window.addEventListener('click', function (event) {
    if (!event.isTrusted || event.defaultPrevented || event.button !== 0 ||
        event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
    var link = event.target instanceof Element ? event.target.closest('a[href], area[href]') : null;
    if (!link || link.hasAttribute('download')) return;
    var target = link.getAttribute('target') || '';
    if (target !== '' && !/^_(self|top|parent)$/i.test(target)) return;
    var to;
    try { to = new URL(link.href); } catch (e) { return; }
    var web = to.protocol === 'http:' || to.protocol === 'https:';
    if (!(web && to.origin !== location.origin) && to.protocol !== 'mailto:' && to.protocol !== 'tel:') return;
    event.preventDefault();
    channel.postMessage(to.href);
  });
})();)JS";

void on_link_clicked(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* view = static_cast<GtkWebView*>(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value) || view->native() == nullptr) return;
  gchar* address = jsc_value_to_string(value);
  // The click is the user's own action on the view: like any other, it
  // hands off at most one address.
  const url::ParseResult parsed = url::parse(address);
  const auto& list = view->options().navigation_allow_list;
  const bool shown = parsed && list && list->admits(*parsed.url);
  PageLimits& limits = view->limits();
  if (shown || limits.handoffs.admit({HandoffRequest::Kind::top_navigation, limits.gesture(true), true}))
    if (view->shell_window().link_clicked(address)) webkit_web_view_load_uri(view->native(), address);
  g_free(address);
}

}  // namespace

void watch_link_clicks(GtkWebView& view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view.native());
  const std::string signal = std::string("script-message-received::") + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_link_clicked), &view);
  webkit_user_content_manager_register_script_message_handler_in_world(content, channel, world);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(link_click_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace shell::gtk
