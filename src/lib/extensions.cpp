#include "lib/extensions.h"

#include "config/folders.h"
#include "main_window.h"
#include "second_launch.h"
#include "single_instance/single_instance.h"
#include "window_state/window_state.h"

namespace kelbrano {

ProgramExtensions registered_extensions(std::string_view identifier) {
  ProgramExtensions program;
  auto& extensions = program.registered;
  // First, so that a second instance ends before anything else is set up.
  extensions.push_back(std::make_unique<SingleInstance>(
      std::string(identifier),
      [](shell::App& app, std::vector<std::string> args, std::string cwd, shell::Activation activation) {
        on_second_launch(app, args, cwd, activation);
      }));
  auto opener = std::make_unique<ExternalOpener>();
  program.open_address = opener->address_opener();
  extensions.push_back(std::move(opener));
  // ".window-state.json"; size, position and maximised state; every window;
  // labels as keys.
  // The main window is the only one the program creates.
  WindowStateOptions window_state;
  window_state.own_labels.emplace(main_window_label);
  window_state.config_folder = [identifier = std::string(identifier)] {
    return config::resolve_folder(config::FolderKind::roaming_config, identifier);
  };
  extensions.push_back(std::make_unique<WindowState>(std::move(window_state)));
  return program;
}

}  // namespace kelbrano
