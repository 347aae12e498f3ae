#pragma once
// What the test runtimes (the stand-in and the live one) share for the events they raise: the handler
// list of one event, and the answer for a method they do not offer.
#include <map>

#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2::testing {

// The handlers of one event, in the order they were added.
template <class Handler>
class Handlers {
  public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_INVALIDARG;
        token->value = ++next_;
        list_.emplace(token->value, Com<Handler>::share(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        list_.erase(token.value);
        return S_OK;
    }
    template <class... Args>
    void raise(Args... args) {
        auto copy = list_;  // a handler may add or remove handlers
        for (auto& [token, handler] : copy) handler->Invoke(args...);
    }
    void clear() { list_.clear(); }
    bool empty() const { return list_.empty(); }

  private:
    INT64 next_ = 0;
    std::map<INT64, Com<Handler>> list_;
};

}  // namespace ravelin::webview2::testing

// A method the runtime does not offer: the parameters are types only.
#define RAVELIN_WV2_NOT_HERE(name, parameters) \
    HRESULT STDMETHODCALLTYPE name parameters override { return E_NOTIMPL; }
