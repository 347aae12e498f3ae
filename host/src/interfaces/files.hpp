#pragma once
// The file operations the core needs, behind one small interface so that account/ and update/ stay
// logic over buffers. platform/posix implements it with descriptors; a Windows implementation sits
// beside it. Tests hand the core a fake or the real implementation of the system they run on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ravelin::platform {

// One file being written beneath a PrivateFolder. Destroying it before finish() leaves whatever was
// written so far.
class FileWriter {
  public:
    virtual ~FileWriter() = default;
    virtual Result<void> write(std::string_view data) = 0;
    // Applies the file's mode and closes it; the file is complete only once this succeeded.
    virtual Result<void> finish() = 0;
};

// A new folder that this process alone made, open for writing entries beneath it. Names are handed
// over as components (no separators, never "", "." or ".."; the caller has checked them), and no
// link met on disk is ever followed: a link planted after the folder was made cannot redirect a write.
class PrivateFolder {
  public:
    virtual ~PrivateFolder() = default;
    // Absolute path of the folder.
    virtual const std::filesystem::path& path() const = 0;
    // Opens each folder of `components` in turn, creating the missing ones (private to the user).
    virtual Result<void> make_folders(std::span<const std::string_view> components) = 0;
    // A new, empty file at `components` (the last one is the file's name; the folders before it are
    // made as by make_folders). An existing file of that name is replaced, never written through.
    // Only the 0755 bits of `mode` are applied (on systems with such bits), and the owner may always
    // read and write it.
    virtual Result<std::unique_ptr<FileWriter>> create_file(std::span<const std::string_view> components,
                                                            unsigned mode) = 0;
};

class Files {
  public:
    virtual ~Files() = default;

    // The system's temporary folder.
    virtual std::filesystem::path temp_folder() = 0;

    // The whole content of a regular file of at most `max_size` bytes. Nullopt when the file is
    // missing, is not a regular file (a folder, a FIFO: opening never blocks), cannot be read, or is
    // larger than `max_size`.
    virtual std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t max_size) = 0;

    // Writes `content` as the whole new file, atomically: a complete new file beside the target
    // replaces it in one step, so a failure at any point leaves the previous content whole. The file
    // is private to the user. False on any failure; no temporary file is left behind then. Temporary
    // files that an earlier replace of the same file left behind (a crash between writing and
    // renaming) are removed first, once they are a minute old.
    virtual bool replace_file(const std::filesystem::path& file, std::string_view content) = 0;

    // Size of the regular file at `file`; nullopt when it is missing or not a regular file.
    virtual std::optional<std::uint64_t> file_size(const std::filesystem::path& file) = 0;

    // True when `folder` is a folder itself, not a link to one, and belongs to the user.
    virtual bool is_own_folder(const std::filesystem::path& folder) = 0;

    // True when `folder` exists as a folder afterwards. A missing folder is created (private to the
    // user), one level only: its parent must exist. An existing folder is used unchanged; anything
    // else in its place is left alone and gives false.
    virtual bool ensure_folder(const std::filesystem::path& folder) = 0;

    // As ensure_folder, for a folder that must be the user's own: a link in its place, or a folder
    // that belongs to someone else, is left alone and gives false. A mode is left as found.
    virtual bool ensure_own_folder(const std::filesystem::path& folder) = 0;

    // Creates a new, uniquely named folder `prefix` + random suffix directly inside `parent`,
    // private to the user. It did not exist a moment ago, so nothing planted beforehand is picked up.
    virtual Result<std::unique_ptr<PrivateFolder>> make_private_folder(const std::filesystem::path& parent,
                                                                       std::string_view prefix) = 0;

    // Names of the entries directly inside `folder`, in the order the system's listing returns them.
    virtual Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder) = 0;

    // Removes the folders directly inside `parent` whose names start with `prefix`, that belong to
    // the user and were last modified at least `min_age` ago, with everything in them. No link is
    // followed: a link in such a folder's place is left alone, one inside it is removed as a link.
    // Returns how many folders were removed; what cannot be removed stays.
    virtual std::size_t remove_stale_folders(const std::filesystem::path& parent, std::string_view prefix,
                                             std::chrono::seconds min_age) = 0;

    // Moves a file, replacing a file of the target name.
    virtual Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    // Removes the file (a link as a link, never what it points to); folders are left alone. True when
    // the file is gone afterwards.
    virtual bool remove_file(const std::filesystem::path& file) = 0;
};

// The implementation of the system the program runs on.
Files& system_files();

}  // namespace ravelin::platform
