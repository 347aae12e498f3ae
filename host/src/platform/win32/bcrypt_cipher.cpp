// The account file's cipher on Windows' own CNG (BCrypt): SHA-256 of the key text as the AES-256
// key, CBC with an all-zero IV. Padding is added and checked by our own rule rather than by
// BCRYPT_BLOCK_PADDING, so that exactly the files the other backend accepts are accepted.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "account/account_cipher.hpp"
#include "account/block_padding.hpp"

namespace ravelin::account {
namespace {

struct AlgorithmClose {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyDestroy {
    void operator()(BCRYPT_KEY_HANDLE h) const { BCryptDestroyKey(h); }
};
struct HashDestroy {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};
// The BCrypt handles are plain pointers (void*); unique_ptr over the pointee keeps them owned.
using Algorithm = std::unique_ptr<std::remove_pointer_t<BCRYPT_ALG_HANDLE>, AlgorithmClose>;
using Key = std::unique_ptr<std::remove_pointer_t<BCRYPT_KEY_HANDLE>, KeyDestroy>;
using Hash = std::unique_ptr<std::remove_pointer_t<BCRYPT_HASH_HANDLE>, HashDestroy>;

bool ok(NTSTATUS status) { return BCRYPT_SUCCESS(status); }

PUCHAR bytes(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// Wipes a buffer that held plaintext or key material before it is dropped.
void discard(std::string& s) {
    SecureZeroMemory(s.data(), s.size());
    s.clear();
}

Algorithm open_algorithm(LPCWSTR id) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, id, nullptr, 0))) return nullptr;
    return Algorithm(h);
}

// The AES provider outlives the key made from it (members go in reverse order).
struct CipherKey {
    Algorithm aes;
    Key key;
};

// The AES-256-CBC key made from the key text; null members if CNG fails. The digest is wiped on return.
CipherKey make_key(std::string_view key_text) {
    if (key_text.size() > std::numeric_limits<ULONG>::max()) return {};
    std::array<UCHAR, 32> digest{};
    struct Wipe {
        std::array<UCHAR, 32>& d;
        ~Wipe() { SecureZeroMemory(d.data(), d.size()); }
    } wipe{digest};

    {
        const Algorithm sha = open_algorithm(BCRYPT_SHA256_ALGORITHM);
        if (!sha) return {};
        BCRYPT_HASH_HANDLE h = nullptr;
        // No object buffer: CNG allocates it (Windows 7 and later).
        if (!ok(BCryptCreateHash(sha.get(), &h, nullptr, 0, nullptr, 0, 0))) return {};
        const Hash hash(h);
        if (!ok(BCryptHashData(hash.get(), bytes(key_text), static_cast<ULONG>(key_text.size()), 0)) ||
            !ok(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
            return {};
        }
    }

    CipherKey out;
    out.aes = open_algorithm(BCRYPT_AES_ALGORITHM);
    if (!out.aes) return {};
    auto* mode = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC));
    if (!ok(BCryptSetProperty(out.aes.get(), BCRYPT_CHAINING_MODE, mode, sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
        return {};
    }
    BCRYPT_KEY_HANDLE k = nullptr;
    // CNG copies the key bytes into the key object, so the digest can be wiped right after.
    if (!ok(BCryptGenerateSymmetricKey(out.aes.get(), &k, nullptr, 0, digest.data(),
                                       static_cast<ULONG>(digest.size()), 0))) {
        return {};
    }
    out.key = Key(k);
    return out;
}

enum class Direction { encrypt, decrypt };

// One CBC pass over whole blocks with the zero IV; false if CNG fails. `out` has the input's size.
bool run_cbc(BCRYPT_KEY_HANDLE key, Direction direction, std::string_view in, std::string& out) {
    std::array<UCHAR, kCipherBlock> iv{};  // CNG updates it in place, so each call gets a fresh one
    out.assign(in.size(), '\0');
    ULONG written = 0;
    const auto size = static_cast<ULONG>(in.size());
    const NTSTATUS status = direction == Direction::encrypt
                                ? BCryptEncrypt(key, bytes(in), size, nullptr, iv.data(),
                                                static_cast<ULONG>(iv.size()), bytes(out), size, &written, 0)
                                : BCryptDecrypt(key, bytes(in), size, nullptr, iv.data(),
                                                static_cast<ULONG>(iv.size()), bytes(out), size, &written, 0);
    return ok(status) && written == size;
}

constexpr std::size_t kMaxInput = std::numeric_limits<ULONG>::max() - 2 * kCipherBlock;

}  // namespace

std::optional<std::string> encrypt_record(std::string_view plaintext, std::string_view key_text) {
    if (plaintext.size() > kMaxInput) return std::nullopt;
    const CipherKey key = make_key(key_text);
    if (!key.key) return std::nullopt;
    std::string padded = pad_block(plaintext);
    std::string out;
    const bool done = run_cbc(key.key.get(), Direction::encrypt, padded, out);
    discard(padded);
    if (!done) return std::nullopt;
    return out;
}

std::optional<std::string> decrypt_record(std::string_view ciphertext, std::string_view key_text) {
    if (ciphertext.empty() || ciphertext.size() % kCipherBlock != 0 || ciphertext.size() > kMaxInput) {
        return std::nullopt;
    }
    const CipherKey key = make_key(key_text);
    if (!key.key) return std::nullopt;
    std::string out;
    if (!run_cbc(key.key.get(), Direction::decrypt, ciphertext, out)) {
        discard(out);
        return std::nullopt;
    }
    const std::optional<std::size_t> length = unpadded_length(out);
    if (!length) {
        discard(out);
        return std::nullopt;
    }
    SecureZeroMemory(out.data() + *length, out.size() - *length);
    out.resize(*length);
    return out;
}

}  // namespace ravelin::account
