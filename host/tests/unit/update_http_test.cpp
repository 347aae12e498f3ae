// The updater's libcurl client against a loopback HTTPS server with a CA made for the test run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "../tools/io_test_support.hpp"
#include "update/http.hpp"

namespace ravelin::update {
namespace {

using testing_io::EnvGuard;
using testing_io::HttpsServer;
using testing_io::TempDir;

// Drives the client from make_curl_client against a local HTTPS server and checks what comes back:
// either a response with status and body, or an error text. The certificate directory and the
// server are built once for the suite and shared through static members, while the environment
// guards are renewed for each test. Tests go through get for plain requests and get_url where
// limits, an observer or a full URL matter. Later tests cover limits, redirects, observers and the
// stop flag.
class UpdateHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The order matters: make_test_pki fills the directory first, because the server is
        // constructed from that path.
        pki_ = std::make_unique<TempDir>();
        testing_io::make_test_pki(pki_->path());
        server_ = std::make_unique<HttpsServer>(pki_->path());
    }
    static void TearDownTestSuite() {
        // Reverse of the set-up order, so the server is gone before the directory it was built on.
        server_.reset();
        pki_.reset();
    }

    void SetUp() override {
        // This has to be in place before a test makes its client. googletest builds a new fixture
        // object for every test, so both guards live for one test only.
        ca_ = std::make_unique<EnvGuard>("SSL_CERT_FILE", (pki_->path() / "ca.pem").string());
        // A proxy from the surroundings must not take loopback requests away from the test server.
        no_proxy_ = std::make_unique<EnvGuard>("NO_PROXY", "127.0.0.1,localhost");
    }

    // Takes a path on the test server, not a URL, and leaves the limits and observer at the
    // request's own defaults. Each call makes a new client, so nothing carries over from one
    // request to the next.
    static Result<HttpResponse> get(const std::string& path,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string user_agent = kCheckUserAgent) {
        return make_curl_client()->get(
            {.url = server_->url(path), .headers = std::move(headers), .user_agent = std::move(user_agent)});
    }

    // Takes a complete URL so that a test can also aim at the plain HTTP server. The observer is a
    // raw pointer that the caller keeps alive for the call; null means none.
    static Result<HttpResponse> get_url(const std::string& url, HttpLimits limits = kManifestLimits,
                                        BodyObserver* observer = nullptr) {
        return make_curl_client()->get({
            .url = url,
            .headers = {},
            .user_agent = kDownloadUserAgent,
            .limits = limits,
            .observer = observer,
        });
    }

    static std::unique_ptr<TempDir> pki_;
    static std::unique_ptr<HttpsServer> server_;
    std::unique_ptr<EnvGuard> ca_;
    std::unique_ptr<EnvGuard> no_proxy_;
};
std::unique_ptr<TempDir> UpdateHttp::pki_;
std::unique_ptr<HttpsServer> UpdateHttp::server_;

TEST_F(UpdateHttp, StatusAndBodyArriveAsSent) {
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    // The gzip and deflate rows expect readable text, so the client must have undone the encoding
    // by the time the body is returned. The 204 row checks that an empty body still counts as a
    // success.
    const Case cases[] = {
        {"/status/200", 200, "status 200"},
        {"/status/204", 204, ""},
        {"/status/404", 404, "status 404"},
        {"/status/500", 500, "status 500"},
        {"/redirect/5", 200, "arrived"},  // the most redirects allowed
        {"/gzip/Hallo%20Welt%2C%20gzip", 200, "Hallo Welt, gzip"},
        {"/deflate/deflated%20text", 200, "deflated text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = get(c.path);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
    }
}

TEST_F(UpdateHttp, LargeBodyArrivesWhole) {
    // That is 3145745 bytes: 192 full pieces of 16384 and 17 bytes over.
    constexpr std::size_t size = 3 * 1024 * 1024 + 17;  // many 16 KiB pieces, and an odd tail
    auto response = get_url(server_->url("/bytes/" + std::to_string(size)), kArchiveLimits);
    ASSERT_TRUE(response.ok()) << response.error();
    // Must stop the test on a mismatch, since the loop below indexes the body up to size.
    ASSERT_EQ(response->body.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
        // The expected pattern repeats every 251 bytes, which does not divide 16384, so a lost or
        // repeated 16 KiB piece shifts it and shows up. For example, byte 36 is 252 % 251 = 1. The
        // cast is needed because plain char may be signed, and values from 128 up would then
        // compare as negative.
        if (static_cast<unsigned char>(response->body[i]) != (i * 7) % 251) {
            FAIL() << "byte " << i << " differs";
        }
    }
}

TEST_F(UpdateHttp, HeadersGoOutLowerCaseAndOnce) {
    auto response = get("/headers", {{"accept", "application/json"}}, "ravelin-test-agent/2.0");
    ASSERT_TRUE(response.ok()) << response.error();
    // The server echoes the headers as a list of name and value pairs, which keeps duplicates and
    // the original letter case visible.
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
            // Matching ignores case so that a header sent as "Accept" is still counted, then fails
            // the exact comparison below instead of merely looking absent.
            if (lower(name) != e.name) continue;
            ++seen;
            EXPECT_EQ(name, e.name) << "sent with other letter case";
            EXPECT_EQ(pair[1], e.value);
        }
        // Catches both a missing header and one sent twice, such as a library default next to the
        // client's own.
        EXPECT_EQ(seen, 1);
    }
}

TEST_F(UpdateHttp, NoAnswerIsAFailure) {
    // A port that was free a moment ago: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind lets the kernel pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // getsockname reads this as the buffer size and writes back the length used; the call is what
    // reveals the port chosen.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int closed_port = ntohs(address.sin_port);
    ::close(probe);

    const std::string port = std::to_string(server_->port());
    // Each entry fails at a different stage: connecting, following redirects, reading the answer,
    // checking the certificate's name, or accepting the scheme. Six redirects are the counterpart
    // of the five that succeed in StatusAndBodyArriveAsSent.
    const std::string cases[] = {
        "https://127.0.0.1:" + std::to_string(closed_port) + "/status/200",
        server_->url("/redirect/6"),                                // one redirect too many
        server_->url("/drop"),                                      // connection closed without an answer
        "https://localhost:" + port + "/status/200",                // certificate names 127.0.0.1 only
        server_->url("/redirect-to?file%3A%2F%2F%2Fetc%2Fpasswd"),  // redirects stay on http(s)
        "ftp://127.0.0.1:" + port + "/",                            // so do requests
    };
    for (const auto& url : cases) {
        SCOPED_TRACE(url);
        auto response = make_curl_client()->get({.url = url, .user_agent = kCheckUserAgent});
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_FALSE(response.error().empty());
    }
}

TEST_F(UpdateHttp, UntrustedCertificateIsAFailure) {
    {
        // Overrides the fixture's value only inside these braces; the second request depends on
        // ca.pem being back in force after them.
        EnvGuard other("SSL_CERT_FILE", (pki_->path() / "other_ca.pem").string());
        auto response = get("/status/200");
        ASSERT_FALSE(response.ok());
        EXPECT_FALSE(response.error().empty());
    }
    // The same request with the right CA goes through, so the failure above is the certificate's.
    auto response = get("/status/200");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
}

TEST_F(UpdateHttp, StopFlagEndsATransferThatHangs) {
    for (const std::string path : {"/slow", "/stall"}) {
        SCOPED_TRACE(path);
        // Declared before the client and the thread because both refer to it and it must outlive
        // them.
        std::atomic<bool> stop{false};
        auto client = make_curl_client(&stop);
        std::thread stopper([&] {
            // The delay lets the transfer get under way, so the flag has to interrupt a running
            // request.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            stop = true;
        });
        // Either server would keep the transfer open for a minute without the flag.
        auto response = client->get({.url = server_->url(path), .user_agent = kDownloadUserAgent});
        // Join before any assertion: a failing ASSERT returns from the test, and destroying a
        // thread that is still joinable terminates the process.
        stopper.join();
        ASSERT_FALSE(response.ok());
        // The exact text tells a stop apart from a timeout or a connection error.
        EXPECT_EQ(response.error(), "stopped");
    }
}

// The process's peak resident memory (VmHWM), in KiB, since the last reset_peak_memory().
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is six characters long; stol skips the blanks after it and stops at the unit,
        // so "VmHWM:   20480 kB" gives 20480.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    // Reached when the file cannot be read or has no such line.
    return -1;
}
// Lowers the peak to the memory in use now (Linux 4.0 and later).
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The stream buffers, so without the flush the state returned below would not yet show whether
    // the kernel took the write.
    clear.flush();
    return static_cast<bool>(clear);
}

// Servers that never end an answer: each breach of a limit ends the transfer as a failure, and the
// memory used for it stays near the cap.
TEST_F(UpdateHttp, LimitsEndAnswersThatNeverEnd) {
    using std::chrono::milliseconds;
    struct Case {
        std::string path;
        HttpLimits limits;
        long max_growth_kib;
    };
    // Limits are given as body cap, then deadline. The third row raises the cap to 8 << 20, which
    // is 8 MiB, and so gets a larger memory allowance of 24 MiB. The trickle row is meant to run
    // into its 1.5 second deadline, not the cap.
    const Case cases[] = {
        {"/endless", kManifestLimits, 16 * 1024},
        {"/gzip-bomb", kManifestLimits, 16 * 1024},
        {"/gzip-bomb", {8 << 20, milliseconds(60'000)}, 24 * 1024},
        {"/endless-length", kArchiveLimits, 16 * 1024},  // announces 16 GiB: refused before reading
        {"/trickle", {kManifestMaxBytes, milliseconds(1500)}, 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " with a cap of " + std::to_string(c.limits.max_body_bytes));
        // The peak never falls by itself, so without a reset for each case an earlier, larger one
        // would hide this one's growth.
        ASSERT_TRUE(reset_peak_memory());
        const long before = peak_memory_kib();
        // A steady clock is unaffected by changes to the system time. The bound below is the
        // deadline plus ten seconds, so 11.5 seconds for the trickle.
        const auto start = std::chrono::steady_clock::now();
        auto response = get_url(server_->url(c.path), c.limits);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(response.ok()) << "status " << response->status << ", " << response->body.size()
                                    << " bytes";
        EXPECT_FALSE(response.error().empty());
        EXPECT_LT(peak_memory_kib() - before, c.max_growth_kib);
        // Each server would go on for ever; the trickle stays above the low-speed floor.
        EXPECT_LT(took, c.limits.deadline + std::chrono::seconds(10));
    }
}

TEST_F(UpdateHttp, BodyUpToTheCapArrives) {
    // The cap is inclusive: 1000 bytes pass and 1001 fail, both for plain and for decoded bodies.
    const HttpLimits limits{1000, std::chrono::seconds(30)};
    auto exact = get_url(server_->url("/bytes/1000"), limits);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact->body.size(), 1000u);

    auto over = get_url(server_->url("/bytes/1001"), limits);
    EXPECT_FALSE(over.ok());

    // Decoded bytes count, not those on the wire.
    auto decoded = get_url(server_->url("/gzip/" + std::string(1001, 'a')), limits);
    EXPECT_FALSE(decoded.ok());
    auto small = get_url(server_->url("/gzip/" + std::string(1000, 'a')), limits);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(small->body, std::string(1000, 'a'));
}

TEST_F(UpdateHttp, HttpsIsNeverRedirectedToPlainHttp) {
    const std::string plain_target = server_->plain_url("/status/200");
    const auto escaped = [](std::string url) {
        std::string out;
        for (const char c : url)
            out += (c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c));
        return out;
    };
    struct Case {
        std::string url;
        bool answered;
    };
    const Case cases[] = {
        // The plain server answers when asked directly, so the refusals below are the redirect's.
        {plain_target, true},
        {server_->url("/redirect-to?" + escaped(plain_target)), false},
        {server_->url("/redirect-to?" + escaped("HTTP://127.0.0.1:" + plain_target.substr(17))), false},
        {server_->plain_url("/redirect-to?" + escaped(server_->url("/status/200"))), true},
        {server_->plain_url("/redirect-to?" + escaped(plain_target)), true},
        {server_->url("/redirect-to?" + escaped(server_->url("/status/200"))), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto response = get_url(c.url);
        // The message picks body or error by outcome, because only one of them exists.
        ASSERT_EQ(response.ok(), c.answered) << (response.ok() ? response->body : response.error());
        if (c.answered) {
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "status 200");
        }
    }
}

// Records what an observer is shown.
class RecordingObserver final : public BodyObserver {
  public:
    // Dropping what was collected means that only bytes since the latest restart count, so nothing
    // from an earlier answer remains in seen.
    void restart() override {
        seen.clear();
        ++restarts;
    }
    void append(std::span<const std::uint8_t> piece) override { seen.append(piece.begin(), piece.end()); }
    std::string seen;
    int restarts = 0;
};

TEST_F(UpdateHttp, ObserverSeesExactlyTheFinalBody) {
    // One large body, one reached through redirects and one compressed; the last shows that the
    // observer gets decoded bytes, since they must equal the returned body.
    for (const std::string path : {"/bytes/1000000", "/redirect/3", "/gzip/observed%20text"}) {
        SCOPED_TRACE(path);
        RecordingObserver observer;
        auto response = get_url(server_->url(path), kManifestLimits, &observer);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(observer.seen, response->body);
        // At least one restart is expected even without a redirect, so an observer can rely on it
        // for its initial state.
        EXPECT_GE(observer.restarts, 1);
    }
}

TEST_F(UpdateHttp, StopFlagSetBeforehandSendsNothing) {
    // Already set when the client is made, so no second thread is needed; the error must match
    // that of a transfer stopped midway.
    std::atomic<bool> stop{true};
    auto response =
        make_curl_client(&stop)->get({.url = server_->url("/status/200"), .user_agent = kCheckUserAgent});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "stopped");
}

}  // namespace
}  // namespace ravelin::update
