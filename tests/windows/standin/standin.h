#pragma once
// A stand-in WebView2 engine for tests: the SDK's own COM interfaces that the
// web view layer uses (environment and options, controller, web view,
// settings, the event arguments of navigation starting, new-window requests,
// web-resource requests with their request and response objects, web
// messages, deferrals), scripted by the test, recording every call, and
// raising events with the arguments a test chooses.
//
// install() puts it behind the layer's one seam, the loader's entry points
// (shell/win32/webview2_loader.h). Completions arrive as the engine's do:
// later, through the thread's message loop.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/win32/com.h"
#include "shell/win32/webview2_loader.h"

namespace standin {

using shell::win32::ComRef;

struct Script {
  // What the loader answers.
  std::wstring browser_version = L"140.0.3485.54";
  // Environment creation: the loader's return value, then the result the
  // completion handler is given (a failure comes with no environment).
  HRESULT create_environment = S_OK;
  HRESULT environment_completed = S_OK;
  HRESULT create_controller = S_OK;
  HRESULT controller_completed = S_OK;
  // Whether the engine ever answers: the environment, the controller and
  // each initialisation script's confirmation.
  bool environment_answers = true;
  bool controller_answers = true;
  bool scripts_answer = true;
  // Whether the environment is a newer one (ICoreWebView2Environment10, with
  // controller options and private profiles).
  bool environment10 = false;
};

// A response the layer handed to the engine.
struct Response {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

struct Outcome {
  bool cancel = false;              // navigation starting
  bool handled = false;             // new window
  bool new_window_supplied = false;
  bool answered = false;            // web resource
  Response response;
};

class Engine {
 public:
  Script script;

  // Every call the layer made, in order, as "Interface::Method arguments".
  std::vector<std::string> calls;
  // Called with each entry of `calls` as it is made.
  std::function<void(const std::string&)> on_call;
  // Calls of methods the stand-in does not implement.
  std::vector<std::string> unexpected;

  // What the layer set up.
  int environments = 0;
  int controllers = 0;
  std::wstring user_data_folder;
  std::wstring browser_arguments;
  std::wstring target_version;
  HWND parent = nullptr;
  bool parent_visible = false;  // when the controller was asked for
  bool controller_options = false;  // asked for with controller options
  bool private_mode = false;        // those options' private mode
  std::vector<RECT> bounds;  // every put_Bounds
  struct AddedScript {
    std::wstring source;
    size_t navigations_before = 0;  // Navigate calls made before it was added
  };
  std::vector<AddedScript> scripts;
  size_t scripts_confirmed = 0;  // completions delivered to the layer
  // The number of those when the first Navigate came.
  size_t confirmed_before_navigation = 0;
  std::vector<std::wstring> navigations;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> resource_filters;
  std::vector<std::wstring> posted_json;
  bool controller_closed = false;
  // Whether an event's handlers are running.
  bool raising = false;
  // Handlers currently registered, by event.
  int handlers(const char* event) const;

  // Events, raised at once on this thread, as the engine raises them.
  Outcome navigation_starting(const std::wstring& uri, bool redirected, bool user_initiated = true);
  Outcome new_window_requested(const std::wstring& uri, bool user_initiated = true);
  // Raised only when a filter of the layer covers the address (its prefix
  // before the filter's "*"), as the engine does.
  Outcome web_resource_requested(const std::wstring& uri, const std::wstring& method = L"GET");
  void web_message_received(const std::wstring& source, const std::wstring& message);
  // The engine's processes failing, and navigations ending: the web view's
  // address becomes `source` first, as the engine's does for a navigation
  // that failed (its error page is shown at that address).
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void navigation_completed(const std::wstring& source, bool success,
                            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  // What the web view reports as its address when set (else the last
  // navigation's).
  std::wstring source;

  // Runs the thread's messages until the completions posted so far ran.
  void settle();
};

// The one engine of the process.
Engine& engine();
// Puts the engine behind the layer's seam, with a fresh script and record,
// and the layer's waits for it limited to `wait_limit`.
void install(std::chrono::seconds wait_limit = shell::win32::WebView2Loader{}.wait_limit);

std::string narrow(const std::wstring& text);

}  // namespace standin
