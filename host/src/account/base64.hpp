#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4), strict on input: the account data file is
// read exactly as stored, so nothing that a writer of ours could not have produced is tolerated.
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::account {

// Encodes bytes with "=" filling to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Decodes `text` or answers nullopt. The "=" filling may be left out wholly or in part; anything
// else outside the alphabet (whitespace, line breaks, a byte-order mark), "=" other than as trailing
// filling of the last group, a last group of one character, or non-zero unused bits fail.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ravelin::account
