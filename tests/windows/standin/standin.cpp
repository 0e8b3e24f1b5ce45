#include "standin.h"

#include <functional>
#include <map>
#include <memory>

#include "newer_environment.h"
#include "process_failed_args.h"
#include "webview2_stubs.h"

namespace standin {

using shell::win32::ComObject;
using shell::win32::make_com;

std::string narrow(const std::wstring& text) { return text::utf8_from_wide(text); }

namespace {

Engine* g_engine = nullptr;

void record(std::string call) {
  Engine& e = engine();
  if (e.on_call) e.on_call(call);
  e.calls.push_back(std::move(call));
}

LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = co_string(text);
  return S_OK;
}

template <class T>
HRESULT give(const ComRef<T>& object, T** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// Completions run later, from the message loop, as the engine's do.
constexpr UINT run_message = WM_APP + 77;
std::vector<std::function<void()>> g_pending;

LRESULT CALLBACK completion_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    std::vector<std::function<void()>> due;
    due.swap(g_pending);
    for (auto& f : due) f();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND completion_window() {
  static HWND window = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = &completion_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"Kelbrano.StandinEngine";
    RegisterClassW(&c);
    return CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
  }();
  return window;
}

void later(std::function<void()> f) {
  g_pending.push_back(std::move(f));
  PostMessageW(completion_window(), run_message, 0, 0);
}

// Registered handlers, by event, with their tokens.
template <class H>
class Event {
 public:
  HRESULT add(const char* name, H* handler, EventRegistrationToken* token) {
    record(std::string("add_") + name);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next_;
    handlers_[token->value] = ComRef<H>(handler);
    return S_OK;
  }
  HRESULT remove(const char* name, EventRegistrationToken token) {
    record(std::string("remove_") + name);
    handlers_.erase(token.value);
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    auto copy = handlers_;
    engine().raising = true;
    for (auto& [_, h] : copy) h->Invoke(args...);
    engine().raising = false;
  }
  int count() const { return int(handlers_.size()); }
  void clear() { handlers_.clear(); }

 private:
  std::map<int64_t, ComRef<H>> handlers_;
  int64_t next_ = 0;
};

// ----- objects ----------------------------------------------------------------

class Deferral final : public ComObject<ICoreWebView2DeferralStub, IID_ICoreWebView2Deferral> {
 public:
  HRESULT STDMETHODCALLTYPE Complete() override {
    record("Deferral::Complete");
    return S_OK;
  }
};

class Settings final : public ComObject<ICoreWebView2SettingsStub, IID_ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    record("Settings::put_AreDevToolsEnabled " + std::to_string(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    record("Settings::put_IsZoomControlEnabled " + std::to_string(v));
    return S_OK;
  }
};

class NavigationArgs final
    : public ComObject<ICoreWebView2NavigationStartingEventArgsStub, IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool redirected, bool user) : uri_(std::move(uri)), redirected_(redirected), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return flag(user_, v); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return flag(redirected_, v); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return flag(cancel, v); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    record("NavigationStartingEventArgs::put_Cancel " + std::to_string(v));
    cancel = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = 1;
    return S_OK;
  }
  static HRESULT flag(bool value, BOOL* out) {
    if (!out) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::wstring uri_;
  bool redirected_, user_;
};

class WindowFeatures final : public ComObject<ICoreWebView2WindowFeaturesStub, IID_ICoreWebView2WindowFeatures> {
 public:
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) override { return NavigationArgs::flag(false, v); }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) override { return NavigationArgs::flag(false, v); }
};

class NewWindowArgs final
    : public ComObject<ICoreWebView2NewWindowRequestedEventArgsStub, IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    record("NewWindowRequestedEventArgs::put_NewWindow");
    new_window = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    record("NewWindowRequestedEventArgs::put_Handled " + std::to_string(v));
    handled = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return NavigationArgs::flag(handled, v); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return NavigationArgs::flag(user_, v); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    record("NewWindowRequestedEventArgs::GetDeferral");
    return give(ComRef<ICoreWebView2Deferral>(make_com<Deferral>().get()), out);
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
    return give(ComRef<ICoreWebView2WindowFeatures>(make_com<WindowFeatures>().get()), out);
  }
  bool handled = false;
  bool new_window = false;

 private:
  std::wstring uri_;
  bool user_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequestStub, IID_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method_, method); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }

 private:
  std::wstring uri_, method_;
};

class ResponseObject final
    : public ComObject<ICoreWebView2WebResourceResponseStub, IID_ICoreWebView2WebResourceResponse> {
 public:
  explicit ResponseObject(Response r) : response(std::move(r)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = response.status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give(response.reason, reason); }
  Response response;
};

class ResourceArgs final
    : public ComObject<ICoreWebView2WebResourceRequestedEventArgsStub, IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(ComRef<ICoreWebView2WebResourceRequest> request) : request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override { return give(request_, out); }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return give(response, out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    record("WebResourceRequestedEventArgs::put_Response");
    response = ComRef<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    record("WebResourceRequestedEventArgs::GetDeferral");
    return give(ComRef<ICoreWebView2Deferral>(make_com<Deferral>().get()), out);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  ComRef<ICoreWebView2WebResourceResponse> response;

 private:
  ComRef<ICoreWebView2WebResourceRequest> request_;
};

class MessageArgs final
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgsStub, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring message) : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override { return give(message_, message); }

 private:
  std::wstring source_, message_;
};

class NavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgsStub, IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) : success_(success), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return NavigationArgs::flag(success_, v); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = 1;
    return S_OK;
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// ----- the web view, its controller and environment ---------------------------------

class WebView final : public ComObject<ICoreWebView2Stub, IID_ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    record("WebView::get_Settings");
    return give(ComRef<ICoreWebView2Settings>(make_com<Settings>().get()), out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    const Engine& e = engine();
    if (!e.source.empty()) return give(e.source, uri);
    return give(e.navigations.empty() ? std::wstring(L"about:blank") : e.navigations.back(), uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("WebView::Navigate " + narrow(uri));
    Engine& e = engine();
    if (e.navigations.empty()) e.confirmed_before_navigation = e.scripts_confirmed;
    e.navigations.push_back(uri);
    e.source.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting.add("NavigationStarting", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_starting.remove("NavigationStarting", t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_requested.add("NewWindowRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_requested.remove("NewWindowRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return web_resource_requested.add("WebResourceRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return web_resource_requested.remove("WebResourceRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return web_message_received.add("WebMessageReceived", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return web_message_received.remove("WebMessageReceived", t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("WebView::AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(int(context)));
    engine().resource_filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR source, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    record("WebView::AddScriptToExecuteOnDocumentCreated");
    Engine& e = engine();
    e.scripts.push_back({source, e.navigations.size()});
    ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(handler);
    const std::wstring id = std::to_wstring(e.scripts.size());
    if (!e.script.scripts_answer) return S_OK;
    later([h, id] {
      ++engine().scripts_confirmed;
      h->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("WebView::PostWebMessageAsJson");
    engine().posted_json.push_back(json);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed.add("ProcessFailed", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return process_failed.remove("ProcessFailed", t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return navigation_completed.add("NavigationCompleted", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return navigation_completed.remove("NavigationCompleted", t);
  }

  Event<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
  Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
};

class Controller final : public ComObject<ICoreWebView2ControllerStub, IID_ICoreWebView2Controller> {
 public:
  explicit Controller(ComRef<WebView> webview) : webview_(std::move(webview)) {}
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    record("Controller::put_IsVisible " + std::to_string(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    if (!r) return E_POINTER;
    *r = engine().bounds.empty() ? RECT{} : engine().bounds.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    record("Controller::put_Bounds " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom));
    engine().bounds.push_back(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record("Controller::MoveFocus " + std::to_string(int(reason)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record("Controller::NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("Controller::Close");
    engine().controller_closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = webview_.get();
    webview_->AddRef();
    return S_OK;
  }

 private:
  ComRef<WebView> webview_;
};

ComRef<WebView> g_webview;

class ControllerOptions final
    : public ComObject<ICoreWebView2ControllerOptionsStub, IID_ICoreWebView2ControllerOptions> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL v) override {
    record("ControllerOptions::put_IsInPrivateModeEnabled " + std::to_string(v));
    private_mode = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* v) override { return NavigationArgs::flag(private_mode, v); }
  bool private_mode = false;
};

// The environment; a newer one (ICoreWebView2Environment10) where the
// script says so, an ICoreWebView2Environment only otherwise.
class Environment final : public ComObject<ICoreWebView2Environment10Stub, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && engine().script.environment10 && is_newer_environment(riid)) {
      *out = static_cast<ICoreWebView2Environment10*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record("Environment::CreateCoreWebView2Controller");
    return create_controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    record("Environment10::CreateCoreWebView2ControllerOptions");
    return give(ComRef<ICoreWebView2ControllerOptions>(make_com<ControllerOptions>().get()), out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record("Environment10::CreateCoreWebView2ControllerWithOptions");
    Engine& e = engine();
    e.controller_options = true;
    BOOL private_mode = FALSE;
    if (options) options->get_IsInPrivateModeEnabled(&private_mode);
    e.private_mode = private_mode != FALSE;
    return create_controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    record("Environment::CreateWebResourceResponse " + std::to_string(status));
    if (!out) return E_POINTER;
    Response r;
    r.status = status;
    r.reason = reason ? reason : L"";
    r.headers = headers ? headers : L"";
    if (content) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &got)) && got > 0) r.body.append(buffer, got);
    }
    auto response = make_com<ResponseObject>(std::move(r));
    *out = response.get();
    (*out)->AddRef();
    return S_OK;
  }

 private:
  static HRESULT create_controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    Engine& e = engine();
    ++e.controllers;
    e.parent = parent;
    e.parent_visible = IsWindowVisible(parent) != FALSE;
    if (FAILED(e.script.create_controller)) return e.script.create_controller;
    if (!e.script.controller_answers) return S_OK;
    ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(handler);
    const HRESULT result = e.script.controller_completed;
    later([h, result] {
      if (FAILED(result)) {
        h->Invoke(result, nullptr);
        return;
      }
      g_webview = make_com<WebView>();
      auto controller = make_com<Controller>(g_webview);
      h->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
};

// ----- the loader's entry points --------------------------------------------------

HRESULT STDAPICALLTYPE create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                          ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Engine& e = engine();
  record("CreateCoreWebView2EnvironmentWithOptions");
  ++e.environments;
  if (browser_folder) e.unexpected.push_back("a browser folder was given");
  e.user_data_folder = user_data_folder ? user_data_folder : L"";
  if (options) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)) && text) {
      e.browser_arguments = text;
      CoTaskMemFree(text);
    }
    text = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text)) && text) {
      e.target_version = text;
      CoTaskMemFree(text);
    }
  }
  if (FAILED(e.script.create_environment)) return e.script.create_environment;
  if (!e.script.environment_answers) return S_OK;
  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(handler);
  const HRESULT result = e.script.environment_completed;
  later([h, result] {
    if (FAILED(result)) {
      h->Invoke(result, nullptr);
      return;
    }
    auto environment = make_com<Environment>();
    h->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(environment.get()));
  });
  return S_OK;
}

HRESULT STDAPICALLTYPE browser_version(PCWSTR, LPWSTR* version) {
  record("GetAvailableCoreWebView2BrowserVersionString");
  if (!version) return E_POINTER;
  const std::wstring& v = engine().script.browser_version;
  if (v.empty()) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_string(v);
  return S_OK;
}

}  // namespace

HRESULT unexpected(const char* call) {
  engine().unexpected.push_back(call);
  return E_NOTIMPL;
}

Engine& engine() {
  if (!g_engine) g_engine = new Engine;
  return *g_engine;
}

void install(std::chrono::seconds wait_limit) {
  g_webview.reset();
  g_pending.clear();
  delete g_engine;
  g_engine = new Engine;
  (void)completion_window();
  shell::win32::replace_webview2_loader({&create_environment, &browser_version, wait_limit});
}

int Engine::handlers(const char* event) const {
  if (!g_webview) return 0;
  const std::string e = event;
  if (e == "NavigationStarting") return g_webview->navigation_starting.count();
  if (e == "NewWindowRequested") return g_webview->new_window_requested.count();
  if (e == "WebResourceRequested") return g_webview->web_resource_requested.count();
  if (e == "WebMessageReceived") return g_webview->web_message_received.count();
  if (e == "ProcessFailed") return g_webview->process_failed.count();
  if (e == "NavigationCompleted") return g_webview->navigation_completed.count();
  return 0;
}

Outcome Engine::navigation_starting(const std::wstring& uri, bool redirected, bool user_initiated) {
  Outcome out;
  if (!g_webview) return out;
  auto args = make_com<NavigationArgs>(uri, redirected, user_initiated);
  g_webview->navigation_starting.raise(static_cast<ICoreWebView2*>(g_webview.get()), args.get());
  out.cancel = args->cancel;
  return out;
}

Outcome Engine::new_window_requested(const std::wstring& uri, bool user_initiated) {
  Outcome out;
  if (!g_webview) return out;
  auto args = make_com<NewWindowArgs>(uri, user_initiated);
  g_webview->new_window_requested.raise(static_cast<ICoreWebView2*>(g_webview.get()), args.get());
  out.handled = args->handled;
  out.new_window_supplied = args->new_window;
  return out;
}

Outcome Engine::web_resource_requested(const std::wstring& uri, const std::wstring& method) {
  Outcome out;
  if (!g_webview) return out;
  bool covered = false;
  for (const auto& [filter, context] : resource_filters) {
    const std::wstring prefix = filter.substr(0, filter.find(L'*'));
    if (uri.compare(0, prefix.size(), prefix) == 0 && context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) covered = true;
  }
  if (!covered) return out;
  auto request = make_com<Request>(uri, method);
  auto args = make_com<ResourceArgs>(ComRef<ICoreWebView2WebResourceRequest>(request.get()));
  g_webview->web_resource_requested.raise(static_cast<ICoreWebView2*>(g_webview.get()), args.get());
  if (args->response) {
    out.answered = true;
    out.response = static_cast<ResponseObject*>(args->response.get())->response;
  }
  return out;
}

void Engine::web_message_received(const std::wstring& source, const std::wstring& message) {
  if (!g_webview) return;
  auto args = make_com<MessageArgs>(source, message);
  g_webview->web_message_received.raise(static_cast<ICoreWebView2*>(g_webview.get()), args.get());
}

void Engine::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (!g_webview) return;
  auto args = make_com<ProcessFailedArgs>(kind);
  g_webview->process_failed.raise(static_cast<ICoreWebView2*>(g_webview.get()), args.get());
}

void Engine::navigation_completed(const std::wstring& uri, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  if (!g_webview) return;
  source = uri;
  auto args = make_com<NavigationCompletedArgs>(success, status);
  g_webview->navigation_completed.raise(static_cast<ICoreWebView2*>(g_webview.get()), args.get());
}

void Engine::settle() {
  MSG m;
  while (!g_pending.empty() && PeekMessageW(&m, completion_window(), 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

}  // namespace standin
