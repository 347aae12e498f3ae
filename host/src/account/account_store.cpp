#include "account/account_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account/account_cipher.hpp"
#include "account/base64.hpp"
#include "platform/system.hpp"
#include "util/text.hpp"

namespace ravelin::account {
namespace {

namespace fs = std::filesystem;

// The whole content of a regular file, or nullopt if it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& path) {
    // O_NONBLOCK keeps a FIFO in the file's place from hanging the window thread; it is then
    // refused as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string data;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                data.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                content = std::move(data);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return content;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Creates the one folder level that belongs to the store; its parent must exist already.
bool ensure_folder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a complete new file beside the target and renames it over the target, so that a failure
// at any point leaves the previous file whole.
bool replace_file(const fs::path& folder, const fs::path& target, std::string_view content) {
    std::string temp = (folder / ("." + std::string(kFileName) + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the rename itself durable. The new content is in place already, so a failure here
    // only weakens crash safety and does not turn the answer into false.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

StoreLocation roaming_location(std::string key_text) {
    return StoreLocation{platform::roaming_data_folder(), std::move(key_text)};
}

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
    OPENSSL_cleanse(record->data(), record->size());
    if (!data) return fail(std::string(kNoSeparator));
    return std::move(*data);
}

std::optional<std::string> encode_account_file(std::string_view customer, std::string_view password,
                                               std::string_view key_text) {
    std::string record;
    record.reserve(customer.size() + 1 + password.size());
    record.append(customer).append(1, '|').append(password);
    const std::optional<std::string> ciphertext = encrypt_record(record, key_text);
    OPENSSL_cleanse(record.data(), record.size());
    if (!ciphertext) return std::nullopt;
    return base64_encode(*ciphertext);
}

Result<AccountData> load_account_data(const StoreLocation& location) {
    if (!location.roaming_folder) return fail(std::string(kNotFound));
    const std::optional<std::string> content = read_file(*location.roaming_folder / kFolderName / kFileName);
    if (!content) return fail(std::string(kNotFound));
    return decode_account_file(*content, location.key_text);
}

bool save_account_data(const StoreLocation& location, std::string_view customer, std::string_view password) {
    if (!location.roaming_folder) return false;
    const fs::path folder = *location.roaming_folder / kFolderName;
    if (!ensure_folder(folder)) return false;
    const std::optional<std::string> content = encode_account_file(customer, password, location.key_text);
    if (!content) return false;
    return replace_file(folder, folder / kFileName, *content);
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
