// Prints every startup-notification message broadcast on the display's
// root window (_NET_STARTUP_INFO_BEGIN, then _NET_STARTUP_INFO, 20 bytes
// each, up to a NUL byte), one a line, until it is ended. "ready" comes
// first, once it listens.
//
//   kelbrano-startup-listener

#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, PropertyChangeMask);
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  std::map<Window, std::string> partial;  // by the sender's window
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    const auto& message = event.xclient;
    if (message.message_type != begin && message.message_type != more) continue;
    std::string& text = partial[message.window];
    if (message.message_type == begin) text.clear();
    for (int i = 0; i < 20; ++i) {
      const char c = message.data.b[i];
      if (c == '\0') {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        partial.erase(message.window);
        break;
      }
      text += c;
    }
  }
}
