// Asks the window manager to close windows, as a user's click on the close
// button does (_NET_CLOSE_WINDOW), and tells when each request has left.
// Connects once at start, so that a measurement does not pay for a process
// start and an X connection: reads one window id (decimal or 0x hex) per line
// on standard input, sends the request, flushes it to the X server and
// writes the CLOCK_MONOTONIC nanoseconds of that moment on a line of its own.

#include <X11/Xlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "close_window: cannot open the display\n");
    return 1;
  }
  const Atom close_atom = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const Window window = Window(std::strtoul(line, nullptr, 0));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = close_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // source: a direct action of the user
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("%lld\n", ts.tv_sec * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
