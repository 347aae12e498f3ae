// Unpacks a verified update archive beneath a folder made for it alone.
//
// Choices:
// - Names: the stored bytes (ZIP_FL_ENC_RAW) are the name, whether or not the entry carries the
//   UTF-8 flag, and they must be valid UTF-8. Unflagged names are nominally CP437, but ASCII reads
//   the same either way and tools commonly store UTF-8 without the flag; we never transcode, so a
//   name that is not UTF-8 as stored is refused rather than guessed at.
// - A name must stay beneath the folder on any system the archive might meet: no leading "/", no
//   "\" (a separator on Windows), no ":" (drive forms and alternate data streams), no NUL, and no
//   empty, "." or ".." components. A trailing "/" marks a directory entry.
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

#include "util/text.hpp"

namespace ravelin::update {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct EntryPath {
    std::vector<std::string_view> components;
    bool directory = false;
};

std::optional<EntryPath> split_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
    EntryPath path;
    if (name.back() == '/') {
        path.directory = true;
        name.remove_suffix(1);
    }
    while (true) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        path.components.push_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return path;
}

std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Entry names exactly as the central directory stores them, in libzip's index order. libzip hands
// names out as C strings, so a NUL inside one would silently shorten it; reading the lengths here
// lets such a name be refused instead. Nullopt when the directory cannot be found or overruns.
std::optional<std::vector<std::string_view>> stored_names(std::span<const std::uint8_t> zip) {
    constexpr std::size_t kEnd = 22, kLocator = 20, kHeader = 46;
    if (zip.size() < kEnd) return std::nullopt;
    std::size_t end = zip.size() - kEnd;
    const std::size_t lowest = zip.size() - kEnd > 0xFFFF ? zip.size() - kEnd - 0xFFFF : 0;
    while (!(le(zip, end, 4) == 0x06054b50 && end + kEnd + le(zip, end + 20, 2) == zip.size())) {
        if (end == lowest) return std::nullopt;
        --end;
    }
    std::uint64_t count = le(zip, end + 10, 2);
    std::uint64_t offset = le(zip, end + 16, 4);
    if (count == 0xFFFF || offset == 0xFFFFFFFF || le(zip, end + 12, 4) == 0xFFFFFFFF) {
        if (end < kLocator || le(zip, end - kLocator, 4) != 0x07064b50) return std::nullopt;
        const std::uint64_t record = le(zip, end - kLocator + 8, 8);
        if (zip.size() < 56 || record > zip.size() - 56 || le(zip, record, 4) != 0x06064b50) return std::nullopt;
        count = le(zip, record + 32, 8);
        offset = le(zip, record + 48, 8);
    }
    std::vector<std::string_view> names;
    std::uint64_t at = offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at > zip.size() || zip.size() - at < kHeader || le(zip, at, 4) != 0x02014b50) return std::nullopt;
        const std::uint64_t name_length = le(zip, at + 28, 2);
        const std::uint64_t rest = name_length + le(zip, at + 30, 2) + le(zip, at + 32, 2);
        if (zip.size() - at - kHeader < rest) return std::nullopt;
        names.emplace_back(reinterpret_cast<const char*>(zip.data() + at + kHeader), name_length);
        at += kHeader + rest;
    }
    return names;
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// ZIP external attributes of entries made on Unix carry the file's st_mode in their upper half.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;

Result<bool> write_entry(zip_t* archive, zip_uint64_t index, platform::PrivateFolder& folder,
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
    return true;
}

Result<bool> unpack_into(std::span<const std::uint8_t> zip, platform::PrivateFolder& root) {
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
    const auto names = stored_names(zip);
    if (!names || names->size() != static_cast<std::uint64_t>(count)) return fail("archive directory is damaged");
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (raw_name == nullptr) return fail(zip_strerror(archive.get()));
        const std::string_view name = (*names)[index];
        if (name.find('\0') != std::string_view::npos) return fail("entry name holds a NUL byte");
        if (name != raw_name) return fail("archive directory is damaged");
        if (!text::is_valid_utf8(name)) return fail("entry name is not UTF-8");
        const auto path = split_entry_name(name);
        if (!path) return fail("entry name leads outside the folder: " + std::string(name));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0)
            return fail(zip_strerror(archive.get()));
        const std::uint32_t unix_mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        if ((unix_mode & kTypeMask) == kSymbolicLink)
            return fail("entry is a symbolic link: " + std::string(name));

        if (path->directory) {
            auto made = root.make_folders(path->components);
            if (!made) return fail(std::string(name) + ": " + made.error());
            continue;
        }
        const unsigned mode = unix_mode != 0 ? ((unix_mode & 0755) | 0600) : 0644;
        auto written = write_entry(archive.get(), index, root, path->components, mode);
        if (!written) return fail(std::string(name) + ": " + written.error());
    }
    return true;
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
