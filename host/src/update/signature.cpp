// Minisign verification. Key file: "untrusted comment: ..." and Base64 of "Ed" || key id (8) ||
// Ed25519 key (32). Signature file: "untrusted comment: ...", Base64 of algorithm (2) || key id (8) ||
// signature (64), "trusted comment: ...", Base64 of the global signature (64) over signature ||
// trusted comment. "ED" signs BLAKE2b-512 of the data, legacy "Ed" the data itself.
#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace ravelin::update {
namespace {

// The blank after the colon is part of both prefixes, so a comment line without it is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;

// sodium_init returns 1 when the library is already initialised, so only a negative result is a
// failure. It is run once, and a failure is remembered rather than tried again.
bool init_sodium() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    return ok;
}

// Strict standard-alphabet Base64 with padding, no whitespace, decoding to exactly `size` bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view b64) {
    std::array<std::uint8_t, N> out{};
    // One spare byte so that an over-long input shows as a wrong length rather than passing.
    std::array<std::uint8_t, N + 1> buffer{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(buffer.data(), buffer.size(), b64.data(), b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Because an end pointer is passed, libsodium reports success even if it stopped at a foreign
    // character. Only the stop position shows that the whole input was read.
    if (end != b64.data() + b64.size() || length != N) return std::nullopt;
    std::copy_n(buffer.begin(), N, out.begin());
    return out;
}

// Undoes the outer Base64, which wraps a whole minisign file; the lines inside hold Base64 of
// their own for decode_exact. `what` names the input in the error.
Result<std::string> decode_text(std::string_view b64, std::string_view what) {
    // Three bytes for each group of four characters and three to spare for an unfinished group: 10
    // characters give 10 / 4 * 3 + 3 = 9 bytes. The real length is set after decoding.
    std::string out(b64.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size())
        return fail(std::string(what) + " is not Base64");
    out.resize(length);
    if (!text::is_valid_utf8(out)) return fail(std::string(what) + " is not UTF-8 text");
    return out;
}

// Lines split at "\n" with one trailing "\r" each dropped. A final line feed ends the last line
// rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. Empty text gives no lines, while an
    // empty line in the middle is kept and counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

struct PublicKey {
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Exactly two lines are allowed, so even a blank third line is refused. What follows the comment
// prefix is not looked at.
Result<PublicKey> parse_public_key(std::string_view file) {
    const auto lines = split_lines(file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return fail("public key is not in minisign form");
    const auto raw = decode_exact<2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES>(lines[1]);
    if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("public key is not in minisign form");
    PublicKey key;
    // Of the 42 bytes, 0 and 1 are the algorithm, 2 to 9 the key id and 10 to 41 the key.
    std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
    std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
    // Such a key could never verify a signature; saying so here beats "signature does not match".
    if (crypto_core_ed25519_is_valid_point(key.key.data()) != 1)
        return fail("public key is not a valid Ed25519 key");
    return key;
}

// The untrusted comment is not kept, as neither signature covers it.
struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Both Base64 lines must have their exact length: 2 + 8 + 64 = 74 bytes for the first and 64 for
// the second.
Result<Signature> parse_signature(std::string_view file) {
    const auto lines = split_lines(file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail("signature is not in minisign form");
    const auto raw = decode_exact<2 + kKeyIdBytes + crypto_sign_BYTES>(lines[1]);
    const auto global = decode_exact<crypto_sign_BYTES>(lines[3]);
    if (!raw || !global) return fail("signature is not in minisign form");
    Signature sig;
    // Only the case of the second letter tells the two kinds apart, so the comparison must stay
    // case-sensitive.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.prehashed = true;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        sig.prehashed = false;
    else
        return fail("signature algorithm is not supported");
    std::copy_n(raw->begin() + 2, kKeyIdBytes, sig.key_id.begin());
    std::copy_n(raw->begin() + 2 + kKeyIdBytes, sig.signature.size(), sig.signature.begin());
    // The prefix is cut off because the global signature covers only the text after it; finish
    // joins exactly this string to the signature.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    sig.global_signature = *global;
    return sig;
}

}  // namespace

// Holds copies of what was parsed, so a verifier does not depend on the key and signature texts
// after make returns.
struct ArchiveVerifier::State {
    bool prehashed = false;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
    std::string trusted_comment;
    // Used for prehashed signatures only; restart must initialise it before append feeds it.
    crypto_generichash_state hash{};
    // Bytes counted since the last restart. finish sets it to all ones to mark the state as used
    // up.
    std::uint64_t appended = 0;
};

ArchiveVerifier::ArchiveVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it. A moved-from verifier has no state, so its other methods must not be called until it
// is assigned again.
ArchiveVerifier::ArchiveVerifier(ArchiveVerifier&&) noexcept = default;
ArchiveVerifier& ArchiveVerifier::operator=(ArchiveVerifier&&) noexcept = default;
ArchiveVerifier::~ArchiveVerifier() = default;

bool ArchiveVerifier::prehashed() const { return state_->prehashed; }

// Reads the key before the signature, so a fault in the key is the one reported when both are bad.
// No signature is verified yet; that is left to finish.
Result<ArchiveVerifier> ArchiveVerifier::make(std::string_view public_key_base64,
                                              std::string_view signature_base64) {
    if (!init_sodium()) return fail("cryptography library cannot be initialised");

    auto key_file = decode_text(public_key_base64, "public key");
    if (!key_file) return Error{key_file.error()};
    auto key = parse_public_key(*key_file);
    if (!key) return Error{key.error()};

    auto sig_file = decode_text(signature_base64, "signature");
    if (!sig_file) return Error{sig_file.error()};
    auto sig = parse_signature(*sig_file);
    if (!sig) return Error{sig.error()};

    // The id only gives an early and clear reason for a wrong key. Equal ids prove nothing by
    // themselves; the checks in finish decide.
    if (sig->key_id != key->key_id) return fail("signature was made with a different key");

    auto state = std::make_unique<State>();
    state->prehashed = sig->prehashed;
    state->key = key->key;
    state->signature = sig->signature;
    state->global_signature = sig->global_signature;
    state->trusted_comment = std::move(sig->trusted_comment);
    ArchiveVerifier verifier(std::move(state));
    // Starts the hash, so the caller can append at once.
    verifier.restart();
    return verifier;
}

void ArchiveVerifier::restart() {
    state_->appended = 0;
    // No key is passed, which gives plain BLAKE2b. The output length is fixed here at 64 bytes and
    // must equal the one asked for in finish.
    if (state_->prehashed) crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// For a legacy signature the bytes are only counted; finish reads them from the archive it is
// given.
void ArchiveVerifier::append(std::span<const std::uint8_t> piece) {
    state_->appended += piece.size();
    if (state_->prehashed) crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

// Two checks with the same key must pass: the signature over the digest or the archive, then the
// global signature over signature and comment. The trusted comment is handed out only after both.
Result<Verified> ArchiveVerifier::finish(std::span<const std::uint8_t> archive) {
    State& s = *state_;
    // The digest is only worth something for exactly the bytes that are checked and then unpacked.
    if (s.appended != archive.size()) return fail("the archive is not the data that was hashed");
    int verdict;
    if (s.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&s.hash, digest.data(), digest.size());
        verdict = crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), s.key.data());
    } else {
        verdict =
            crypto_sign_verify_detached(s.signature.data(), archive.data(), archive.size(), s.key.data());
    }
    // The hash state is used up either way: a second finish must start from a restart.
    restart();
    // Must follow restart, which sets the count to 0 and would let an empty archive through. All
    // ones equals no real size, so finish fails until restart is called; append needs that restart
    // too.
    s.appended = ~std::uint64_t{0};
    if (verdict != 0) return fail("signature does not match the archive");

    // The 64 signature bytes come first and the comment directly after, with no separator: a
    // comment of 10 bytes gives 74.
    std::vector<std::uint8_t> covered(s.signature.begin(), s.signature.end());
    covered.insert(covered.end(), s.trusted_comment.begin(), s.trusted_comment.end());
    if (crypto_sign_verify_detached(s.global_signature.data(), covered.data(), covered.size(),
                                    s.key.data()) != 0)
        return fail("trusted comment signature does not match");

    return Verified{s.trusted_comment};
}

// Goes through the same decode_text and parse_public_key as make, so both accept the same keys.
Result<PublicKeyInfo> read_public_key(std::string_view public_key_base64) {
    if (!init_sodium()) return fail("cryptography library cannot be initialised");
    auto key_file = decode_text(public_key_base64, "public key");
    if (!key_file) return Error{key_file.error()};
    auto key = parse_public_key(*key_file);
    if (!key) return Error{key.error()};
    // minisign prints the id as a little-endian 64-bit number in hexadecimal, without leading zeros.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    PublicKeyInfo info;
    // Goes from the last byte to the first, as the id is little-endian, with the high half of each
    // byte first. The bytes 34 12 and six zeros give "0000000000001234", then "1234" once the
    // zeros are cut.
    for (auto byte = key->key_id.rbegin(); byte != key->key_id.rend(); ++byte) {
        info.key_id += kDigits[*byte >> 4];
        info.key_id += kDigits[*byte & 15];
    }
    // At most 15 of the 16 digits are cut, so an id of zero still prints as "0".
    info.key_id.erase(0, std::min(info.key_id.find_first_not_of('0'), info.key_id.size() - 1));
    return info;
}

// Checks data that is already complete. make leaves the verifier restarted, so one append and one
// finish over the same span are enough.
Result<Verified> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                 std::span<const std::uint8_t> data) {
    auto verifier = ArchiveVerifier::make(public_key_base64, signature_base64);
    if (!verifier) return Error{verifier.error()};
    verifier->append(data);
    return verifier->finish(data);
}

}  // namespace ravelin::update
