// A build without the WebView2 layer: the window cannot get a web view, and start-up says so instead
// of showing an empty window.
#include "platform/win32/win32.web_view.hpp"

namespace ravelin::win32 {

Result<std::unique_ptr<WindowWebView>> create_web_view(WebViewRequest) {
    return fail("no web view: this build of the program has no WebView2 layer");
}

}  // namespace ravelin::win32
