#pragma once
// Small COM helpers of the WebView2 layer and its test engine: a reference
// holder, an IUnknown with a reference count, and event and completion
// handlers that forward to a function. Written here rather than taken from
// WRL, which mingw-w64 has only in part (no Callback, no RuntimeClass).

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace shell::win32 {

// Holds one reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComRef(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComRef(const ComRef& other) : ComRef(other.p_) {}
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  // Adopts a reference the caller already owns.
  static ComRef adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  // QueryInterface for another interface of the same object.
  template <class U>
  ComRef<U> query(REFIID iid) const {
    ComRef<U> out;
    if (p_) (void)p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object of one interface (and IUnknown), reference counted;
// `Interface` is that interface or a class deriving from it.
template <class Interface, const IID& iid>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, iid) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Makes a ComObject; the caller holds its one reference.
template <class T, class... A>
ComRef<T> make_com(A&&... args) {
  return ComRef<T>::adopt(new T(std::forward<A>(args)...));
}

// A handler interface whose one method is Invoke(Args...), forwarding to a
// function.
template <class Interface, const IID& iid, class... Args>
class Handler final : public ComObject<Interface, iid> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::function<HRESULT(Args...)> fn_;
};

}  // namespace shell::win32
