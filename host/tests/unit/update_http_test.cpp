// The updater's libcurl client against a loopback HTTPS server with a CA made for the test run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

class UpdateHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = std::make_unique<TempDir>();
        testing_io::make_test_pki(pki_->path());
        server_ = std::make_unique<HttpsServer>(pki_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        pki_.reset();
    }

    void SetUp() override {
        ca_ = std::make_unique<EnvGuard>("SSL_CERT_FILE", (pki_->path() / "ca.pem").string());
        // A proxy from the surroundings must not take loopback requests away from the test server.
        no_proxy_ = std::make_unique<EnvGuard>("NO_PROXY", "127.0.0.1,localhost");
    }

    static Result<HttpResponse> get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string user_agent = kCheckUserAgent) {
        return make_curl_client()->get({server_->url(path), std::move(headers), std::move(user_agent)});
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
    constexpr std::size_t size = 3 * 1024 * 1024 + 17;  // many 16 KiB pieces, and an odd tail
    auto response = get("/bytes/" + std::to_string(size));
    ASSERT_TRUE(response.ok()) << response.error();
    ASSERT_EQ(response->body.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(response->body[i]) != (i * 7) % 251) {
            FAIL() << "byte " << i << " differs";
        }
    }
}

TEST_F(UpdateHttp, HeadersGoOutLowerCaseAndOnce) {
    auto response = get("/headers", {{"accept", "application/json"}}, "ravelin-test-agent/2.0");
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

TEST_F(UpdateHttp, NoAnswerIsAFailure) {
    // A port that was free a moment ago: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int closed_port = ntohs(address.sin_port);
    ::close(probe);

    const std::string port = std::to_string(server_->port());
    const std::string cases[] = {
        "https://127.0.0.1:" + std::to_string(closed_port) + "/status/200",
        server_->url("/redirect/6"),                            // one redirect too many
        server_->url("/drop"),                                  // connection closed without an answer
        "https://localhost:" + port + "/status/200",            // certificate names 127.0.0.1 only
        server_->url("/redirect-to?file%3A%2F%2F%2Fetc%2Fpasswd"),  // redirects stay on http(s)
        "ftp://127.0.0.1:" + port + "/",                        // so do requests
    };
    for (const auto& url : cases) {
        SCOPED_TRACE(url);
        auto response = make_curl_client()->get({url, {}, kCheckUserAgent});
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_FALSE(response.error().empty());
    }
}

TEST_F(UpdateHttp, UntrustedCertificateIsAFailure) {
    {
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
        std::atomic<bool> stop{false};
        auto client = make_curl_client(&stop);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            stop = true;
        });
        // Either server would keep the transfer open for a minute without the flag.
        auto response = client->get({server_->url(path), {}, kDownloadUserAgent});
        stopper.join();
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error(), "stopped");
    }
}

TEST_F(UpdateHttp, StopFlagSetBeforehandSendsNothing) {
    std::atomic<bool> stop{true};
    auto response = make_curl_client(&stop)->get({server_->url("/status/200"), {}, kCheckUserAgent});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "stopped");
}

}  // namespace
}  // namespace ravelin::update
