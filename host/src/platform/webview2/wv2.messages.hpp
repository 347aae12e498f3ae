#pragma once
// The pages' bridge messages: checked, dispatched by the core, answered with a script for the page.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2 {

struct PageEvents {
    std::function<void(const std::string&)> alert;  // the replaced alert's text; window thread
    std::function<void()> update_check;             // a page asked for an update check; window thread
};

class MessageBridge {
  public:
    MessageBridge(const bridge::CommandTable& commands, std::string token, std::string page_origin,
                  PageEvents events);

    // The address of the document the view has just committed (ContentLoading).
    void committed(std::string address) { committed_ = std::move(address); }

    // One WebMessageReceived event, on the window thread; `current` is the view's address now. Gives
    // the script that answers the calling page, or nothing: for events, and for every message that
    // is not from a page of the page origin or does not carry this run's token.
    std::optional<std::string> handle(ICoreWebView2WebMessageReceivedEventArgs* args,
                                      std::string_view current);

    // The script that dispatches a page event, or nothing while the view is not on the page origin.
    std::optional<std::string> event_script(std::string_view event, const nlohmann::json& detail,
                                            std::string_view current) const;

  private:
    const bridge::CommandTable& commands_;
    std::string token_;
    std::string page_origin_;
    PageEvents events_;
    std::string committed_;
};

}  // namespace ravelin::webview2
