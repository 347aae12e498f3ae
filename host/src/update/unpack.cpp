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
//   streams) and NUL are refused. A trailing "/" marks a directory entry. Names that Windows reads
//   as another file (device names, a trailing dot or blank, two names differing only in case) are
//   refused on every system, so an archive unpacks to the same files everywhere.
// - Symbolic-link entries are refused: a release archive never needs one, and writing its target
//   text as a plain file would silently produce something other than what was packed.
// - Permissions: a Unix mode's 0755 bits are kept (executables stay executable); setuid, setgid and
//   sticky never are. Owner read/write is always granted so a later entry can replace the file.
// - Writing is the platform's: it gets the new folder's handle, checked name components and the
//   data in chunks, and never follows a link on disk (interfaces/files.hpp).
// - The file entries are inflated, with their CRC checks, on a thread of their own a few chunks
//   ahead of the writes, so that reading and writing overlap; the folder itself is only ever touched
//   from the calling thread, entry by entry in the archive's order, each one checked first.
#include "update/unpack.hpp"

#include <zip.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "update/entry_name.hpp"
#include "update/zip_directory.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::update {
namespace {

// Small enough for a chunk to be written while still in cache, with a few of them in flight.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kChunksInFlight = 4;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

// ZIP external attributes of entries made on Unix carry the file's st_mode in their upper half.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;

// The archive over the caller's bytes, without copying them.
Result<ZipArchive> open_archive(std::span<const std::uint8_t> zip) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    if (source == nullptr) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(std::move(message));
    }
    ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("not a ZIP archive: " + message);
    }
    zip_error_fini(&error);
    return archive;
}

// Reads the given entries in order (libzip inflates them and checks their CRCs) on a thread of its
// own, with an archive handle of its own, at most kChunksInFlight chunks ahead of the caller.
class ReadAhead {
  public:
    ReadAhead(std::span<const std::uint8_t> zip, std::vector<zip_uint64_t> entries)
        : zip_(zip), entries_(std::move(entries)) {
        thread_ = std::thread([this] { work(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk of the current entry, valid until the next call; empty at the entry's end.
    Result<std::string_view> next() {
        std::unique_lock lock(mutex_);
        if (current_.capacity() != 0) {
            free_.push_back(std::move(current_));
            current_ = {};
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !ready_.empty(); });
        Piece piece = std::move(ready_.front());
        ready_.pop_front();
        if (piece.error) return fail(std::move(*piece.error));
        current_ = std::move(piece.data);
        return std::string_view(current_.data(), current_.size());
    }

  private:
    struct Piece {
        std::vector<char> data;  // empty: the entry ends here
        std::optional<std::string> error;
    };

    // False when stopping.
    bool push(Piece piece) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        ready_.push_back(std::move(piece));
        changed_.notify_all();
        return true;
    }

    void work() {
        try {
            auto archive = open_archive(zip_);
            if (!archive) {
                push({{}, archive.error()});
                return;
            }
            for (const zip_uint64_t index : entries_) {
                std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive->get(), index, 0));
                if (!entry) {
                    push({{}, zip_strerror(archive->get())});
                    return;
                }
                while (true) {
                    std::vector<char> buffer;
                    {
                        std::unique_lock lock(mutex_);
                        changed_.wait(lock, [&] {
                            return stopping_ || !free_.empty() || allocated_ < kChunksInFlight;
                        });
                        if (stopping_) return;
                        if (!free_.empty()) {
                            buffer = std::move(free_.back());
                            free_.pop_back();
                        } else {
                            ++allocated_;
                        }
                    }
                    buffer.resize(kChunk);
                    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
                    if (n < 0) {
                        push({{}, zip_file_strerror(entry.get())});
                        return;
                    }
                    buffer.resize(static_cast<std::size_t>(n));
                    const bool end = n == 0;
                    if (end) {
                        std::lock_guard lock(mutex_);
                        free_.push_back(std::move(buffer));
                    }
                    if (!push({end ? std::vector<char>{} : std::move(buffer), std::nullopt})) return;
                    if (end) break;
                }
            }
        } catch (const std::bad_alloc&) {
            push({{}, "out of memory"});
        }
    }

    const std::span<const std::uint8_t> zip_;
    const std::vector<zip_uint64_t> entries_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> ready_;
    std::vector<std::vector<char>> free_;
    std::size_t allocated_ = 0;
    std::vector<char> current_;  // handed out by next()
    bool stopping_ = false;
    std::thread thread_;
};

Result<void> write_entry(ReadAhead& reader, platform::PrivateFolder& folder,
                         std::span<const std::string_view> components, unsigned mode) {
    auto chunk = reader.next();
    if (!chunk) return fail(chunk.error());
    auto out = folder.create_file(components, mode);
    if (!out) return fail(out.error());
    while (!chunk->empty()) {
        auto written = (*out)->write(*chunk);
        if (!written) return fail(written.error());
        chunk = reader.next();
        if (!chunk) return fail(chunk.error());
    }
    auto finished = (*out)->finish();
    if (!finished) return fail(finished.error());
    return {};
}

Result<void> unpack_into(std::span<const std::uint8_t> zip, platform::PrivateFolder& root) {
    auto archive = open_archive(zip);
    if (!archive) return fail(archive.error());

    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    const auto names = stored_entry_names(zip);
    if (!names || names->size() != static_cast<std::uint64_t>(count))
        return fail("archive directory is damaged");

    // The entries that are files by their names, in order. Any of them that the checks below refuse
    // ends the unpacking, so the reading never gets out of step with the writing.
    std::vector<zip_uint64_t> files;
    for (std::size_t i = 0; i < names->size(); ++i)
        if (!(*names)[i].ends_with('/')) files.push_back(i);
    std::optional<ReadAhead> reader;
    try {
        if (!files.empty()) reader.emplace(zip, std::move(files));
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start reading the archive: ") + e.what());
    }

    EntryNames met;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive->get(), index, ZIP_FL_ENC_RAW);
        if (raw_name == nullptr) return fail(zip_strerror(archive->get()));
        const std::string_view name = (*names)[index];
        const auto path = resolve_entry_name(name);
        if (!path) return fail(path.error());
        if (name != raw_name) return fail("archive directory is damaged");
        if (auto distinct = met.add(*path, name); !distinct) return fail(distinct.error());

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive->get(), index, 0, &system, &attributes) != 0)
            return fail(zip_strerror(archive->get()));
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
        auto written = write_entry(*reader, root, path->components, mode);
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
    if (!unpacked) return fail("unpacking into " + util::utf8_of(path) + " failed: " + unpacked.error());
    return path;
}

}  // namespace ravelin::update
