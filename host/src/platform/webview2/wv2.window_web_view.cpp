// The main window's one call for its web view, answered by the WebView2 layer.
#include <memory>
#include <utility>

#include "interfaces/system.hpp"
#include "platform/webview2/wv2.webview.hpp"
#include "platform/win32/win32.web_view.hpp"

namespace ravelin::win32 {
namespace {

// Adapts the WebView2 view to the WindowWebView interface that the main window calls.
// create_web_view builds the view first and wraps it only when that succeeded, and the calls here
// go straight through view_ without a null check. Destroying the adapter destroys the view, which
// closes it as well.
class WebView2WindowView final : public WindowWebView {
  public:
    explicit WebView2WindowView(std::unique_ptr<webview2::WebView> view) : view_(std::move(view)) {}
    void set_window(HWND window) override { view_->set_window(window); }
    void close(bool session_ends) override { view_->close(session_ends); }
    void fit() override { view_->fit(); }
    void focus() override { view_->focus(); }
    void moved() override { view_->moved(); }
    void set_shown(bool shown) override { view_->set_shown(shown); }
    void dispatch_event(std::string_view event, const nlohmann::json& detail) override {
        view_->dispatch_event(event, detail);
    }

  private:
    std::unique_ptr<webview2::WebView> view_;
};

}  // namespace

Result<std::unique_ptr<WindowWebView>> create_web_view(WebViewRequest request) {
    // Callbacks and token are moved out of the request, which is taken by value; settings and
    // commands go on as plain pointers, so what they point to has to outlive the view.
    auto view = webview2::WebView::create(webview2::WebViewSetup{
        .settings = request.settings,
        .commands = request.commands,
        .page_token = std::move(request.page_token),
        .events = {.alert = std::move(request.alert), .update_check = std::move(request.update_check)},
        // FOLDERID_LocalAppData; when it does not resolve, the web view's own default.
        .local_app_data = platform::local_data_folder(),
        .create_environment = nullptr,
        .shown = std::move(request.shown),
        .failed = std::move(request.failed),
    });
    // Checked before value() is touched, since a failed result holds no view to move out.
    if (!view) return fail(view.error());
    return std::unique_ptr<WindowWebView>(std::make_unique<WebView2WindowView>(std::move(view).value()));
}

}  // namespace ravelin::win32
