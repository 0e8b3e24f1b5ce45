// Linked into a build of the whole program: puts the stand-in engine behind
// the web view layer's seam before the program starts, scripted by
//   KELBRANO_STANDIN      "close": the window is closed once the launcher is
//                         being loaded; "<step>:<HRESULT in hex>": that step
//                         of the engine fails (create_environment,
//                         environment_completed, create_controller,
//                         controller_completed); "stall:<what>": the engine
//                         never answers for the environment, the controller
//                         or the scripts;
//   KELBRANO_STANDIN_WAIT the layer's wait limit for the engine, in seconds;
//   KELBRANO_STANDIN_LOG  a file that gets one line for every call the
//                         layer makes, then (at the first navigation) what
//                         the environment was given and whether the window
//                         was visible when the controller was asked for.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin.h"

namespace {

void append(const std::string& line) {
  const char* path = std::getenv("KELBRANO_STANDIN_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

struct Install {
  Install() {
    const char* wait = std::getenv("KELBRANO_STANDIN_WAIT");
    if (wait)
      standin::install(std::chrono::seconds(std::atoi(wait)));
    else
      standin::install();
    standin::Engine& e = standin::engine();
    const std::string mode = std::getenv("KELBRANO_STANDIN") ? std::getenv("KELBRANO_STANDIN") : "";
    const auto colon = mode.find(':');
    if (colon != std::string::npos) {
      const std::string step = mode.substr(0, colon);
      const HRESULT hr = HRESULT(std::strtoul(mode.c_str() + colon + 1, nullptr, 16));
      if (step == "create_environment") e.script.create_environment = hr;
      if (step == "environment_completed") e.script.environment_completed = hr;
      if (step == "create_controller") e.script.create_controller = hr;
      if (step == "controller_completed") e.script.controller_completed = hr;
      const std::string what = mode.substr(colon + 1);
      if (step == "stall") {
        e.script.environment_answers = what != "environment";
        e.script.controller_answers = what != "controller";
        e.script.scripts_answer = what != "scripts";
      }
    }
    const bool close = mode == "close";
    e.on_call = [close](const std::string& call) {
      append(call);
      standin::Engine& engine = standin::engine();
      if (call.rfind("WebView::Navigate ", 0) == 0) {
        append("user_data_folder " + standin::narrow(engine.user_data_folder));
        append("browser_arguments " + standin::narrow(engine.browser_arguments));
        append("parent_visible " + std::to_string(int(engine.parent_visible)));
        if (close) PostMessageW(engine.parent, WM_CLOSE, 0, 0);
      }
    };
  }
} install_standin;

}  // namespace
