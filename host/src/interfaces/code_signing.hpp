#pragma once
// Code signatures of update packages, behind a small interface so that the elevated install can be
// driven by a fake. Implemented on Windows only, where Authenticode signs the packages.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace ravelin::platform {

struct Signer {
    std::string subject;  // the signing certificate's subject, as "CN=…, O=…"
};

// A copy of a file in a new folder that only administrators and the system may change, held open so
// that nobody can change or replace it while it is held. Destroying it removes the copy and its folder
// unless it is kept.
class ProtectedCopy {
  public:
    virtual ~ProtectedCopy() = default;
    virtual const std::filesystem::path& path() const = 0;
    // Leaves the copy in place for a program that reads it after this process has ended.
    virtual void keep() = 0;
};

class CodeSigning {
  public:
    virtual ~CodeSigning() = default;
    // The signer of `file` when it carries a valid signature whose certificate chain the system trusts;
    // otherwise the reason, e.g. "it carries no signature".
    virtual Result<Signer> signer(const std::filesystem::path& file) = 0;
    // Copies kept by earlier runs more than a day ago are removed first.
    virtual Result<std::unique_ptr<ProtectedCopy>> protected_copy(const std::filesystem::path& file) = 0;
    // A Windows Installer package's ProductVersion; nullopt when it cannot be read.
    virtual std::optional<std::string> package_version(const std::filesystem::path& package) = 0;
};

// Windows' implementation.
CodeSigning& system_code_signing();

}  // namespace ravelin::platform
