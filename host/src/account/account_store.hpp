#pragma once
// The account data store: the user's plant identifier and password, kept encrypted in
// <roaming folder>/zelk-native/reporting.dat. Nothing is kept in memory between calls.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/dispatch.hpp"
#include "interfaces/files.hpp"
#include "util/result.hpp"

namespace ravelin::account {

inline constexpr std::string_view kFolderName = "zelk-native";
inline constexpr std::string_view kFileName = "reporting.dat";

// Texts a failed load rejects the page's call with.
inline constexpr std::string_view kNotFound = "Config file not found";
inline constexpr std::string_view kUndecryptable = "Could not decrpyt data";
inline constexpr std::string_view kNoSeparator = "Account data has no separator";

struct StoreLocation {
    std::optional<std::filesystem::path> roaming_folder;  // nullopt: it could not be resolved
    std::string key_text;
    platform::Files* files = nullptr;  // null: platform::system_files()
};

using AccountData = std::pair<std::string, std::string>;  // customer, password

// Everything a load does after reading the file's bytes: UTF-8 check, Base64, decryption,
// unpadding, UTF-8 check of the record and the split at "|".
Result<AccountData> decode_account_file(std::string_view content, std::string_view key_text);

// The file content a save writes for these values: Base64 text only, no line break.
std::optional<std::string> encode_account_file(std::string_view customer, std::string_view password,
                                               std::string_view key_text);

Result<AccountData> load_account_data(const StoreLocation& location);

// Replaces the file as a whole: the old content stays intact unless the new one is complete on disk.
bool save_account_data(const StoreLocation& location, std::string_view customer, std::string_view password);

// Registers "load_account_data" and "save_account_data" in the bridge's table. `locate` is called per
// call, so the folder is resolved afresh each time.
void register_account_commands(bridge::CommandTable& table, std::function<StoreLocation()> locate);

}  // namespace ravelin::account
