#pragma once
// The graphical session a launch belongs to, as a short name that can be
// part of a file name: the display the program's window would show on. Two
// launches with the same key share one instance; launches on two displays
// get one each.

#include <string>
#include <string_view>

namespace kelbrano::single_instance {

// The environment that decides the display, as the window system's toolkit
// reads it; a null pointer is a variable that is not set.
struct DisplayEnvironment {
  const char* gdk_backend = nullptr;      // GDK_BACKEND: backends allowed, in order
  const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
  const char* display = nullptr;          // DISPLAY (X11)
};

DisplayEnvironment display_environment();  // of this process

// "wayland-<socket>" or "x11-[<host>-]<display number>" (the screen number
// is dropped: one server, one session), or "none". Characters other than
// letters, digits, ".", "_" and "-" are written as "%XX"; a key that would
// be longer than 64 characters is replaced by a hash of it.
std::string session_key(const DisplayEnvironment& environment);

}  // namespace kelbrano::single_instance
