/*
 * Encrypts and decrypts strings with AES-256-CBC through OpenSSL's EVP interface. Both directions
 * hash the key text with SHA-256 into the 32-byte key, so a record opens only with the text that
 * sealed it. Encryption leaves the padding to EVP, while decryption switches that off and strips
 * the padding by hand. Calls share no state, and refused input gives nullopt.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>

#include "account/account_cipher.hpp"

namespace ravelin::account {
namespace {

constexpr std::size_t kBlock = 16;

// Key and IV for one call; wiped however the call ends.
struct CipherParameters {
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, kBlock> iv{};
    bool ok = false;

    explicit CipherParameters(std::string_view key_text) {
        unsigned int length = 0;
        // A SHA-256 digest is 32 bytes, exactly an AES-256 key; callers must check `ok` before
        // using it.
        ok = EVP_Digest(key_text.data(), key_text.size(), key.data(), &length, EVP_sha256(), nullptr) == 1 &&
             length == key.size();
    }
    ~CipherParameters() {
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(iv.data(), iv.size());
    }
    CipherParameters(const CipherParameters&) = delete;
    CipherParameters& operator=(const CipherParameters&) = delete;
};

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Wipes a buffer that held plaintext before it is dropped.
void discard(std::string& s) {
    // Wiping comes first because clear() sets the size to zero and leaves the old bytes in the
    // buffer.
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

std::optional<std::string> encrypt_record(std::string_view plaintext, std::string_view key_text) {
    // Keeps the length and its padded size within the int that EVP counts in.
    if (plaintext.size() > INT_MAX - 2 * kBlock) return std::nullopt;
    const CipherParameters params(key_text);
    Context ctx(EVP_CIPHER_CTX_new());
    if (!params.ok || !ctx) return std::nullopt;
    // EVP pads with PKCS#7 by default, a whole block when the input is already block-aligned.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, params.key.data(), params.iv.data()) != 1) {
        return std::nullopt;
    }
    // Room for the padding: 15 bytes need 16, 16 need 32, and empty input still yields one block.
    std::string out((plaintext.size() / kBlock + 1) * kBlock, '\0');
    int written = 0;
    int final_written = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &final_written) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));
    return out;
}

std::optional<std::string> decrypt_record(std::string_view ciphertext, std::string_view key_text) {
    // Encryption always produces at least one whole block, so other lengths cannot be its output.
    if (ciphertext.empty() || ciphertext.size() % kBlock != 0 || ciphertext.size() > INT_MAX - kBlock) {
        return std::nullopt;
    }
    const CipherParameters params(key_text);
    Context ctx(EVP_CIPHER_CTX_new());
    if (!params.ok || !ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, params.key.data(), params.iv.data()) != 1) {
        return std::nullopt;
    }
    // The padding is checked here rather than by EVP so that the rules are ours and visible.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // EVP may ask for a block of room beyond the input length when decrypting.
    std::string out(ciphertext.size() + kBlock, '\0');
    int written = 0;
    int final_written = 0;
    if (EVP_DecryptUpdate(ctx.get(), bytes(out), &written, bytes(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(out) + written, &final_written) != 1) {
        // `out` still has its full length here, so the wipe covers whatever was already decrypted.
        discard(out);
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));

    const std::size_t n = static_cast<unsigned char>(out.back());
    bool padded = n >= 1 && n <= out.size();
    for (std::size_t i = 0; padded && i < n; ++i) {
        padded = static_cast<unsigned char>(out[out.size() - 1 - i]) == n;
    }
    if (!padded) {
        discard(out);
        return std::nullopt;
    }
    // Shrinking a string leaves the cut bytes in memory, so they are wiped first. A 13-byte text
    // decrypts to 16 bytes ending in three 3s, and 13 remain.
    OPENSSL_cleanse(out.data() + out.size() - n, n);
    out.resize(out.size() - n);
    return out;
}

}  // namespace ravelin::account
