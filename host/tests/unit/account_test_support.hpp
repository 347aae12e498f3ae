#pragma once
// Shared by the account tests: a scratch folder and the real `openssl` command's output as the
// independent reference for the account file format.
#ifndef _WIN32
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../tools/io_test_support.hpp"
#include "../tools/made_fixtures.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace ravelin::account::testing {

using TempDir = ravelin::testing_io::TempDir;

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

#ifndef _WIN32
// Runs a program found on PATH and answers its exit status (-1 if it did not start or died).
inline int run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

// What the `openssl` command line tool makes of account records: its output, made before the tests
// ran (tools/make_test_fixtures.py), so that the cipher of every system meets the same bytes.
class OpenSsl {
  public:
    // `openssl enc -aes-256-cbc` with the account file's key and IV. With `base64` the output is the
    // one-line Base64 text; with `pad` false the input must be whole blocks and is encrypted as is.
    std::string encrypt(std::string_view plaintext, std::string_view key_text, bool base64 = true,
                        bool pad = true) const {
        return made_fixtures::openssl_encrypted(plaintext, key_text, base64, pad);
    }

    // `openssl enc -d` of a one-line Base64 text: the record openssl encrypted to exactly that text.
    std::string decrypt(std::string_view base64_text, std::string_view key_text) const {
        return made_fixtures::openssl_decrypted(base64_text, key_text);
    }
};

}  // namespace ravelin::account::testing
