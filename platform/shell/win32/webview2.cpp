// The web view of a window: Microsoft WebView2, built only where the
// WebView2 SDK is (KELBRANO_HAVE_WEBVIEW2; see libs.cmake).
//
// One environment per process, made on first use with the profile folder of
// the packaged configuration and the engine's default browser arguments; one
// controller per window. The engine calls back on this (the main) thread
// through the message loop; create_webview pumps messages until the
// controller exists, so that a failure is the window's own.

#include "shell/win32/win32_backend.h"

#if KELBRANO_HAVE_WEBVIEW2

#include <shlwapi.h>
#include <wrl.h>

#include <WebView2.h>
#include <WebView2EnvironmentOptions.h>

#include <memory>

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;
using Microsoft::WRL::Make;

namespace shell::win32 {

namespace {

// The engine's out-of-process pop-up interfaces and SmartScreen are off.
constexpr const wchar_t* default_browser_arguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

std::string hresult_text(std::string_view what, HRESULT hr) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + " (HRESULT " + code + ")";
}

// Takes a string the engine allocated.
std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// Runs the message loop until `done` holds. False when the loop was asked to
// quit meanwhile (the quit request is put back for the main loop).
template <class Done>
bool pump_until(Done done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(int(message.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

// The app asset origin as the window uses it, and as the asset handler wants it.
const std::wstring& asset_filter() {
  static const std::wstring filter = widen(std::string(app_asset_http_origin) + "/*");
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

struct Environment {
  ComPtr<ICoreWebView2Environment> environment;
  HRESULT result = S_OK;
  bool done = false;
};

// The process's one environment; made on first use.
Result<ComPtr<ICoreWebView2Environment>> shared_environment(const Context& context) {
  using R = Result<ComPtr<ICoreWebView2Environment>>;
  static Environment shared;
  if (shared.done && shared.environment) return shared.environment;

  shared = Environment{};
  auto options = Make<CoreWebView2EnvironmentOptions>();
  options->put_AdditionalBrowserArguments(default_browser_arguments);
  const std::wstring data_dir = context.webview_data_dir.wstring();
  const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, data_dir.empty() ? nullptr : data_dir.c_str(), options.Get(),
      Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            shared.result = result;
            shared.environment = environment;
            shared.done = true;
            return S_OK;
          })
          .Get());
  if (FAILED(hr)) return R::failure(hresult_text("the WebView2 environment could not be created", hr));
  if (!pump_until([] { return shared.done; })) return R::failure("the application is quitting");
  if (FAILED(shared.result) || !shared.environment)
    return R::failure(hresult_text("the WebView2 environment could not be created", shared.result));
  return shared.environment;
}

class WebView2View final : public WebView {
 public:
  WebView2View(Win32App& app, Win32Window& window) : app_(app), window_(window) {}
  ~WebView2View() override { close(); }

  Status create(const std::vector<std::string>& scripts);

  void set_bounds(const RECT& client) override {
    if (controller_) controller_->put_Bounds(client);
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
    if (webview_) webview_->Navigate(widen(start_address(window_.options())).c_str());
  }
  void post_json(const std::string& json) override {
    if (webview_) webview_->PostWebMessageAsJson(widen(json).c_str());
  }
  void close() override {
    if (!controller_) return;
    if (webview_) {
      webview_->remove_NavigationStarting(navigation_token_);
      webview_->remove_NewWindowRequested(new_window_token_);
      webview_->remove_WebResourceRequested(resource_token_);
      webview_->remove_WebMessageReceived(message_token_);
    }
    controller_->Close();
    webview_.Reset();
    controller_.Reset();
  }

 private:
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  Win32App& app_;
  Win32Window& window_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken navigation_token_{};
  EventRegistrationToken new_window_token_{};
  EventRegistrationToken resource_token_{};
  EventRegistrationToken message_token_{};
};

Status WebView2View::create(const std::vector<std::string>& scripts) {
  auto environment = shared_environment(app_.context());
  if (!environment) return environment.status();
  environment_ = *environment;

  // The controller: a private (in-memory) profile when the configuration
  // names no profile folder. The engine may answer after a failed wait, so
  // what it answers into is shared with the callback.
  struct ControllerReply {
    HRESULT result = S_OK;
    ComPtr<ICoreWebView2Controller> controller;
    bool done = false;
  };
  auto reply = std::make_shared<ControllerReply>();
  auto on_controller = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [reply](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        reply->result = hr;
        reply->controller = controller;
        reply->done = true;
        return S_OK;
      });
  HRESULT hr = E_FAIL;
  ComPtr<ICoreWebView2Environment10> environment10;
  if (app_.context().webview_data_dir.empty() && SUCCEEDED(environment_.As(&environment10))) {
    ComPtr<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(&options))) {
      options->put_IsInPrivateModeEnabled(TRUE);
      hr = environment10->CreateCoreWebView2ControllerWithOptions(window_.hwnd(), options.Get(),
                                                                  on_controller.Get());
    }
  }
  if (FAILED(hr)) hr = environment_->CreateCoreWebView2Controller(window_.hwnd(), on_controller.Get());
  if (FAILED(hr)) return Status::failure(hresult_text("the WebView2 controller could not be created", hr));
  if (!pump_until([reply] { return reply->done; })) return Status::failure("the application is quitting");
  if (FAILED(reply->result) || !reply->controller)
    return Status::failure(hresult_text("the WebView2 controller could not be created", reply->result));
  controller_ = reply->controller;
  if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_)
    return Status::failure("the WebView2 controller has no web view");

  RECT client{};
  GetClientRect(window_.hwnd(), &client);
  controller_->put_Bounds(client);
  controller_->put_IsVisible(TRUE);

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings))) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }

  // The navigation hook: raised for the main frame only, and again for
  // every redirect; a refusal cancels.
  webview_->add_NavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            return on_navigation_starting(args);
          })
          .Get(),
      &navigation_token_);
  // The new-window hook: handled, and no window given, so none opens.
  webview_->add_NewWindowRequested(
      Callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            return on_new_window(args);
          })
          .Get(),
      &new_window_token_);
  // The app asset origin, answered from the asset table.
  webview_->AddWebResourceRequestedFilter(asset_filter().c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview_->add_WebResourceRequested(
      Callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            return on_resource(args);
          })
          .Get(),
      &resource_token_);
  webview_->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            return on_message(args);
          })
          .Get(),
      &message_token_);

  // Document-start scripts, in order, all registered before the start page
  // is loaded.
  struct ScriptReplies {
    size_t pending = 0;
    HRESULT result = S_OK;
  };
  auto scripts_added = std::make_shared<ScriptReplies>();
  scripts_added->pending = scripts.size();
  for (const auto& script : scripts) {
    const std::wstring source = widen(script);
    hr = webview_->AddScriptToExecuteOnDocumentCreated(
        source.c_str(), Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [scripts_added](HRESULT added, LPCWSTR) -> HRESULT {
                              if (FAILED(added)) scripts_added->result = added;
                              --scripts_added->pending;
                              return S_OK;
                            })
                            .Get());
    if (FAILED(hr)) return Status::failure(hresult_text("an initialisation script was refused", hr));
  }
  if (!pump_until([scripts_added] { return scripts_added->pending == 0; }))
    return Status::failure("the application is quitting");
  if (FAILED(scripts_added->result))
    return Status::failure(hresult_text("an initialisation script was refused", scripts_added->result));

  return Status::success();
}

HRESULT WebView2View::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
  url::ParseResult parsed = url::parse(take_string(uri));
  bool allowed = false;
  if (parsed) allowed = window_.options().on_navigation ? window_.options().on_navigation(*parsed.url) : true;
  if (!allowed) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebView2View::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Never a second window: handled, with no window supplied.
  args->put_Handled(TRUE);
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return S_OK;
  url::ParseResult parsed = url::parse(take_string(uri));
  if (!parsed || !window_.options().on_new_window) return S_OK;

  WindowFeatures features;
  ComPtr<ICoreWebView2WindowFeatures> requested;
  if (SUCCEEDED(args->get_WindowFeatures(&requested)) && requested) {
    BOOL has_position = FALSE, has_size = FALSE;
    UINT32 value = 0;
    if (SUCCEEDED(requested->get_HasPosition(&has_position)) && has_position) {
      if (SUCCEEDED(requested->get_Left(&value))) features.x = int(value);
      if (SUCCEEDED(requested->get_Top(&value))) features.y = int(value);
    }
    if (SUCCEEDED(requested->get_HasSize(&has_size)) && has_size) {
      if (SUCCEEDED(requested->get_Width(&value))) features.width = int(value);
      if (SUCCEEDED(requested->get_Height(&value))) features.height = int(value);
    }
  }
  (void)window_.options().on_new_window(*parsed.url, features);
  return S_OK;
}

HRESULT WebView2View::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) return S_OK;

  // Inside the shell every asset request has the custom-scheme form.
  AssetRequest asset{to_custom_scheme_form(take_string(uri)), std::string(app_asset_http_origin)};
  const Context& context = app_.context();
  AssetResponse answer =
      context.serve_asset ? context.serve_asset(asset) : AssetResponse{500, {}, "no assets"};

  std::wstring headers;
  for (const auto& h : answer.headers) headers += widen(h.name) + L": " + widen(h.value) + L"\r\n";
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), UINT(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(body.Get(), answer.status,
                                                        reason_phrase(answer.status), headers.c_str(),
                                                        &response)))
    args->put_Response(response.Get());
  return S_OK;
}

HRESULT WebView2View::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The command bridge's way in: the page's address and its message text.
  LPWSTR source = nullptr;
  LPWSTR message = nullptr;
  if (FAILED(args->get_Source(&source))) return S_OK;
  const std::string page = take_string(source);
  if (FAILED(args->TryGetWebMessageAsString(&message))) return S_OK;
  app_.bridge_message(window_, page, take_string(message));
  return S_OK;
}

}  // namespace

bool webview_layer_built() { return true; }

bool webview2_runtime_available() {
  if (webview2_runtime_registered()) return true;
  // The SDK's own look-up also finds runtimes that the registry does not name.
  LPWSTR version = nullptr;
  const HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  const bool found = SUCCEEDED(hr) && version != nullptr && *version != L'\0';
  if (version) CoTaskMemFree(version);
  return found;
}

Result<std::unique_ptr<WebView>> create_webview(Win32App& app, Win32Window& window,
                                                const std::vector<std::string>& scripts) {
  auto view = std::make_unique<WebView2View>(app, window);
  Status status = view->create(scripts);
  if (!status) return Result<std::unique_ptr<WebView>>::failure(status);
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace shell::win32

#endif  // KELBRANO_HAVE_WEBVIEW2
