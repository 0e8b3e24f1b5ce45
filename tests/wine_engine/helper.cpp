// The engine helper: the real WebKitGTK engine, in a window of its own on
// the Linux side, for a Windows program under Wine whose WebView2Loader.dll
// is the stand-in loader (loader.cpp). The loader connects to the port this
// helper prints ("port <n>" on standard output) and drives the web view over
// that connection (wire.h); the helper reports what the engine does.
//
// The app asset host's requests reach the program through a local proxy:
// the engine sends plain-http requests to it (a custom network proxy), and
// those that a filter of the program covers become resource events, whose
// answers go back to the engine. Loopback hosts go direct.
//
// The helper ends when the program's connection closes.

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wire.h"

namespace {

using nlohmann::json;

// Runs a single web view on the GTK main loop and translates between it and newline-terminated
// JSON messages on one socket. Lines read by on_line go through handle, which picks the action by
// the "op" field; engine signals go back out through send as "event" messages. Policy decisions
// and proxied requests are parked in maps under a fresh id, and the engine waits until the program
// answers with that id through decide or respond. The callbacks share the global helper without
// locks, as they run on the main loop's thread.
struct Helper {
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  SoupServer* proxy = nullptr;
  guint proxy_port = 0;
  std::vector<std::string> filters;  // prefixes, before each filter's "*"
  // One counter numbers both decisions and requests. It is raised before use, so the first id is 1
  // and 0 stays free for events that have nothing to settle.
  int64_t next_id = 0;
  // Raised with each navigation_starting and compared with completed_id to tell whether the
  // current navigation has been reported. Both begin at 0, so a load that finishes before the
  // first navigation_starting reports no completion.
  int64_t navigation_id = 0;
  // Each entry holds a reference taken in on_decide_policy and given back in decide.
  std::map<int64_t, WebKitPolicyDecision*> decisions;
  // Paused proxy requests, each with one reference that respond gives back.
  std::map<int64_t, SoupServerMessage*> requests;
  int64_t completed_id = 0;  // the last navigation reported as completed
};

Helper helper;

void send(const json& message) {
  if (!helper.connection) return;
  // dump writes the JSON on one line and escapes line breaks inside strings, so a raw newline
  // marks the end of a message and nothing else.
  const std::string line = message.dump() + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(helper.connection));
  // Blocks until the whole line is written, so two messages cannot mix on the stream. A write
  // error is not passed on to the caller.
  g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// ----- the page API: window.chrome.webview -------------------------------------------

// postMessage goes to the program as JSON; the program's messages arrive as
// "message" events whose data is the parsed JSON.
constexpr const char* webview_api_script = R"js((function () {
  if (window.top !== window) return;
  var target = new EventTarget();
  var handler = window.webkit.messageHandlers.kelbranoWebview;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var webview = {
    postMessage: function (message) { post(stringify(message)); },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target)
  };
  Object.defineProperty(window, "__kelbranoWebviewDeliver", {
    value: function (data) { target.dispatchEvent(new MessageEvent("message", { data: data })); }
  });
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
})();)js";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page script has already run JSON.stringify, so this string is JSON text: a page that posts
  // {a: 1} gives the seven characters {"a":1}.
  char* text = jsc_value_to_string(value);
  const char* source = webkit_web_view_get_uri(helper.view);
  send({{"event", "web_message"}, {"source", source ? source : ""}, {"json", text ? text : ""}});
  g_free(text);
}

// ----- navigation ------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves response decisions to the engine's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const int64_t id = ++helper.next_id;
  // The answer comes after this handler has returned, so the decision needs a reference of its
  // own; without it the map could be left pointing to a freed object.
  g_object_ref(decision);
  helper.decisions[id] = decision;
  const bool user = webkit_navigation_action_is_user_gesture(action);
  // A middle click, or a Ctrl- or Shift-click, on a link asks for a new
  // window in WebView2; WebKitGTK reports it as a plain navigation.
  const bool new_window_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      (webkit_navigation_action_get_mouse_button(action) == 2 ||
       (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
  // Neither case raises navigation_id: the answer to a new-window request is an ignore, so no load
  // in this view follows from it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || new_window_click) {
    send({{"event", "new_window"}, {"id", id}, {"uri", uri ? uri : ""}, {"user", user}});
  } else {
    // A redirect that comes through here gets a number of its own: navigation 4, redirected once,
    // is reported as 4 and then as 5, and its completion carries 5.
    send({{"event", "navigation_starting"},
          {"id", id},
          {"navigation", ++helper.navigation_id},
          {"uri", uri ? uri : ""},
          {"user", user},
          {"redirect", bool(webkit_navigation_action_is_redirect(action))}});
  }
  // TRUE claims the decision, which then stays open until decide uses or ignores it.
  return TRUE;
}

// Settles a parked decision. An id that is not in the map, such as the 0 sent by on_create or one
// already answered, is passed over, so a decision cannot be settled twice.
void decide(const json& message, bool use) {
  auto it = helper.decisions.find(message.value("id", int64_t(0)));
  if (it == helper.decisions.end()) return;
  if (use) {
    webkit_policy_decision_use(it->second);
  } else {
    webkit_policy_decision_ignore(it->second);
  }
  g_object_unref(it->second);
  helper.decisions.erase(it);
}

// WebView2's error kinds for the engine's load errors.
int web_error_status(GError* error) {
  // Codes are unique only within a domain, so the domain is tested with the code. The number goes
  // out as "status", and the loader casts it to WebView2's enum.
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return 14;
  if (error->domain == WEBKIT_POLICY_ERROR) return 14;  // COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
  if (error->domain == G_RESOLVER_ERROR) return 13;      // HOST_NAME_NOT_RESOLVED
  if (error->domain == G_IO_ERROR) {
    if (error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_HOST_UNREACHABLE ||
        error->code == G_IO_ERROR_NETWORK_UNREACHABLE)
      return 12;  // CANNOT_CONNECT
    // A time-out therefore reaches the program as status 7, while an I/O error not listed here
    // falls through to 0.
    if (error->code == G_IO_ERROR_TIMED_OUT) return 7;
    if (error->code == G_IO_ERROR_CONNECTION_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE) return 10;
  }
  return 0;  // UNKNOWN
}

// Each navigation completes once: a failed one when it fails (the engine
// then shows its error page, whose own load reports nothing).
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  // If navigation 3 fails, completed_id becomes 3; the finish event that follows in
  // on_load_changed finds 3 equal to 3 and sends no second completion.
  if (helper.completed_id == helper.navigation_id) return FALSE;
  helper.completed_id = helper.navigation_id;
  send({{"event", "navigation_completed"},
        {"navigation", helper.navigation_id},
        {"success", false},
        {"status", web_error_status(error)}});
  // FALSE lets the engine show its error page; TRUE would suppress it.
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && helper.completed_id != helper.navigation_id) {
    helper.completed_id = helper.navigation_id;
    send({{"event", "navigation_completed"}, {"navigation", helper.navigation_id}, {"success", true}, {"status", 0}});
  }
  // A commit comes before the finish of the same load, so the loader has cached the new address by
  // the time the program's completion handlers run.
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    send({{"event", "source_changed"}, {"uri", uri ? uri : ""}});
  }
}

// The reason travels as the engine's own enum number. The loader does not read it and reports a
// render process exit whatever the value.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  send({{"event", "process_failed"}, {"reason", int(reason)}});
}

// window.open: WebKitGTK asks for the new view without a policy decision
// first. The program's answer changes nothing here: no second view is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The id is 0 because there is no decision to settle. The loader still replies, and decide finds
  // nothing under 0.
  send({{"event", "new_window"},
        {"id", 0},
        {"uri", uri ? uri : ""},
        {"user", bool(webkit_navigation_action_is_user_gesture(action))}});
  return nullptr;
}

// ----- the app asset host, through the proxy -------------------------------------------------

void on_proxy_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
  // A client sends a proxy the full address, so scheme and host are there to compare with the
  // filters.
  char* address = g_uri_to_string(soup_server_message_get_uri(message));
  const std::string uri = address ? address : "";
  g_free(address);
  bool filtered = false;
  // A filter matches as a plain prefix: "app/" covers "app/x" but not "my/app/". The filter "*" is
  // stored as an empty prefix and covers every address.
  for (const auto& prefix : helper.filters)
    if (uri.compare(0, prefix.size(), prefix) == 0) filtered = true;
  // A request that no filter covers is refused, as this proxy does not fetch from the network
  // itself.
  if (!filtered || !helper.connection) {
    soup_server_message_set_status(message, SOUP_STATUS_BAD_GATEWAY, nullptr);
    return;
  }
  // Pairs in an array, unlike an object, keep the headers in order and let a name occur twice.
  json headers = json::array();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char *name, *value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.push_back({name, value});
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  // Joins the body's chunks into one buffer. The data pointer can be null for an empty body, hence
  // the test before the string is built.
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string content = data ? std::string(data, size) : std::string();
  g_bytes_unref(bytes);
  const int64_t id = ++helper.next_id;
  g_object_ref(message);
  helper.requests[id] = message;
  // Without the pause libsoup would send a response as soon as this handler returned. respond
  // lifts it, and the reference above keeps the message alive until then.
  soup_server_message_pause(message);
  // The body goes as base64 because a JSON string must be valid text, while a request body may
  // hold arbitrary bytes.
  send({{"event", "resource"},
        {"id", id},
        {"uri", uri},
        {"method", soup_server_message_get_method(message)},
        {"headers", headers},
        {"body", wire::base64_encode(content)}});
}

void respond(const json& message) {
  auto it = helper.requests.find(message.value("id", int64_t(0)));
  if (it == helper.requests.end()) return;
  SoupServerMessage* request = it->second;
  // Removed first, so a second answer with the same id is ignored. The reference taken in
  // on_proxy_request now rests with the local pointer and is given up at the end.
  helper.requests.erase(it);
  if (message.value("answered", false)) {
    const std::string reason = message.value("reason", "");
    // An empty reason becomes null, for which libsoup fills in the standard phrase: status 404
    // without a reason goes out as "Not Found".
    soup_server_message_set_status(request, message.value("status", 500), reason.empty() ? nullptr : reason.c_str());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(request);
    for (const auto& h : message.value("headers", json::array()))
      soup_message_headers_append(headers, h[0].get<std::string>().c_str(), h[1].get<std::string>().c_str());
    const std::string body = wire::base64_decode(message.value("body", ""));
    // The bytes are copied because body ends with this block, while the response is written later.
    soup_message_body_append(soup_server_message_get_response_body(request), SOUP_MEMORY_COPY, body.data(),
                             body.size());
  } else {
    // Not answered by the program: as the engine, which would go to the
    // network for it, and finds nothing there.
    soup_server_message_set_status(request, SOUP_STATUS_BAD_GATEWAY, nullptr);
  }
  // Status, headers and body must be complete by now, since this lets libsoup write the response.
  soup_server_message_unpause(request);
  g_object_unref(request);
}

// ----- the view --------------------------------------------------------------------------

void create_view() {
  // A second request keeps the existing view, and handle still answers it with view_created. After
  // "close" has cleared the pointer, a new view is built.
  if (helper.view) return;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // Loopback addresses go direct; "kelbrano.localhost" (not "localhost",
  // which would cover it) goes to the proxy.
  const char* ignore[] = {"127.0.0.0/8", "::1", nullptr};
  // The null first argument means no default proxy, so the local one applies to the http scheme
  // alone.
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(nullptr, ignore);
  // Needs proxy_port, which main fills in before the main loop starts. The address matches main's
  // IPv4-only listener.
  const std::string proxy_uri = "http://127.0.0.1:" + std::to_string(helper.proxy_port);
  webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "http", proxy_uri.c_str());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  helper.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(helper.content, "kelbranoWebview");
  // The detail after "::" must equal the name registered above and the one used in the page
  // script, or the page's messages would not arrive here.
  g_signal_connect(helper.content, "script-message-received::kelbranoWebview", G_CALLBACK(on_script_message), nullptr);
  // Injected at document start, before the page's own scripts, so window.chrome.webview exists
  // when they look for it.
  WebKitUserScript* api = webkit_user_script_new(webview_api_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(helper.content, api);
  webkit_user_script_unref(api);

  // The context and the content manager can be given only at construction, hence g_object_new with
  // properties.
  helper.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             helper.content, nullptr));
  g_object_unref(context);
  // As in WebView2, a script may ask for a new window without a click; the
  // request says whether the user made it.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(helper.view), TRUE);
  g_signal_connect(helper.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(helper.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(helper.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(helper.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(helper.view, "create", G_CALLBACK(on_create), nullptr);

  helper.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(helper.window), "Kelbrano engine");
  gtk_window_set_default_size(GTK_WINDOW(helper.window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(helper.window), GTK_WIDGET(helper.view));
  gtk_widget_show_all(helper.window);
}

// The null world name selects the page's own script world, so the code sees the page's globals,
// among them the delivery function of the API script. With no callback the result is dropped.
void evaluate(const std::string& source, GAsyncReadyCallback done, gpointer data) {
  webkit_web_view_evaluate_javascript(helper.view, source.c_str(), gssize(source.size()), nullptr, nullptr, nullptr,
                                      done, data);
}

void on_script_result(GObject* view, GAsyncResult* result, gpointer data) {
  const int64_t id = GPOINTER_TO_SIZE(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Stays "null" when the script threw or its value has no JSON form: undefined gives "null" with
  // ok true, while 1 + 1 gives "2".
  std::string text = "null";
  if (value) {
    if (char* j = jsc_value_to_json(value, 0)) {
      text = j;
      g_free(j);
    }
    g_object_unref(value);
  }
  send({{"event", "script_result"}, {"id", id}, {"ok", error == nullptr}, {"json", text}});
  if (error) g_error_free(error);
}

// Carries out one request. "hello", "create_view" and "filter" work without a view; the others
// need one and are dropped without a reply before it exists or after "close".
void handle(const json& m) {
  const std::string op = m.value("op", "");
  if (op == "hello") {
    send({{"event", "ready"}});
    return;
  }
  if (op == "create_view") {
    create_view();
    send({{"event", "view_created"}, {"id", m.value("id", int64_t(0))}});
    return;
  }
  if (op == "filter") {
    const std::string filter = m.value("uri", "");
    helper.filters.push_back(filter.substr(0, filter.find('*')));
    return;
  }
  if (!helper.view) return;
  if (op == "navigate") {
    webkit_web_view_load_uri(helper.view, m.value("uri", "").c_str());
  } else if (op == "add_script") {
    // Unlike the API script, the program's scripts go into all frames. They take effect for
    // documents created from now on.
    WebKitUserScript* script =
        webkit_user_script_new(m.value("source", "").c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(helper.content, script);
    webkit_user_script_unref(script);
    send({{"event", "script_added"}, {"id", m.value("id", int64_t(0))}});
  } else if (op == "post_json") {
    // The JSON is spliced in as a JavaScript literal, so it must be valid JSON; the loader parses
    // it before sending. The && skips documents in which the delivery function is not defined.
    evaluate("window.__kelbranoWebviewDeliver && window.__kelbranoWebviewDeliver(" + m.value("json", "null") + ")",
             nullptr, nullptr);
  } else if (op == "execute_script") {
    evaluate(m.value("source", ""), on_script_result, GSIZE_TO_POINTER(m.value("id", int64_t(0))));
  } else if (op == "decision") {
    decide(m, !m.value("cancel", false));
  } else if (op == "new_window_decision") {
    // Handled or not, no second window: a program that leaves the request
    // unhandled would get an engine pop-up, which this stand-in does not make.
    decide(m, false);
  } else if (op == "response") {
    respond(m);
  } else if (op == "bounds") {
    const int w = m.value("width", 0), h = m.value("height", 0);
    // GTK takes positive sizes only, so bounds of 0 x 600 leave the window as it is.
    if (w > 0 && h > 0) gtk_window_resize(GTK_WINDOW(helper.window), w, h);
  } else if (op == "visible") {
    if (m.value("visible", true)) {
      gtk_widget_show(helper.window);
    } else {
      gtk_widget_hide(helper.window);
    }
  } else if (op == "settings") {
    WebKitSettings* settings = webkit_web_view_get_settings(helper.view);
    webkit_settings_set_enable_developer_extras(settings, m.value("devtools", true));
  } else if (op == "focus") {
    gtk_window_present(GTK_WINDOW(helper.window));
    gtk_widget_grab_focus(GTK_WIDGET(helper.view));
  } else if (op == "close") {
    // Destroying the window takes the view inside it along, so both pointers are cleared; the test
    // on helper.view then stops later requests.
    gtk_widget_destroy(helper.window);
    helper.window = nullptr;
    helper.view = nullptr;
  }
}

// ----- the program's connection ------------------------------------------------------------

void read_next();

void on_line(GObject* source, GAsyncResult* result, gpointer) {
  gsize length = 0;
  GError* error = nullptr;
  // A null line means the end of the stream if error is unset and a failed read if it is set. Both
  // end the main loop.
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
  if (line == nullptr) {
    // The program has gone.
    if (error) g_error_free(error);
    gtk_main_quit();
    return;
  }
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object: the line
  // is skipped and reading goes on.
  json message = json::parse(line, nullptr, false);
  g_free(line);
  if (message.is_object()) handle(message);
  // Asked for after handle has returned, so requests are carried out in order and one read at a
  // time is pending.
  read_next();
}

void read_next() { g_data_input_stream_read_line_async(helper.input, G_PRIORITY_DEFAULT, nullptr, on_line, nullptr); }

gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject*, gpointer) {
  if (helper.connection) return FALSE;  // one program
  // The service gives up its own reference after the signal, so one is taken here to keep the
  // connection open.
  helper.connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  // Messages are short and often wait for a reply; without this option TCP could hold them back to
  // merge them.
  g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  helper.input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  g_data_input_stream_set_newline_type(helper.input, G_DATA_STREAM_NEWLINE_TYPE_LF);
  g_socket_service_stop(service);
  read_next();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  GError* error = nullptr;
  helper.proxy = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(helper.proxy, nullptr, on_proxy_request, nullptr, nullptr);
  // Port 0 lets the system pick a free port, which is then read back from the server's own address
  // list.
  if (!soup_server_listen_local(helper.proxy, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "engine helper: the proxy cannot listen: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(helper.proxy);
  helper.proxy_port = uris ? guint(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  GSocketService* service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  // This listener asks for port 0 as well. The port chosen comes back in bound, while address
  // still says 0.
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
    std::fprintf(stderr, "engine helper: cannot listen: %s\n", error->message);
    return 1;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
  // Printed once the service has started, so whoever reads the line can connect at once. The flush
  // matters when the output is a pipe, which is buffered and would hold the line back.
  std::printf("port %u\n", unsigned(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound))));
  std::fflush(stdout);

  gtk_main();
  return 0;
}
