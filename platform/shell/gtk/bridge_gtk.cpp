// The command bridge's transport on WebKitGTK.

#include "shell/gtk/gtk_backend.h"

namespace shell::gtk {

void register_bridge_scheme(WebKitWebContext* context, GtkApp& app) {
  (void)context;
  (void)app;
}

}  // namespace shell::gtk
