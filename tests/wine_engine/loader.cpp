// The stand-in WebView2Loader.dll: the loader's entry points and the SDK's
// interfaces that a program's web view layer uses, backed by the real
// WebKitGTK engine of the engine helper (helper.cpp) on the Linux side.
//
// The loader connects to the helper at 127.0.0.1:$KELBRANO_ENGINE_PORT when
// the environment is made. A reader thread takes the helper's events off
// the connection and posts them to a message window of the thread that
// made the environment (the program's UI thread), where they are raised as
// the engine raises them: completions and events arrive through that
// thread's message loop, never inside the call that caused them.
//
// A method this stand-in does not implement reports itself on standard
// error and answers E_NOTIMPL (the stubs generated from WebView2.h).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/com.h"
#include "text/utf8.h"
#include "newer_environment.h"
#include "process_failed_args.h"
#include "webview2_stubs.h"
#include "wire.h"

namespace standin {

// Gives a program the WebView2 COM objects and keeps them in step with the helper over a
// line-based JSON connection. Link owns the socket: its reader thread queues lines, and its window
// hands them one by one to Environment::on_event on the thread that opened it. Environment deals
// with start-up, controller creation and loss of the helper, and passes the rest to WebView, which
// raises the matching events. Start-up runs as "hello", "ready", "create_view", "view_created".
// Navigation and resource events carry an id, and the engine waits until a reply with that id is
// sent.
HRESULT unexpected(const char* call) {
  std::fprintf(stderr, "engine stand-in: %s is not implemented\n", call);
  std::fflush(stderr);
  return E_NOTIMPL;
}

}  // namespace standin

namespace {

using nlohmann::json;
using shell::win32::ComObject;
using shell::win32::ComRef;
using shell::win32::make_com;
using namespace standin;

// Null becomes an empty string, so optional COM text arguments need no test of their own before
// they go into a message.
std::string narrow(const wchar_t* text) { return text ? text::utf8_from_wide(text) : std::string(); }
std::wstring wide(const std::string& text) { return text::wide_from_utf8(text); }

// Copies the text into memory from CoTaskMemAlloc, which the caller frees with CoTaskMemFree as
// COM expects. "abc" takes 4 characters with its terminator; an empty text still gives a valid
// one-character buffer, not null.
HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  // copy writes no terminator, so it is set separately after the text.
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

HRESULT give(bool value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

// Hands out an interface pointer with a reference that the caller must release. An empty ComRef
// gives a null pointer and still S_OK, which is how get_NewWindow and get_Response say that
// nothing has been set.
template <class T>
HRESULT give(const ComRef<T>& object, T** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// Handlers registered for one event, raised in registration order.
template <class H>
class Event {
 public:
  // Tokens count up from 1 and are not reused, so a zero-initialised token matches no handler in
  // remove.
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next_;
    handlers_.emplace_back(token->value, ComRef<H>(handler));
    return S_OK;
  }
  // A token that is unknown or already removed changes nothing and still gives S_OK.
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
      if (it->first == token.value) {
        handlers_.erase(it);
        break;
      }
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    // Works on a copy because a handler may add or remove handlers while it runs, which would
    // invalidate the loop over the member. If the first of two handlers removes the second, the
    // second is still called this time and is gone from the next raise on.
    auto copy = handlers_;
    for (auto& entry : copy) entry.second->Invoke(args...);
  }

 private:
  std::vector<std::pair<int64_t, ComRef<H>>> handlers_;
  int64_t next_ = 0;
};

// ----- the connection to the helper ---------------------------------------------------------

constexpr UINT arrived_message = WM_APP + 41;

// Two threads meet here. The reader thread receives and queues, while the thread that called open
// owns the window and runs the dispatch function. What passes between them is inbox_, under its
// mutex, and a posted message that says a line is waiting.
class Link {
 public:
  // Connects and starts reading; the helper's messages go to `dispatch` on
  // the calling thread.
  HRESULT open(std::function<void(const json&)> dispatch) {
    dispatch_ = std::move(dispatch);
    const char* port = std::getenv("KELBRANO_ENGINE_PORT");
    if (port == nullptr) {
      std::fprintf(stderr, "engine stand-in: KELBRANO_ENGINE_PORT is not set\n");
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return E_FAIL;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return HRESULT_FROM_WIN32(WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Text that is not a number becomes port 0; connect then fails, and open returns that error.
    address.sin_port = htons(u_short(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      // Read before closesocket, which may overwrite the thread's last error.
      const int error = WSAGetLastError();
      closesocket(socket_);
      // Marks the link as unconnected again, so that a later send returns at once.
      socket_ = INVALID_SOCKET;
      return HRESULT_FROM_WIN32(error);
    }
    BOOL no_delay = TRUE;
    // Many messages are small replies the engine is waiting for; without this option they could be
    // delayed to be merged with later ones.
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof(no_delay));

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Link::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Kelbrano.EngineStandin";
    // A second environment in the same process finds the class name taken. The result goes unread,
    // since the class registered first serves both.
    RegisterClassW(&window_class);
    // A message-only window belongs to the thread that creates it, so window_proc runs in that
    // thread's message loop. This moves events from the reader thread to the UI thread.
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
    // Set after creation, so messages sent during CreateWindowExW find a null pointer in
    // window_proc and get the default handling.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Started last: the thread uses socket_ and posts to window_, and window_proc needs the
    // pointer stored above to take the line.
    reader_ = std::thread([this] { read(); });
    // Nobody waits for the thread; it ends by itself when recv reports the end of the connection
    // or an error.
    reader_.detach();
    return S_OK;
  }

  // Sends one message as one line; JSON escapes line breaks inside strings, so the newline marks
  // the end. Without a connection the message is dropped, and the caller is not told of failures.
  void send(const json& message) {
    if (socket_ == INVALID_SOCKET) return;
    const std::string line = message.dump() + "\n";
    // Held for the whole line, so that lines from two threads cannot be interleaved when a send
    // takes several calls.
    std::lock_guard<std::mutex> lock(send_mutex_);
    size_t sent = 0;
    // A socket may accept part of the data. If 60 bytes of a 100-byte line are taken, the next
    // call starts at byte 60 and sends the other 40.
    while (sent < line.size()) {
      const int n = ::send(socket_, line.data() + sent, int(line.size() - sent), 0);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }

 private:
  void read() {
    // TCP keeps no message borders, so a line can be spread over several receives. What follows
    // the last newline stays here: after receiving "{1}\n{2", the line "{1}" is delivered and "{2"
    // waits for its rest.
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const int n = recv(socket_, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      buffer.append(chunk, size_t(n));
      size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        deliver(buffer.substr(0, end));
        buffer.erase(0, end + 1);
      }
    }
    // Made up here, not sent by the helper. It goes through the same queue, so the lines received
    // earlier are handled first.
    deliver(R"({"event":"closed"})");
  }
  // Called on the reader thread. The line is queued before the message is posted, so the message
  // finds it there.
  void deliver(std::string line) {
    {
      std::lock_guard<std::mutex> lock(inbox_mutex_);
      inbox_.push_back(std::move(line));
    }
    // Posting does not wait for the window's thread, so a busy program does not stop the reader.
    // One message is posted for each line.
    PostMessageW(window_, arrived_message, 0, 0);
  }
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Link*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == arrived_message) {
      std::string line;
      {
        // The lock covers just the removal. Dispatch runs program handlers that may take long or
        // run a nested message loop; holding the mutex then would block the reader, or lock this
        // thread against itself when window_proc is entered again.
        std::lock_guard<std::mutex> lock(self->inbox_mutex_);
        if (self->inbox_.empty()) return 0;
        line = std::move(self->inbox_.front());
        self->inbox_.pop_front();
      }
      // Parsing without exceptions gives a discarded value for bad JSON. That is not an object, so
      // the line is dropped here.
      json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object()) self->dispatch_(parsed);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  SOCKET socket_ = INVALID_SOCKET;
  HWND window_ = nullptr;
  std::thread reader_;
  // Separate mutexes, so a send that blocks on a full socket does not stop the reader from
  // queueing lines.
  std::mutex send_mutex_, inbox_mutex_;
  std::deque<std::string> inbox_;
  std::function<void(const json&)> dispatch_;
};

// ----- small objects ---------------------------------------------------------------------

class Deferral final : public ComObject<ICoreWebView2DeferralStub, IID_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // Emptied before the call, so a second Complete does nothing and the count of open deferrals
    // drops once for each deferral.
    if (auto done = std::exchange(done_, nullptr)) done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// What event arguments with a deferral share: the answer goes to the helper
// once the handlers have returned and every deferral they took is complete.
class Deferrable {
 public:
  // Called after the event has been raised. With no deferral open the answer goes out at once,
  // otherwise with the last Complete. A deferral completed while the handlers were still running
  // finds finish_ empty, so nothing is sent too early.
  void finish_with(std::function<void()> finish) {
    finish_ = std::move(finish);
    settle();
  }
  HRESULT deferral(ICoreWebView2Deferral** out) {
    if (out == nullptr) return E_POINTER;
    // Two deferrals bring the count to 2; the first Complete makes it 1 and nothing happens, the
    // second makes it 0 and settle sends the answer. A deferral that is not completed holds the
    // answer back.
    ++outstanding_;
    auto deferral = make_com<Deferral>([this] {
      --outstanding_;
      settle();
    });
    return give(ComRef<ICoreWebView2Deferral>(deferral.get()), out);
  }

 private:
  void settle() {
    // finish_ holds a reference to the very object it belongs to. Moving it out before the call
    // makes it run once and ends that cycle, so the arguments can be freed afterwards.
    if (outstanding_ == 0 && finish_) std::exchange(finish_, nullptr)();
  }
  int outstanding_ = 0;
  std::function<void()> finish_;
};

// Holds the settings on the program's side. Developer tools are passed to the helper, zoom control
// is just remembered, and the remaining getters report a fixed TRUE.
class Settings final : public ComObject<ICoreWebView2SettingsStub, IID_ICoreWebView2Settings> {
 public:
  explicit Settings(Link& link) : link_(link) {}
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return give(devtools_, v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    // Any non-zero BOOL counts as true, so the getter gives back TRUE even if 2 was put in.
    devtools_ = v != FALSE;
    link_.send({{"op", "settings"}, {"devtools", devtools_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override { return give(zoom_, v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    zoom_ = v != FALSE;  // WebKitGTK has no zoom shortcuts of its own
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return give(true, v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override { return give(true, v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override { return give(true, v); }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return give(true, v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override { return give(true, v); }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override { return give(true, v); }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override { return give(true, v); }

 private:
  Link& link_;
  bool devtools_ = true;
  bool zoom_ = true;
};

// Arguments of one navigation_starting message. They offer no deferral, so the choice is final
// when the last handler returns.
class NavigationArgs final
    : public ComObject<ICoreWebView2NavigationStartingEventArgsStub, IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(const json& m)
      : uri_(wide(m.value("uri", ""))),
        user_(m.value("user", false)),
        redirected_(m.value("redirect", false)),
        id_(m.value("navigation", uint64_t(0))) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return give(user_, v); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return give(redirected_, v); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return give(cancel, v); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    // Only stored here. WebView::on_event reads it after the event and tells the helper, so with
    // several handlers the last value put counts.
    cancel = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::wstring uri_;
  bool user_, redirected_;
  uint64_t id_;
};

// Built from the helper's navigation_completed message, or by WebView itself for a navigation the
// program cancelled.
class NavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgsStub, IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, int status, uint64_t id) : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return give(success_, v); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    if (!v) return E_POINTER;
    *v = COREWEBVIEW2_WEB_ERROR_STATUS(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  bool success_;
  int status_;
  uint64_t id_;
};

// No position or size is known, as the helper's new_window message carries none.
class WindowFeatures final : public ComObject<ICoreWebView2WindowFeaturesStub, IID_ICoreWebView2WindowFeatures> {
 public:
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) override { return give(false, v); }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) override { return give(false, v); }
};

// Arguments of one new_window message. The reply waits for deferrals, and the object keeps itself
// alive until then through the finish function that WebView::on_event gives it.
class NewWindowArgs final
    : public ComObject<ICoreWebView2NewWindowRequestedEventArgsStub, IID_ICoreWebView2NewWindowRequestedEventArgs>,
      public Deferrable {
 public:
  explicit NewWindowArgs(const json& m) : uri_(wide(m.value("uri", ""))), user_(m.value("user", false)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Kept for get_NewWindow alone: the reply to the helper carries handled but not this window.
    new_window = ComRef<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override { return give(new_window, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return give(handled, v); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return give(user_, v); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral(out); }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
    return give(ComRef<ICoreWebView2WindowFeatures>(make_com<WindowFeatures>().get()), out);
  }
  bool handled = false;
  ComRef<ICoreWebView2> new_window;

 private:
  std::wstring uri_;
  bool user_;
};

class RequestHeaders final
    : public ComObject<ICoreWebView2HttpRequestHeadersStub, IID_ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(std::vector<std::pair<std::string, std::string>> headers) : headers_(std::move(headers)) {}
  // The first header whose name matches without regard to case wins; a later one of the same name
  // is not returned. A missing header gives ERROR_NOT_FOUND and leaves value unwritten.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    for (const auto& [n, v] : headers_)
      if (lstrcmpiW(wide(n).c_str(), name) == 0) return give(wide(v), value);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    bool found = false;
    for (const auto& entry : headers_) found = found || lstrcmpiW(wide(entry.first).c_str(), name) == 0;
    return give(found, contains);
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequestStub, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(const json& m)
      : uri_(wide(m.value("uri", ""))), method_(wide(m.value("method", "GET"))),
        body_(wire::base64_decode(m.value("body", ""))) {
    // The helper sends headers as an array of two-element arrays, name first, which keeps their
    // order and repeated names.
    for (const auto& h : m.value("headers", json::array()))
      headers_.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method_, method); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    // An empty body is reported as a null stream with S_OK, so callers must test the pointer.
    // Otherwise each call makes a new stream over a copy of the bytes, placed at the start, and
    // the caller owns it.
    if (!content) return E_POINTER;
    *content = body_.empty() ? nullptr
                             : SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()), UINT(body_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    // The new object takes a copy of the headers, so it stays usable after the request is
    // released.
    return give(ComRef<ICoreWebView2HttpRequestHeaders>(make_com<RequestHeaders>(headers_).get()), out);
  }
  // What kind of resource the engine asks for, as far as its request tells.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context() const {
    for (const auto& [n, v] : headers_)
      if (lstrcmpiA(n.c_str(), "Accept") == 0 && v.rfind("text/html", 0) == 0)
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
  }

 private:
  std::wstring uri_, method_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// A response as the program builds it. The headers stay one block of text, with lines split by CR
// LF, until to_wire takes them apart.
class Response final : public ComObject<ICoreWebView2WebResourceResponseStub, IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(ComRef<IStream> content, int status, std::wstring reason, std::wstring headers)
      : content_(std::move(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return give(content_, out); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = ComRef<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // The response as the helper hands it to the engine.
  json to_wire() const {
    json headers = json::array();
    const std::string text = narrow(headers_.c_str());
    size_t start = 0;
    // Splits the header block: "A: 1\r\nB:2" gives the pairs A, 1 and B, 2. The first line ends at
    // 4, the next starts at 6 and ends at 9, the end of the text. A line without a colon, such as
    // an empty one, is skipped.
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // The first colon divides name and value, so a value may hold colons itself: "X: a:b" gives
      // "a:b".
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        headers.push_back({line.substr(0, colon), line.substr(value)});
      }
      // Steps over CR LF. After a last line without one, start lands beyond the end of the text,
      // which ends the loop.
      start = end + 2;
    }
    std::string body;
    if (content_) {
      LARGE_INTEGER zero{};
      // The program may have just written the stream and left its position at the end; without
      // going back to the start the body would be read as empty.
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[65536];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof(buffer), &got)) && got > 0) body.append(buffer, got);
    }
    // WebView::on_event adds "op" and "id" to this object before sending it. An empty reason lets
    // the helper use the standard phrase.
    return {{"answered", true},
            {"status", status_},
            {"reason", narrow(reason_.c_str())},
            {"headers", headers},
            {"body", wire::base64_encode(body)}};
  }

 private:
  ComRef<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

// Arguments of one resource message. The engine's request stays paused in the helper until the
// reply goes out, so a program may take a deferral and answer later.
class ResourceArgs final
    : public ComObject<ICoreWebView2WebResourceRequestedEventArgsStub, IID_ICoreWebView2WebResourceRequestedEventArgs>,
      public Deferrable {
 public:
  explicit ResourceArgs(ComRef<Request> request) : request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return give(ComRef<ICoreWebView2WebResourceRequest>(request_.get()), out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return give(response, out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The last response put counts. Putting null takes it back, and the request is then reported
    // as not answered.
    response = ComRef<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral(out); }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = request_->context();
    return S_OK;
  }
  ComRef<ICoreWebView2WebResourceResponse> response;

 private:
  ComRef<Request> request_;
};

// Keeps the message as the JSON text the page produced and parses it only when a string is asked
// for.
class MessageArgs final
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgsStub, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json_text) : source_(std::move(source)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(wide(source_), source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give(wide(json_), out); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    json parsed = json::parse(json_, nullptr, false);
    // Only a JSON string qualifies: the text "hi" in quotes gives hi, while an object or a number
    // gives E_INVALIDARG with the output set to null.
    if (!parsed.is_string()) return E_INVALIDARG;
    return give(wide(parsed.get<std::string>()), out);
  }

 private:
  std::string source_, json_;
};

class BrowserExitedArgs final
    : public ComObject<ICoreWebView2BrowserProcessExitedEventArgsStub, IID_ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  // Raised only when the connection to the helper ends, so the kind is fixed as a failure.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    return S_OK;
  }
};

// ----- the web view, its controller and environment ----------------------------------------

class WebView final : public ComObject<ICoreWebView2Stub, IID_ICoreWebView2> {
 public:
  explicit WebView(Link& link) : link_(link) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    // Made on first use and then kept, so values the program has set are still there at the next
    // call.
    if (!settings_) settings_ = make_com<Settings>(link_);
    return give(ComRef<ICoreWebView2Settings>(settings_.get()), out);
  }
  // Answers from a cached address that the helper's source_changed updates. Navigate does not
  // touch it, so the old address is returned until the new page is committed.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  // Success means that the request was handed over, not that the page loaded; the outcome comes
  // through NavigationStarting and NavigationCompleted.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    link_.send({{"op", "navigate"}, {"uri", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_starting_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return navigation_completed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return navigation_completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resource_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resource_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return message_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return process_failed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_INVALIDARG;
    // Every kind or none: the helper sees requests, not their kinds.
    if (context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)
      std::fprintf(stderr, "engine stand-in: a filter for one resource kind is taken for all kinds\n");
    // The helper keeps the text before the first star and compares it as a prefix.
    link_.send({{"op", "filter"}, {"uri", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR source, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!source) return E_INVALIDARG;
    const int64_t id = ++next_id_;
    // Stored before the request is sent, for on_event to find by id. Without a handler nothing is
    // stored, and the helper's script_added is then passed over.
    if (handler) scripts_added_[id] = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(handler);
    link_.send({{"op", "add_script"}, {"id", id}, {"source", narrow(source)}});
    return S_OK;
  }
  // Returns before the script has run; the result comes later as script_result, matched by id. The
  // ids come from the counter that added scripts use too, but the handlers wait in a map of their
  // own.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR source, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!source) return E_INVALIDARG;
    const int64_t id = ++next_id_;
    if (handler) scripts_run_[id] = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>(handler);
    link_.send({{"op", "execute_script"}, {"id", id}, {"source", narrow(source)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    if (!text) return E_INVALIDARG;
    // The helper puts this text into a line of JavaScript, so text that does not parse is turned
    // away, and what is sent is the form written anew by dump.
    json parsed = json::parse(narrow(text), nullptr, false);
    if (parsed.is_discarded()) return E_INVALIDARG;
    link_.send({{"op", "post_json"}, {"json", parsed.dump()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (!text) return E_INVALIDARG;
    // Makes a JSON string of the text, with quotes and escapes: say "hi" becomes "say \"hi\"". The
    // page then receives a string as the event's data.
    link_.send({{"op", "post_json"}, {"json", json(narrow(text)).dump()}});
    return S_OK;
  }

  // The helper's events for this view.
  void on_event(const json& m);
  // Called by Environment when the connection has ended. The browser process kind tells the
  // program that the engine itself is gone, not just a page.
  void on_helper_gone() {
    auto args = make_com<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    process_failed_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
  }

 private:
  void completed(bool success, int status, uint64_t navigation) {
    auto args = make_com<NavigationCompletedArgs>(success, status, navigation);
    navigation_completed_.raise(static_cast<ICoreWebView2*>(this),
                                static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
  }

  // Refers to the environment's one connection, which the settings and controllers use as well.
  Link& link_;
  ComRef<Settings> settings_;
  // The value a program sees before the first page is committed.
  std::wstring source_ = L"about:blank";
  int64_t next_id_ = 0;
  // Handlers waiting for the helper's reply, by request id. on_event removes an entry before
  // calling its handler.
  std::map<int64_t, ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> scripts_added_;
  std::map<int64_t, ComRef<ICoreWebView2ExecuteScriptCompletedHandler>> scripts_run_;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// Turns one helper message into handler calls. Messages with a name not listed here are ignored,
// and missing fields take the defaults given to value.
void WebView::on_event(const json& m) {
  const std::string event = m.value("event", "");
  auto* self = static_cast<ICoreWebView2*>(this);
  const int64_t id = m.value("id", int64_t(0));
  if (event == "script_added") {
    auto it = scripts_added_.find(id);
    if (it == scripts_added_.end()) return;
    // Taken out of the map before the call, because the handler may add further scripts or run a
    // message loop. A repeated reply with the same id finds no entry.
    auto handler = it->second;
    scripts_added_.erase(it);
    // The id of the request doubles as the script's id, as text: request 3 gives "3".
    handler->Invoke(S_OK, std::to_wstring(id).c_str());
  } else if (event == "script_result") {
    auto it = scripts_run_.find(id);
    if (it == scripts_run_.end()) return;
    auto handler = it->second;
    scripts_run_.erase(it);
    // A script that failed gives E_FAIL with the result "null", since the helper sends that text
    // when there is no value.
    handler->Invoke(m.value("ok", false) ? S_OK : E_FAIL, wide(m.value("json", "null")).c_str());
  } else if (event == "navigation_starting") {
    auto args = make_com<NavigationArgs>(m);
    navigation_starting_.raise(self, static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
    // Sent after the handlers have returned, as their choice is known only then. The helper holds
    // the navigation until this arrives; with no handlers cancel is false and the load goes on.
    link_.send({{"op", "decision"}, {"id", id}, {"cancel", args->cancel}});
    // A cancelled navigation completes at once, unsuccessfully.
    if (args->cancel) completed(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, m.value("navigation", uint64_t(0)));
  } else if (event == "new_window") {
    auto args = make_com<NewWindowArgs>(m);
    new_window_.raise(self, static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    // The finish function keeps the arguments alive while a deferral is open, long after this call
    // has returned. Running it releases them.
    ComRef<NewWindowArgs> keep = args;
    args->finish_with([this, id, keep] {
      // The helper opens no second window whatever handled says. For window.open the id is 0, and
      // the helper finds nothing to settle.
      link_.send({{"op", "new_window_decision"}, {"id", id}, {"handled", keep->handled}});
    });
  } else if (event == "resource") {
    auto request = make_com<Request>(m);
    auto args = make_com<ResourceArgs>(request);
    resource_.raise(self, static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
    ComRef<ResourceArgs> keep = args;
    args->finish_with([this, id, keep] {
      // The cast needs the response to be one made by CreateWebResourceResponse. Without a
      // response, which is also the case when no handler is registered, the helper answers the
      // engine with Bad Gateway.
      json answer = keep->response ? static_cast<Response*>(keep->response.get())->to_wire() : json{{"answered", false}};
      // Both forms of the answer need these two fields: "op" leads the helper to respond, and "id"
      // finds the paused request.
      answer["op"] = "response";
      answer["id"] = id;
      link_.send(answer);
    });
  } else if (event == "web_message") {
    auto args = make_com<MessageArgs>(m.value("source", ""), m.value("json", "null"));
    message_.raise(self, static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  } else if (event == "source_changed") {
    // Just updates what get_Source returns; no event is raised for it.
    source_ = wide(m.value("uri", ""));
  } else if (event == "navigation_completed") {
    completed(m.value("success", false), m.value("status", 0), m.value("navigation", uint64_t(0)));
  } else if (event == "process_failed") {
    // The helper is still running and the connection is open, so this is reported as the loss of
    // the render process. The reason in the message is not used.
    auto args = make_com<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    process_failed_.raise(self, static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
  }
}

// The program's handle on the helper's window. State is kept here for the getters, and changes are
// sent on without waiting for a reply.
class Controller final : public ComObject<ICoreWebView2ControllerStub, IID_ICoreWebView2Controller> {
 public:
  Controller(Link& link, HWND parent, ComRef<WebView> webview)
      : link_(link), parent_(parent), webview_(std::move(webview)) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return give(visible_, v); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v != FALSE;
    link_.send({{"op", "visible"}, {"visible", visible_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    if (!r) return E_POINTER;
    *r = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds_ = r;
    // Only the size is sent: a rectangle from 10,20 to 810,620 gives 800 x 600. The position is
    // left out, as the helper shows the view in a window of its own. The helper ignores sizes that
    // are not positive.
    link_.send({{"op", "bounds"}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    link_.send({{"op", "focus"}});
    return S_OK;
  }
  // Nothing to do: the engine's window is not a child of the parent and does not move with it.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing again is harmless to the program and sends nothing more, so the helper is asked to
    // close once for each controller.
    if (closed_) return S_OK;
    closed_ = true;
    link_.send({{"op", "close"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    // After Close the web view is no longer handed out, though pointers the program took earlier
    // remain theirs to release.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return give(ComRef<ICoreWebView2>(webview_.get()), out);
  }

 private:
  Link& link_;
  HWND parent_;
  ComRef<WebView> webview_;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;
};

// The environment: one connection to the helper, one web view there.
class Environment final : public ComObject<ICoreWebView2Environment10Stub, IID_ICoreWebView2Environment> {
 public:
  HRESULT connect(ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed) {
    // On failure the handler is neither kept nor called; the caller learns of it from the returned
    // HRESULT alone.
    const HRESULT hr = link_.open([this](const json& m) { on_event(m); });
    if (FAILED(hr)) return hr;
    // Stored before "hello" is sent, as the reply calls it. The reference taken next stands in for
    // the caller's own, which ends when the entry point returns, and is given back on "ready".
    completed_ = std::move(completed);
    // Held until the helper answers.
    AddRef();
    link_.send({{"op", "hello"}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // The environment interfaces extend one another, so a pointer to this one also serves as an
    // earlier one. Other ids, and a null out, go to the base class.
    if (out && is_newer_environment(riid)) {
      *out = static_cast<ICoreWebView2Environment10*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    const int64_t id = ++next_id_;
    // The parent and handler wait here until the helper answers with the same id, so several
    // creations can be under way at once.
    pending_controllers_[id] = {parent, ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler)};
    link_.send({{"op", "create_view"}, {"id", id}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    return give(ComRef<ICoreWebView2ControllerOptions>(make_com<ControllerOptions>().get()), out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions*,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The helper's profile is always in memory: private or not, the same.
    return CreateCoreWebView2Controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    // Null reason and headers become empty texts. Null content is allowed and gives an empty body
    // in to_wire.
    auto response = make_com<Response>(ComRef<IStream>(content), status, reason ? reason : L"",
                                       headers ? headers : L"");
    return give(ComRef<ICoreWebView2WebResourceResponse>(response.get()), out);
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return browser_exited_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override {
    return browser_exited_.remove(t);
  }

 private:
  // Remembers the private mode for the program to read back; creating a controller with these
  // options does not look at it.
  class ControllerOptions final
      : public ComObject<ICoreWebView2ControllerOptionsStub, IID_ICoreWebView2ControllerOptions> {
   public:
    HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL v) override {
      private_ = v != FALSE;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* v) override { return give(private_, v); }

   private:
    bool private_ = false;
  };

  void on_event(const json& m) {
    const std::string event = m.value("event", "");
    if (event == "ready") {
      // Emptied as it is taken, so a second "ready" does nothing and the Release below matches the
      // one AddRef in connect.
      if (auto completed = std::exchange(completed_, nullptr)) {
        completed->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(this));
        // Comes after the handler, which has by then had the chance to take a reference of its
        // own.
        Release();
      }
    } else if (event == "view_created") {
      auto it = pending_controllers_.find(m.value("id", int64_t(0)));
      if (it == pending_controllers_.end()) return;
      // A copy of the pair, not a reference, so the handler stays valid after the entry is erased.
      auto [parent, handler] = it->second;
      pending_controllers_.erase(it);
      // The helper has one view, so a second controller shares the WebView of the first, along
      // with its settings and handlers.
      if (!webview_) webview_ = make_com<WebView>(link_);
      auto controller = make_com<Controller>(link_, parent, webview_);
      handler->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
    } else if (event == "closed") {
      // The helper, the engine's browser process here, has gone.
      if (webview_) webview_->on_helper_gone();
      // Raised after the view's ProcessFailed, and also when no view was ever made.
      auto args = make_com<BrowserExitedArgs>();
      browser_exited_.raise(static_cast<ICoreWebView2Environment*>(this),
                            static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args.get()));
    } else if (webview_) {
      webview_->on_event(m);
    }
  }

  Link link_;
  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed_;
  int64_t next_id_ = 0;
  // Creations waiting for view_created: the parent window and the handler to call, by request id.
  std::map<int64_t, std::pair<HWND, ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>>
      pending_controllers_;
  ComRef<WebView> webview_;
  Event<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited_;
};

}  // namespace

// ----- the loader's entry points --------------------------------------------------------------

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  // The local reference ends on return. After a successful connect the environment lives on
  // through the reference that connect took.
  auto environment = make_com<Environment>();
  // Completed once the helper has answered, through the message loop.
  return environment->connect(ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler));
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  // A fixed version, given without contacting the helper, so it works before any environment
  // exists. The caller frees the string with CoTaskMemFree.
  return give(std::wstring(L"140.0.0.0"), version);
}
