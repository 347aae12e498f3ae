#pragma once
// Shared by the account tests: a scratch folder and the real `openssl` command as the independent
// reference for the account file format.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../tools/io_test_support.hpp"

extern char** environ;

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

// The `openssl` command line tool, driven through files.
class OpenSsl {
  public:
    // The hex SHA-256 of the key text, as `openssl dgst` computes it.
    std::string key_hex(std::string_view key_text) const {
        const auto in = scratch_.path() / "key", out = scratch_.path() / "digest";
        write_bytes(in, key_text);
        check(run_tool({"openssl", "dgst", "-sha256", "-r", "-out", out.string(), in.string()}));
        return read_bytes(out).substr(0, 64);
    }

    // `openssl enc -aes-256-cbc` with the account file's key and IV. With `base64` the output is the
    // one-line Base64 text; with `pad` false the input must be whole blocks and is encrypted as is.
    std::string encrypt(std::string_view plaintext, std::string_view key_text, bool base64 = true,
                        bool pad = true) const {
        const auto in = scratch_.path() / "plain", out = scratch_.path() / "cipher";
        write_bytes(in, plaintext);
        std::vector<std::string> args = enc_args(key_text, in, out);
        if (base64) args.insert(args.end(), {"-base64", "-A"});
        if (!pad) args.push_back("-nopad");
        check(run_tool(args));
        return read_bytes(out);
    }

    // `openssl enc -d` of a one-line Base64 text; nullopt if openssl refuses it.
    std::optional<std::string> decrypt(std::string_view base64_text, std::string_view key_text) const {
        const auto in = scratch_.path() / "cipher", out = scratch_.path() / "plain";
        write_bytes(in, base64_text);
        std::vector<std::string> args = enc_args(key_text, in, out);
        args.insert(args.begin() + 2, "-d");
        args.insert(args.end(), {"-base64", "-A"});
        if (run_tool(args) != 0) return std::nullopt;
        return read_bytes(out);
    }

  private:
    std::vector<std::string> enc_args(std::string_view key_text, const std::filesystem::path& in,
                                      const std::filesystem::path& out) const {
        return {"openssl",         "enc",  "-aes-256-cbc",       "-K",
                key_hex(key_text), "-iv",  std::string(32, '0'), "-in",
                in.string(),       "-out", out.string()};
    }
    static void check(int status) {
        if (status != 0) throw std::runtime_error("openssl failed with status " + std::to_string(status));
    }

    TempDir scratch_;
};

}  // namespace ravelin::account::testing
