// Unpacks a verified update archive beneath a folder made for it alone.
//
// Choices:
// - Names: the stored bytes (ZIP_FL_ENC_RAW) are the name, whether or not the entry carries the
//   UTF-8 flag, and they must be valid UTF-8. Unflagged names are nominally CP437, but ASCII reads
//   the same either way and tools commonly store UTF-8 without the flag; we never transcode, so a
//   name that is not UTF-8 as stored is refused rather than guessed at.
// - A name must stay beneath the folder on any system the archive might meet (entry_name.hpp):
//   "./setup.msi", "a//b" and "a/../b" are resolved to where they lead, and a name that leaves the
//   folder, an absolute name, "\" (a separator on Windows), ":" (drive forms and alternate data
//   streams) and NUL are refused. A trailing "/" marks a directory entry.
// - Symbolic-link entries are refused: a release archive never needs one, and writing its target
//   text as a plain file would silently produce something other than what was packed.
// - Permissions: a Unix mode's 0755 bits are kept (executables stay executable); setuid, setgid and
//   sticky never are. Owner read/write is always granted so a later entry can replace the file.
// - Writing is the platform's: it gets the new folder's handle, checked name components and the
//   data in chunks, and never follows a link on disk (platform/files.hpp).
#include "update/unpack.hpp"

#include <zip.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/entry_name.hpp"
#include "update/zip_directory.hpp"

namespace ravelin::update {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// ZIP external attributes of entries made on Unix carry the file's st_mode in their upper half.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;

Result<void> write_entry(zip_t* archive, zip_uint64_t index, platform::PrivateFolder& folder,
                         std::span<const std::string_view> components, unsigned mode) {
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return fail(zip_strerror(archive));
    auto out = folder.create_file(components, mode);
    if (!out) return fail(out.error());

    std::array<char, kChunk> buffer;
    while (true) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(zip_file_strerror(entry.get()));
        if (n == 0) break;
        auto written = (*out)->write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!written) return fail(written.error());
    }
    auto finished = (*out)->finish();
    if (!finished) return fail(finished.error());
    return {};
}

Result<void> unpack_into(std::span<const std::uint8_t> zip, platform::PrivateFolder& root) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    if (source == nullptr) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(std::move(message));
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("not a ZIP archive: " + message);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    const auto names = stored_entry_names(zip);
    if (!names || names->size() != static_cast<std::uint64_t>(count))
        return fail("archive directory is damaged");
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (raw_name == nullptr) return fail(zip_strerror(archive.get()));
        const std::string_view name = (*names)[index];
        const auto path = resolve_entry_name(name);
        if (!path) return fail(path.error());
        if (name != raw_name) return fail("archive directory is damaged");

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0)
            return fail(zip_strerror(archive.get()));
        const std::uint32_t unix_mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        if ((unix_mode & kTypeMask) == kSymbolicLink)
            return fail("entry is a symbolic link: " + std::string(name));

        if (path->directory) {
            if (path->components.empty()) continue;  // the folder itself, as "./" names it
            auto made = root.make_folders(path->components);
            if (!made) return fail(std::string(name) + ": " + made.error());
            continue;
        }
        const unsigned mode = unix_mode != 0 ? ((unix_mode & 0755) | 0600) : 0644;
        auto written = write_entry(archive.get(), index, root, path->components, mode);
        if (!written) return fail(std::string(name) + ": " + written.error());
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> unpack_to_new_temp_folder(std::span<const std::uint8_t> zip,
                                                        const std::filesystem::path& temp_root,
                                                        platform::Files& files) {
    // A folder that did not exist a moment ago: nothing planted beforehand (a link, a prepared file,
    // a folder writable by others) can be picked up or written through.
    auto folder = files.make_private_folder(temp_root, kFolderPrefix);
    if (!folder) return fail("cannot create a temporary folder: " + folder.error());
    const std::filesystem::path path = (*folder)->path();
    auto unpacked = unpack_into(zip, **folder);
    if (!unpacked) return fail("unpacking into " + path.string() + " failed: " + unpacked.error());
    return path;
}

}  // namespace ravelin::update
