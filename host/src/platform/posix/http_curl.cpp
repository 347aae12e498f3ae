// The updater's HTTP client on libcurl's easy interface: one handle per request, no shared state
// besides curl's global initialisation.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>

#include "update/http.hpp"
#include "update/transfer_watch.hpp"
#include "util/text.hpp"

namespace ravelin::update {
namespace {

// Reserving from Content-Length avoids re-allocating (and briefly doubling) a large archive; a length
// above the request's cap fails before anything is reserved.

bool is_https(std::string_view url) { return text::ascii_istarts_with(url, "https:"); }

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using text::ascii_iequals;

struct Transfer {
    explicit Transfer(const HttpLimits& limits)
        : watch(limits, TransferWatch::Clock::now(), /*watch_reads=*/true) {}

    CURL* curl = nullptr;
    const std::atomic<bool>* stop = nullptr;
    BodyObserver* observer = nullptr;
    std::uint64_t max_body = 0;
    std::string body;
    bool reserved = false;
    bool stopped = false;
    bool out_of_memory = false;
    bool too_large = false;
    // The deadline, the read time-out and the low-speed rule, watched here rather than with curl's
    // own options: curl's low-speed limit is an average rate in whole bytes per second, and it has no
    // read time-out that a slow trickle cannot keep open.
    TransferWatch watch;
    curl_off_t counted = 0;  // body bytes handed to the watch
    std::string breach;

    bool stop_requested() {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) stopped = true;
        return stopped;
    }
};

// Hands the body bytes received so far (`down`, as they come over the wire, before decoding) to the
// watch; false, with the reason kept, once the transfer breaks a limit.
bool keeps_pace(Transfer* t, curl_off_t down) {
    const auto now = TransferWatch::Clock::now();
    // The count starts again with each answer of a redirect chain; any rise is news.
    if (down != t->counted) {
        if (down > t->counted) t->watch.received(static_cast<std::uint64_t>(down - t->counted), now);
        t->counted = down;
    }
    t->breach = t->watch.breach(now);
    return t->breach.empty();
}

// Each response (redirects and interim answers included) starts with its status line: whatever
// body an earlier response delivered is not the answer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->watch.heard(TransferWatch::Clock::now());
    if (std::string_view(data, n).starts_with("HTTP/")) {
        t->body.clear();
        t->reserved = false;
        if (t->observer != nullptr) t->observer->restart();
    }
    return t->stop_requested() ? 0 : n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->stop_requested()) return 0;
    // Also per piece: while data keeps coming, curl reads on for many pieces before it calls on_progress.
    curl_off_t down = 0;
    if (curl_easy_getinfo(t->curl, CURLINFO_SIZE_DOWNLOAD_T, &down) != CURLE_OK) down = t->counted;
    if (!keeps_pace(t, down)) return 0;
    // Decoded bytes count: a small compressed answer can unpack to any size.
    if (n > t->max_body - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    try {
        if (!t->reserved) {
            t->reserved = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0) {
                if (static_cast<std::uint64_t>(length) > t->max_body) {
                    t->too_large = true;
                    return 0;
                }
                t->body.reserve(static_cast<size_t>(length));
            }
        }
        if (t->observer != nullptr) t->observer->append({reinterpret_cast<const std::uint8_t*>(data), n});
        t->body.append(data, n);
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
    return n;
}

// Called about once a second even while nothing arrives, so neither a stop nor a breach of the limits
// waits for the server.
int on_progress(void* user, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop_requested()) return 1;
    return keeps_pace(t, now_down) ? 0 : 1;
}

// The connection is made and the request about to go out: the read time-out counts from here.
int on_connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->watch.heard(TransferWatch::Clock::now());
    return CURL_PREREQFUNC_OK;
}

class CurlClient final : public HttpClient {
  public:
    explicit CurlClient(const std::atomic<bool>* stop) : stop_(stop) { init_curl_once(); }

    Result<HttpResponse> get(const HttpRequest& request) override {
        Transfer t(request.limits);
        t.stop = stop_;
        t.observer = request.observer;
        t.max_body = request.limits.max_body_bytes;
        if (t.stop_requested()) return fail("stopped");

        t.curl = curl_easy_init();
        if (t.curl == nullptr) return fail("cannot create an HTTP transfer");
        struct Cleanup {
            CURL* curl;
            curl_slist* headers = nullptr;
            ~Cleanup() {
                curl_slist_free_all(headers);
                curl_easy_cleanup(curl);
            }
        } cleanup{t.curl};

        // Our own header lines go out as written (lower-case names); curl drops its built-in line
        // for any name given here (Accept, User-Agent, Accept-Encoding).
        bool has_user_agent = false;
        const auto add_header = [&](std::string_view name, std::string_view value) -> bool {
            std::string line;
            line.reserve(name.size() + value.size() + 2);
            line.append(name).append(": ").append(value);
            curl_slist* next = curl_slist_append(cleanup.headers, line.c_str());
            if (next == nullptr) return false;
            cleanup.headers = next;
            return true;
        };
        bool headers_ok = true;
        for (const auto& [name, value] : request.headers) {
            if (ascii_iequals(name, "connection") || ascii_iequals(name, "accept-encoding")) continue;
            if (ascii_iequals(name, "user-agent")) has_user_agent = true;
            headers_ok = headers_ok && add_header(name, value);
        }
        if (!has_user_agent && !request.user_agent.empty())
            headers_ok = headers_ok && add_header("user-agent", request.user_agent);
        headers_ok = headers_ok && add_header("connection", "close");
        headers_ok = headers_ok && add_header("accept-encoding", "gzip, deflate");
        if (!headers_ok) return fail("out of memory");

        char error_text[CURL_ERROR_SIZE] = {};
        CURL* c = t.curl;
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
        // Once on https, a redirect must not hand the answer to an unprotected connection.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
        // "connection: close" is an HTTP/1.1 notion; HTTP/2 forbids the header.
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.limits.connect_timeout.count()));
        // Zero: none. The watch checks the deadline too, but only as often as curl calls on_progress.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.deadline.count()));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0')
            curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
        // Decodes gzip and deflate answers; the request line itself is the one set above.
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, cleanup.headers);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_connected);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);

        const CURLcode code = curl_easy_perform(c);
        if (t.stopped) return fail("stopped");
        if (!t.breach.empty()) return fail(std::move(t.breach));
        if (t.out_of_memory) return fail("out of memory while receiving the answer");
        if (t.too_large) {
            return fail("the answer is larger than " + std::to_string(request.limits.max_body_bytes) +
                        " bytes");
        }
        if (code != CURLE_OK) {
            std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            return fail(std::move(message));
        }
        HttpResponse response;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(t.body);
        return response;
    }

  private:
    const std::atomic<bool>* stop_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_client(const std::atomic<bool>* stop) {
    return std::make_unique<CurlClient>(stop);
}

std::unique_ptr<HttpClient> make_http_client(const std::atomic<bool>* stop) { return make_curl_client(stop); }

}  // namespace ravelin::update
