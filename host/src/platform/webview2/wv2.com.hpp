#pragma once
// The few COM helpers the WebView2 layer needs: an owning interface pointer, reference-counted
// objects of our own, and handler objects over a callable for WebView2's completion and event
// handler interfaces. Windows headers only; no WRL.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "WebView2.h"

namespace ravelin::webview2 {

// The interface id of a WebView2 interface. MinGW has no `__uuidof` for the SDK's interfaces, so
// each one we implement or query names its IID_ constant here.
template <class Interface>
const IID& iid_of();

#define RAVELIN_WV2_IID(Interface)          \
    template <>                             \
    inline const IID& iid_of<Interface>() { \
        return IID_##Interface;             \
    }

RAVELIN_WV2_IID(IUnknown)
RAVELIN_WV2_IID(ICoreWebView2EnvironmentOptions)
RAVELIN_WV2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
RAVELIN_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
RAVELIN_WV2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
RAVELIN_WV2_IID(ICoreWebView2ExecuteScriptCompletedHandler)
RAVELIN_WV2_IID(ICoreWebView2WebResourceRequestedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2NavigationStartingEventHandler)
RAVELIN_WV2_IID(ICoreWebView2ContentLoadingEventHandler)
RAVELIN_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2ProcessFailedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2ProcessFailedEventArgs)
RAVELIN_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs)
RAVELIN_WV2_IID(ICoreWebView2WebResourceRequest)
RAVELIN_WV2_IID(ICoreWebView2WebResourceResponse)
RAVELIN_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs)
RAVELIN_WV2_IID(ICoreWebView2Environment)
RAVELIN_WV2_IID(ICoreWebView2Controller)
RAVELIN_WV2_IID(ICoreWebView2Controller4)
RAVELIN_WV2_IID(ICoreWebView2)
RAVELIN_WV2_IID(ICoreWebView2Settings)
RAVELIN_WV2_IID(ICoreWebView2_4)
RAVELIN_WV2_IID(ICoreWebView2Frame)
RAVELIN_WV2_IID(ICoreWebView2Frame2)
RAVELIN_WV2_IID(ICoreWebView2FrameCreatedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2FrameCreatedEventArgs)
RAVELIN_WV2_IID(ICoreWebView2FrameWebMessageReceivedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2NavigationCompletedEventHandler)
RAVELIN_WV2_IID(ICoreWebView2NavigationStartingEventArgs)
RAVELIN_WV2_IID(ICoreWebView2ContentLoadingEventArgs)
RAVELIN_WV2_IID(ICoreWebView2NavigationCompletedEventArgs)
RAVELIN_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs)

#undef RAVELIN_WV2_IID

// An owning interface pointer: releases what it holds exactly once.
template <class T>
class Com {
  public:
    Com() = default;
    Com(std::nullptr_t) {}
    // Takes over a reference the caller already owns (an out-parameter, a fresh object).
    static Com adopt(T* raw) {
        Com com;
        com.ptr_ = raw;
        return com;
    }
    // Adds a reference of its own.
    static Com share(T* raw) {
        if (raw != nullptr) raw->AddRef();
        return adopt(raw);
    }
    Com(const Com& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) ptr_->AddRef();
    }
    Com(Com&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (T* old = std::exchange(ptr_, nullptr)) old->Release();
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // For an out-parameter: drops what is held and gives the slot to fill.
    T** put() {
        reset();
        return &ptr_;
    }
    // Passes the reference on to a caller that takes ownership (an out-parameter of ours).
    T* detach() { return std::exchange(ptr_, nullptr); }

    template <class U>
    Com<U> query() const {
        Com<U> out;
        if (ptr_ != nullptr) ptr_->QueryInterface(iid_of<U>(), reinterpret_cast<void**>(out.put()));
        return out;
    }

  private:
    T* ptr_ = nullptr;
};

// A reference-counted COM object of ours implementing `Interfaces...` (each derived from IUnknown).
// It starts with one reference, owned by whoever made it, and deletes itself on the last Release.
template <class... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((IsEqualIID(iid, iid_of<Interfaces>()) && *out == nullptr
                  ? (*out = static_cast<Interfaces*>(this), true)
                  : false),
             ...);
        }
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

  protected:
    virtual ~ComObject() = default;

  private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> refs_{1};
};

// Makes a ComObject-derived object and hands out its first reference.
template <class Object, class... Args>
Com<Object> make_object(Args&&... args) {
    return Com<Object>::adopt(new Object(std::forward<Args>(args)...));
}

namespace detail {
template <class Method>
struct InvokeOf;
template <class Interface, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
    template <class Fn>
    class Handler final : public ComObject<Interface> {
      public:
        explicit Handler(Fn fn) : fn_(std::move(fn)) {}
        HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

      private:
        Fn fn_;
    };
};
}  // namespace detail

// A handler object for one of WebView2's handler interfaces (anything with a single `Invoke`),
// calling `fn` with Invoke's arguments. The callable lives as long as the handler: WebView2 holds
// a reference while the handler is registered and releases it once when done.
template <class Interface, class Fn>
Com<Interface> make_handler(Fn fn) {
    using Handler = typename detail::InvokeOf<decltype(&Interface::Invoke)>::template Handler<Fn>;
    return Com<Interface>::adopt(new Handler(std::move(fn)));
}

// Text that WebView2 hands out with CoTaskMemAlloc: copied and freed.
std::wstring take_co_string(LPWSTR text);
// A copy the caller frees with CoTaskMemFree, as WebView2's getters return text; null when out of memory.
LPWSTR co_string(const std::wstring& text);

// UTF-8 inside, UTF-16 only at the call (the Win32 layer's conversion). Input that is not valid
// text gives an empty result.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace ravelin::webview2
