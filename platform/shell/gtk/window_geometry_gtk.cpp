// The two geometry queries of a GTK window that GDK answers from the X
// window itself: where the client area is, and how big the frame is.

#include "shell/gtk/gtk_backend.h"

namespace shell::gtk {

Result<PhysicalPosition> GtkShellWindow::inner_position() const {
  if (!alive()) return Result<PhysicalPosition>::failure("the window is gone");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return Result<PhysicalPosition>::failure("the window is not realized");
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int s = scale();
  return PhysicalPosition{x * s, y * s};
}

Result<PhysicalSize> GtkShellWindow::outer_size() const {
  if (!alive()) return Result<PhysicalSize>::failure("the window is gone");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return Result<PhysicalSize>::failure("the window is not realized");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale();
  return PhysicalSize{uint32_t(std::max(0, frame.width * s)), uint32_t(std::max(0, frame.height * s))};
}

}  // namespace shell::gtk
