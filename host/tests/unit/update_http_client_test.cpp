// What every HTTP client of the updater must do, against the loopback test servers: the platform's
// own client runs these (libcurl on POSIX; WinHTTP on Windows, under Wine with the test CA trusted in
// the prefix), and the update check runs over it. What only the libcurl client has (how it is pointed
// at a CA) is in platform_posix_http_curl_test.cpp.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../tools/loopback_servers.hpp"
#include "update/check.hpp"
#include "update/http.hpp"
#include "update/http_limits.hpp"
#include "update/request_text.hpp"

namespace ravelin::update {
namespace {

using testing_io::LoopbackServers;

std::unique_ptr<HttpClient> make_client(const std::atomic<bool>* stop = nullptr) {
#ifdef _WIN32
    return make_winhttp_client(stop);
#else
    return make_curl_client(stop);
#endif
}

class UpdateHttpClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { servers_ = std::make_unique<LoopbackServers>(); }
    static void TearDownTestSuite() { servers_.reset(); }

    static std::string url(const std::string& path) { return servers_->url(path); }

    static Result<HttpResponse> get(const std::string& address,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string user_agent = kCheckUserAgent) {
        return make_client()->get({address, std::move(headers), std::move(user_agent)});
    }

    static std::unique_ptr<LoopbackServers> servers_;
};
std::unique_ptr<LoopbackServers> UpdateHttpClient::servers_;

TEST_F(UpdateHttpClient, StatusAndBodyArriveAsSent) {
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"/status/200", 200, "status 200"},
        {"/status/204", 204, ""},
        {"/status/404", 404, "status 404"},
        {"/status/500", 500, "status 500"},
        {"/redirect/5", 200, "arrived"},  // the most redirects allowed
        {"/gzip/Hallo%20Welt%2C%20gzip", 200, "Hallo Welt, gzip"},
        {"/deflate/deflated%20text", 200, "deflated text"},
        // The server asks for Negotiate, NTLM or Basic credentials; none go out, so it says so.
        {"/challenge", 401, "no credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = get(url(c.path));
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
    }
}

TEST_F(UpdateHttpClient, LargeBodyArrivesWhole) {
    constexpr std::size_t size = 3 * 1024 * 1024 + 17;  // many 16 KiB pieces, and an odd tail
    HttpRequest request{url("/bytes/" + std::to_string(size)), {}, kDownloadUserAgent};
    request.limits = kArchiveLimits;  // as a download: above the manifest's cap
    auto response = make_client()->get(request);
    ASSERT_TRUE(response.ok()) << response.error();
    ASSERT_EQ(response->body.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(response->body[i]) != (i * 7) % 251) {
            FAIL() << "byte " << i << " differs";
        }
    }
}

TEST_F(UpdateHttpClient, HeadersGoOutLowerCaseAndOnce) {
    auto response = get(url("/headers"), {{"accept", "application/json"}}, "ravelin-test-agent/2.0");
    ASSERT_TRUE(response.ok()) << response.error();
    const auto pairs = nlohmann::json::parse(response->body);

    const auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    struct Expected {
        std::string name;
        std::string value;
    };
    const Expected expected[] = {
        {"accept", "application/json"},
        {"user-agent", "ravelin-test-agent/2.0"},
        {"connection", "close"},
        {"accept-encoding", "gzip, deflate"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        int seen = 0;
        for (const auto& pair : pairs) {
            const std::string name = pair[0];
            if (lower(name) != e.name) continue;
            ++seen;
            EXPECT_EQ(name, e.name) << "sent with other letter case";
            EXPECT_EQ(pair[1], e.value);
        }
        EXPECT_EQ(seen, 1);
    }
}

TEST_F(UpdateHttpClient, NoAnswerIsAFailure) {
    const std::string port = std::to_string(servers_->port());
    const std::string cases[] = {
        "https://127.0.0.1:1/status/200",                  // nothing listens on port 1
        url("/redirect/6"),                                // one redirect too many
        url("/drop"),                                      // connection closed without an answer
        "https://localhost:" + port + "/status/200",       // certificate names 127.0.0.1 only
        servers_->untrusted_url("/status/200"),            // certificate from a CA nobody trusts
        url("/redirect-to?file%3A%2F%2F%2Fetc%2Fpasswd"),  // redirects stay on http(s)
        "ftp://127.0.0.1:" + port + "/",                   // so do requests
    };
    for (const auto& address : cases) {
        SCOPED_TRACE(address);
        auto response = get(address);
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_FALSE(response.error().empty());
    }
    // The same paths answer on the trusted server, so the failures above are the certificate's.
    auto response = get(url("/status/200"));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
}

TEST_F(UpdateHttpClient, StopFlagEndsATransferThatHangs) {
    for (const std::string path : {"/slow", "/stall"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> stop{false};
        auto client = make_client(&stop);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            stop = true;
        });
        const auto started = std::chrono::steady_clock::now();
        // Either server would keep the transfer open for a minute without the flag.
        auto response = client->get({url(path), {}, kDownloadUserAgent});
        const auto waited = std::chrono::steady_clock::now() - started;
        stopper.join();
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error(), "stopped");
        // Well inside the 30 s read time-out, which would otherwise end the wait on /stall.
        EXPECT_LT(waited, std::chrono::seconds(20));
    }
}

TEST_F(UpdateHttpClient, StopFlagSetBeforehandSendsNothing) {
    std::atomic<bool> stop{true};
    auto response = make_client(&stop)->get({url("/status/200"), {}, kCheckUserAgent});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "stopped");
}

TEST_F(UpdateHttpClient, BodiesAboveTheCapFail) {
    struct Case {
        std::string path;
        HttpLimits limits;
        bool arrives;
    };
    const HttpLimits small{1000, std::chrono::seconds(30)};
    const Case cases[] = {
        {"/bytes/1000", small, true},                       // exactly the cap
        {"/bytes/1001", small, false},                      // announced above the cap
        {"/gzip/" + std::string(1000, 'a'), small, true},   // decoded size exactly the cap
        {"/gzip/" + std::string(1001, 'a'), small, false},  // decoded size above it: not the wire's
        {"/endless", kManifestLimits, false},               // no length, no end
        {"/gzip-bomb", kManifestLimits, false},             // zeros a thousand times their size
        {"/gzip-bomb", {8 << 20, std::chrono::seconds(60)}, false},
        {"/endless-length", kArchiveLimits, false},  // announces 16 GiB: refused before reading
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40) + " within " + std::to_string(c.limits.max_body_bytes));
        HttpRequest request{url(c.path), {}, kDownloadUserAgent};
        request.limits = c.limits;
        const auto started = std::chrono::steady_clock::now();
        auto response = make_client()->get(request);
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(response.ok(), c.arrives) << (response.ok() ? "" : response.error());
        if (c.arrives) {
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body.size(), c.limits.max_body_bytes);
            if (c.path.starts_with("/gzip/")) {
                EXPECT_EQ(response->body, std::string(1000, 'a'));
            }
        } else {
            EXPECT_NE(response.error().find("bytes"), std::string::npos) << response.error();
            // Ended by the cap, not by the deadline.
            EXPECT_LT(waited, std::chrono::seconds(20));
        }
    }
}

TEST_F(UpdateHttpClient, ATrickleEndsAtTheDeadline) {
    // A byte every 0.2 s without end: above any low-speed floor, so only the deadline ends it.
    const HttpLimits limits{kManifestMaxBytes, std::chrono::milliseconds(1500)};
    HttpRequest request{url("/trickle"), {}, kDownloadUserAgent};
    request.limits = limits;
    const auto started = std::chrono::steady_clock::now();
    auto response = make_client()->get(request);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok()) << "status " << response->status << ", " << response->body.size() << " bytes";
    EXPECT_FALSE(response.error().empty());
#ifdef _WIN32
    EXPECT_EQ(response.error(), "the transfer did not end in time");
#endif
    EXPECT_GE(waited, limits.deadline - std::chrono::milliseconds(100));
    EXPECT_LT(waited, limits.deadline + std::chrono::seconds(10));
}

// Body bytes of the test servers' pattern, (i * 7) % 251: the index of the first that differs, or -1.
long first_wrong_byte(const std::string& body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (static_cast<unsigned char>(body[i]) != (i * 7) % 251) return static_cast<long>(i);
    }
    return -1;
}

// An archive has no deadline: a slow line takes as long as it takes, while one that has all but
// stopped ends by the low-speed rule, and one that has stopped by the read time-out. The rows run
// side by side with the rule scaled down to 1 KiB in any 3 s and read time-outs of 2.5 s and 1.5 s.
TEST_F(UpdateHttpClient, SlowLinksFinishAndStalledTransfersEnd) {
    using std::chrono::milliseconds;
    const HttpLimits rule{kArchiveMaxBytes,   milliseconds(0),    1024,
                          milliseconds(3000), milliseconds(5000), milliseconds(2500)};
    HttpLimits long_window = rule;  // so that only the read time-out can end a stall
    long_window.low_speed_window = milliseconds(30000);
    long_window.read_timeout = milliseconds(1500);
    struct Case {
        const char* name;
        std::string path;
        HttpLimits limits;
        std::size_t size;         // of the whole body, if it arrives
        const char* breach;       // a part of the failure's text, if it fails
        milliseconds fails_from;  // and from when on
    };
    const Case cases[] = {
        // Each sender starts with 1 KiB, so that a slow start (TLS on a busy machine) costs no window.
        {"steady 2 KiB/s for 5 s",
         "/paced?first=1024&piece=512&every=250&count=20",
         rule,
         1024 + 20 * 512,
         nullptr,
         {}},
        {"3 KiB bursts every 1.2 s",
         "/paced?first=1024&piece=3072&every=1200&count=4",
         rule,
         1024 + 4 * 3072,
         nullptr,
         {}},
        {"a trickle of 5 B/s", "/trickle", rule, 0, "fewer than 1024 bytes", milliseconds(3000)},
        {"64 KiB at once, then 5 B/s", "/paced?first=65536&piece=1&every=200&count=100", rule, 0,
         "fewer than 1024 bytes", milliseconds(3000)},
        {"a stall", "/stall", long_window, 0, "time-out", milliseconds(1400)},
        {"no answer at all", "/silent", long_window, 0, "time-out", milliseconds(1400)},
    };
    struct Outcome {
        std::optional<Result<HttpResponse>> response;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<Outcome> outcomes(std::size(cases));
    std::vector<std::thread> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        rows.emplace_back([&, i] {
            HttpRequest request{url(cases[i].path), {}, kDownloadUserAgent};
            request.limits = cases[i].limits;
            const auto started = std::chrono::steady_clock::now();
            outcomes[i].response.emplace(make_client()->get(request));
            outcomes[i].took = std::chrono::steady_clock::now() - started;
        });
    }
    for (auto& row : rows) row.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto& response = *outcomes[i].response;
        SCOPED_TRACE(std::string(c.name) + ", took " +
                     std::to_string(std::chrono::duration_cast<milliseconds>(outcomes[i].took).count()) +
                     " ms");
        if (c.breach == nullptr) {
            ASSERT_TRUE(response.ok()) << response.error();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body.size(), c.size);
            EXPECT_EQ(first_wrong_byte(response->body), -1);
        } else {
            ASSERT_FALSE(response.ok())
                << "status " << response->status << ", " << response->body.size() << " bytes";
            EXPECT_NE(response.error().find(c.breach), std::string::npos) << response.error();
            EXPECT_GE(outcomes[i].took, c.fails_from);
            // Within a few seconds of its rule, not at any later limit.
            EXPECT_LT(outcomes[i].took, c.fails_from + std::chrono::seconds(5));
        }
    }
}

// Sees the body slowly, as a hashing feed waiting for a free buffer does, and records every call that
// ends after the test marked get() as returned.
class LateCallRecorder final : public BodyObserver {
  public:
    void restart() override { note(); }
    void append(std::span<const std::uint8_t>) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        note();
    }
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};

  private:
    void note() {
        ++calls;
        if (returned) ++late;
    }
};

// A given-up transfer must leave the observer alone once get() has returned: the update step's
// hashing feed is gone by then. The server trickles a byte every 0.2 s, past each way of giving up.
TEST_F(UpdateHttpClient, NoObserverCallOnceGetHasReturned) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        HttpLimits limits;
        bool stop;
    };
    HttpLimits low_speed{kManifestMaxBytes, milliseconds(0), 1024, milliseconds(1000)};
    const Case cases[] = {
        {"the deadline", {kManifestMaxBytes, milliseconds(1000)}, false},
        {"the low-speed rule", low_speed, false},
        {"the stop flag", {kManifestMaxBytes, milliseconds(0)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        auto client = make_client(&stop);
        std::thread stopper;
        if (c.stop) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(milliseconds(1000));
                stop = true;
            });
        }
        // Kept for the whole run: a faulty client may still call it long after this case.
        auto* observer = new LateCallRecorder;
        HttpRequest request{url("/trickle"), {}, kDownloadUserAgent};
        request.limits = c.limits;
        request.observer = observer;
        const auto started = std::chrono::steady_clock::now();
        auto response = client->get(request);
        observer->returned = true;
        const auto took = std::chrono::steady_clock::now() - started;
        if (stopper.joinable()) stopper.join();
        ASSERT_FALSE(response.ok());
        // Ended by its own limit after about a second, not by the 30 s read time-out.
        EXPECT_LT(took, std::chrono::seconds(10));
        // Long enough for several more bytes to arrive.
        std::this_thread::sleep_for(milliseconds(1000));
        EXPECT_GT(observer->calls.load(), 1) << "the transfer never reached the observer";
        EXPECT_EQ(observer->late.load(), 0);
        if (observer->late == 0) delete observer;
    }
}

// A proxy that wants a name and password gets none, and the transfer fails cleanly: no answer, or
// the proxy's 407. (The POSIX client takes the proxy from the environment, as curl does.)
TEST_F(UpdateHttpClient, AProxyThatWantsAPasswordGetsNone) {
    const std::string proxy = "127.0.0.1:" + std::to_string(servers_->plain_port());
    const auto proxy_log = [] {
        auto log = get(servers_->plain_url("/proxy-log"));
        if (!log.ok()) throw std::runtime_error("no proxy log: " + log.error());
        return nlohmann::json::parse(log->body);
    };
    // Named "localhost", not as the proxy is: Wine sends no CONNECT to a proxy of the target's own name.
    const auto at_localhost = [](std::string address) {
        return address.replace(address.find("127.0.0.1"), 9, "localhost");
    };
    const std::string targets[] = {at_localhost(url("/status/200")),
                                   at_localhost(servers_->plain_url("/status/200"))};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const std::size_t seen_before = proxy_log().size();
        Result<HttpResponse> response = fail("not run");
        {
#ifdef _WIN32
            auto client = make_winhttp_client(nullptr, proxy);
#else
            testing_io::EnvGuard https_proxy("https_proxy", "http://" + proxy);
            testing_io::EnvGuard http_proxy("http_proxy", "http://" + proxy);
            testing_io::EnvGuard no_proxy("NO_PROXY", std::nullopt);
            testing_io::EnvGuard no_proxy_lower("no_proxy", std::nullopt);
            auto client = make_curl_client();
#endif
            response = client->get({target, {{"accept", "application/json"}}, kCheckUserAgent});
        }
        if (response.ok()) {
            EXPECT_EQ(response->status, 407);
        } else {
            EXPECT_FALSE(response.error().empty());
        }
        const auto log = proxy_log();
        ASSERT_GT(log.size(), seen_before)
            << "the request did not go through the proxy: "
            << (response.ok() ? std::to_string(response->status) : response.error());
        for (std::size_t i = seen_before; i < log.size(); ++i) {
            SCOPED_TRACE(log[i].dump());
            EXPECT_TRUE(log[i][2].is_null()) << "credentials were sent to the proxy";
        }
    }
}

#ifdef _WIN32
// A proxy that asks for the user's own logon gets it, and nobody else does: not the server behind it,
// which asks as well (/challenge), nor a redirect's target. Where no logon token can be made (Wine has
// no domain account to make one for), the proxy keeps refusing; then the policies the client sets on
// the request show what it allowed: the logon only between the proxy's 407 and its answer. Where
// WinHTTP can tell (Windows), it must hold each of them.
TEST(UpdateWinHttpClient, TheUsersLogonGoesToTheProxyAlone) {
    LoopbackServers servers;
    const std::string proxy = "127.0.0.1:" + std::to_string(servers.negotiate_proxy_port());
    const auto log_of = [&servers](const char* path) {
        auto log = make_winhttp_client()->get({servers.plain_url(path), {}, kCheckUserAgent});
        if (!log.ok()) throw std::runtime_error(std::string("no ") + path + ": " + log.error());
        return nlohmann::json::parse(log->body);
    };
    // Named "localhost", not as the proxy is: Wine sends no CONNECT to a proxy of the target's own name.
    const auto at_localhost = [](std::string address) {
        return address.replace(address.find("127.0.0.1"), 9, "localhost");
    };
    const std::string challenge = at_localhost(servers.plain_url("/challenge"));
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        {"the server asks", challenge},
        {"a redirect's target asks", at_localhost(servers.plain_url("/redirect-to?" + challenge))},
    };
    constexpr unsigned long kHigh = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    constexpr unsigned long kLow = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t proxy_seen = log_of("/proxy-log").size();
        const std::size_t server_seen = log_of("/challenge-log").size();
        std::vector<LogonPolicy> policies;
        auto client = make_winhttp_client(nullptr, proxy,
                                          [&policies](LogonPolicy policy) { policies.push_back(policy); });
        auto response = client->get({c.target, {{"accept", "application/json"}}, kCheckUserAgent});
        ASSERT_TRUE(response.ok()) << response.error();
        const auto proxy_log = log_of("/proxy-log");
        const auto server_log = log_of("/challenge-log");
        ASSERT_GT(proxy_log.size(), proxy_seen) << "the request did not go through the proxy";
        bool proxy_answered = false;
        for (std::size_t i = proxy_seen; i < proxy_log.size(); ++i)
            proxy_answered |= !proxy_log[i][2].is_null();
        // The server's "Authorization" values: null for a request without one.
        for (std::size_t i = server_seen; i < server_log.size(); ++i)
            EXPECT_TRUE(server_log[i].is_null()) << "the server got credentials: " << server_log[i].dump();
        // No logon, the logon for the proxy's answer, no logon again.
        ASSERT_EQ(policies.size(), 3u);
        EXPECT_EQ(policies[0].set, kHigh);
        EXPECT_EQ(policies[1].set, kLow);
        EXPECT_EQ(policies[2].set, kHigh);
        bool readable = true;
        for (const auto& policy : policies) {
            readable = readable && policy.held.has_value();
            if (policy.held) {
                EXPECT_EQ(*policy.held, policy.set) << "WinHTTP holds another policy";
            }
        }
        if (!readable)
            std::printf(
                "note: WinHTTP does not tell the request's logon policy here (Wine); the values "
                "the client set were checked\n");
        if (proxy_answered) {
            // Through the proxy, the server's own challenge is the last word (or the proxy's, should
            // it ask again on a redirect's hop).
            EXPECT_TRUE(response->status == 401 || response->status == 407) << response->status;
            EXPECT_GT(server_log.size(), server_seen) << "the request never reached the server";
        } else {
            std::printf(
                "note: no Negotiate/NTLM logon token was made for the proxy (as under Wine, "
                "without a domain account): it answered %ld, and the server was not reached\n",
                response->status);
            EXPECT_EQ(response->status, 407);
        }
    }
}
#endif

// The peak memory of the process in KiB, after `reset_peak_memory` lowered it to what is in use.
// Linux only (VmHWM, lowered through clear_refs): Windows keeps a process's peak working set for its
// whole life with no way to lower it, so the growth of one transfer cannot be read there.
#ifdef __linux__
std::optional<long> peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}
#else
std::optional<long> peak_memory_kib() { return std::nullopt; }
bool reset_peak_memory() { return true; }
#endif

// Servers that never end an answer: each breach of a limit ends the transfer as a failure, and the
// memory used for it stays near the cap.
TEST_F(UpdateHttpClient, AnswersThatNeverEndStayNearTheCapInMemory) {
    struct Case {
        std::string path;
        HttpLimits limits;
        long max_growth_kib;
    };
    const Case cases[] = {
        {"/endless", kManifestLimits, 16 * 1024},
        {"/gzip-bomb", kManifestLimits, 16 * 1024},
        {"/gzip-bomb", {8 << 20, std::chrono::seconds(60)}, 24 * 1024},
        {"/endless-length", kArchiveLimits, 16 * 1024},
        {"/trickle", {kManifestMaxBytes, std::chrono::milliseconds(1500)}, 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " with a cap of " + std::to_string(c.limits.max_body_bytes));
        ASSERT_TRUE(reset_peak_memory());
        const auto before = peak_memory_kib();
        HttpRequest request{url(c.path), {}, kDownloadUserAgent};
        request.limits = c.limits;
        const auto started = std::chrono::steady_clock::now();
        auto response = make_client()->get(request);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(response.ok()) << "status " << response->status << ", " << response->body.size()
                                    << " bytes";
        EXPECT_FALSE(response.error().empty());
        if (const auto after = peak_memory_kib(); before && after) {
            EXPECT_LT(*after - *before, c.max_growth_kib);
        }
        EXPECT_LT(took, c.limits.deadline + std::chrono::seconds(10));
    }
}

// Records what an observer of the body sees.
class Recorder final : public BodyObserver {
  public:
    void restart() override {
        ++restarts;
        seen.clear();
    }
    void append(std::span<const std::uint8_t> piece) override {
        seen.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        ++pieces;
    }
    int restarts = 0;
    int pieces = 0;
    std::string seen;
};

TEST_F(UpdateHttpClient, TheObserverSeesExactlyTheFinalDecodedBodyPieceByPiece) {
    struct Case {
        std::string path;
        HttpLimits limits;
        bool in_pieces;
    };
    const Case cases[] = {
        {"/bytes/200000", kArchiveLimits, true},
        {"/bytes/1000000", kManifestLimits, true},
        {"/gzip/" + std::string(30000, 'z'), kArchiveLimits, false},
        {"/gzip/observed%20text", kManifestLimits, false},
        {"/redirect/2", kArchiveLimits, false},  // the answers before the last are not the body
        {"/redirect/3", kManifestLimits, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        Recorder recorder;
        HttpRequest request{url(c.path), {}, kDownloadUserAgent};
        request.limits = c.limits;
        request.observer = &recorder;
        auto response = make_client()->get(request);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_FALSE(response->body.empty());
        EXPECT_EQ(recorder.seen, response->body);
        EXPECT_GE(recorder.restarts, 1);
        if (c.in_pieces) {
            EXPECT_GT(recorder.pieces, 1);
        }
    }
}

TEST_F(UpdateHttpClient, HttpsIsNeverRedirectedToPlainHttp) {
    const std::string plain_target = servers_->plain_url("/status/200");
    const auto escaped = [](const std::string& address) {
        std::string out;
        for (const char c : address)
            out += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
        return out;
    };
    const std::string shouted = "HTTP" + plain_target.substr(plain_target.find(':'));
    struct Case {
        std::string address;
        bool answered;
    };
    const Case cases[] = {
        // The plain server answers when asked directly, so the refusals below are the redirect's.
        {plain_target, true},
        {url("/redirect-to?" + escaped(plain_target)), false},
        {url("/redirect-to?" + escaped(shouted)), false},
        {servers_->plain_url("/redirect-to?" + escaped(url("/status/200"))), true},
        {servers_->plain_url("/redirect-to?" + escaped(plain_target)), true},
        {url("/redirect-to?" + escaped(url("/status/200"))), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = get(c.address);
        ASSERT_EQ(response.ok(), c.answered) << (response.ok() ? response->body : response.error());
        if (c.answered) {
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "status 200");
        }
    }
}

// ---- The update check over the same client ---------------------------------------------------------

constexpr const char* kValid =
    R"({"version":"1.0.1","notes":"n","url":"https://127.0.0.1/r.zip","signature":"c2ln"})";

std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

enum class Expect { offer_1_0_1, offer_2_0_0, up_to_date, no_release, failed };

TEST_F(UpdateHttpClient, CheckWalksTheAddressList) {
    servers_->put_file("valid.json", kValid);
    servers_->put_file("invalid.json", R"({"version":"1.0.1"})");
    servers_->put_file("page.html", "<!DOCTYPE html><p>maintenance</p>");
    servers_->put_file("windows-x86_64-1.0.0-1.0.0.json",
                       R"({"version":"v2.0.0","url":"https://127.0.0.1/r.zip","signature":"c2ln"})");
    const std::string unreachable = "https://127.0.0.1:1/zelk-native/latest.json";

    struct Case {
        const char* name;
        std::vector<std::string> paths;  // "" stands for the unreachable address
        Expect expect;
    };
    const Case cases[] = {
        {"204 is up to date", {"/status/204", "/file/valid.json"}, Expect::up_to_date},
        {"404 then a manifest", {"/status/404", "/file/valid.json"}, Expect::offer_1_0_1},
        {"404 alone", {"/status/404"}, Expect::no_release},
        {"unreachable then a manifest", {"", "/file/valid.json"}, Expect::offer_1_0_1},
        {"unreachable alone", {""}, Expect::no_release},
        {"not JSON stops the check", {"/file/page.html", "/file/valid.json"}, Expect::failed},
        {"invalid then valid", {"/file/invalid.json", "/file/valid.json"}, Expect::offer_1_0_1},
        {"invalid alone", {"/file/invalid.json"}, Expect::failed},
        {"server error then a manifest", {"/status/500", "/file/valid.json"}, Expect::offer_1_0_1},
        {"redirected to a manifest",
         {"/redirect-to?" + percent_encode(url("/file/valid.json"))},
         Expect::offer_1_0_1},
        {"six redirects are too many", {"/redirect/6", "/file/valid.json"}, Expect::offer_1_0_1},
        {"gzip-encoded manifest", {"/gzip/" + percent_encode(kValid)}, Expect::offer_1_0_1},
        {"placeholders reach the server",
         {"/file/{{target}}-{{arch}}-{{current_version}}-{{current_version}}.json"},
         Expect::offer_2_0_0},
        {"encoded placeholders are decoded first",
         {"/file/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D-%7B%7Bcurrent_version%7D%7D-{{current_version}}.json"},
         Expect::offer_2_0_0},
        // 2 MB that are not JSON: over the manifest cap the answer counts as none, so the walk goes on.
        {"manifest above the cap", {"/bytes/2000000", "/file/valid.json"}, Expect::offer_1_0_1},
    };
    const Version running = Version::parse("1.0.0").value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        for (const auto& p : c.paths)
            texts.push_back(request_text(p.empty() ? unreachable : url(p), running));
        auto http = make_client();
        const CheckResult result = check_for_update(*http, texts, running, kPlatformKey);
        switch (c.expect) {
            case Expect::offer_1_0_1:
            case Expect::offer_2_0_0: {
                const auto* offer = std::get_if<UpdateOffer>(&result);
                ASSERT_NE(offer, nullptr) << std::get<CheckFailure>(result).message;
                EXPECT_TRUE(offer->newer);
                EXPECT_EQ(offer->version, c.expect == Expect::offer_1_0_1 ? "1.0.1" : "2.0.0");
                EXPECT_EQ(offer->download_url, "https://127.0.0.1/r.zip");
                EXPECT_EQ(offer->signature, "c2ln");
                break;
            }
            case Expect::up_to_date:
            case Expect::no_release:
            case Expect::failed: {
                const auto* failure = std::get_if<CheckFailure>(&result);
                ASSERT_NE(failure, nullptr);
                const CheckFailureKind kind = c.expect == Expect::up_to_date ? CheckFailureKind::up_to_date
                                              : c.expect == Expect::no_release
                                                  ? CheckFailureKind::no_release_found
                                                  : CheckFailureKind::failed;
                EXPECT_EQ(failure->kind, kind) << failure->message;
                break;
            }
        }
    }
}

}  // namespace
}  // namespace ravelin::update
