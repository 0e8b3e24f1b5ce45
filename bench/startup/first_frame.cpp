// Tells, from outside the program, when a new window first shows its page:
// connected to the display once, it reads "watch RRGGBB" on standard input,
// notes the top-level windows that exist at that moment, and then watches the
// screen. Whenever the X server reports drawing anywhere (a Damage object on
// the root window) or a window is mapped or moved, it reads a few pixels of
// every new, mapped, large top-level window straight from the screen; the
// first time nearly all of them have the page's background colour it writes
// the CLOCK_MONOTONIC nanoseconds of that moment on a line of its own. The
// sample points lie in the left and right tenths of the window, below its top
// third: background in both the launcher and the benchmark's launch page,
// away from their text and from the window manager's title bar.
//
// "cancel" drops a watch that has not been met; "0" is written for it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Watch {
  bool armed = false;
  unsigned long rgb = 0;
  std::set<Window> before;
};

constexpr int tolerance = 14;  // per channel: the launcher's grid lines are 4.5% white over its background
constexpr double xs[] = {0.06, 0.94};
constexpr double ys[] = {0.35, 0.6, 0.85};

int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long v = (pixel & mask) >> shift;
  unsigned long max = mask >> shift;
  return int(v * 255 / max);
}

bool close_to(int a, int b) { return std::abs(a - b) <= tolerance; }

// Does this top-level window show the colour at nearly every sample point?
bool shows(Display* display, Window root, Visual* visual, Window window, unsigned long rgb) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable || a.width < 400 ||
      a.height < 300)
    return false;
  int hits = 0, points = 0;
  for (double fy : ys)
    for (double fx : xs) {
      ++points;
      const int x = a.x + int(fx * a.width), y = a.y + int(fy * a.height);
      XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      const unsigned long p = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      if (close_to(channel(p, visual->red_mask), int((rgb >> 16) & 0xff)) &&
          close_to(channel(p, visual->green_mask), int((rgb >> 8) & 0xff)) &&
          close_to(channel(p, visual->blue_mask), int(rgb & 0xff)))
        ++hits;
    }
  return hits >= points - 1;
}

std::set<Window> top_levels(Display* display, Window root) {
  std::set<Window> all;
  Window r, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, root, &r, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) all.insert(children[i]);
    if (children) XFree(children);
  }
  return all;
}

int x_error(Display*, XErrorEvent*) { return 0; }  // a window that went away while it was looked at

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_frame: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(&x_error);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "first_frame: the X server has no Damage extension\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  XSelectInput(display, root, SubstructureNotifyMask);
  const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  std::printf("ready\n");
  std::fflush(stdout);

  Watch watch;
  std::string input;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  auto check = [&] {
    if (!watch.armed) return;
    for (Window w : top_levels(display, root)) {
      if (watch.before.count(w) || !shows(display, root, visual, w, watch.rgb)) continue;
      std::printf("%lld\n", now_ns());
      std::fflush(stdout);
      watch.armed = false;
      return;
    }
  };
  for (;;) {
    XFlush(display);
    // Armed, a look every 50 ms as well, in case a frame came without an event.
    const bool queued = XPending(display) > 0;
    fds[1].revents = 0;
    if (poll(fds, 2, queued ? 0 : watch.armed ? 50 : -1) == 0 && !queued) check();
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      input.append(buffer, size_t(n));
      for (size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1)) {
        const std::string line = input.substr(0, nl);
        if (line.rfind("watch ", 0) == 0) {
          watch.rgb = std::strtoul(line.c_str() + 6, nullptr, 16);
          watch.before = top_levels(display, root);
          watch.armed = true;
        } else if (line == "cancel" && watch.armed) {
          watch.armed = false;
          std::printf("0\n");
          std::fflush(stdout);
        }
      }
    }
    bool look = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) {
        XDamageSubtract(display, damage, None, None);
        look = true;
      } else if (event.type == MapNotify || event.type == ConfigureNotify) {
        look = true;
      }
    }
    if (look) check();
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
