#pragma once
// The loopback servers of the HTTP client tests, the same on every platform. All run
// https_server.py and serve its paths; /file/<name> reads from root().
//   trusted    https, certificate from the test CA, which the client under test trusts
//   untrusted  https, certificate from an unrelated CA that nothing trusts
//   plain      http, for scheme-downgrade cases (the trusted server's second port)
//
// POSIX: the servers are started here, and the libcurl client is pointed at the test CA through
// SSL_CERT_FILE for the object's lifetime.
// Windows (under Wine, through with_test_servers.sh): the servers run on the Linux side of the same
// loopback; their ports and root folder arrive in RAVELIN_TEST_* variables, and the test CA is trusted
// in the machine store of the throw-away Wine prefix only.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include "io_test_support.hpp"
#endif

namespace ravelin::testing_io {

class LoopbackServers {
  public:
#ifdef _WIN32
    LoopbackServers()
        : trusted_(port("RAVELIN_TEST_HTTPS_PORT")),
          untrusted_(port("RAVELIN_TEST_UNTRUSTED_HTTPS_PORT")),
          plain_(port("RAVELIN_TEST_HTTP_PORT")),
          root_(variable("RAVELIN_TEST_SERVER_ROOT")),
          negotiate_proxy_(port("RAVELIN_TEST_NEGOTIATE_PROXY_PORT")) {}
#else
    LoopbackServers()
        : trusted_server_(pki(), root_folder_.path()),
          untrusted_server_(pki(), root_folder_.path(), "other_server"),
          trusted_(trusted_server_.port()),
          untrusted_(untrusted_server_.port()),
          plain_(port_of(trusted_server_.plain_url(""))),
          root_(root_folder_.path()),
          ca_("SSL_CERT_FILE", (pki_folder_->path() / "ca.pem").string()),
          // A proxy from the surroundings must not take loopback requests away from the servers.
          no_proxy_("NO_PROXY", "127.0.0.1,localhost") {}
#endif
    LoopbackServers(const LoopbackServers&) = delete;
    LoopbackServers& operator=(const LoopbackServers&) = delete;

    std::string url(const std::string& path) const { return at("https", trusted_, path); }
    std::string untrusted_url(const std::string& path) const { return at("https", untrusted_, path); }
    std::string plain_url(const std::string& path) const { return at("http", plain_, path); }
    int port() const { return trusted_; }
    // The plain server's port; it also acts as a proxy that wants a password (https_server.py).
    int plain_port() const { return plain_; }
#ifdef _WIN32
    // A proxy that asks for the user's own logon (Negotiate or NTLM) and lets any answer through.
    int negotiate_proxy_port() const { return negotiate_proxy_; }
#endif
#ifndef _WIN32
    // The CA files of this run's PKI, for tests of how the libcurl client is pointed at a CA.
    std::filesystem::path ca_file() const { return pki_folder_->path() / "ca.pem"; }
    std::filesystem::path other_ca_file() const { return pki_folder_->path() / "other_ca.pem"; }
#endif

    // Writes a file that the servers answer at /file/<name>.
    void put_file(const std::string& name, const std::string& content) const {
        std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + (root_ / name).string());
    }

  private:
    static std::string at(const char* scheme, int port, const std::string& path) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

#ifdef _WIN32
    static std::string variable(const char* name) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            throw std::runtime_error(std::string(name) +
                                     " is not set: run the tests through with_test_servers.sh");
        }
        return value;
    }
    static int port(const char* name) { return std::stoi(variable(name)); }
#else
    // The PKI outlives the servers that read it; made once before the first server starts.
    const std::filesystem::path& pki() {
        if (!pki_folder_) {
            pki_folder_ = std::make_unique<TempDir>();
            make_test_pki(pki_folder_->path());
        }
        return pki_folder_->path();
    }

    static int port_of(const std::string& base_url) {
        return std::stoi(base_url.substr(base_url.rfind(':') + 1));
    }

    std::unique_ptr<TempDir> pki_folder_;
    TempDir root_folder_;
    HttpsServer trusted_server_;
    HttpsServer untrusted_server_;
#endif
    int trusted_;
    int untrusted_;
    int plain_;
    std::filesystem::path root_;
#ifdef _WIN32
    int negotiate_proxy_;
#else
    EnvGuard ca_;
    EnvGuard no_proxy_;
#endif
};

}  // namespace ravelin::testing_io
