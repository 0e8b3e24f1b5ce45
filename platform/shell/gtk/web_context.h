#pragma once
// The engine as the program runs it: the program's name on the desktop, the
// display, and the one web context of every view (profile folders, cookie
// store, sandbox, cache model, languages, the bound of a page's memory), with
// the program's own scheme served from an asset handler. The GTK backend
// starts with it, and the start-up benchmark's reference program too, so that
// the two set the engine up alike.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "shell/shell.h"

namespace shell::gtk {

// Whose engine it is and where it keeps its profile.
struct EngineProfile {
  std::string identifier;    // the program class and name, as the desktop entry has it
  std::string product_name;  // the application name
  // Empty: a profile that lasts as long as the run.
  std::filesystem::path data_dir;
  // The cache folder as configured; the one used is a usable one
  // (cache_folder.h).
  std::filesystem::path cache_dir;
};

struct Engine {
  WebKitWebContext* context = nullptr;  // owned by the caller
  // A GPU to composite with; without one every view paints in software
  // (use_engine_acceleration).
  bool accelerated = true;
  // The cache folder this run uses: usable, or empty when none could be had.
  std::filesystem::path cache_dir;
};

// Names the program, opens the display and builds the web context. Call
// before anything else of GTK or the engine, while only this thread runs.
Result<Engine> start_engine(const EngineProfile& profile);

// Serves the program's scheme (app_asset_scheme) of `context` from `serve`,
// the scheme registered as secure and CORS-enabled.
void serve_app_assets(WebKitWebContext* context, AssetHandler serve);

// A view of the engine's context renders as the engine can on this machine.
void use_engine_acceleration(const Engine& engine, WebKitWebView* view);

}  // namespace shell::gtk
