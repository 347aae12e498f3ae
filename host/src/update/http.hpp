#pragma once
// The updater's HTTP client. Certificates are validated (libcurl: SSL_CERT_FILE names a custom CA
// bundle; WinHTTP: the Windows certificate store),
// up to 5 redirects are followed, connect and read time-outs are 30 s each, every request carries
// "connection: close" and "accept-encoding: gzip, deflate" (answers are decoded), and each
// request's HttpLimits bound the decoded body, the time and the pace of the transfer. A request sent
// over https is never redirected to anything but https. No credentials go to the server, and a 401
// is the final answer; on Windows a proxy's Negotiate or NTLM challenge is answered with the
// logged-on user's, once per request, and to the proxy alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "update/http_limits.hpp"
#include "util/result.hpp"

namespace ravelin::update {

// Sees the body of an answer piece by piece, in order, while it arrives, and before the client
// adds the piece to HttpResponse::body. `restart` drops what it saw so far: a later answer of the
// same request (after a redirect or an interim answer) replaces it. No call reaches the observer
// once get() has returned, whatever ended the transfer.
class BodyObserver {
  public:
    virtual ~BodyObserver() = default;
    virtual void restart() = 0;
    virtual void append(std::span<const std::uint8_t> piece) = 0;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers{};  // lower-case names
    std::string user_agent;
    HttpLimits limits = kManifestLimits;
    BodyObserver* observer = nullptr;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // decoded
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // A failure means no answer arrived (no connection, name not resolved, TLS failure, time-out,
    // a redirect away from https, a limit of the request exceeded).
    virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

// The client of the system the program runs on (POSIX: libcurl, Windows: WinHTTP). `stop`, when
// given, is polled per received piece so a closing program never waits.
std::unique_ptr<HttpClient> make_http_client(const std::atomic<bool>* stop = nullptr);
// The libcurl client itself (POSIX builds).
std::unique_ptr<HttpClient> make_curl_client(const std::atomic<bool>* stop = nullptr);
// The WinHTTP client itself (Windows builds): the system's proxy settings and certificate store.
// `named_proxy` ("host:port"), for tests: that proxy instead of the system's settings.
// `logon_policy`, for tests: called on the transfer's thread each time the client sets the request's
// automatic logon policy, with the value set and the value WinHTTP then holds (read back from it;
// nullopt where WinHTTP cannot tell, as under Wine).
struct LogonPolicy {
    unsigned long set = 0;
    std::optional<unsigned long> held;
};
std::unique_ptr<HttpClient> make_winhttp_client(const std::atomic<bool>* stop = nullptr,
                                                const std::string& named_proxy = {},
                                                std::function<void(LogonPolicy)> logon_policy = {});

// User agents.
inline constexpr const char* kCheckUserAgent = "ravelin-update-check/1.0";
inline constexpr const char* kDownloadUserAgent = "ravelin-updater/1.0";

}  // namespace ravelin::update
