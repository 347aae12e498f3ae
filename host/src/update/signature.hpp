#pragma once
// Minisign signature verification of an update archive against the built-in public key.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ravelin::update {

struct Verified {
    std::string trusted_comment;  // the text after "trusted comment: ", covered by the global signature
};

struct PublicKeyInfo {
    std::string key_id;  // upper-case hexadecimal without leading zeros, as minisign prints it
};

// Reads `public_key_base64` exactly as the verifier reads the built-in key: Base64 (standard
// alphabet) of a minisign public-key file whose key is a usable Ed25519 key. Fails with the reason
// when the program could verify nothing with it.
Result<PublicKeyInfo> read_public_key(std::string_view public_key_base64);

// A signature checked against an archive that may arrive piece by piece. For a prehashed signature
// the BLAKE2b-512 state is fed as the bytes arrive, so that once the last one is there only the
// Ed25519 checks remain; a legacy signature needs the whole archive at the end.
class ArchiveVerifier {
  public:
    // Reads the key and the signature texts (as for verify_minisign); fails on anything malformed and
    // when the key ids differ.
    static Result<ArchiveVerifier> make(std::string_view public_key_base64,
                                        std::string_view signature_base64);

    // Forget every byte seen so far: the archive starts again.
    void restart();
    // The next bytes of the archive, in order.
    void append(std::span<const std::uint8_t> piece);
    // Checks the archive, which must be exactly the bytes appended since the last restart.
    Result<Verified> finish(std::span<const std::uint8_t> archive);

    bool prehashed() const;

    ArchiveVerifier(ArchiveVerifier&&) noexcept;
    ArchiveVerifier& operator=(ArchiveVerifier&&) noexcept;
    ~ArchiveVerifier();

  private:
    struct State;
    explicit ArchiveVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// `public_key_base64`: Base64 (standard alphabet) of a minisign public-key file.
// `signature_base64`: Base64 of a minisign signature file (".minisig" content).
// Accepts prehashed ("ED", BLAKE2b-512 of the data) and legacy ("Ed", raw data) signatures; the key
// ids must match and the global signature over signature || trusted comment must verify too.
// Fails closed: any malformed input is a failure.
Result<Verified> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                 std::span<const std::uint8_t> data);

}  // namespace ravelin::update
