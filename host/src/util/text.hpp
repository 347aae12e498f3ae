#pragma once
// UTF-8 and percent-encoding helpers shared by page serving and the update flow.
#include <string>
#include <string_view>

namespace ravelin::text {

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid subsequence by U+FFFD, as WHATWG/Unicode "lossy" decoders do.
std::string utf8_lossy(std::string_view bytes);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is. The result is raw bytes.
std::string percent_decode_bytes(std::string_view text);

// percent_decode_bytes, then utf8_lossy.
std::string percent_decode_lossy(std::string_view text);

// `text` fit for one log line: C0 controls, DEL and the C1 controls (U+0080-U+009F) written as
// "\xNN" / "\u00NN", and the backslash doubled, so that a logged name can neither break the line
// nor drive the terminal, nor pass itself off as an escape. Other bytes stay as they are.
std::string escape_controls(std::string_view text);

// Compares ASCII letters without regard to case; every other byte must match exactly. For protocol
// tokens (schemes, header names, tag names), never for user-facing text.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace ravelin::text
