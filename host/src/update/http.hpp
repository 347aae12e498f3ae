#pragma once
// The updater's HTTP client. Certificates are validated (libcurl: SSL_CERT_FILE names a custom CA
// bundle; WinHTTP: the Windows certificate store), up to 5 redirects are followed, connect and read
// time-outs are 30 s each, and every request carries "connection: close" and "accept-encoding: gzip,
// deflate" (answers are decoded).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "update/http_limits.hpp"
#include "util/result.hpp"

namespace ravelin::update {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::string user_agent;
    // Most bytes of the decoded body; more, or a Content-Length announcing more, fails the transfer.
    std::size_t max_body = kArchiveMaxBytes;
    // The whole transfer, redirects included, fails once this much time has passed.
    std::chrono::milliseconds deadline = kArchiveDeadline;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // decoded
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // A failure means no answer arrived (no connection, name not resolved, TLS failure, time-out).
    virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

// The client of the system the program runs on (POSIX: libcurl, Windows: WinHTTP). `stop`, when
// given, is polled per received piece so a closing program never waits.
std::unique_ptr<HttpClient> make_http_client(const std::atomic<bool>* stop = nullptr);
// The libcurl client itself (POSIX builds).
std::unique_ptr<HttpClient> make_curl_client(const std::atomic<bool>* stop = nullptr);
// The WinHTTP client itself (Windows builds): the system's proxy settings and certificate store,
// redirects from https to anything else refused, the request's byte cap and deadline kept.
std::unique_ptr<HttpClient> make_winhttp_client(const std::atomic<bool>* stop = nullptr);

// User agents.
inline constexpr const char* kCheckUserAgent = "ravelin-update-check/1.0";
inline constexpr const char* kDownloadUserAgent = "ravelin-updater/1.0";

}  // namespace ravelin::update
