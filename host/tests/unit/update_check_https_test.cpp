// The update check over the real libcurl client against a loopback HTTPS update server.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../tools/io_test_support.hpp"
#include "update/check.hpp"
#include "update/http.hpp"
#include "update/request_text.hpp"

namespace ravelin::update {
namespace {

using testing_io::EnvGuard;
using testing_io::HttpsServer;
using testing_io::TempDir;

// The version is one patch above the 1.0.0 that check() passes as the running version, so an offer
// made from this manifest has to be newer.
constexpr const char* kValid =
    R"({"version":"1.0.1","notes":"n","url":"https://127.0.0.1/r.zip","signature":"c2ln"})";

class UpdateCheckHttps : public ::testing::Test {
  protected:
    // The certificates, the served files and the server are made once for the suite. The
    // certificates come before the server, because its constructor is given their folder; the
    // tests only read what is set up here.
    static void SetUpTestSuite() {
        pki_ = std::make_unique<TempDir>();
        testing_io::make_test_pki(pki_->path());
        root_ = std::make_unique<TempDir>();
        testing_io::write_file(*root_ / "valid.json", kValid);
        testing_io::write_file(*root_ / "invalid.json", R"({"version":"1.0.1"})");
        testing_io::write_file(*root_ / "page.html", "<!DOCTYPE html><p>maintenance</p>");
        // This name is what the placeholder addresses of the table expand to: target "windows",
        // arch "x86_64" and the running version 1.0.0 twice. An address sent with its placeholders
        // unfilled asks for a name that does not exist, and so yields no 2.0.0 offer.
        testing_io::write_file(*root_ / "windows-x86_64-1.0.0-1.0.0.json",
                               R"({"version":"v2.0.0","url":"https://127.0.0.1/r.zip","signature":"c2ln"})");
        server_ = std::make_unique<HttpsServer>(pki_->path(), root_->path());
    }
    // The server goes first, since it was started on the two folders that are released after it.
    static void TearDownTestSuite() {
        server_.reset();
        root_.reset();
        pki_.reset();
    }
    void SetUp() override {
        // Both variables are set before check() makes its client. The first names the test
        // authority the server's certificate is verified against; the second keeps a proxy
        // configured on the build machine out of the loopback requests.
        ca_ = std::make_unique<EnvGuard>("SSL_CERT_FILE", (pki_->path() / "ca.pem").string());
        no_proxy_ = std::make_unique<EnvGuard>("NO_PROXY", "127.0.0.1,localhost");
    }

    static std::string url(const std::string& path) { return server_->url(path); }

    // Runs the check in two steps: request_text() turns each address into the text to ask for,
    // given the running version, and check_for_update() then walks those texts. The order of the
    // addresses is kept, since the outcome depends on it.
    static CheckResult check(const std::vector<std::string>& addresses) {
        const Version running = Version::parse("1.0.0").value();
        std::vector<std::string> texts;
        for (const auto& a : addresses) texts.push_back(request_text(a, running));
        // Each call makes a client of its own, so no connection or other client state passes from
        // one table row to the next.
        auto http = make_curl_client();
        return check_for_update(*http, texts, running, kPlatformKey);
    }

    static std::unique_ptr<TempDir> pki_;
    static std::unique_ptr<TempDir> root_;
    static std::unique_ptr<HttpsServer> server_;
    std::unique_ptr<EnvGuard> ca_;
    std::unique_ptr<EnvGuard> no_proxy_;
};
std::unique_ptr<TempDir> UpdateCheckHttps::pki_;
std::unique_ptr<TempDir> UpdateCheckHttps::root_;
std::unique_ptr<HttpsServer> UpdateCheckHttps::server_;

// Nothing listens on port 1 of the loopback address.
const std::string kUnreachable = "https://127.0.0.1:1/zelk-native/latest.json";

// The first two values expect an offer and differ in its version; the other three each map to one
// CheckFailureKind.
enum class Expect { offer_1_0_1, offer_2_0_0, up_to_date, no_release, failed };

struct Case {
    const char* name;
    std::vector<std::string> paths;  // "" stands for the unreachable address
    Expect expect;
};

// Keeps letters, digits, '-', '.' and '_' and writes each other byte as '%' and two hex digits.
// The slash is encoded too, so that a whole URL or manifest fits into one query or path segment.
std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because std::isalnum is undefined for negative values other
    // than EOF, and a negative char would also give a negative index into hex.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: '{' is 0x7B, so the digits are hex[7] and hex[11],
            // which gives "%7B".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST_F(UpdateCheckHttps, WalksTheAddressListLikeTheUpdaterMust) {
    // The table is built inside the test because the redirect row calls url(), which needs the
    // running server. A second address with a valid manifest shows whether the check went on:
    // after 204 or a body that is not JSON it must not be used, after 404, 500 or an invalid
    // manifest it must.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> addresses;
        for (const auto& p : c.paths) addresses.push_back(p.empty() ? kUnreachable : url(p));
        const CheckResult result = check(addresses);
        switch (c.expect) {
            case Expect::offer_1_0_1:
            case Expect::offer_2_0_0: {
                const auto* offer = std::get_if<UpdateOffer>(&result);
                // The message is evaluated only when the assertion fails. The result then holds a
                // CheckFailure, so std::get does not throw.
                ASSERT_NE(offer, nullptr) << std::get<CheckFailure>(result).message;
                EXPECT_TRUE(offer->newer);
                // The 2.0.0 manifest says "v2.0.0", so this also checks that the offer drops the
                // leading "v".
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
