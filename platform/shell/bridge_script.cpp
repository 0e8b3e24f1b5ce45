// The bridge object every page's main frame receives before its own scripts.
//
// It captures what it uses while the page has had no chance to replace it
// (fetch, JSON.stringify, the web view's message channel), keeps the per-run
// key in its closure, and builds request options without a prototype, so
// that no getter a page script puts on Object.prototype sees the body.

#include "shell/bridge.h"
#include "shell/bridge_wire.h"

namespace shell {

namespace {

constexpr std::string_view script_before_key = R"js((function () {
  "use strict";
  // Main frame only: engines that run document scripts in every frame
  // (WebView2) must not hand the key to a frame's document.
  if (window.top !== window) return;
  var key = ")js";

constexpr std::string_view script_after_key = R"js(";
  var win = window;
  var create = Object.create;
  var freeze = Object.freeze;
  var stringify = JSON.stringify;
  var encode = encodeURIComponent;
  var PromiseOf = Promise;
  var webview = win.chrome && win.chrome.webview;
  var send;
  if (webview && typeof webview.postMessage === "function") {
    // WebView2: the message channel; answers come back tagged with the call's id.
    var post = webview.postMessage.bind(webview);
    var pending = create(null);
    var next = 0;
    webview.addEventListener("message", function (event) {
      var m = event.data;
      if (m === null || typeof m !== "object" || typeof m.kelbranoBridge !== "number") return;
      var entry = pending[m.kelbranoBridge];
      if (entry === undefined) return;
      delete pending[m.kelbranoBridge];
      if (m.ok === true) entry.resolve(m.value);
      else entry.reject(String(m.error));
    });
    send = function (command, args) {
      return new PromiseOf(function (resolve, reject) {
        var id = ++next;
        pending[id] = { resolve: resolve, reject: reject };
        post('{"kelbranoBridge":' + id + ',"command":' + stringify(command) + ',"key":"' + key +
             '","args":' + args + "}");
      });
    };
  } else {
    // Engines that serve custom schemes: one POST a call. The engine adds the
    // page's origin; text/plain needs no preflight.
    var fetch = win.fetch.bind(win);
    send = function (command, args) {
      var init = create(null);
      init.method = "POST";
      init.mode = "cors";
      init.credentials = "omit";
      init.cache = "no-store";
      init.redirect = "error";
      init.body = '{"key":"' + key + '","args":' + args + "}";
      return fetch(")js";

constexpr std::string_view script_end = R"js(://localhost/" + encode(command), init).then(function (r) {
        return r.ok ? r.json() : r.text().then(function (text) { throw text; });
      });
    };
  }
  function invoke(command, args) {
    var text;
    try {
      text = args === undefined ? "{}" : stringify(args);
    } catch (e) {
      return PromiseOf.reject(e);
    }
    return send(String(command), text === undefined ? "null" : text);
  }
  Object.defineProperty(win, "__KELBRANO_INTERNALS__", {
    value: freeze({ invoke: freeze(invoke) }),
    enumerable: false,
    writable: false,
    configurable: false
  });
})();
)js";

}  // namespace

std::string Bridge::page_script() const {
  std::string script;
  script.reserve(script_before_key.size() + key_.size() + script_after_key.size() +
                 bridge_scheme.size() + script_end.size());
  script += script_before_key;
  script += key_;  // hex digits only
  script += script_after_key;
  script += bridge_scheme;
  script += script_end;
  return script;
}

}  // namespace shell
