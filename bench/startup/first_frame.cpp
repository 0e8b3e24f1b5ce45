// Tells, from outside the program, what a new window shows and when:
// connected to the display once, it reads "watch RRGGBB [RRGGBB...]" on
// standard input, notes the top-level windows that exist at that moment, and
// then watches the screen. Whenever the X server reports drawing anywhere (a
// Damage object on the root window) or a window is mapped or moved, and every
// 50 ms, it reads a few pixels of every new, mapped, large top-level window
// straight from the screen. It writes, each on a line of its own with the
// CLOCK_MONOTONIC nanoseconds of the moment:
//   "mapped <ns>"          the first time a new window is viewable;
//   "colour RRGGBB <ns>"   whenever the colour at the first sample point
//                          changes (grey, white, the page...: what the user sees
//                          before the page);
//   "seen <i> <ns>"        the first time nearly all sample points have the
//                          i-th colour of the watch (from 0); a colour written
//                          "RRGGBB+" is seen only when the window's centre
//                          column, from a quarter to three quarters of its
//                          height, also has something else on it (a page's
//                          content over its background: the launcher's mark,
//                          title and progress bar, not a bare backdrop of the
//                          same colour);
//   "end"                  once every colour has been seen, or on "cancel".
// The sample points lie in the left and right tenths of the window, below its
// top third: background in both the launcher and the benchmark's launch page,
// away from their text and from the window manager's title bar.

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
#include <vector>

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Watch {
  bool armed = false;
  std::vector<unsigned long> colours;
  std::vector<bool> with_content;
  std::vector<bool> seen;
  bool mapped = false;
  long last_colour = -1;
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

struct Sample {
  bool viewable = false;
  std::vector<unsigned long> rgb;     // one per sample point, 0xRRGGBB
  std::vector<unsigned long> centre;  // the centre column's middle half
};

unsigned long rgb_of(Visual* visual, unsigned long p) {
  return (unsigned long)(channel(p, visual->red_mask)) << 16 |
         (unsigned long)(channel(p, visual->green_mask)) << 8 | (unsigned long)(channel(p, visual->blue_mask));
}

// The colours at the sample points of a top-level window, if it is viewable
// and large.
Sample sample(Display* display, Window root, Visual* visual, Window window) {
  Sample out;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable || a.width < 400 ||
      a.height < 300)
    return out;
  out.viewable = true;
  for (double fy : ys)
    for (double fx : xs) {
      const int x = a.x + int(fx * a.width), y = a.y + int(fy * a.height);
      XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      const unsigned long p = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      out.rgb.push_back(rgb_of(visual, p));
    }
  if (XImage* column = XGetImage(display, root, a.x + a.width / 2, a.y + a.height / 4, 1,
                                 unsigned(a.height / 2), AllPlanes, ZPixmap)) {
    for (int y = 0; y < a.height / 2; ++y) out.centre.push_back(rgb_of(visual, XGetPixel(column, 0, y)));
    XDestroyImage(column);
  }
  return out;
}

bool same_colour(unsigned long a, unsigned long b) {
  return close_to(int((a >> 16) & 0xff), int((b >> 16) & 0xff)) &&
         close_to(int((a >> 8) & 0xff), int((b >> 8) & 0xff)) && close_to(int(a & 0xff), int(b & 0xff));
}

// Does the sample show the colour at nearly every point (and, asked for,
// something else in the centre column)?
bool shows(const Sample& s, unsigned long rgb, bool with_content) {
  int hits = 0;
  for (unsigned long p : s.rgb) hits += same_colour(p, rgb);
  if (s.rgb.empty() || hits < int(s.rgb.size()) - 1) return false;
  if (!with_content) return true;
  for (unsigned long p : s.centre)
    if (!same_colour(p, rgb)) return true;
  return false;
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
    const long long t = now_ns();
    for (Window w : top_levels(display, root)) {
      if (watch.before.count(w)) continue;
      const Sample s = sample(display, root, visual, w);
      if (!s.viewable) continue;
      if (!watch.mapped) {
        watch.mapped = true;
        std::printf("mapped %lld\n", t);
      }
      if (!s.rgb.empty() && (watch.last_colour < 0 || !same_colour(s.rgb[0], (unsigned long)watch.last_colour))) {
        watch.last_colour = long(s.rgb[0]);
        std::printf("colour %06lx %lld\n", s.rgb[0], t);
      }
      bool all = true;
      for (size_t i = 0; i < watch.colours.size(); ++i) {
        if (!watch.seen[i] && shows(s, watch.colours[i], watch.with_content[i])) {
          watch.seen[i] = true;
          std::printf("seen %zu %lld\n", i, t);
        }
        all = all && watch.seen[i];
      }
      if (all) {
        std::printf("end\n");
        watch.armed = false;
      }
      std::fflush(stdout);
      return;  // one new window: the first one found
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
          watch = Watch{};
          for (const char* p = line.c_str() + 6; *p;) {
            char* end = nullptr;
            const unsigned long rgb = std::strtoul(p, &end, 16);
            if (end == p) break;
            watch.colours.push_back(rgb);
            watch.with_content.push_back(*end == '+');
            p = *end == '+' ? end + 1 : end;
          }
          watch.seen.assign(watch.colours.size(), false);
          watch.before = top_levels(display, root);
          watch.armed = true;
        } else if (line == "cancel" && watch.armed) {
          watch.armed = false;
          std::printf("end\n");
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
