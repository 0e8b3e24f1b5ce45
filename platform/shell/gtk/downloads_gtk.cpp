// Downloads: saved into the user's download folder, never over a file that
// exists. Each download is written into a temporary file of its own in that
// folder and moved to its final name only once complete, with a rename that
// refuses to replace anything; a failed or cancelled download leaves nothing.
// A page that starts downloads on its own gets one; the next ones wait for
// the user's answer (shell/download_burst.h). The completions of a burst
// fold into one notification. The context menu's save items ask where,
// starting in the download folder.

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/download_burst.h"
#include "shell/download_name.h"
#include "shell/gtk/desktop_notifications.h"
#include "shell/gtk/page_services.h"

namespace shell::gtk {

namespace {

struct Transfer {
  GtkBackend* backend = nullptr;
  WindowHandle window;
  std::string folder;
  std::string name;  // the safe name
  std::string temp;  // the file being written; empty once moved or removed
  bool failed = false;
  // Held until the user answers the page's burst of downloads; the
  // destination is decided once both the answer and the engine's request for
  // it have come.
  enum class Hold { none, waiting, allowed, blocked } hold = Hold::none;
  bool destination_asked = false;
  std::string suggested;
  // Saved where the user chose (a save item of the context menu).
  bool ask_where = false;
  std::string chosen;  // the chosen file; replaced, the user confirmed it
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

// The completions of a burst: the first is notified at once; those that
// follow within a short time are folded, once they pause, into one notice
// that replaces it.
struct CompletedNotices {
  unsigned shown = 0;  // the notice on the desktop
  int count = 0;       // the completions it stands for, and those since
  gint64 last = 0;
  guint fold_timer = 0;
  std::string folder;
  std::string leaf;  // the latest
};

void show_completed(GtkBackend& backend, CompletedNotices& n) {
  DesktopNotifications& notices = desktop_notifications(backend.config());
  if (n.shown != 0) notices.close(n.shown);
  DesktopNotice notice{"Download complete", n.leaf, {{"default", "Show in folder"}, {"open-folder", "Show in folder"}}};
  if (n.count > 1) {
    notice.summary = std::to_string(n.count) + " downloads complete";
    notice.body = "The last: " + n.leaf;
  }
  const std::string folder = n.folder;
  n.shown = notices.show(notice, [folder](const std::string&, const std::string&) { open_folder(folder); });
}

void notify_done(GtkBackend& backend, const std::string& folder, const std::string& leaf) {
  static CompletedNotices n;
  static GtkBackend* last_backend;
  constexpr gint64 burst_us = 2 * G_USEC_PER_SEC;  // from one completion to the next
  constexpr guint pause_ms = 1000;
  last_backend = &backend;
  const gint64 now = g_get_monotonic_time();
  const bool in_burst = n.count > 0 && now - n.last <= burst_us;
  n.last = now;
  n.folder = folder;
  n.leaf = leaf;
  if (!in_burst) {
    if (n.fold_timer != 0) g_source_remove(n.fold_timer);
    n.fold_timer = 0;
    n.count = 1;
    n.shown = 0;  // an earlier burst's notice stays
    show_completed(backend, n);
    return;
  }
  ++n.count;
  if (n.fold_timer != 0) g_source_remove(n.fold_timer);
  n.fold_timer = g_timeout_add(pause_ms, +[](gpointer) -> gboolean {
    n.fold_timer = 0;
    show_completed(*last_backend, n);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void notify_failed(GtkBackend& backend, const std::string& name) {
  DesktopNotice notice{"Download failed", name, {}};
  desktop_notifications(backend.config()).show(notice, {});
}

void remove_temp(Transfer& t) {
  if (t.temp.empty()) return;
  g_unlink(t.temp.c_str());
  t.temp.clear();
}

void start_writing(WebKitDownload* download, Transfer& t) {
  g_mkdir_with_parents(t.folder.c_str(), 0755);
  // The temporary file is created here, exclusively, so that the engine
  // writes into a file of ours and nothing else.
  const std::string leaf = "." + t.name + ".XXXXXX.part";
  gchar* temp = g_build_filename(t.folder.c_str(), leaf.c_str(), nullptr);
  const int fd = g_mkstemp_full(temp, O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    g_free(temp);
    t.failed = true;
    notify_failed(*t.backend, t.name);
    webkit_download_cancel(download);
    return;
  }
  close(fd);
  t.temp = temp;
  gchar* uri = g_filename_to_uri(temp, nullptr, nullptr);
  g_free(temp);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

// The save items' question: where, in the desktop's file chooser, starting
// in the download folder under the suggested name.
void choose_destination(WebKitDownload* download, Transfer& t) {
  GtkShellWindow* window = t.window.get();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save file", window ? window->native() : nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), t.folder.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), t.name.c_str());
  g_object_ref(download);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* download = static_cast<WebKitDownload*>(data);
                     Transfer* t = transfer_of(download);
                     gchar* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))
                                                                   : nullptr;
                     if (t && file) {
                       gchar* folder = g_path_get_dirname(file);
                       gchar* name = g_path_get_basename(file);
                       t->folder = folder;
                       t->name = name;
                       t->chosen = file;
                       g_free(folder);
                       g_free(name);
                       start_writing(download, *t);
                     } else {
                       webkit_download_cancel(download);
                     }
                     g_free(file);
                     g_object_unref(download);
                     g_object_unref(d);
                   }),
                   download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void decide(WebKitDownload* download, Transfer& t) {
  t.folder = download_folder();
  t.name = safe_download_name(t.suggested);
  if (t.ask_where) {
    choose_destination(download, t);
  } else {
    start_writing(download, t);
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t) {
    webkit_download_cancel(download);
    return TRUE;
  }
  t->suggested = suggested ? suggested : "";
  t->destination_asked = true;
  if (t->hold == Transfer::Hold::blocked) {
    webkit_download_cancel(download);
  } else if (t->hold != Transfer::Hold::waiting) {
    decide(download, *t);
  }
  // Waiting: decided once the user answers (release_held).
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t) return;
  const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  remove_temp(*t);
  if (!t->failed && !cancelled && !t->name.empty()) notify_failed(*t->backend, t->name);
  t->failed = true;
}

void on_finished(WebKitDownload* download, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t || t->failed || t->temp.empty()) return;
  const std::string leaf = !t->chosen.empty()
                               ? (g_rename(t->temp.c_str(), t->chosen.c_str()) == 0 ? t->name : std::string())
                               : move_into_place(t->temp, t->folder, t->name);
  if (leaf.empty()) {
    remove_temp(*t);
    t->failed = true;
    notify_failed(*t->backend, t->name);
    return;
  }
  t->temp.clear();
  notify_done(*t->backend, t->folder, leaf);
}

// The downloads of a window held for the user's answer (a reference each).
using Held = std::vector<WebKitDownload*>;

Held& held_downloads(GtkShellWindow& window) {
  auto* held = static_cast<Held*>(g_object_get_data(G_OBJECT(window.view().native()), "kelbrano-held-downloads"));
  if (held) return *held;
  held = new Held;
  g_object_set_data_full(G_OBJECT(window.view().native()), "kelbrano-held-downloads", held, [](gpointer p) {
    std::unique_ptr<Held> gone(static_cast<Held*>(p));
    for (WebKitDownload* d : *gone) g_object_unref(d);
  });
  return *held;
}

void release_held(GtkShellWindow& window, bool allowed) {
  Held held;
  held.swap(held_downloads(window));
  for (WebKitDownload* download : held) {
    if (Transfer* t = transfer_of(download)) {
      t->hold = allowed ? Transfer::Hold::allowed : Transfer::Hold::blocked;
      if (!t->destination_asked) {
        // Decided when the engine asks for the destination.
      } else if (allowed) {
        decide(download, *t);
      } else {
        webkit_download_cancel(download);
      }
    }
    g_object_unref(download);
  }
}

// How a download the page started goes on, by the page's burst of them;
// false when it is refused.
bool admit_download(GtkShellWindow& window, WebKitDownload* download, Transfer& t) {
  const std::optional<std::string> origin = trusted_page_origin(window.view());
  PermissionStore& store = permission_store(window.backend().config());
  const std::optional<PermissionAnswer> remembered =
      origin ? store.find(*origin, download_burst_permission) : std::nullopt;
  // The engine tells no gesture: the user's click or key on the view in the
  // last few seconds (a download starts once its response has come) counts.
  constexpr int gesture_ms = 3000;
  PageLimits& limits = window.view().limits();
  DownloadBurst& burst = limits.downloads;
  switch (burst.decide(limits.recent_action(gesture_ms), remembered)) {
    case DownloadBurst::Decision::go:
      return true;
    case DownloadBurst::Decision::refuse:
      return false;
    case DownloadBurst::Decision::ask: {
      const std::string asker = origin.value_or("This page");
      ask_permission(window, asker + " wants to download multiple files",
                     [handle = WindowHandle(window), origin, &store](std::optional<PermissionAnswer> answer) {
                       if (answer && origin) (void)store.remember(*origin, download_burst_permission, *answer);
                       // Closed with its window: the held downloads go with the view.
                       GtkShellWindow* w = handle.get();
                       if (!w) return;
                       w->view().limits().downloads.answered(answer);
                       release_held(*w, answer == PermissionAnswer::allow);
                     });
      [[fallthrough]];
    }
    case DownloadBurst::Decision::wait:
      t.hold = Transfer::Hold::waiting;
      held_downloads(window).push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
      return true;
  }
  return false;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  // Only a page of one of the program's windows may download, and only from an
  // origin that window would show: a foreign frame's download is dropped.
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkShellWindow* window = view ? backend->window_of(view) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!window || !view_trusts_origin(window->view(), uri)) {
    webkit_download_cancel(download);
    return;
  }
  auto* t = new Transfer{backend, WindowHandle(*window)};
  g_object_set_data_full(G_OBJECT(download), "kelbrano-transfer", t,
                         [](gpointer p) {
                           std::unique_ptr<Transfer> gone(static_cast<Transfer*>(p));
                           remove_temp(*gone);
                         });
  // A save item of the context menu: the user's own, and asks where.
  auto* save_as = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "kelbrano-save-as"));
  if (save_as && uri && std::strcmp(save_as, uri) == 0) {
    t->ask_where = true;
    g_object_set_data(G_OBJECT(view), "kelbrano-save-as", nullptr);
  } else if (!admit_download(*window, download, *t)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

// ----- the context menu's save items ---------------------------------------------

struct SaveItem {
  WebKitContextMenuAction stock;
  const char* label;
};
constexpr SaveItem save_items[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "Save Link As\u2026"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "Save Image As\u2026"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "Save Video As\u2026"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "Save Audio As\u2026"},
};

const char* saved_address(WebKitContextMenuAction stock, WebKitHitTestResult* hit) {
  switch (stock) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return webkit_hit_test_result_get_image_uri(hit);
    default:
      return webkit_hit_test_result_get_media_uri(hit);
  }
}

// The engine's save items save into the folder without asking: each is
// replaced by one that starts the same download and asks where.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
    for (const SaveItem& save : save_items) {
      const char* address = save.stock == stock ? saved_address(stock, hit) : nullptr;
      if (!address) continue;
      GSimpleAction* action = g_simple_action_new("kelbrano-save-as", nullptr);
      g_object_set_data_full(G_OBJECT(action), "address", g_strdup(address), g_free);
      g_signal_connect_object(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer v) {
                                auto* view = static_cast<WebKitWebView*>(v);
                                const char* address = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "address"));
                                g_object_set_data_full(G_OBJECT(view), "kelbrano-save-as", g_strdup(address), g_free);
                                WebKitDownload* download = webkit_web_view_download_uri(view, address);
                                if (download) g_object_unref(download);
                              }),
                              view, GConnectFlags(0));
      const gint at = g_list_position(webkit_context_menu_get_items(menu), g_list_find(webkit_context_menu_get_items(menu), item));
      webkit_context_menu_remove(menu, item);
      webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), save.label, nullptr),
                                 at);
      g_object_unref(action);
    }
  }
  g_list_free(items);
  return FALSE;
}

}  // namespace

void watch_downloads(GtkBackend& backend, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &backend);
}

void watch_save_items(GtkShellWindow& window) {
  g_signal_connect(window.view().native(), "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace shell::gtk
