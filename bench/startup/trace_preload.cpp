// A start-up timeline, preloaded into either program (LD_PRELOAD): writes
// one line "<ms since exec> <milestone>" to the file named by
// KELBRANO_BENCH_TRACE whenever the process reaches one of the engine calls
// below, and when the window is mapped and first drawn and the view's loads
// advance. The exec time comes from KELBRANO_BENCH_T0, the CLOCK_MONOTONIC
// nanoseconds the caller read just before it started the process.
//
// Only public calls that the programs make through the dynamic linker are
// seen; what runs inside them is measured from one line to the next.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int trace_fd = -1;
long long t0_ns = 0;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void mark(const char* what, const char* detail = nullptr) {
  if (trace_fd < 0) return;
  const bool main_thread = syscall(SYS_gettid) == getpid();
  char line[512];
  int n = std::snprintf(line, sizeof line, "%.3f %s%s%s%s\n", double(now_ns() - t0_ns) / 1e6,
                        main_thread ? "" : "[worker] ", what, detail ? " " : "", detail ? detail : "");
  if (n > 0) (void)!write(trace_fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

__attribute__((constructor)) void open_trace() {
  const char* path = std::getenv("KELBRANO_BENCH_TRACE");
  const char* t0 = std::getenv("KELBRANO_BENCH_T0");
  if (path == nullptr || t0 == nullptr) return;
  t0_ns = std::atoll(t0);
  trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The environment reaches the engine's helper processes too: only this
  // process writes.
  unsetenv("LD_PRELOAD");
  mark("libraries loaded (preload constructor)");
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer label) {
  static int seen = 0;
  const int bit = GTK_IS_WINDOW(widget) ? 1 : 2;
  if (!(seen & bit)) {
    seen |= bit;
    mark("first draw", static_cast<const char*>(label));
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  mark("delete-event (close requested)");
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) { mark("destroy"); }

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  mark("window mapped");
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static const char* names[] = {"started", "redirected", "committed", "finished"};
  char detail[400];
  std::snprintf(detail, sizeof detail, "%s %s", names[event], webkit_web_view_get_uri(view));
  mark("load", detail);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    mark("navigation decision", webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return FALSE;
}

void on_resource_finished(WebKitWebResource* resource, gpointer) {
  mark("resource finished", webkit_web_resource_get_uri(resource));
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
  mark("resource load started", webkit_uri_request_get_uri(request));
  g_signal_connect(resource, "finished", G_CALLBACK(on_resource_finished), nullptr);
}

}  // namespace

extern "C" {

#define PASS_THROUGH_VOID(name, params, args)     \
  void name params {                              \
    mark(#name);                                  \
    static auto real = next<void(*) params>(#name); \
    real args;                                    \
    mark(#name " returned");                      \
  }

// The program loads the window system's module once it knows it is the
// first instance; the reference has the engine's libraries from exec.
void* dlopen(const char* file, int mode) {
  const bool module = file != nullptr && std::strstr(file, "kelbrano-shell-gtk") != nullptr;
  if (module) mark("dlopen (window system module)");
  static auto real = next<void* (*)(const char*, int)>("dlopen");
  void* handle = real(file, mode);
  if (module) mark("dlopen returned");
  return handle;
}

// The engine starts its helper processes through GIO, the sandbox's
// bubblewrap first on its command line: named by the helper it runs.
GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const gchar* const* argv,
                                          GError** error) {
  const char* what = argv && argv[0] ? argv[0] : "?";
  for (const gchar* const* a = argv; a && *a; ++a)
    if (std::strstr(*a, "WebKit") != nullptr && std::strchr(*a, '=') == nullptr) what = *a;
  if (const char* slash = std::strrchr(what, '/')) what = slash + 1;
  mark("spawn", what);
  static auto real = next<GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**)>(
      "g_subprocess_launcher_spawnv");
  GSubprocess* process = real(launcher, argv, error);
  mark("spawn returned", what);
  return process;
}

gboolean gtk_init_check(int* argc, char*** argv) {
  mark("gtk_init_check");
  static auto real = next<gboolean (*)(int*, char***)>("gtk_init_check");
  gboolean ok = real(argc, argv);
  mark("gtk_init_check returned");
  return ok;
}

PASS_THROUGH_VOID(webkit_web_context_set_sandbox_enabled, (WebKitWebContext * c, gboolean on), (c, on))
PASS_THROUGH_VOID(webkit_web_context_register_uri_scheme,
                  (WebKitWebContext * c, const gchar* scheme, WebKitURISchemeRequestCallback cb, gpointer d,
                   GDestroyNotify n),
                  (c, scheme, cb, d, n))
PASS_THROUGH_VOID(webkit_user_content_filter_store_load,
                  (WebKitUserContentFilterStore * s, const gchar* id, GCancellable* c,
                   GAsyncReadyCallback cb, gpointer d),
                  (s, id, c, cb, d))
PASS_THROUGH_VOID(webkit_user_content_filter_store_save,
                  (WebKitUserContentFilterStore * s, const gchar* id, GBytes* b, GCancellable* c,
                   GAsyncReadyCallback cb, gpointer d),
                  (s, id, b, c, cb, d))
PASS_THROUGH_VOID(webkit_user_content_manager_add_filter,
                  (WebKitUserContentManager * m, WebKitUserContentFilter* f), (m, f))
PASS_THROUGH_VOID(gtk_window_set_default_icon, (GdkPixbuf * p), (p))
PASS_THROUGH_VOID(gtk_widget_realize, (GtkWidget * w), (w))

PASS_THROUGH_VOID(gtk_window_move, (GtkWindow * w, gint x, gint y), (w, x, y))
PASS_THROUGH_VOID(gtk_window_resize, (GtkWindow * w, gint x, gint y), (w, x, y))
PASS_THROUGH_VOID(gtk_window_maximize, (GtkWindow * w), (w))
PASS_THROUGH_VOID(gtk_window_present, (GtkWindow * w), (w))

WebKitSettings* webkit_web_view_get_settings(WebKitWebView* view) {
  static bool seen = false;
  if (!seen) mark("web view created (first webkit_web_view_get_settings)");
  seen = true;
  static auto real = next<WebKitSettings* (*)(WebKitWebView*)>("webkit_web_view_get_settings");
  return real(view);
}

int fsync(int fd) {
  mark("fsync");
  static auto real = next<int (*)(int)>("fsync");
  int r = real(fd);
  mark("fsync returned");
  return r;
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  int r = real(from, to);
  mark("rename returned", to);
  return r;
}

GdkPixbufLoader* gdk_pixbuf_loader_new_with_type(const char* type, GError** error) {
  mark("gdk_pixbuf_loader_new_with_type", type);
  static auto real = next<GdkPixbufLoader* (*)(const char*, GError**)>("gdk_pixbuf_loader_new_with_type");
  return real(type, error);
}

gboolean gdk_pixbuf_loader_close(GdkPixbufLoader* loader, GError** error) {
  static auto real = next<gboolean (*)(GdkPixbufLoader*, GError**)>("gdk_pixbuf_loader_close");
  gboolean ok = real(loader, error);
  mark("gdk_pixbuf_loader_close returned");
  return ok;
}

GtkWidget* gtk_window_new(GtkWindowType type) {
  mark("gtk_window_new");
  static auto real = next<GtkWidget* (*)(GtkWindowType)>("gtk_window_new");
  return real(type);
}

void gtk_widget_show_all(GtkWidget* widget) {
  mark("gtk_widget_show_all");
  if (GTK_IS_WINDOW(widget)) {
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect_after(widget, "draw", G_CALLBACK(on_first_draw), (gpointer) "(window)");
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
      g_signal_connect_after(child, "draw", G_CALLBACK(on_first_draw), (gpointer) "(web view)");
  }
  static auto real = next<void (*)(GtkWidget*)>("gtk_widget_show_all");
  real(widget);
  mark("gtk_widget_show_all returned");
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  mark("webkit_web_view_load_uri", uri);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), nullptr);
  static auto real = next<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri");
  real(view, uri);
  mark("webkit_web_view_load_uri returned");
}

void gtk_main() {
  mark("gtk_main (event loop runs)");
  static auto real = next<void (*)()>("gtk_main");
  real();
  mark("gtk_main returned");
}

void gtk_main_quit() {
  mark("gtk_main_quit");
  static auto real = next<void (*)()>("gtk_main_quit");
  real();
}

// The main thread's long waits: idle in the event loop's poll, or held in
// a timed wait on a condition (the engine waiting for one of its processes).
int poll(struct pollfd* fds, nfds_t n, int timeout) {
  static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  if (trace_fd < 0 || syscall(SYS_gettid) != getpid()) return real(fds, n, timeout);
  const long long start = now_ns();
  int r = real(fds, n, timeout);
  if (now_ns() - start > 30000000LL) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.1f ms (time-out %d ms), ending", double(now_ns() - start) / 1e6, timeout);
    mark("main thread idle in poll", detail);
  }
  return r;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
  static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>("pthread_cond_timedwait");
  if (trace_fd < 0 || syscall(SYS_gettid) != getpid()) return real(cond, mutex, until);
  const long long start = now_ns();
  int r = real(cond, mutex, until);
  if (now_ns() - start > 10000000LL) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "%.1f ms%s, ending", double(now_ns() - start) / 1e6, r ? " (timed out)" : "");
    mark("main thread held in a timed wait", detail);
  }
  return r;
}

int flock(int fd, int op) {
  static auto real = next<int (*)(int, int)>("flock");
  int r = real(fd, op);
  mark("flock returned");
  return r;
}

void _exit(int status) {
  mark("_exit");
  static auto real = next<void (*)(int)>("_exit");
  real(status);
  __builtin_unreachable();
}

void exit(int status) {
  mark("exit");
  static auto real = next<void (*)(int)>("exit");
  real(status);
  __builtin_unreachable();
}

}  // extern "C"
