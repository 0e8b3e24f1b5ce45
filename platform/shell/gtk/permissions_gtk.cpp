// Permission requests: pages of the origins the window shows get a prompt
// naming the origin and the permission, with Allow and Block; the answer is
// remembered per origin in the web view's profile. Requests of any other
// origin are refused without a prompt, and nothing is granted unanswered.
//
// The prompt is a plain dialog over the window, not modal: the window can
// always be closed, and closing it refuses what is still asked.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/page_services.h"
#include "shell/permission_store.h"

namespace shell::gtk {

namespace {

struct Ask {
  std::vector<std::string> keys;  // what the answer is remembered as
  std::string what;               // "<origin> wants to <what>"
};

// What the request asks for, or none for what no page of the site is given
// (the storage access of an embedded site, the installation of software).
std::optional<Ask> describe(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Ask{{"notifications"}, "show notifications"};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Ask{{"geolocation"}, "know your location"};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The screen is tested before the camera and microphone, so a display request is never
    // described as either of them.
    if (webkit_user_media_permission_is_for_display_device(media)) return Ask{{"screen"}, "share your screen"};
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    // Two keys under one question: Allow here is stored for the camera and for the microphone, and
    // a later request for the camera alone is then granted without a prompt.
    if (audio && video) return Ask{{"camera", "microphone"}, "use your camera and microphone"};
    if (video) return Ask{{"camera"}, "use your camera"};
    if (audio) return Ask{{"microphone"}, "use your microphone"};
    return std::nullopt;
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    return Ask{{"clipboard-read"}, "see what you copied to the clipboard"};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
    return Ask{{"device-info"}, "know which cameras and microphones you have"};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
    return Ask{{"pointer-lock"}, "lock and hide your mouse pointer"};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
    return Ask{{"protected-content"}, "play protected content"};
  return std::nullopt;
}

// The origin as it is remembered and shown: "https://www.example.com",
// "kelbrano://localhost".
std::string origin_text(const url::Url& origin) {
  // The URL standard gives a scheme of our own an opaque origin, which serializes as "null", so
  // this text is put together from scheme and host instead. Answers are looked up by this exact
  // text, so a change in its form loses those already stored.
  if (origin.scheme() == app_asset_scheme) return std::string(origin.scheme()) + "://" + origin.hostname();
  return origin.origin().serialize();
}

// One request waiting for its answer. It owns a reference to the request and drops it when
// destroyed, so request must be set before a Prompt goes away; store is only borrowed and lives as
// long as the process.
struct Prompt {
  WebKitPermissionRequest* request = nullptr;  // a reference of ours
  std::string origin;
  std::vector<std::string> keys;
  bool answered = false;
  PermissionStore* store = nullptr;
  ~Prompt() { g_object_unref(request); }
};

// Settles the request once; later calls do nothing. A given answer is stored under each key first.
// No answer stores nothing and still denies, since an empty optional is not equal to allow, so the
// engine is not left waiting and the next request asks again.
void answer(Prompt& p, std::optional<PermissionAnswer> given) {
  if (p.answered) return;
  p.answered = true;
  if (given)
    for (const auto& key : p.keys) (void)p.store->remember(p.origin, key, *given);
  if (given == PermissionAnswer::allow) {
    webkit_permission_request_allow(p.request);
  } else {
    webkit_permission_request_deny(p.request);
  }
}

void show_prompt(GtkShellWindow& window, std::unique_ptr<Prompt> prompt, const std::string& what) {
  // std::function needs a callable that can be copied, which a captured unique_ptr would prevent,
  // hence the shared_ptr. The request is released with the last copy of the callback, which the
  // dialog holds.
  std::shared_ptr<Prompt> p(std::move(prompt));
  ask_permission(window, p->origin + " wants to " + what,
                 [p](std::optional<PermissionAnswer> given) { answer(*p, given); });
}

struct Hooks {
  GtkBackend* backend;
  GtkShellWindow* window;
};

// Decides at once where it can, and otherwise leaves the request open for the prompt. Returning
// TRUE tells the engine that the request is taken care of, also when the answer comes later.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  std::optional<Ask> ask = describe(request);
  std::optional<std::string> origin = trusted_page_origin(hooks->window->view());
  if (!ask || !origin) {
    // This refusal is not stored: it follows from the kind of request or the page's address, not
    // from an answer of the user.
    webkit_permission_request_deny(request);
    return TRUE;
  }
  PermissionStore& store = permission_store(hooks->backend->config());
  bool all_allowed = true;
  // One blocked key refuses the whole request, and only a full set of allowed keys grants it. With
  // the camera allowed and the microphone not yet answered, all_allowed ends false and the prompt
  // asks for both; Block there is then stored for both.
  for (const auto& key : ask->keys) {
    std::optional<PermissionAnswer> known = store.find(*origin, key);
    if (known == PermissionAnswer::block) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    all_allowed = all_allowed && known == PermissionAnswer::allow;
  }
  if (all_allowed) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  auto prompt = std::make_unique<Prompt>();
  // The engine's reference is only sure to last for this handler, while the dialog is answered
  // after it has returned, so the prompt takes its own.
  prompt->request = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
  prompt->origin = *origin;
  prompt->keys = ask->keys;
  prompt->store = &store;
  show_prompt(*hooks->window, std::move(prompt), ask->what);
  return TRUE;
}

// navigator.permissions.query: what the user answered, "prompt" when not yet.
gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  // The engine's name for the permission serves directly as the store's key, so it finds an answer
  // only where describe uses the same word, as for "geolocation". Any other name reports "prompt".
  const std::string name = webkit_permission_state_query_get_name(query);
  WebKitSecurityOrigin* security = webkit_permission_state_query_get_security_origin(query);
  gchar* origin_uri = security ? webkit_security_origin_to_string(security) : nullptr;
  std::optional<std::string> origin;
  // view_trusts_origin has already parsed this same text and found its origin, so neither
  // dereference below meets an empty value. The check has to stay in front of them.
  if (origin_uri && view_trusts_origin(hooks->window->view(), origin_uri))
    origin = origin_text(*origin_address(*url::parse(origin_uri).url));
  g_free(origin_uri);
  if (!origin) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  }
  const std::optional<PermissionAnswer> known = permission_store(hooks->backend->config()).find(*origin, name);
  webkit_permission_state_query_finish(query, !known                            ? WEBKIT_PERMISSION_STATE_PROMPT
                                              : known == PermissionAnswer::allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                                                                 : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

// The engine asks once, before a page first uses notifications, which
// origins were answered in earlier runs.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const PermissionStore& store = permission_store(backend->config());
  // Builds a list of new origin objects that belongs to this function. Prepending avoids a walk to
  // the list's end for each origin and reverses the order, which carries no meaning here.
  auto list = [&](PermissionAnswer a) {
    GList* origins = nullptr;
    for (const auto& o : store.origins("notifications", a))
      origins = g_list_prepend(origins, webkit_security_origin_new_for_uri(o.c_str()));
    return origins;
  };
  GList* allowed = list(PermissionAnswer::allow);
  GList* blocked = list(PermissionAnswer::block);
  webkit_web_context_initialize_notification_permissions(context, allowed, blocked);
  // Frees the list nodes and drops our reference to each origin, which must wait until the engine
  // has been handed the lists.
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(blocked, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

std::optional<std::string> trusted_page_origin(const GtkWebView& view) {
  // The address is null before the view has loaded anything; view_trusts_origin turns that down,
  // so the parse below never gets a null.
  const char* uri = view.native() ? webkit_web_view_get_uri(view.native()) : nullptr;
  if (!view_trusts_origin(view, uri)) return std::nullopt;
  url::ParseResult parsed = url::parse(uri);
  return origin_text(*origin_address(*parsed.url));
}

void ask_permission(GtkShellWindow& window, const std::string& question,
                    std::function<void(std::optional<PermissionAnswer>)> on_answer) {
  // Shared by the dialog's two signal handlers. Whichever comes first gives the answer, and the
  // flag keeps on_answer from running a second time.
  struct Asked {
    std::function<void(std::optional<PermissionAnswer>)> on_answer;
    bool answered = false;
    void give(std::optional<PermissionAnswer> a) {
      if (answered) return;
      answered = true;
      on_answer(a);
    }
  };
  // The question goes in through "%s" because it holds an origin: a percent sign in it would
  // otherwise be read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(window.native(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Block", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  auto* asked = new Asked{std::move(on_answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* asked = static_cast<Asked*>(data);
                     if (response == GTK_RESPONSE_ACCEPT) asked->give(PermissionAnswer::allow);
                     else if (response == GTK_RESPONSE_REJECT) asked->give(PermissionAnswer::block);
                     else asked->give(std::nullopt);  // dismissed: refused this time, asked again next time
                     // Destroying the dialog runs the handler below, whose give finds the answer
                     // already given. That connection also frees asked, so nothing may use it
                     // after this line.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   asked);
  // Covers a dialog that goes away without a response, as when its parent window closes: the
  // request is then answered with none. Only this connection frees asked; a second deleter on
  // "response" would free it twice.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          static_cast<Asked*>(data)->give(std::nullopt);
                        }),
                        asked, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

PermissionStore& permission_store(const PackagedConfig& config) {
  // Built at the first call and shared by all windows from then on; the config passed to later
  // calls has no effect.
  static PermissionStore store(config.webview_data_dir.empty() ? std::filesystem::path()
                                                                : config.webview_data_dir / "permissions.json");
  return store;
}

void watch_permissions(GtkBackend& backend, WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notification_permissions), &backend);
}

// Connects the view's handlers, which both read one Hooks. It holds plain pointers, so the backend
// and the window must outlive these connections.
void watch_page_requests(GtkBackend& backend, GtkShellWindow& window) {
  auto* hooks = new Hooks{&backend, &window};
  g_signal_connect_data(window.view().native(), "permission-request", G_CALLBACK(on_permission_request), hooks,
                        [](gpointer data, GClosure*) { delete static_cast<Hooks*>(data); }, GConnectFlags(0));
  // Borrows hooks, which the connection above deletes. Disconnecting that one alone would leave
  // this handler with a dangling pointer.
  g_signal_connect(window.view().native(), "query-permission-state", G_CALLBACK(on_query_permission_state), hooks);
  watch_site_notifications(backend, window);
  watch_dialogs(window);
  watch_save_items(window);
}

}  // namespace shell::gtk
