// Record layouts from the ZIP application note (APPNOTE.TXT 4.3.12 to 4.3.16), little-endian.
#include "update/zip_directory.hpp"

namespace ravelin::update {
namespace {

// End of central directory record.
namespace end_record {
constexpr std::uint32_t kSignature = 0x06054b50;
constexpr std::size_t kSize = 22;             // without the comment
constexpr std::size_t kEntryCount = 10;       // 2 bytes, all disks
constexpr std::size_t kDirectorySize = 12;    // 4 bytes
constexpr std::size_t kDirectoryOffset = 16;  // 4 bytes
constexpr std::size_t kCommentLength = 20;    // 2 bytes
constexpr std::size_t kMaxComment = 0xFFFF;
}  // namespace end_record

// ZIP64 end of central directory locator, right before the end record.
namespace locator {
constexpr std::uint32_t kSignature = 0x07064b50;
constexpr std::size_t kSize = 20;
constexpr std::size_t kRecordOffset = 8;  // 8 bytes
}  // namespace locator

// ZIP64 end of central directory record.
namespace zip64_record {
constexpr std::uint32_t kSignature = 0x06064b50;
constexpr std::size_t kSize = 56;             // without the extensible data
constexpr std::size_t kEntryCount = 32;       // 8 bytes, all disks
constexpr std::size_t kDirectoryOffset = 48;  // 8 bytes
}  // namespace zip64_record

// Central directory file header.
namespace header {
constexpr std::uint32_t kSignature = 0x02014b50;
constexpr std::size_t kSize = 46;           // without name, extra field and comment
constexpr std::size_t kNameLength = 28;     // 2 bytes
constexpr std::size_t kExtraLength = 30;    // 2 bytes
constexpr std::size_t kCommentLength = 32;  // 2 bytes
}  // namespace header

// A 16- or 32-bit field at its largest says "see the ZIP64 record".
constexpr std::uint64_t kZip64Count = 0xFFFF;
constexpr std::uint64_t kZip64Size = 0xFFFFFFFF;

// `bytes` little-endian bytes at `at`; the caller has checked the range.
std::uint64_t le(std::span<const std::uint8_t> zip, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | zip[at + static_cast<std::size_t>(i)];
    return v;
}

// The end record: the last signature whose comment runs exactly to the archive's end.
std::optional<std::size_t> find_end_record(std::span<const std::uint8_t> zip) {
    if (zip.size() < end_record::kSize) return std::nullopt;
    const std::size_t last = zip.size() - end_record::kSize;
    const std::size_t lowest = last > end_record::kMaxComment ? last - end_record::kMaxComment : 0;
    for (std::size_t at = last;; --at) {
        if (le(zip, at, 4) == end_record::kSignature &&
            at + end_record::kSize + le(zip, at + end_record::kCommentLength, 2) == zip.size())
            return at;
        if (at == lowest) return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<std::string_view>> stored_entry_names(std::span<const std::uint8_t> zip) {
    const auto end = find_end_record(zip);
    if (!end) return std::nullopt;
    std::uint64_t count = le(zip, *end + end_record::kEntryCount, 2);
    std::uint64_t offset = le(zip, *end + end_record::kDirectoryOffset, 4);
    if (count == kZip64Count || offset == kZip64Size ||
        le(zip, *end + end_record::kDirectorySize, 4) == kZip64Size) {
        if (*end < locator::kSize) return std::nullopt;
        const std::size_t at = *end - locator::kSize;
        if (le(zip, at, 4) != locator::kSignature) return std::nullopt;
        const std::uint64_t record = le(zip, at + locator::kRecordOffset, 8);
        if (zip.size() < zip64_record::kSize || record > zip.size() - zip64_record::kSize ||
            le(zip, record, 4) != zip64_record::kSignature)
            return std::nullopt;
        count = le(zip, record + zip64_record::kEntryCount, 8);
        offset = le(zip, record + zip64_record::kDirectoryOffset, 8);
    }
    std::vector<std::string_view> names;
    std::uint64_t at = offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at > zip.size() || zip.size() - at < header::kSize || le(zip, at, 4) != header::kSignature)
            return std::nullopt;
        const std::uint64_t name_length = le(zip, at + header::kNameLength, 2);
        const std::uint64_t rest =
            name_length + le(zip, at + header::kExtraLength, 2) + le(zip, at + header::kCommentLength, 2);
        if (zip.size() - at - header::kSize < rest) return std::nullopt;
        names.emplace_back(reinterpret_cast<const char*>(zip.data() + at + header::kSize), name_length);
        at += header::kSize + rest;
    }
    return names;
}

}  // namespace ravelin::update
