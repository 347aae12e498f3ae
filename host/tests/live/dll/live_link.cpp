// Winsock 2 before windows.h (through live_link.hpp), which would bring the old socket declarations.
#include "live_link.hpp"

#include <wincrypt.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2::live {
namespace {

// `lparam` carries a heap-allocated `std::string` that the receiver must delete; `kEnded` carries
// nothing.
constexpr UINT kLine = WM_APP + 11;
constexpr UINT kEnded = WM_APP + 12;

// Null until `open` succeeds, then set for good: no code here clears or deletes it.
Link* g_link = nullptr;

LRESULT CALLBACK link_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kLine) {
        // Ownership passes from the reader thread here, so the string is freed on every path, even
        // when there is no link to give it to.
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
        if (g_link != nullptr) g_link->received(*line);
        return 0;
    }
    if (message == kEnded) {
        if (g_link != nullptr) g_link->ended();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A message-only window belongs to the thread that creates it, so posted lines are handled only
// while that thread pumps messages. The result of `RegisterClassW` is not needed: if the class is
// already registered the call fails, yet the window can still be created from it.
HWND make_link_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = link_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"RavelinLiveRuntimeLink";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, L"RavelinLiveRuntimeLink", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

std::string environment_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

SOCKET connect_to(const std::string& address, std::string& why) {
    // Splits at the last colon: "localhost:5000" gives host "localhost" and port "5000".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        why = "RAVELIN_LIVE_ADDR is not host:port: " + address;
        return INVALID_SOCKET;
    }
    // Winsock must be started before `getaddrinfo` or any socket call.
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        why = "WSAStartup failed";
        return INVALID_SOCKET;
    }
    addrinfo hints{};
    // IPv4 only, and only the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        why = "RAVELIN_LIVE_ADDR does not resolve: " + address;
        return INVALID_SOCKET;
    }
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s != INVALID_SOCKET && connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    // Freed only now because `connect` reads the address out of this list.
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        why = "the driver at " + address + " cannot be reached (" + std::to_string(WSAGetLastError()) + ")";
        return INVALID_SOCKET;
    }
    // Lines are small and answered at once: no coalescing delay.
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

void log_line(const std::string& text) {
    std::fprintf(stderr, "live runtime: %s\n", text.c_str());
    // Flushed at once so the line is out even if the process dies right after.
    std::fflush(stderr);
}

Link* Link::open(std::string& why) {
    // Later calls get the same link, whichever thread they come from; its window stays with the
    // thread of the first successful call. A failed attempt leaves `g_link` null, so the next call
    // tries again from the start.
    if (g_link != nullptr) return g_link;
    const std::string address = environment_variable("RAVELIN_LIVE_ADDR");
    const std::string token = environment_variable("RAVELIN_LIVE_TOKEN");
    if (address.empty() || token.empty()) {
        why = "RAVELIN_LIVE_ADDR and RAVELIN_LIVE_TOKEN name no driver";
        return nullptr;
    }
    const SOCKET s = connect_to(address, why);
    if (s == INVALID_SOCKET) return nullptr;
    const HWND window = make_link_window();
    if (window == nullptr) {
        why = "no window for the link's messages";
        closesocket(s);
        return nullptr;
    }
    g_link = new Link(static_cast<std::uintptr_t>(s), window);  // lives as long as the process
    // Nobody else has the link yet, so hello is the first line sent and takes id 1.
    g_link->command("hello", Json{{"token", token}, {"pid", GetCurrentProcessId()}, {"version", 1}},
                    [](const Json& reply) {
                        if (!reply.value("ok", false))
                            log_line("the driver refused the hello: " + reply.dump());
                    });
    // Started after `g_link` is set, so the window procedure finds the link for every line posted.
    // A reply that arrives earlier just waits in the socket.
    std::thread([link = g_link] { link->read_loop(); }).detach();
    return g_link;
}

// Cuts the byte stream into lines, whatever the chunk borders. With "a\nb" in the buffer, "a" is
// posted, `start` becomes 2 and the erase leaves "b" for the next chunk to complete. An unfinished
// last line is dropped when the connection ends.
void Link::read_loop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const int got = recv(static_cast<SOCKET>(socket_), chunk, sizeof chunk, 0);
        // Zero is an orderly close by the driver, a negative value an error; both end the loop.
        if (got <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            auto line = std::make_unique<std::string>(buffer, start, end - start);
            // Released only once the post succeeded, since the window procedure then owns the
            // string; otherwise `line` frees it here.
            if (PostMessageW(window_, kLine, 0, reinterpret_cast<LPARAM>(line.get()))) line.release();
        }
        buffer.erase(0, start);
    }
    // Posted after the last line, so `received` sees every posted line before `ended` fails the
    // commands still waiting.
    PostMessageW(window_, kEnded, 0, 0);
}

void Link::send_line(const Json& message) {
    if (closed_) return;
    // Invalid UTF-8 is replaced instead of throwing. Indent -1 keeps the JSON on one line and line
    // breaks inside strings are escaped, so the newline added below is the only one.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    // Held for the whole loop: `send` may take only part of the line, and another thread's line
    // must not land in the middle.
    std::lock_guard<std::mutex> hold(send_lock_);
    std::size_t sent = 0;
    while (sent < line.size()) {
        const int n =
            send(static_cast<SOCKET>(socket_), line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0) {
            log_line("sending to the driver failed (" + std::to_string(WSAGetLastError()) + ")");
            return;  // the reader sees the end and reports it
        }
        sent += static_cast<std::size_t>(n);
    }
}

void Link::command(const std::string& name, Json fields, Reply on_reply) {
    const std::int64_t id = ++next_id_;
    // Anything but an object, such as null, becomes an empty object so the two keys can be set.
    if (!fields.is_object()) fields = Json::object();
    fields["id"] = id;
    fields["cmd"] = name;
    // Nothing would ever answer now, so the failure is delivered at once: `on_reply` runs before
    // `command` returns.
    if (closed_) {
        if (on_reply) {
            on_reply(Json{{"reply", id},
                          {"ok", false},
                          {"error", "the driver's connection has ended"},
                          {"hresult", static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE))}});
        }
        return;
    }
    // Registered before sending, so the entry exists by the time `received` looks up the id.
    pending_[id] = on_reply ? std::move(on_reply) : [name](const Json& reply) {
        if (!reply.value("ok", false)) log_line(name + " failed: " + reply.value("error", std::string("?")));
    };
    send_line(fields);
}

// Carries no id and leaves nothing in `pending_`, so no reply is awaited; once the link is closed
// the answer is silently dropped.
void Link::answer(std::int64_t defer, Json fields) {
    if (!fields.is_object()) fields = Json::object();
    fields["answer"] = defer;
    send_line(fields);
}

void Link::received(const std::string& line) {
    // With exceptions off, bad JSON comes back as a discarded value.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        log_line("not a JSON object from the driver: " + line.substr(0, 200));
        return;
    }
    if (message.contains("reply")) {
        const auto id = message["reply"].get<std::int64_t>();
        auto found = pending_.find(id);
        if (found == pending_.end()) return;
        // Moved out and erased before the call, so the callback may issue new commands that change
        // `pending_`, and each reply runs once at most.
        Reply reply = std::move(found->second);
        pending_.erase(found);
        reply(message);
        return;
    }
    if (message.contains("event")) {
        if (events_) events_(message);
        return;
    }
    log_line("neither reply nor event from the driver: " + line.substr(0, 200));
}

void Link::ended() {
    if (closed_) return;
    // Set before the callbacks run, so a command issued from one of them fails at once instead of
    // waiting in `pending_`.
    closed_ = true;
    // The reader has already left its loop when it posts `kEnded`, so it no longer uses the
    // socket.
    closesocket(static_cast<SOCKET>(socket_));
    log_line("the driver's connection has ended");
    // Iterating over a local map keeps the loop valid whatever the callbacks do to the link.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, reply] : pending) {
        reply(Json{{"reply", id},
                   {"ok", false},
                   {"error", "the driver's connection has ended"},
                   {"hresult", static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE))}});
    }
    // Runs last, when every waiting command has had its failure.
    if (closed_sink_) closed_sink_();
}

HRESULT reply_failure(const Json& reply) {
    // Reading 64 bits accepts both spellings of a code: 2147942405 and -2147024891 both become
    // 0x80070005. A missing or non-integer value gives `E_FAIL`.
    if (reply.contains("hresult") && reply["hresult"].is_number_integer())
        return static_cast<HRESULT>(reply["hresult"].get<std::int64_t>());
    return E_FAIL;
}

std::string unix_path(const std::wstring& windows_path) {
    using Convert = char*(CDECL*)(LPCWSTR);
    // Looked up once per process; null when kernel32 does not export it, as on Windows itself.
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert != nullptr) {
        if (char* converted = convert(windows_path.c_str())) {
            std::string path(converted);
            // Wine allocates the result on the process heap, so it is copied and then freed there.
            HeapFree(GetProcessHeap(), 0, converted);
            return path;
        }
    }
    return narrow(windows_path);
}

std::wstring windows_path(const std::string& unix_path) {
    using Convert = WCHAR*(CDECL*)(LPCSTR);
    // Mirrors `unix_path`: one lookup, a result freed from the process heap, and `widen` as the
    // fallback.
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (convert != nullptr) {
        if (WCHAR* converted = convert(unix_path.c_str())) {
            std::wstring path(converted);
            HeapFree(GetProcessHeap(), 0, converted);
            return path;
        }
    }
    return widen(unix_path);
}

std::string base64_encode(const std::string& bytes) {
    if (bytes.empty()) return {};
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    // The first call only asks for the size, which includes the terminating null; the second sets
    // `size` to the length without it. For "abc" that is 5, then 4 for "YWJj", so the resize drops
    // the null.
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) return {};
    text.resize(size);
    return text;
}

// Invalid text gives an empty string, the same as empty input, so callers cannot tell the two
// apart by the result.
std::string base64_decode(const std::string& text) {
    if (text.empty()) return {};
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr,
                              &size, nullptr, nullptr))
        return {};
    std::string bytes(size, '\0');
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr))
        return {};
    // Cut to the count the second call actually wrote.
    bytes.resize(size);
    return bytes;
}

}  // namespace ravelin::webview2::live
