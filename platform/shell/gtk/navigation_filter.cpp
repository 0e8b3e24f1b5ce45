#include "shell/gtk/navigation_filter.h"

#include "shell/gtk/cache_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace shell::gtk {

namespace {

std::string system_error(int code) { return std::strerror(code); }

// Reads a small regular file without following a link and without waiting
// on a FIFO or a device; nullopt for anything else.
std::optional<std::string> read_regular_file(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && size_t(info.st_size) <= limit) {
    std::string data(size_t(info.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got == data.size()) text = std::move(data);
  }
  ::close(fd);
  return text;
}

std::optional<std::string> digest_of_file(const std::string& path) {
  constexpr size_t compiled_limit = size_t(64) << 20;
  const std::optional<std::string> data = read_regular_file(path, compiled_limit);
  if (!data) return std::nullopt;
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                              reinterpret_cast<const guchar*>(data->data()), data->size());
  std::string text = digest;
  g_free(digest);
  return text;
}

// Removes what stands at path (an empty folder too); false when it stays.
bool remove_entry(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  return errno == EISDIR && ::rmdir(path.c_str()) == 0;
}

struct Wait {
  GMainLoop* loop;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
};

WebKitUserContentFilter* load_stored(WebKitUserContentFilterStore* store, const std::string& id) {
  Wait wait{g_main_loop_new(g_main_context_get_thread_default(), FALSE), nullptr, {}};
  webkit_user_content_filter_store_load(
      store, id.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->filter = webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source),
                                                                 result, nullptr);
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  return wait.filter;
}

Result<WebKitUserContentFilter*> compile_into(WebKitUserContentFilterStore* store, const std::string& id,
                                              const std::string& json) {
  Wait wait{g_main_loop_new(g_main_context_get_thread_default(), FALSE), nullptr, {}};
  GBytes* source = g_bytes_new(json.data(), json.size());
  webkit_user_content_filter_store_save(
      store, id.c_str(), source, nullptr,
      [](GObject* store_object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        w->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store_object),
                                                                 result, &error);
        if (error) {
          w->error = error->message;
          g_error_free(error);
        }
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  g_bytes_unref(source);
  if (wait.filter == nullptr)
    return Result<WebKitUserContentFilter*>::failure(wait.error.empty() ? "the engine gave no reason" : wait.error);
  return wait.filter;
}

// The compiled rules kept in dir between runs. The engine trusts what it
// loads, so a stored file is used only when it is a regular file whose
// digest is the one recorded when it was compiled; anything else there is
// removed and the rules are compiled again.
Result<WebKitUserContentFilter*> kept_rules(const std::string& dir, const std::string& id,
                                            const std::string& json) {
  using Compiled = Result<WebKitUserContentFilter*>;
  if (Status usable = usable_folder(dir); !usable) return Compiled::failure(usable);
  const std::string file = dir + "/" + stored_rules_file_name(id);
  const std::string digest_file = file + ".sha256";

  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  WebKitUserContentFilter* filter = nullptr;
  const std::optional<std::string> digest = digest_of_file(file);
  if (digest && digest == read_regular_file(digest_file, 256)) filter = load_stored(store, id);
  if (filter == nullptr) {
    if (!remove_entry(file) || !remove_entry(digest_file)) {
      g_object_unref(store);
      return Compiled::failure("cannot remove the stored rules: " + system_error(errno));
    }
    Compiled compiled = compile_into(store, id, json);
    if (!compiled) {
      g_object_unref(store);
      return compiled;
    }
    filter = *compiled;
    // Without a digest the next run compiles again: nothing is lost.
    if (const std::optional<std::string> fresh = digest_of_file(file))
      (void)g_file_set_contents(digest_file.c_str(), fresh->data(), gssize(fresh->size()), nullptr);
  }
  g_object_unref(store);
  return filter;
}

// A private folder of this run's own, used once and removed: the engine
// keeps what it has loaded.
Result<WebKitUserContentFilter*> scratch_rules(const std::string& id, const std::string& json,
                                               std::string* where) {
  using Compiled = Result<WebKitUserContentFilter*>;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  const bool runtime_usable = runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 &&
                              S_ISDIR(info.st_mode) && ::access(runtime, W_OK | X_OK) == 0;
  std::string dir = std::string(runtime_usable ? runtime : g_get_tmp_dir()) + "/kelbrano-rules-XXXXXX";
  *where = dir;
  if (g_mkdtemp_full(dir.data(), 0700) == nullptr) return Compiled::failure(system_error(errno));
  *where = dir;
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  Compiled compiled = compile_into(store, id, json);
  g_object_unref(store);
  if (GDir* entries = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(entries)) (void)::unlink((dir + "/" + name).c_str());
    g_dir_close(entries);
  }
  (void)::rmdir(dir.c_str());
  return compiled;
}

}  // namespace

std::string stored_rules_file_name(const std::string& id) { return "ContentRuleList-" + id; }

std::string content_rules_id(const std::string& json) {
  // The identifier names the rules' text, so that a stored compilation is
  // only reused for the same rules.
  return "navigation-" + std::to_string(std::hash<std::string>{}(json));
}

Result<WebKitUserContentFilter*> compile_content_rules(const std::string& json, const std::string& store_dir) {
  const std::string id = content_rules_id(json);
  Result<WebKitUserContentFilter*> kept = kept_rules(store_dir, id, json);
  if (kept) return kept;
  std::string scratch_dir;
  Result<WebKitUserContentFilter*> scratch = scratch_rules(id, json, &scratch_dir);
  if (scratch) return scratch;
  return Result<WebKitUserContentFilter*>::failure("the navigation rules do not compile in " + store_dir + " (" +
                                                   kept.status().message() + ") nor in " + scratch_dir + " (" +
                                                   scratch.status().message() + ")");
}

}  // namespace shell::gtk
