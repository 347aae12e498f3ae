#include "account/account_store.hpp"

#include <sodium.h>

#include "account/account_cipher.hpp"
#include "account/base64.hpp"
#include "interfaces/system.hpp"
#include "util/text.hpp"

namespace ravelin::account {
namespace {

namespace fs = std::filesystem;

// A record of two form fields makes a file of a few hundred bytes. A larger file is damaged data,
// and reading it whole would stall the window thread that answers the page.
constexpr std::size_t kMaxFileSize = 64 * 1024;

platform::Files& files_of(const StoreLocation& location) {
    return location.files ? *location.files : platform::system_files();
}

// Wipes a buffer that held the plain record; the compiler may not drop it as a dead store.
void wipe(std::string& secret) { sodium_memzero(secret.data(), secret.size()); }

}  // namespace

Result<AccountData> decode_account_file(std::string_view content, std::string_view key_text) {
    if (!text::is_valid_utf8(content)) return fail(std::string(kNotFound));
    const std::optional<std::string> ciphertext = base64_decode(content);
    if (!ciphertext) return fail(std::string(kUndecryptable));
    std::optional<std::string> record = decrypt_record(*ciphertext, key_text);
    if (!record || !text::is_valid_utf8(*record)) return fail(std::string(kUndecryptable));

    // Every "|" separates: the first piece is the customer, the second the password, and any
    // further pieces are dropped.
    const std::string_view view = *record;
    const std::size_t first = view.find('|');
    std::optional<AccountData> data;
    if (first != std::string_view::npos) {
        const std::string_view rest = view.substr(first + 1);
        data.emplace(std::string(view.substr(0, first)), std::string(rest.substr(0, rest.find('|'))));
    }
    wipe(*record);
    if (!data) return fail(std::string(kNoSeparator));
    return std::move(*data);
}

std::optional<std::string> encode_account_file(std::string_view customer, std::string_view password,
                                               std::string_view key_text) {
    std::string record;
    record.reserve(customer.size() + 1 + password.size());
    record.append(customer).append(1, '|').append(password);
    const std::optional<std::string> ciphertext = encrypt_record(record, key_text);
    wipe(record);
    if (!ciphertext) return std::nullopt;
    return base64_encode(*ciphertext);
}

Result<AccountData> load_account_data(const StoreLocation& location) {
    if (!location.roaming_folder) return fail(std::string(kNotFound));
    platform::Files& files = files_of(location);
    const fs::path folder = *location.roaming_folder / kFolderName;
    // A link in the folder's place, or someone else's folder, is not ours to read from.
    if (!files.is_own_folder(folder)) return fail(std::string(kNotFound));
    const std::optional<std::string> content = files.read_file(folder / kFileName, kMaxFileSize);
    if (!content) {
        const std::optional<std::uint64_t> size = files.file_size(folder / kFileName);
        return fail(std::string(size && *size > kMaxFileSize ? kUndecryptable : kNotFound));
    }
    return decode_account_file(*content, location.key_text);
}

bool save_account_data(const StoreLocation& location, std::string_view customer, std::string_view password) {
    if (!location.roaming_folder) return false;
    const fs::path folder = *location.roaming_folder / kFolderName;
    platform::Files& files = files_of(location);
    // A missing configuration folder is made, one level only (unlike the roaming folder on Windows,
    // it need not exist yet on a fresh account). Our own folder must be ours: never written through
    // a link or into someone else's folder.
    if (!files.ensure_folder(*location.roaming_folder) || !files.ensure_own_folder(folder)) return false;
    const std::optional<std::string> content = encode_account_file(customer, password, location.key_text);
    if (!content) return false;
    return files.replace_file(folder / kFileName, *content);
}

void register_account_commands(bridge::CommandTable& table, std::function<StoreLocation()> locate) {
    using bridge::Json;
    using bridge::Outcome;
    table.add("save_account_data", [locate](const bridge::Arguments& args) {
        const Result<std::string> customer = args.string("customer");
        if (!customer) return Outcome::reject(Json(customer.error()));
        const Result<std::string> password = args.string("password");
        if (!password) return Outcome::reject(Json(password.error()));
        return Outcome::fulfil(Json(save_account_data(locate(), *customer, *password)));
    });
    table.add("load_account_data", [locate](const bridge::Arguments&) {
        const Result<AccountData> data = load_account_data(locate());
        if (!data) return Outcome::reject(Json(data.error()));
        return Outcome::fulfil(Json::array({data->first, data->second}));
    });
}

}  // namespace ravelin::account
