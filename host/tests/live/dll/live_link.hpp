#pragma once
// The live runtime's one connection to the engine's driver (see ../PROTOCOL.md): JSON lines over
// loopback TCP. A thread of its own reads; every line is handed to the thread that opened the link
// (the host's UI thread) through posted messages, so replies and events run there, in order.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace ravelin::webview2::live {

using Json = nlohmann::json;

class Link {
  public:
    using Reply = std::function<void(const Json& reply)>;
    using EventSink = std::function<void(const Json& event)>;

    // The process's link, opened on first use from the calling thread; null (and `why` said) when the
    // harness named no driver or it cannot be reached.
    static Link* open(std::string& why);

    // Sends `cmd` with a fresh id; `on_reply` gets the reply (also `ok: false` when the link closes
    // first). Without `on_reply`, a failed reply is only logged.
    void command(const std::string& name, Json fields, Reply on_reply = {});
    // Answers the deferred event `defer` with `fields`.
    void answer(std::int64_t defer, Json fields);
    void on_event(EventSink sink) { events_ = std::move(sink); }
    void on_closed(std::function<void()> sink) { closed_sink_ = std::move(sink); }
    bool closed() const { return closed_; }

    // Called on the UI thread with one line or the end of the connection.
    void received(const std::string& line);
    void ended();

  private:
    Link(std::uintptr_t socket, HWND window) : socket_(socket), window_(window) {}
    void send_line(const Json& message);
    void read_loop();

    std::uintptr_t socket_;
    HWND window_;
    std::mutex send_lock_;
    std::int64_t next_id_ = 0;
    std::map<std::int64_t, Reply> pending_;
    EventSink events_;
    std::function<void()> closed_sink_;
    bool closed_ = false;
};

// A reply's failure as the HRESULT the host gets.
HRESULT reply_failure(const Json& reply);

// Windows path ↔ Linux path under Wine; unchanged where Wine's conversion is missing or fails.
std::string unix_path(const std::wstring& windows_path);
std::wstring windows_path(const std::string& unix_path);

void log_line(const std::string& text);

std::string base64_encode(const std::string& bytes);
std::string base64_decode(const std::string& text);

}  // namespace ravelin::webview2::live
