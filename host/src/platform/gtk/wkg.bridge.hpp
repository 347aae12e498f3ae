#pragma once
// The command bridge inside WebKitGTK: the page script at document start, the message handler that
// answers it, and events from the host to the page.
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "platform/gtk/gtk.handle.hpp"

namespace ravelin::gtk {

struct PageEvents {
    std::function<void(const std::string& text)> alert;  // the page's replaced alert was called
    std::function<void()> update_check;                  // the page asked for an update check
};

// Lives as long as the web view (the whole run). Window thread only.
class PageBridge {
  public:
    // Puts the page script and the message handler on the view's content manager; call it before the
    // view loads anything. `commands` must outlive the bridge.
    PageBridge(WebKitWebView* view, const bridge::CommandTable& commands, std::string token,
               PageEvents events);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Whether the bridge may talk to the view's page: its committed and its current address are both
    // of the page origin.
    bool shows_page_origin() const;

    // Dispatches a CustomEvent named `event` with `detail` on the current page, if it is one of the
    // page origin; pages of other origins learn nothing.
    void dispatch_event(std::string_view event, const nlohmann::json& detail) const;

  private:
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply) const;
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    WebKitWebView* view_;
    const bridge::CommandTable& commands_;
    std::string token_;
    PageEvents events_;
    std::string committed_;             // the view's address at its last load commit
    SignalConnection message_handler_;  // carries `this`: goes with the bridge
    SignalConnection load_handler_;     // likewise
};

}  // namespace ravelin::gtk
