#pragma once
// Minisign signature verification of an update archive against the built-in public key.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ravelin::update {

struct Verified {
    std::string trusted_comment;  // the text after "trusted comment: ", covered by the global signature
};

// `public_key_base64`: Base64 (standard alphabet) of a minisign public-key file.
// `signature_base64`: Base64 of a minisign signature file (".minisig" content).
// Accepts prehashed ("ED", BLAKE2b-512 of the data) and legacy ("Ed", raw data) signatures; the key
// ids must match and the global signature over signature || trusted comment must verify too.
// Fails closed: any malformed input is a failure.
Result<Verified> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                 std::span<const std::uint8_t> data);

}  // namespace ravelin::update
