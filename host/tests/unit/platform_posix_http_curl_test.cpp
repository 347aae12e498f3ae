// What only the libcurl client has: the CA bundle it trusts comes from SSL_CERT_FILE. What every
// client of the updater must do is in update_http_client_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../tools/io_test_support.hpp"
#include "../tools/loopback_servers.hpp"
#include "update/http.hpp"

namespace ravelin::update {
namespace {

using testing_io::EnvGuard;
using testing_io::LoopbackServers;

TEST(PlatformPosixHttpCurl, TrustsTheCaBundleThatSslCertFileNames) {
    const LoopbackServers servers;  // points SSL_CERT_FILE at this run's test CA
    const auto get = [&] {
        return make_curl_client()->get({.url = servers.url("/status/200"), .user_agent = kCheckUserAgent});
    };
    {
        EnvGuard other("SSL_CERT_FILE", servers.other_ca_file().string());
        auto response = get();
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_FALSE(response.error().empty());
    }
    // The same request with the right CA goes through, so the failure above is the certificate's.
    EnvGuard right("SSL_CERT_FILE", servers.ca_file().string());
    auto response = get();
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
}

}  // namespace
}  // namespace ravelin::update
