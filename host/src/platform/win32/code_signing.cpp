// Authenticode through WinVerifyTrust, copies in a folder that only administrators may change, and a
// package's version read through the Windows Installer's own database calls.
#include "interfaces/code_signing.hpp"

#include <windows.h>
// windows.h first: the others rely on its types.
#include <bcrypt.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/win32/handle.hpp"
#include "platform/win32/wide_text.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;
using win32::adopt;
using win32::error_text;
using win32::Handle;

// Names the signer of a package, makes a copy of it that ordinary users cannot alter, and reads
// its version from the installer database. The three calls share no state and can be made in any
// order; a caller who wants the answers to hold for the copy passes the copy's path to the other
// two. A copy lives as long as its ProtectedCopy object unless keep() was called, and kept ones
// are swept up by a later protected_copy call. Failures come back as text or as an empty optional.
std::string hex_status(LONG status) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08lX", static_cast<unsigned long>(status));
    return text.data();
}

// What WinVerifyTrust's answer means for a package, in the words of the log.
std::string trust_failure(LONG status) {
    std::string why;
    // Codes that call for the same words share a case. The raw status is appended to every answer,
    // so a code that falls to the default can still be told apart in the log.
    switch (status) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
            why = "it carries no signature";
            break;
        case TRUST_E_BAD_DIGEST:
            why = "its content was changed after it was signed";
            break;
        case TRUST_E_CERT_SIGNATURE:
        case CRYPT_E_HASH_VALUE:
            why = "its signature is broken";
            break;
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            why = "its certificate does not lead to a root this system trusts";
            break;
        case CERT_E_EXPIRED:
            why = "its certificate was not valid when it was signed";
            break;
        case CERT_E_REVOKED:
            why = "its certificate was revoked";
            break;
        case TRUST_E_EXPLICIT_DISTRUST:
            why = "its signer is distrusted on this system";
            break;
        default:
            why = "its signature is not valid";
            break;
    }
    return why + " (" + hex_status(status) + ")";
}

// The certificate's subject as X.500 text, or nothing when it is empty or cannot be converted.
std::optional<std::string> subject_of(PCCERT_CONTEXT certificate) {
    const DWORD type = CERT_X500_NAME_STR;
    // The first call only measures. The length counts the terminating null, so 1 means an empty
    // name, and the null is cut off again after the second call has written it.
    const DWORD length =
        CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject, type, nullptr, 0);
    if (length <= 1) return std::nullopt;
    std::wstring name(length, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject, type, name.data(), length);
    name.resize(length - 1);
    return win32::narrow(name);
}

// Owns the copy's file and folder and holds the file open, which keeps others from writing to it
// or deleting it meanwhile.
class ProtectedCopyOnDisk final : public ProtectedCopy {
  public:
    ProtectedCopyOnDisk(fs::path folder, fs::path file, Handle held)
        : folder_(std::move(folder)), file_(std::move(file)), held_(std::move(held)) {}
    ~ProtectedCopyOnDisk() override {
        // The handle goes first: it was opened without delete sharing, so DeleteFileW would fail
        // while it is open. The file goes before the folder because RemoveDirectoryW takes only
        // empty folders.
        held_.reset();
        if (kept_) return;
        DeleteFileW(file_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    const fs::path& path() const override { return file_; }
    // Leaves file and folder on disk after this object is gone; the handle is still closed then.
    void keep() override { kept_ = true; }

  private:
    fs::path folder_;
    fs::path file_;
    Handle held_;
    bool kept_ = false;
};

// The Windows folder's Temp: users may add to it but not change or remove what others made there, so
// a folder made there with its own access list stays as made.
std::optional<fs::path> system_temp_folder() {
    std::array<wchar_t, MAX_PATH + 1> windows{};
    const UINT length = GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    // On success the length excludes the terminating null; with a buffer too small it is the size
    // needed, so a value of at least the buffer's size means nothing usable was written.
    if (length == 0 || length >= windows.size()) return std::nullopt;
    return fs::path(std::wstring(windows.data(), length)) / L"Temp";
}

// Shared by the naming of new folders and the search for old ones. After a change of this prefix,
// folders left under the former one would no longer be found.
constexpr std::wstring_view kCopyFolderPrefix = L"ravelin-install-";

// The prefix followed by two hex digits per byte, high half first: 0xA7 becomes "a7", and 8 bytes
// give 16 digits.
std::wstring random_name() {
    std::array<unsigned char, 8> bytes{};
    BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    std::wstring name(kCopyFolderPrefix);
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    for (const unsigned char byte : bytes) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name;
}

// A kept copy is read by the installer within minutes; one older than a day is of no use to anybody.
void remove_earlier_copies(const fs::path& parent) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (parent / (std::wstring(kCopyFolderPrefix) + L"*")).wstring();
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into one count of 100 ns steps, so that times can be added and
    // compared.
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    constexpr unsigned long long kDay = 24ULL * 60 * 60 * 10'000'000;  // in 100 ns
    do {
        // Passes over plain files, links and anything younger than a day. A link is left alone
        // because the delete below would otherwise reach into the folder it points to. With kDay
        // at 864,000,000,000 steps, a folder made 23 hours ago stays and one made 25 hours ago
        // goes.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            ticks(found.ftCreationTime) + kDay > ticks(now)) {
            continue;
        }
        const fs::path folder = parent / found.cFileName;
        // The file name must match the one protected_copy writes. A folder that holds anything
        // else is not empty and stays, and a failed delete is simply tried again by the next call.
        DeleteFileW((folder / L"ravelin-update.msi").c_str());
        RemoveDirectoryW(folder.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

class SystemCodeSigning final : public CodeSigning {
  public:
    Result<Signer> signer(const fs::path& file) override {
        // Sharing for reading only: while this handle is open nobody can write to, rename or
        // delete the file, and WinVerifyTrust reads through the same handle.
        const Handle handle = adopt(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return fail(error_text(GetLastError()));
        WINTRUST_FILE_INFO file_info{};
        file_info.cbStruct = sizeof file_info;
        file_info.pcwszFilePath = file.c_str();
        file_info.hFile = handle.get();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        // Plant PCs are often offline: a revocation check would refuse every package there.
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file_info;
        // VERIFY keeps the provider's state in hWVTStateData after the call; the signer is read
        // from it below.
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

        // Starts as a failure and is replaced only when the status is success.
        Result<Signer> result = fail(trust_failure(status));
        if (status == ERROR_SUCCESS) {
            CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
            CRYPT_PROVIDER_SGNR* signer =
                provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
            std::optional<std::string> subject;
            // Element 0 of the chain is the signer's own certificate; the issuers come after it.
            // The name is copied into a string here because the certificate belongs to the state
            // that is closed next.
            if (signer && signer->csCertChain > 0 && signer->pasCertChain && signer->pasCertChain[0].pCert) {
                subject = subject_of(signer->pasCertChain[0].pCert);
            }
            result = subject ? Result<Signer>(Signer{*subject}) : fail("its signer's name cannot be read");
        }
        // Frees that state, and has to run after a failed verification too, so no return may come
        // between the two calls.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        return result;
    }

    Result<std::unique_ptr<ProtectedCopy>> protected_copy(const fs::path& file) override {
        const std::optional<fs::path> parent = system_temp_folder();
        if (!parent) return fail("the Windows folder is unknown");
        remove_earlier_copies(*parent);
        // The system and administrators alone, inherited by the copy; nothing from the folder above.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                  SDDL_REVISION_1, &descriptor, nullptr)) {
            return fail(error_text(GetLastError()));
        }
        // Only points to the descriptor, which therefore must not be freed before the last
        // CreateDirectoryW below.
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        // A new folder of a name nobody can guess: one that exists already was made by someone else.
        fs::path folder;
        DWORD error = ERROR_ALREADY_EXISTS;
        // The starting value of error lets the first round run. Only a name already taken leads to
        // another try, at most 8 in all; any other error ends the loop and is reported.
        for (int attempt = 0; attempt < 8 && error == ERROR_ALREADY_EXISTS; ++attempt) {
            folder = *parent / random_name();
            error = CreateDirectoryW(folder.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
        }
        LocalFree(descriptor);
        if (error != ERROR_SUCCESS) return fail(util::utf8_of(*parent) + ": " + error_text(error));

        fs::path copy = folder / L"ravelin-update.msi";
        // TRUE makes the copy fail rather than overwrite an existing file. The error code is saved
        // before the clean-up, whose own calls may replace it.
        if (!CopyFileW(file.c_str(), copy.c_str(), TRUE)) {
            const DWORD copy_error = GetLastError();
            RemoveDirectoryW(folder.c_str());
            return fail(error_text(copy_error));
        }
        // Readers only from here on, until the copy is removed.
        Handle held = adopt(CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held) {
            const DWORD open_error = GetLastError();
            DeleteFileW(copy.c_str());
            RemoveDirectoryW(folder.c_str());
            return fail(error_text(open_error));
        }
        // From here on the object does the removing, which the failure paths above had to do by
        // hand.
        return std::unique_ptr<ProtectedCopy>(
            std::make_unique<ProtectedCopyOnDisk>(std::move(folder), std::move(copy), std::move(held)));
    }

    std::optional<std::string> package_version(const fs::path& package) override {
        MSIHANDLE database = 0, view = 0, record = 0;
        std::optional<std::string> version;
        // Each step runs only if the one before it succeeded, and the handles not reached stay 0.
        // A package without a ProductVersion row ends at the fetch and gives no version.
        if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
            MsiDatabaseOpenViewW(database,
                                 L"SELECT `Value` FROM `Property` WHERE `Property`='ProductVersion'",
                                 &view) == ERROR_SUCCESS &&
            MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
            std::array<wchar_t, 64> value{};
            // Goes in as the buffer's size with room for the null and comes out as the text's
            // length without it. A value of 64 characters or more does not fit, and the call then
            // fails.
            DWORD length = static_cast<DWORD>(value.size());
            if (MsiRecordGetStringW(record, 1, value.data(), &length) == ERROR_SUCCESS) {
                version = win32::narrow(std::wstring_view(value.data(), length));
            }
        }
        // Closed in reverse order of opening, whichever step was the last to succeed.
        for (const MSIHANDLE handle : {record, view, database}) {
            if (handle) MsiCloseHandle(handle);
        }
        return version;
    }
};

}  // namespace

// One instance for the whole program, made on the first call; it has no members, so callers share
// nothing through it.
CodeSigning& system_code_signing() {
    static SystemCodeSigning signing;
    return signing;
}

}  // namespace ravelin::platform
