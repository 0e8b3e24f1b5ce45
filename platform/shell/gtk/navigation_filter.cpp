#include "shell/gtk/navigation_filter.h"

#include <functional>
#include <string_view>

#include "url/url.h"

namespace shell::gtk {

namespace {

// The url-filter dialect: ASCII only; every character outside [A-Za-z0-9]
// is escaped.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<uint16_t> default_port(const std::string& scheme) {
  url::ParseResult probe = url::parse(scheme + "://h/");
  return probe ? probe.url->default_port() : std::nullopt;
}

std::string top_frame_rule(std::string_view filter, std::string_view action) {
  return "{\"trigger\":{\"url-filter\":" + json_string(filter) +
         ",\"url-filter-is-case-sensitive\":true,\"resource-type\":[\"document\"],"
         "\"load-context\":[\"top-frame\"]},\"action\":{\"type\":\"" +
         std::string(action) + "\"}}";
}

}  // namespace

bool allow_list_admits(const NavigationAllowList& list, const url::Url& address) {
  for (const auto& scheme : list.schemes)
    if (address.scheme() == scheme) return true;
  const auto host = address.host();
  if (!host) return false;
  const uint16_t port = address.port().value_or(address.default_port().value_or(0));
  for (const auto& origin : list.origins) {
    if (address.scheme() != origin.scheme || *host != origin.host) continue;
    if (!origin.port || *origin.port == port) return true;
  }
  return false;
}

std::string content_rules_json(const NavigationAllowList& list) {
  std::string json = "[" + top_frame_rule(".*", "block");
  for (const auto& scheme : list.schemes)
    json += "," + top_frame_rule("^" + regex_literal(scheme) + ":", "ignore-previous-rules");
  for (const auto& origin : list.origins) {
    std::string filter = "^" + regex_literal(origin.scheme) + "://" + regex_literal(origin.host);
    if (!origin.port) {
      filter += "(:[0-9]+)?";
    } else if (origin.port != default_port(origin.scheme)) {
      filter += ":" + std::to_string(*origin.port);
    }
    // The origin ends here: "http://site@foreign/" must not pass.
    filter += "[/?#]";
    json += "," + top_frame_rule(filter, "ignore-previous-rules");
  }
  return json + "]";
}

Result<WebKitUserContentFilter*> compile_content_rules(const std::string& json,
                                                       const std::string& store_dir) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  // The identifier names the rules' text, so that a stored compilation is
  // only reused for the same rules.
  const std::string id = "navigation-" + std::to_string(std::hash<std::string>{}(json));

  struct Wait {
    GMainLoop* loop;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
  } wait{g_main_loop_new(g_main_context_get_thread_default(), FALSE)};

  webkit_user_content_filter_store_load(
      store, id.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->filter = webkit_user_content_filter_store_load_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);

  if (wait.filter == nullptr) {
    GBytes* source = g_bytes_new(json.data(), json.size());
    webkit_user_content_filter_store_save(
        store, id.c_str(), source, nullptr,
        [](GObject* store_object, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* error = nullptr;
          w->filter = webkit_user_content_filter_store_save_finish(
              WEBKIT_USER_CONTENT_FILTER_STORE(store_object), result, &error);
          if (error) {
            w->error = error->message;
            g_error_free(error);
          }
          g_main_loop_quit(w->loop);
        },
        &wait);
    g_main_loop_run(wait.loop);
    g_bytes_unref(source);
  }
  g_main_loop_unref(wait.loop);
  g_object_unref(store);
  if (wait.filter == nullptr)
    return Result<WebKitUserContentFilter*>::failure("the navigation rules do not compile: " +
                                                     wait.error);
  return wait.filter;
}

}  // namespace shell::gtk
