// Downloads: saved into the user's download folder, never over a file that
// exists. Each download is written into a temporary file of its own in that
// folder and moved to its final name only once complete, with a rename that
// refuses to replace anything; a failed or cancelled download leaves nothing.

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "shell/download_name.h"
#include "shell/gtk/desktop_notifications.h"
#include "shell/gtk/page_services.h"

namespace shell::gtk {

namespace {

struct Transfer {
  GtkBackend* app = nullptr;
  std::string folder;
  std::string name;  // the safe name
  std::string temp;  // the file being written; empty once moved or removed
  bool failed = false;
};

Transfer* transfer_of(WebKitDownload* download) {
  return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), "kelbrano-transfer"));
}

// The XDG download folder; the home folder when none is set, as GLib's
// own users do.
std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder && *folder ? folder : g_get_home_dir();
}

// Moves temp to the first free name of the numbered series. Never replaces
// a file: the kernel's no-replace rename where the file system has it, a
// hard link (which fails on an existing name) otherwise. The final name, or
// empty with errno set.
std::string move_into_place(const std::string& temp, const std::string& folder, const std::string& name) {
  for (unsigned n = 0; n < 10000; ++n) {
    const std::string leaf = numbered_download_name(name, n);
    gchar* target = g_build_filename(folder.c_str(), leaf.c_str(), nullptr);
    const std::string path = target;
    g_free(target);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return leaf;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    if (::link(temp.c_str(), path.c_str()) == 0) {
      ::unlink(temp.c_str());
      return leaf;
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

void open_folder(const std::string& folder) {
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

void notify_done(GtkBackend& app, const std::string& folder, const std::string& leaf) {
  DesktopNotice notice{"Download complete", leaf, {{"default", "Show in folder"}, {"open-folder", "Show in folder"}}};
  desktop_notifications(app.config()).show(notice, [folder](const std::string&, const std::string&) {
    open_folder(folder);
  });
}

void notify_failed(GtkBackend& app, const std::string& name) {
  DesktopNotice notice{"Download failed", name, {}};
  desktop_notifications(app.config()).show(notice, {});
}

void remove_temp(Transfer& t) {
  if (t.temp.empty()) return;
  g_unlink(t.temp.c_str());
  t.temp.clear();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t) {
    webkit_download_cancel(download);
    return TRUE;
  }
  t->folder = download_folder();
  t->name = safe_download_name(suggested ? suggested : "");
  g_mkdir_with_parents(t->folder.c_str(), 0755);

  // The temporary file is created here, exclusively, so that the engine
  // writes into a file of ours and nothing else.
  const std::string leaf = "." + t->name + ".XXXXXX.part";
  gchar* temp = g_build_filename(t->folder.c_str(), leaf.c_str(), nullptr);
  const int fd = g_mkstemp_full(temp, O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    g_free(temp);
    t->failed = true;
    notify_failed(*t->app, t->name);
    webkit_download_cancel(download);
    return TRUE;
  }
  close(fd);
  t->temp = temp;
  gchar* uri = g_filename_to_uri(temp, nullptr, nullptr);
  g_free(temp);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t) return;
  const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  remove_temp(*t);
  if (!t->failed && !cancelled && !t->name.empty()) notify_failed(*t->app, t->name);
  t->failed = true;
}

void on_finished(WebKitDownload* download, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t || t->failed || t->temp.empty()) return;
  const std::string leaf = move_into_place(t->temp, t->folder, t->name);
  if (leaf.empty()) {
    remove_temp(*t);
    t->failed = true;
    notify_failed(*t->app, t->name);
    return;
  }
  t->temp.clear();
  notify_done(*t->app, t->folder, leaf);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<GtkBackend*>(data);
  // Only a page of one of the app's windows may download, and only from an
  // origin that window would show: a foreign frame's download is dropped.
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkShellWindow* window = view ? app->window_of(view) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!window || !window_trusts_origin(*window, uri)) {
    webkit_download_cancel(download);
    return;
  }
  auto* t = new Transfer{app};
  g_object_set_data_full(G_OBJECT(download), "kelbrano-transfer", t,
                         [](gpointer p) {
                           std::unique_ptr<Transfer> gone(static_cast<Transfer*>(p));
                           remove_temp(*gone);
                         });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void watch_downloads(GtkBackend& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace shell::gtk
