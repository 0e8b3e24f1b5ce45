#include "second_launch.h"

#include "main_window.h"

namespace kelbrano {

void on_second_launch(shell::App& app, const std::vector<std::string>& args, const std::string& cwd,
                      const shell::Activation& activation) {
  (void)args;
  (void)cwd;
  auto window = app.window(main_window_label);
  if (!window) return;
  if (!activation.empty()) (void)window->set_activation(activation);
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace kelbrano
