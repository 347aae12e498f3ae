// The updater's HTTP client on WinHTTP, so that the proxy settings and the certificate store of the
// machine apply as managed company machines expect. One session per request: the user agent is
// per request, and nothing is shared between transfers.
//
// WinHTTP calls block; they run on a worker thread per transfer while the caller watches the stop
// flag, the deadline and the low-speed rule (see Transfer).
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/win32/wide_text.hpp"
#include "update/http.hpp"
#include "update/transfer_watch.hpp"

namespace ravelin::update {
namespace {

constexpr DWORD kPiece = 16384;

struct InternetClose {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetClose>;

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string describe(const char* call, DWORD error) {
    const char* what = nullptr;
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
        case 10060:  // WSAETIMEDOUT: Wine's word for a read time-out
            what = "time-out";
            break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            what = "name not resolved";
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            what = "cannot connect";
            break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
            what = "connection closed";
            break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            what = "invalid answer";
            break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            what = "TLS failure";
            break;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            what = "certificate from an untrusted authority";
            break;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            what = "certificate for another name";
            break;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            what = "certificate expired or not yet valid";
            break;
        case ERROR_WINHTTP_REDIRECT_FAILED:
            what = "redirect not followed";
            break;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            what = "scheme not supported";
            break;
        case ERROR_WINHTTP_INVALID_URL:
            what = "invalid URL";
            break;
        default:
            break;
    }
    std::string out = std::string(call) + " failed with error " + std::to_string(error);
    if (what != nullptr) out.append(" (").append(what).append(")");
    return out;
}

// A header of the answer as text (ASCII by protocol); nullopt when absent.
std::optional<std::string> query_header(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    std::string out;
    for (wchar_t c : value) out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

// Whether a reference keeps https: a relative one keeps the scheme of the address it came from,
// an absolute one names its scheme before the first ":".
bool stays_https(std::wstring_view reference) {
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const wchar_t c = reference[i];
        if (c == L':') {
            const std::wstring_view scheme = reference.substr(0, i);
            if (scheme.size() != 5) return false;
            for (std::size_t k = 0; k < 5; ++k) {
                if (std::towlower(scheme[k]) != L"https"[k]) return false;
            }
            return true;
        }
        const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        const bool later = i > 0 && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.');
        if (!letter && !later) return true;  // no scheme: relative
    }
    return true;
}

using PolicyReport = std::function<void(LogonPolicy)>;

// Sets the request's automatic logon policy: whether WinHTTP may answer a challenge with the
// logged-on user's own credentials (LOW) or never (HIGH). The report gets the value set and what
// WinHTTP then holds.
bool set_logon_policy(HINTERNET request, DWORD level, const PolicyReport& report) {
    if (!WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &level, sizeof level)) return false;
    if (report) {
        DWORD held = 0;
        DWORD size = sizeof held;
        report(LogonPolicy{.set = level,
                           .held = WinHttpQueryOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &held, &size)
                                       ? std::optional<unsigned long>(held)
                                       : std::nullopt});
    }
    return true;
}

// Sees each redirect before WinHTTP follows it. The redirect policy already refuses https to http;
// this refusal does not depend on that option being honoured, and also covers any other scheme.
// A redirect also means that the proxy has let the request through: the user's credentials are
// withdrawn before the next hop, whose server could ask for them.
struct RedirectWatch {
    bool from_https = false;
    bool downgraded = false;
    bool logon_allowed = false;  // the policy is LOW, for the proxy's challenge
    bool logon_reset_failed = false;
    const PolicyReport* report = nullptr;
};

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID information, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || context == 0 || information == nullptr) return;
    auto* watch = reinterpret_cast<RedirectWatch*>(context);
    if (watch->from_https && !stays_https(static_cast<const wchar_t*>(information))) watch->downgraded = true;
    if (watch->logon_allowed) {
        watch->logon_allowed = false;
        if (!set_logon_policy(request, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH, *watch->report))
            watch->logon_reset_failed = true;
    }
}

// Hands the body to the caller's observer until the caller detaches it. A given-up transfer's worker
// runs on after get() has returned, and the observer (the update step's hashing feed) is gone by
// then: detach() waits for a call in progress and cuts off every later one.
class ObserverGate final : public BodyObserver {
  public:
    explicit ObserverGate(BodyObserver* target) : target_(target) {}

    void restart() override {
        std::lock_guard lock(mutex_);
        if (target_ != nullptr) target_->restart();
    }
    void append(std::span<const std::uint8_t> piece) override {
        std::lock_guard lock(mutex_);
        if (target_ != nullptr) target_->append(piece);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

  private:
    std::mutex mutex_;
    BodyObserver* target_;
};

// One transfer, shared by the caller and the worker thread that makes the blocking WinHTTP calls.
// The caller watches the stop flag, the deadline and the low-speed rule; on any of them it closes the
// request handle, which WinHTTP documents as the way to end a call in progress, detaches the observer
// and returns. Where a call still runs on (Wine ends a blocked read only at its read time-out), the
// worker finishes later by itself and owns all it touches, so the caller never waits for it.
class Transfer {
  public:
    Transfer(const HttpLimits& limits, BodyObserver* observer)
        : gate(observer), watch_(limits, TransferWatch::Clock::now(), /*watch_reads=*/false) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { close_locked(); }  // before `connection` and `session`, its parents

    // Hands the request handle over; false (and the handle closed) when the caller has given up.
    bool own_request(HINTERNET request) {
        std::lock_guard lock(mutex_);
        request_ = request;
        if (cancelled_) close_locked();
        return !cancelled_;
    }
    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // Body bytes read from the wire. WinHTTP applies the read time-out itself.
    void received(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        watch_.received(bytes, TransferWatch::Clock::now());
    }

    // The worker's last step.
    void finish(Result<HttpResponse> result) {
        std::lock_guard lock(mutex_);
        close_locked();
        result_.emplace(std::move(result));
        wake_.notify_all();
    }

    // The caller's wait: the worker's result, or the reason for giving up with `abandoned` set. Once
    // this returns, the worker calls the observer no more.
    Result<HttpResponse> await(const std::atomic<bool>* stop, bool& abandoned) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (result_) return std::move(*result_);
            std::string reason;
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                reason = "stopped";
            } else {
                reason = watch_.breach(TransferWatch::Clock::now());
            }
            if (!reason.empty()) {
                cancelled_ = true;
                close_locked();
                abandoned = true;
                // Not under `mutex_`: a piece being handed over finishes first, and the worker takes
                // `mutex_` between pieces.
                lock.unlock();
                gate.detach();
                return fail(std::move(reason));
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    ObserverGate gate;
    Internet session;
    Internet connection;

  private:
    void close_locked() {
        if (request_ != nullptr) WinHttpCloseHandle(request_);
        request_ = nullptr;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    TransferWatch watch_;
    HINTERNET request_ = nullptr;
    bool cancelled_ = false;
    std::optional<Result<HttpResponse>> result_;
};

// Collects the body, decoding gzip and deflate (zlib) bodies with zlib and keeping the byte cap
// on the decoded size; the request's observer sees each decoded piece first. Decoding here rather than with
// WINHTTP_OPTION_DECOMPRESSION keeps our own lower-case "accept-encoding" header and one decoding path on
// every Windows version.
class Body {
  public:
    Body(bool encoded, std::uint64_t max_body, BodyObserver* observer)
        : encoded_(encoded), max_(max_body), observer_(observer) {
        if (observer_ != nullptr) observer_->restart();
    }
    ~Body() {
        if (inflating_) inflateEnd(&z_);
    }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    void reserve(std::uint64_t announced) {
        if (!encoded_ && announced > 0 && announced <= max_)
            text_.reserve(static_cast<std::size_t>(announced));
    }

    // Empty on success, else the failure's text.
    std::string add(const char* data, std::size_t size) {
        if (!encoded_) return keep(data, size);
        if (ended_) return {};  // bytes after the end of the compressed stream are ignored
        if (!inflating_) {
            // 15 + 32: the zlib or the gzip wrapper, whichever the stream starts with.
            if (inflateInit2(&z_, 15 + 32) != Z_OK) return "cannot start decoding the answer";
            inflating_ = true;
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        std::array<char, kPiece> out;
        while (z_.avail_in > 0 && !ended_) {
            z_.next_out = reinterpret_cast<Bytef*>(out.data());
            z_.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                return "the compressed answer is damaged";
            }
            const std::size_t produced = out.size() - z_.avail_out;
            if (std::string problem = keep(out.data(), produced); !problem.empty()) return problem;
            ended_ = status == Z_STREAM_END;
            if (status == Z_BUF_ERROR && produced == 0) break;
        }
        return {};
    }

    // Empty on success, else the failure's text.
    std::string finish() const {
        return inflating_ && !ended_ ? "the compressed answer ends early" : std::string();
    }

    std::string take() { return std::move(text_); }

  private:
    std::string keep(const char* data, std::size_t size) {
        if (size > max_ - text_.size()) return "the answer exceeds " + std::to_string(max_) + " bytes";
        if (size == 0) return {};
        if (observer_ != nullptr) {
            observer_->append({reinterpret_cast<const std::uint8_t*>(data), size});
        }
        text_.append(data, size);
        return {};
    }

    const bool encoded_;
    const std::uint64_t max_;
    BodyObserver* const observer_;
    std::string text_;
    z_stream z_{};
    bool inflating_ = false;
    bool ended_ = false;
};

class WinHttpClient final : public HttpClient {
  public:
    WinHttpClient(const std::atomic<bool>* stop, std::wstring named_proxy, PolicyReport logon_policy)
        : stop_(stop), named_proxy_(std::move(named_proxy)), logon_policy_(std::move(logon_policy)) {}

    Result<HttpResponse> get(const HttpRequest& request) override {
        if (stop_ != nullptr && stop_->load()) return fail("stopped");
        std::shared_ptr<Transfer> transfer;
        HttpRequest own = request;
        try {
            transfer = std::make_shared<Transfer>(request.limits, request.observer);
        } catch (const std::bad_alloc&) {
            return fail("out of memory");
        }
        // The worker sees the body observer only through the gate, which the transfer owns.
        if (own.observer != nullptr) own.observer = &transfer->gate;
        std::thread worker;
        try {
            worker =
                std::thread([transfer, own = std::move(own), proxy = named_proxy_, report = logon_policy_] {
                    transfer->finish(run(own, proxy, report, *transfer));
                });
        } catch (const std::system_error&) {
            return fail("cannot start the transfer's thread");
        }
        bool abandoned = false;
        auto result = transfer->await(stop_, abandoned);
        if (abandoned) {
            worker.detach();
        } else {
            worker.join();
        }
        return result;
    }

  private:
    static Result<HttpResponse> run(const HttpRequest& request, const std::wstring& named_proxy,
                                    const PolicyReport& logon_policy, Transfer& transfer) {
        const auto url = platform::win32::widen(request.url);
        if (!url) return fail("the URL is not UTF-8 text");
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url->c_str(), 0, 0, &parts))
            return fail(describe("WinHttpCrackUrl", GetLastError()));
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return fail("only http and https addresses are fetched");
        }
        const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) target = L"/";

        // The user agent goes out as one of our own lower-case header lines, not from the session.
        Internet& session = transfer.session;
        if (!named_proxy.empty()) {
            session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, named_proxy.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, 0));
        } else {
            session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
        }
        if (!session && named_proxy.empty()) {
            // Before Windows 8.1 there is no automatic proxy choice; the configured one is the next best.
            session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
        }
        if (!session) return fail(describe("WinHttpOpen", GetLastError()));
        const auto connect_ms = static_cast<int>(request.limits.connect_timeout.count());
        const auto read_ms = static_cast<int>(request.limits.read_timeout.count());
        // Name resolution counts as part of connecting.
        if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, read_ms, read_ms)) {
            return fail(describe("WinHttpSetTimeouts", GetLastError()));
        }
        // The wait for the answer's headers has a limit of its own (90 s on Windows, none on Wine);
        // silence there is a read like any other.
        DWORD header_ms = static_cast<DWORD>(read_ms);
        if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_ms,
                              sizeof header_ms)) {
            return fail(describe("WinHttpSetOption", GetLastError()));
        }
        Internet& connection = transfer.connection;
        connection.reset(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return fail(describe("WinHttpConnect", GetLastError()));

        // No accept types: the only "accept" line is the request's own.
        HINTERNET r =
            WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
        if (r == nullptr) return fail(describe("WinHttpOpenRequest", GetLastError()));
        // From here on `transfer` closes `r`; once the caller gives up, every call on it fails.
        if (!transfer.own_request(r)) return fail("stopped");

        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        DWORD redirects = static_cast<DWORD>(kMaxRedirects);
        if (!WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
            !WinHttpSetOption(r, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects)) {
            return fail(describe("WinHttpSetOption", GetLastError()));
        }

        RedirectWatch redirects_seen{.from_https = https, .report = &logon_policy};
        if (WinHttpSetStatusCallback(r, &on_status, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
            return fail(describe("WinHttpSetStatusCallback", GetLastError()));
        }

        // The logged-on user's credentials go to nobody unasked, the update server least of all (on an
        // intranet WinHTTP would otherwise offer them by itself); only a proxy's challenge is answered.
        if (!set_logon_policy(r, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH, logon_policy))
            return fail(describe("WinHttpSetOption", GetLastError()));

        auto headers = header_block(request);
        if (!headers) return fail("a request header is not UTF-8 text");
        DWORD status = 0;
        for (bool proxy_answered = false;;) {
            if (!WinHttpSendRequest(r, headers->c_str(), static_cast<DWORD>(headers->size()),
                                    WINHTTP_NO_REQUEST_DATA, 0, 0,
                                    reinterpret_cast<DWORD_PTR>(&redirects_seen))) {
                return fail(describe("WinHttpSendRequest", GetLastError()));
            }
            if (!WinHttpReceiveResponse(r, nullptr))
                return fail(describe("WinHttpReceiveResponse", GetLastError()));

            DWORD size = sizeof status;
            if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
                return fail(describe("WinHttpQueryHeaders", GetLastError()));
            }
            // The proxy's challenge is past (answered, or refused again): no hop after this one may
            // offer the user's credentials. A redirect on the way has withdrawn them already.
            if (redirects_seen.logon_allowed) {
                redirects_seen.logon_allowed = false;
                if (!set_logon_policy(r, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH, logon_policy))
                    return fail(describe("WinHttpSetOption", GetLastError()));
            }
            if (redirects_seen.logon_reset_failed) return fail("the proxy's logon could not be withdrawn");
            // Once per request: a proxy that still refuses has the last word, as a status like any other.
            // A server's 401 is always the last word: no credentials ever go to a server.
            if (status != HTTP_STATUS_PROXY_AUTH_REQ || proxy_answered) break;
            proxy_answered = true;
            if (!answer_proxy_challenge(r, logon_policy)) break;
            redirects_seen.logon_allowed = true;
        }
        // A redirect that reaches us was not followed: one too many, or one WinHTTP's policy refused.
        if (status >= 300 && status < 400 && query_header(r, WINHTTP_QUERY_LOCATION)) {
            return fail("redirect not followed (more than " + std::to_string(kMaxRedirects) +
                        ", or from https to another scheme)");
        }
        if (redirects_seen.downgraded) return fail("redirected from https to another scheme");

        bool encoded = false;
        if (const auto encoding = query_header(r, WINHTTP_QUERY_CONTENT_ENCODING)) {
            if (ieq(*encoding, "gzip") || ieq(*encoding, "deflate")) {
                encoded = true;
            } else if (!ieq(*encoding, "identity")) {
                return fail("the answer's content encoding `" + *encoding + "` is not supported");
            }
        }
        std::optional<std::uint64_t> announced;
        if (const auto length = query_header(r, WINHTTP_QUERY_CONTENT_LENGTH)) {
            const bool digits = !length->empty() && length->size() <= 19 &&
                                length->find_first_not_of("0123456789") == std::string::npos;
            if (!digits) return fail("the answer's Content-Length `" + *length + "` is not a number");
            announced = std::stoull(*length);
            if (!encoded && *announced > request.limits.max_body_bytes) {
                return fail("the answer announces " + *length + " bytes, more than " +
                            std::to_string(request.limits.max_body_bytes));
            }
        }

        Body body(encoded, request.limits.max_body_bytes, request.observer);
        if (announced) body.reserve(*announced);
        std::uint64_t received = 0;
        std::array<char, kPiece> piece;
        for (;;) {
            if (transfer.cancelled()) return fail("stopped");
            // Asking first makes each read return with what has arrived instead of waiting for a
            // full piece, so a trickle is seen (and capped, or stopped) piece by piece.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(r, &available)) {
                return fail(describe("WinHttpQueryDataAvailable", GetLastError()));
            }
            if (available == 0) break;
            DWORD got = 0;
            if (!WinHttpReadData(r, piece.data(), std::min(available, kPiece), &got)) {
                return fail(describe("WinHttpReadData", GetLastError()));
            }
            if (got == 0) break;
            received += got;
            transfer.received(got);
            if (announced && received > *announced)
                return fail("the answer is longer than its Content-Length");
            try {
                if (std::string problem = body.add(piece.data(), got); !problem.empty()) return fail(problem);
            } catch (const std::bad_alloc&) {
                return fail("out of memory while receiving the answer");
            }
        }
        if (announced && received != *announced) return fail("the answer ends before its Content-Length");
        if (std::string problem = body.finish(); !problem.empty()) return fail(problem);

        HttpResponse response;
        response.status = static_cast<long>(status);
        response.body = body.take();
        return response;
    }

    // Lets WinHTTP answer a proxy's Negotiate or NTLM challenge with the logged-on user's credentials
    // (no name: the user's own logon). Basic and Digest would need a name and password, which the
    // program does not have; such a challenge is not answered. False: nothing to answer with.
    static bool answer_proxy_challenge(HINTERNET r, const PolicyReport& logon_policy) {
        DWORD supported = 0;
        DWORD first = 0;
        DWORD target = 0;
        if (!WinHttpQueryAuthSchemes(r, &supported, &first, &target)) return false;
        if (target != WINHTTP_AUTH_TARGET_PROXY) return false;
        DWORD scheme = 0;
        if ((supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0) {
            scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
        } else if ((supported & WINHTTP_AUTH_SCHEME_NTLM) != 0) {
            scheme = WINHTTP_AUTH_SCHEME_NTLM;
        } else {
            return false;
        }
        // The user's own credentials may go out for the proxy's answer only: the caller sets the
        // policy back to HIGH before any later hop, and no credentials are ever set for a server.
        if (!set_logon_policy(r, WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW, logon_policy)) return false;
        if (WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr) != FALSE)
            return true;
        set_logon_policy(r, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH, logon_policy);
        return false;
    }

    // Our header lines as written (lower-case names), then the two every request carries.
    static std::optional<std::wstring> header_block(const HttpRequest& request) {
        std::string block;
        bool has_user_agent = false;
        for (const auto& [name, value] : request.headers) {
            if (ieq(name, "connection") || ieq(name, "accept-encoding")) continue;
            if (ieq(name, "user-agent")) has_user_agent = true;
            block.append(name).append(": ").append(value).append("\r\n");
        }
        if (!has_user_agent && !request.user_agent.empty()) {
            block.append("user-agent: ").append(request.user_agent).append("\r\n");
        }
        block.append("connection: close\r\naccept-encoding: gzip, deflate\r\n");
        return platform::win32::widen(block);
    }

    const std::atomic<bool>* stop_;
    const std::wstring named_proxy_;
    const PolicyReport logon_policy_;
};

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_client(const std::atomic<bool>* stop, const std::string& named_proxy,
                                                std::function<void(LogonPolicy)> logon_policy) {
    // Proxy names are ASCII host names and ports.
    return std::make_unique<WinHttpClient>(stop, std::wstring(named_proxy.begin(), named_proxy.end()),
                                           std::move(logon_policy));
}

std::unique_ptr<HttpClient> make_http_client(const std::atomic<bool>* stop) {
    return make_winhttp_client(stop);
}

}  // namespace ravelin::update
