// The command bridge's transport on WebKitGTK: the custom scheme
// "kelbrano-ipc". A page's bridge object POSTs each call to
// kelbrano-ipc://localhost/<percent-encoded full command name> with the body
// {"key": ..., "args": {...}} as text/plain; the answer is the result as JSON
// (200) or the error text (400), with "Access-Control-Allow-Origin" set to
// the caller's origin so that the page can read it.
//
// The page origin is the Origin header that the engine puts on the request.
// A request without one (the engine sends none in no-cors mode, and CORS does
// not keep such a request from reaching this handler) is a remote page's
// call, so it can run nothing that the table grants to local pages only.
//
// The body is the dangerous part. The engine's body accessor cannot read a
// body that holds a Blob (a Blob, a File, a FormData with either): it ends
// the whole process, and nothing in the request says beforehand which kind
// of body it carries except its Content-Type. So the handler decides all it
// can without the body first: the origin, the method, and the refusal a
// remote page gets by the command's name alone (every remote call in this
// program), so that no frame of another origin ever has its body read. What
// is left, a local page's call, is read only when its Content-Type is the
// one fetch() gives a string body, which no Blob can carry by itself.

#include <libsoup/soup.h>

#include <string>

#include "shell/bridge_wire.h"
#include "shell/gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

constexpr gsize read_chunk = 64 * 1024;

void finish(WebKitURISchemeRequest* request, const std::string& origin, const BridgeHttpReply& reply) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, guint(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void refuse(WebKitURISchemeRequest* request, const std::string& origin, int status, std::string text) {
  finish(request, origin, {status, "text/plain; charset=utf-8", std::move(text)});
}

// One call whose body is being read.
struct PendingCall {
  GtkBackend* backend = nullptr;
  WebKitURISchemeRequest* request = nullptr;  // referenced
  GInputStream* body = nullptr;               // referenced
  std::string command;
  std::string origin;
  std::string label;
  std::string data;

  ~PendingCall() {
    if (body) g_object_unref(body);
    if (request) g_object_unref(request);
  }
};

void run_call(PendingCall& call) {
  std::optional<BridgeBody> body = parse_bridge_body(call.data);
  if (!body) return refuse(call.request, call.origin, 400, "invalid bridge request");
  BridgeCall bridge_call{call.command, std::move(body->args_json), std::move(body->key),
                         call.origin,  call.label,                 call.label};
  finish(call.request, call.origin, http_reply(call.backend->bridge().handle(bridge_call)));
}

void read_more(PendingCall* call);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (bytes == nullptr) {
    g_clear_error(&error);
    return refuse(call->request, call->origin, 400, "the bridge request could not be read");
  }
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    return run_call(*call);
  }
  if (call->data.size() + size > bridge_body_limit) {
    g_bytes_unref(bytes);
    return refuse(call->request, call->origin, 413, "bridge request too large");
  }
  call->data.append(chunk, size);
  g_bytes_unref(bytes);
  read_more(call.release());
}

void read_more(PendingCall* call) {
  g_input_stream_read_bytes_async(call->body, read_chunk, G_PRIORITY_DEFAULT, nullptr, &on_read, call);
}

void on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header ? origin_header : "";

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || g_strcmp0(method, "POST") != 0)
    return refuse(request, origin, 405, "the bridge takes POST requests only");
  GtkShellWindow* window = backend->window_of(webkit_uri_scheme_request_get_web_view(request));
  if (window == nullptr) return refuse(request, origin, 400, "the request comes from no window");
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = command_from_path(path ? path : "");
  if (std::optional<CommandReply> refusal =
          backend->bridge().refusal_before_body(command, origin, window->label(), window->label()))
    return finish(request, origin, http_reply(*refusal));
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  if (type == nullptr || type != bridge_body_type)
    return refuse(request, origin, 415, "the bridge takes text bodies only");

  auto call = std::make_unique<PendingCall>();
  call->backend = backend;
  call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  call->command = std::move(command);
  call->origin = origin;
  call->label = window->label();
  call->body = webkit_uri_scheme_request_get_http_body(request);  // transfer full; null without a body
  if (call->body == nullptr) return run_call(*call);
  read_more(call.release());
}

}  // namespace

void register_bridge_scheme(WebKitWebContext* context, GtkBackend& backend) {
  const std::string scheme(bridge_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_bridge_request, &backend, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: an https page may call it without being blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // CORS-enabled: pages of other origins may fetch it, and read the answer
  // when it names their origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
