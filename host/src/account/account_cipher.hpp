#pragma once
// The account file's cipher: AES-256-CBC, key = SHA-256 of the key text's UTF-8 bytes, an all-zero
// IV, PKCS#7 padding. Key and IV are derived within each call and wiped before it returns.
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::account {

// Pads and encrypts; nullopt only if the cipher library fails.
std::optional<std::string> encrypt_record(std::string_view plaintext, std::string_view key_text);

// Decrypts and unpads; nullopt when the ciphertext is empty or not whole blocks, or the padding is wrong.
std::optional<std::string> decrypt_record(std::string_view ciphertext, std::string_view key_text);

}  // namespace ravelin::account
