// The web view of a window: Microsoft WebView2, built only where the
// WebView2 SDK is (KELBRANO_HAVE_WEBVIEW2; see libs.cmake).
//
// One environment per process, made on first use with the profile folder of
// the packaged configuration and the engine's default browser arguments; one
// controller per window. The engine calls back on this (the main) thread
// through the message loop; create_webview pumps messages until the
// controller exists and the scripts are in place, so that a failure is the
// window's own, and gives the engine a time limit for each of those answers.
// What a handler of the engine's events would do that may pump messages or
// show the system's own prompts (the hand-off of an address) runs after the
// handler has returned: the engine does not support nested message loops or
// modal UI inside its handlers.
//
// The engine is reached through the loader's entry points only
// (webview2_loader.h), and every handler is one of the small COM classes of
// com.h.

#include "shell/win32/win32_backend.h"

#if KELBRANO_HAVE_WEBVIEW2

#include <shlwapi.h>

#include <chrono>
#include <memory>

#include "shell/handoff_limiter.h"
#include "shell/page_recovery.h"
#include "shell/win32/com.h"
#include "shell/win32/webview2_handlers.h"
#include "shell/win32/webview2_loader.h"

namespace shell::win32 {

namespace {

// The engine's out-of-process pop-up interfaces and SmartScreen are off.
constexpr const wchar_t* default_browser_arguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";


// A string the engine allocated, or the caller must hand to the engine.
LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = text::utf8_from_wide(text);
  CoTaskMemFree(text);
  return out;
}

// The environment's options: the browser arguments, and otherwise what the
// SDK's own options class (WebView2EnvironmentOptions.h, which needs WRL)
// reports by default, the runtime version this SDK was made for among it.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy(default_browser_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  // No language of its own, as the SDK's options class has by default.
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(KELBRANO_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT copy(const wchar_t* text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = co_string(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
};

// Runs the message loop until `done` holds, for at most the loader's wait
// limit. A failure naming `what` when the limit passes first, when the
// window the view is for was closed meanwhile (it is visible while the
// engine starts), or when the loop was asked to quit (the quit request is
// put back for the main loop).
template <class Done>
Status wait_for_engine(std::string_view what, const Win32Window& window, Done done) {
  Result<WebView2Loader> loader = webview2_loader();
  const std::chrono::seconds limit = loader ? loader->wait_limit : WebView2Loader{}.wait_limit;
  const ULONGLONG deadline = GetTickCount64() + ULONGLONG(limit.count()) * 1000;
  MSG message;
  while (!done()) {
    if (window.hwnd() == nullptr) return Status::failure("the window was closed before its web view was ready");
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(int(message.wParam));
        return Status::failure("the application is quitting");
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      continue;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      const auto n = limit.count();
      return Status::failure(std::string(what) + " within " + std::to_string(n) + (n == 1 ? " second" : " seconds"));
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return Status::success();
}

// The app asset origin as the window uses it, and as the asset handler wants it.
const std::wstring& asset_filter() {
  static const std::wstring filter = text::wide_from_utf8(std::string(app_asset_http_origin) + "/*");
  return filter;
}

std::string to_custom_scheme_form(const std::string& address) {
  const std::string_view http = app_asset_http_origin;
  if (address.size() >= http.size() && address.compare(0, http.size(), http) == 0)
    return std::string(app_asset_custom_origin) + address.substr(http.size());
  return address;
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200: return L"OK";
    case 404: return L"Not Found";
    case 500: return L"Internal Server Error";
    default: return L"";
  }
}

struct SharedEnvironment final : WebViewShared {
  ComRef<ICoreWebView2Environment> environment;
};

// The application's one environment; made on first use, again only after a
// failure.
Result<ComRef<ICoreWebView2Environment>> shared_environment(Win32Backend& backend, const Win32Window& window) {
  using R = Result<ComRef<ICoreWebView2Environment>>;
  if (auto* shared = dynamic_cast<SharedEnvironment*>(backend.webview_shared().get())) return shared->environment;
  const PackagedConfig& config = backend.config();

  auto loader = webview2_loader();
  if (!loader) return R::failure(loader.status());
  struct Reply {
    HRESULT result = S_OK;
    ComRef<ICoreWebView2Environment> environment;
    bool done = false;
  };
  // The engine may answer after a failed wait: what it answers into is
  // shared with the handler.
  auto reply = std::make_shared<Reply>();
  auto options = make_com<EnvironmentOptions>();
  auto handler = make_com<EnvironmentCompleted>([reply](HRESULT result, ICoreWebView2Environment* environment) {
    reply->result = result;
    reply->environment = ComRef<ICoreWebView2Environment>(environment);
    reply->done = true;
    return S_OK;
  });
  const std::wstring data_dir = config.webview_data_dir.wstring();
  const HRESULT hr = loader->create_environment(nullptr, data_dir.empty() ? nullptr : data_dir.c_str(),
                                                options.get(), handler.get());
  if (FAILED(hr)) return R::failure(hresult_text("the WebView2 environment could not be created", hr));
  if (Status waited =
          wait_for_engine("the WebView2 environment did not answer", window, [reply] { return reply->done; });
      !waited)
    return R::failure(waited);
  if (FAILED(reply->result) || !reply->environment)
    return R::failure(hresult_text("the WebView2 environment could not be created",
                                   FAILED(reply->result) ? reply->result : E_POINTER));
  auto shared = std::make_unique<SharedEnvironment>();
  shared->environment = reply->environment;
  backend.webview_shared() = std::move(shared);
  return reply->environment;
}

class WebView2View final : public WebView {
 public:
  WebView2View(Win32Backend& backend, Win32Window& window)
      : backend_(backend),
        window_(window),
        recovery_(std::string(app_asset_http_origin), window.options().app_path,
                  window.options().navigation_allow_list) {}
  ~WebView2View() override {
    *alive_ = false;
    close();
  }

  Status create(const std::vector<std::string>& scripts);

  void set_bounds(const RECT& client) override {
    if (controller_) controller_->put_Bounds(client);
  }
  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  std::string current_url() const override {
    LPWSTR source = nullptr;
    if (webview_ && SUCCEEDED(webview_->get_Source(&source))) return take_string(source);
    return {};
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void load_start_page() override {
    if (webview_) webview_->Navigate(text::wide_from_utf8(start_address(window_.options())).c_str());
  }
  void post_json(const std::string& json) override {
    if (webview_) webview_->PostWebMessageAsJson(text::wide_from_utf8(json).c_str());
  }
  void close() override {
    if (!controller_) return;
    if (webview_) {
      webview_->remove_NavigationStarting(navigation_token_);
      webview_->remove_NewWindowRequested(new_window_token_);
      webview_->remove_WebResourceRequested(resource_token_);
      webview_->remove_WebMessageReceived(message_token_);
      webview_->remove_ProcessFailed(process_failed_token_);
      webview_->remove_NavigationCompleted(navigation_completed_token_);
    }
    controller_->Close();
    webview_.reset();
    controller_.reset();
  }

 private:
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  // Runs `task` with this view's window from the message loop, after the
  // engine's handler that asks for it has returned.
  void after_handler(std::function<void(WindowHost&)> task);
  // When the page or the engine fails (the recovery below).
  void watch_failures();
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void navigate(const std::string& address);
  void recreate();
  // Tells the user and ends the program (the core's exit_process, which
  // does not return).
  void give_up();

  Win32Backend& backend_;
  Win32Window& window_;
  std::vector<std::string> scripts_;
  PageRecovery recovery_;
  // The engine's own failures (its browser process gone): the view is made
  // again, until the rule of losses says it keeps failing.
  PageLosses engine_failures_;
  // Tasks posted for later find out whether the view still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  EventRegistrationToken process_failed_token_{};
  EventRegistrationToken navigation_completed_token_{};
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> webview_;
  EventRegistrationToken navigation_token_{};
  EventRegistrationToken new_window_token_{};
  HandoffLimiter handoffs_;
  uint64_t user_initiated_requests_ = 0;
  EventRegistrationToken resource_token_{};
  EventRegistrationToken message_token_{};
};

Status WebView2View::create(const std::vector<std::string>& scripts) {
  scripts_ = scripts;
  auto environment = shared_environment(backend_, window_);
  if (!environment) return environment.status();
  environment_ = *environment;

  struct ControllerReply {
    HRESULT result = S_OK;
    ComRef<ICoreWebView2Controller> controller;
    bool done = false;
  };
  auto reply = std::make_shared<ControllerReply>();
  auto on_controller = make_com<ControllerCompleted>([reply](HRESULT hr, ICoreWebView2Controller* controller) {
    reply->result = hr;
    reply->controller = ComRef<ICoreWebView2Controller>(controller);
    reply->done = true;
    return S_OK;
  });
  HRESULT hr = E_FAIL;
  // A private (in-memory) profile when the configuration names no profile
  // folder, where the engine has such profiles.
  if (backend_.config().webview_data_dir.empty()) {
    if (auto environment10 = environment_.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10)) {
      ComRef<ICoreWebView2ControllerOptions> options;
      if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
        options->put_IsInPrivateModeEnabled(TRUE);
        hr = environment10->CreateCoreWebView2ControllerWithOptions(window_.hwnd(), options.get(),
                                                                    on_controller.get());
      }
    }
  }
  if (FAILED(hr)) hr = environment_->CreateCoreWebView2Controller(window_.hwnd(), on_controller.get());
  if (FAILED(hr)) return Status::failure(hresult_text("the WebView2 controller could not be created", hr));
  if (Status waited =
          wait_for_engine("the WebView2 controller did not answer", window_, [reply] { return reply->done; });
      !waited)
    return waited;
  if (FAILED(reply->result) || !reply->controller)
    return Status::failure(hresult_text("the WebView2 controller could not be created",
                                        FAILED(reply->result) ? reply->result : E_POINTER));
  controller_ = reply->controller;
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
    return Status::failure("the WebView2 controller has no web view");

  RECT client{};
  GetClientRect(window_.hwnd(), &client);
  controller_->put_Bounds(client);
  controller_->put_IsVisible(TRUE);

  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }

  // The navigation hook: raised for the main frame only, and again for
  // every redirect; a refusal cancels.
  webview_->add_NavigationStarting(
      make_com<NavigationStarting>([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(args);
      }).get(),
      &navigation_token_);
  // The new-window hook: handled, and no window given, so none opens.
  webview_->add_NewWindowRequested(
      make_com<NewWindowRequested>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        return on_new_window(args);
      }).get(),
      &new_window_token_);
  // The app asset origin, answered from the asset table.
  hr = webview_->AddWebResourceRequestedFilter(asset_filter().c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return Status::failure(hresult_text("the app asset origin could not be served", hr));
  webview_->add_WebResourceRequested(
      make_com<ResourceRequested>([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return on_resource(args);
      }).get(),
      &resource_token_);
  webview_->add_WebMessageReceived(
      make_com<MessageReceived>([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        return on_message(args);
      }).get(),
      &message_token_);
  watch_failures();

  // Document-start scripts, in order, all registered before the start page
  // is loaded.
  struct ScriptReplies {
    size_t pending = 0;
    HRESULT result = S_OK;
  };
  auto scripts_added = std::make_shared<ScriptReplies>();
  for (const auto& script : scripts) {
    const std::wstring source = text::wide_from_utf8(script);
    ++scripts_added->pending;
    hr = webview_->AddScriptToExecuteOnDocumentCreated(
        source.c_str(), make_com<ScriptAdded>([scripts_added](HRESULT added, LPCWSTR) {
                          if (FAILED(added)) scripts_added->result = added;
                          --scripts_added->pending;
                          return S_OK;
                        }).get());
    if (FAILED(hr)) return Status::failure(hresult_text("an initialisation script was refused", hr));
  }
  if (Status waited = wait_for_engine("the initialisation scripts were not confirmed", window_,
                                      [scripts_added] { return scripts_added->pending == 0; });
      !waited)
    return waited;
  if (FAILED(scripts_added->result))
    return Status::failure(hresult_text("an initialisation script was refused", scripts_added->result));

  return Status::success();
}

HRESULT WebView2View::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
  std::string address = take_string(uri);
  // An address the window's list refuses is cancelled here; the hook, which
  // refuses it too and hands it off, runs once this handler has returned.
  // Without a list the hook decides here.
  const auto& allowed = window_.options().navigation_allow_list;
  const url::ParseResult parsed = url::parse(address);
  if (allowed && parsed && !allowed->admits(*parsed.url)) {
    args->put_Cancel(TRUE);
    after_handler([address = std::move(address)](WindowHost& window) { (void)window.navigation_allowed(address); });
    return S_OK;
  }
  if (!window_.shell_window().navigation_allowed(address)) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebView2View::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Never a second window: handled, with no window supplied; the hook, which
  // hands the address off, runs once this handler has returned.
  args->put_Handled(TRUE);
  // The engine's pop-up blocker is off for hosts: only what the user asked
  // for is handed off. Opening a window spends the page's user activation,
  // so each user-initiated request stands for a user action of its own.
  BOOL user_initiated = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user_initiated))) user_initiated = FALSE;
  const HandoffRequest request{HandoffRequest::Kind::new_window,
                               user_initiated ? UserAction(++user_initiated_requests_) : std::nullopt, false};
  if (!handoffs_.admit(request)) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return S_OK;
  after_handler([address = take_string(uri)](WindowHost& window) { window.new_window_requested(address); });
  return S_OK;
}

void WebView2View::after_handler(std::function<void(WindowHost&)> task) {
  // Through the loop, to this view's window if the view is still there (it
  // goes with its window).
  backend_.post([this, alive = alive_, task = std::move(task)] {
    if (*alive) task(window_.shell_window());
  });
}

HRESULT WebView2View::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) return S_OK;

  // Inside the shell every asset request has the custom-scheme form.
  AssetRequest asset{to_custom_scheme_form(take_string(uri)), std::string(app_asset_http_origin)};
  const PackagedConfig& config = backend_.config();
  AssetResponse answer =
      config.serve_asset ? config.serve_asset(asset) : AssetResponse{500, {}, "no assets"};

  std::wstring headers;
  for (const auto& h : answer.headers) {
    if (!headers.empty()) headers += L"\r\n";
    headers += text::wide_from_utf8(h.name) + L": " + text::wide_from_utf8(h.value);
  }
  auto body = ComRef<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), UINT(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComRef<ICoreWebView2WebResourceResponse> response;
  const HRESULT hr = environment_->CreateWebResourceResponse(body.get(), answer.status, reason_phrase(answer.status),
                                                             headers.c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

HRESULT WebView2View::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The command bridge's way in: the page's address as the engine reports
  // it, and the message text.
  LPWSTR source = nullptr;
  LPWSTR message = nullptr;
  if (FAILED(args->get_Source(&source))) return S_OK;
  const std::string page = take_string(source);
  if (FAILED(args->TryGetWebMessageAsString(&message))) return S_OK;
  backend_.bridge_message(window_, page, take_string(message));
  return S_OK;
}

// ----- when the page or the engine fails -------------------------------------------
//
// The page's render process gone: the engine shows an error page of its own
// until the page is loaded again, which the view does at once (the rule of
// page_recovery.h: the page the user was on, held at the launcher's message
// when it keeps failing). The browser process gone: the engine moves the view
// to its closed state for good, so the environment and the view are made
// again in the same window and the page loaded in them, until that keeps
// failing too, when the user is told and the program ends. A main-frame load
// that failed for the network: the launcher in its place, which shows its
// "no connection" card and returns to the page once the site answers.

void WebView2View::watch_failures() {
  webview_->add_ProcessFailed(
      make_com<ProcessFailed>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        return on_process_failed(args);
      }).get(),
      &process_failed_token_);
  webview_->add_NavigationCompleted(
      make_com<NavigationCompleted>([this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        return on_navigation_completed(args);
      }).get(),
      &navigation_completed_token_);
}

void WebView2View::navigate(const std::string& address) {
  if (webview_) webview_->Navigate(text::wide_from_utf8(address).c_str());
}

HRESULT WebView2View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    navigate(recovery_.lost(PageRecovery::Clock::now()));
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Made again from the loop, outside the engine's own call.
    backend_.post([this, alive = alive_] {
      if (*alive) recreate();
    });
  }
  // A frame's process, a helper's, the GPU's: the engine makes them again
  // itself, and the page stays.
  return S_OK;
}

HRESULT WebView2View::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_IsSuccess(&success))) return S_OK;
  const std::string address = current_url();
  if (success) {
    recovery_.shown(address);
    return S_OK;
  }
  if (FAILED(args->get_WebErrorStatus(&status))) return S_OK;
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      break;
    default:
      // Cancelled (by the navigation hook, the user or another load), an
      // authentication asked for, a redirect refused: not the network's.
      return S_OK;
  }
  if (auto launcher = recovery_.network_failed(address, PageRecovery::Clock::now())) navigate(*launcher);
  return S_OK;
}

void WebView2View::recreate() {
  if (engine_failures_.lost(PageRecovery::Clock::now()) == LossAnswer::hold) return give_up();
  close();
  backend_.webview_shared().reset();  // a new environment, with a new browser process
  if (!create(scripts_)) return give_up();
  navigate(recovery_.again());
}

void WebView2View::give_up() {
  MessageBoxW(window_.hwnd(),
              L"The web engine (Microsoft Edge WebView2) keeps failing, so Kelbrano cannot show its pages "
              L"and will close now.",
              text::wide_from_utf8(window_.options().title).c_str(), MB_OK | MB_ICONERROR);
  window_.shell_window().exit_process(1);
}

// ----- the loader ---------------------------------------------------------------

struct LoaderState {
  bool tried = false;
  Result<WebView2Loader> loader = Result<WebView2Loader>::failure("");
};

LoaderState& loader_state() {
  static LoaderState state;
  return state;
}

Result<WebView2Loader> load_dll() {
  using R = Result<WebView2Loader>;
  // From the program's own folder only, never from the search path.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return R::failure(error_text("GetModuleFileNameW failed", GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) return R::failure(error_text("WebView2Loader.dll could not be loaded", GetLastError()));
  WebView2Loader loader;
  loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version = reinterpret_cast<decltype(loader.browser_version)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create_environment || !loader.browser_version) {
    FreeLibrary(dll);
    return R::failure("WebView2Loader.dll lacks the WebView2 loader's functions");
  }
  return loader;  // loaded for the rest of the process
}

}  // namespace

std::string hresult_text(std::string_view what, HRESULT hr) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + " (HRESULT " + code + ")";
}

Result<WebView2Loader> webview2_loader() {
  LoaderState& state = loader_state();
  if (!state.tried) {
    state.loader = load_dll();
    state.tried = true;
  }
  return state.loader;
}

void replace_webview2_loader(const WebView2Loader& loader) {
  LoaderState& state = loader_state();
  state.loader = loader;
  state.tried = true;
}

Result<bool> webview2_runtime_available() {
  // The loader's own look-up: the installed runtimes (machine-wide and per
  // user, every channel) and the folders and settings that redirect it.
  auto loader = webview2_loader();
  if (!loader) return Result<bool>::failure(loader.status());
  LPWSTR version = nullptr;
  const HRESULT hr = loader->browser_version(nullptr, &version);
  const bool found = SUCCEEDED(hr) && version != nullptr && *version != L'\0';
  if (version) CoTaskMemFree(version);
  return found;
}

Result<std::unique_ptr<WebView>> create_webview(Win32Backend& backend, Win32Window& window,
                                                const std::vector<std::string>& scripts) {
  auto view = std::make_unique<WebView2View>(backend, window);
  Status status = view->create(scripts);
  if (!status) return Result<std::unique_ptr<WebView>>::failure(status);
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace shell::win32

#endif  // KELBRANO_HAVE_WEBVIEW2
