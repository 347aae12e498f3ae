// Unpacking update archives made before the tests ran (tools/make_test_fixtures.py), hostile ones
// included.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <nlohmann/json.hpp>
#include <set>

#include "../tools/io_test_support.hpp"
#include "../tools/made_fixtures.hpp"
#include "memory_files.hpp"
#include "update/unpack.hpp"

namespace ravelin::update {
namespace {

namespace fs = std::filesystem;
using made_fixtures::hex;
using nlohmann::json;
using testing_io::read_file;
using testing_io::TempDir;

// Paths and names as UTF-8 with "/" between the parts, on every system.
std::string utf8(const fs::path& path) {
    // generic_u8string gives UTF-8 whatever the system's narrow encoding is. Its char8_t units are
    // then copied one by one into a plain string, so results compare with the literals in the
    // tests.
    const std::u8string text = path.generic_u8string();
    return {text.begin(), text.end()};
}
// A path built from char8_t text is read as UTF-8. Built from plain char, it would go through the
// local code page on Windows and "Grüße" could name another file.
fs::path from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The span only borrows the string. Wrapping a temporary, as in bytes_of(make_zip(...)), works
// while the span is used within the same full expression; a span kept longer would dangle.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every path below `folder`, relative to it.
std::set<std::string> tree(const fs::path& folder) {
    // Folders get a trailing "/", so an empty folder and a file of the same name compare as
    // different. The set makes the order of the directory walk irrelevant.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out.insert(utf8(fs::relative(entry.path(), folder)) + (entry.is_directory() ? "/" : ""));
    return out;
}

// Gives each test a private base folder with "root" inside it, which serves as the temporary root
// handed to the unpacker. The level above root belongs to the test too, so a file that climbs out
// of root can be noticed.
class UpdateUnpack : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(root()); }

    // The ZIP that make_zip.py built from a list of entry descriptions.
    static std::string make_zip(const json& entries) { return made_fixtures::archive("make_zip", entries); }

    fs::path root() const { return base_ / "root"; }

    // The temporary root holds exactly one new folder and nothing else; the folder is returned.
    fs::path only_new_folder() {
        // Two levels are checked: a name that climbs one step out of the new folder would add an
        // entry to root, and one that climbs two steps would add an entry beside root.
        std::vector<fs::path> inside;
        for (const auto& e : fs::directory_iterator(root())) inside.push_back(e.path());
        // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is
        // recorded and the function carries on. That is why the return below must cope with an
        // empty list.
        EXPECT_EQ(inside.size(), 1u);
        std::set<std::string> around;
        for (const auto& e : fs::directory_iterator(base_.path()))
            around.insert(e.path().filename().string());
        EXPECT_EQ(around, std::set<std::string>{"root"});
        return inside.empty() ? fs::path() : inside.front();
    }

    TempDir base_;
};

TEST_F(UpdateUnpack, WritesFilesAndFoldersBeneathANewFolder) {
    std::string big;
    // The unsigned product wraps around, which gives varied digits that are the same on every run.
    // Such text does not shrink to almost nothing when compressed, as one repeated letter would.
    for (int i = 0; big.size() < 1'500'000; ++i) big += std::to_string(i * 2654435761u) + ",";
    const json entries = json::array({
        {{"name", "setup.msi"}, {"data", "package"}},
        {{"name", "d1/d2/deep.txt"}, {"data", "deep"}},  // parents without entries of their own
        {{"name", "empty/"}},
        {{"name", "e/"}},
        {{"name", "e/inner.txt"}, {"data", "inner"}},
        {{"name", "Grüße/Straße.txt"}, {"data", "utf-8, flagged"}},
        {{"raw_name_hex", hex("caf\xc3\xa9.txt")}, {"data", "utf-8, not flagged"}},
        {{"name", "big.bin"}, {"data", big}},
        {{"name", "stored.bin"}, {"data", big.substr(0, 200'000)}, {"store", true}},
        {{"name", "same.txt"}, {"data", "the first, longer version"}},
        {{"name", "same.txt"}, {"data", "second"}},
        {{"name", "zero.txt"}},
    });
    // The archive covers both compressed and stored data, implied and explicit folders, flagged
    // and unflagged UTF-8 names, a repeated name and an entry without data.
    auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(entries)), root());
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, only_new_folder());
    EXPECT_EQ(folder->parent_path(), root());

    // "d1/" and "d1/d2/" are expected although only the file below them is listed in the archive.
    // "same.txt" appears once, since both entries lead to one path.
    const std::set<std::string> expected = {
        "setup.msi", "d1/",         "d1/d2/",   "d1/d2/deep.txt",   "empty/",
        "e/",        "e/inner.txt", "Grüße/",   "Grüße/Straße.txt", "café.txt",
        "big.bin",   "stored.bin",  "same.txt", "zero.txt",
    };
    EXPECT_EQ(tree(*folder), expected);
    EXPECT_EQ(read_file(*folder / "d1/d2/deep.txt"), "deep");
    EXPECT_EQ(read_file(*folder / from_utf8("Grüße/Straße.txt")), "utf-8, flagged");
    EXPECT_EQ(read_file(*folder / from_utf8("café.txt")), "utf-8, not flagged");
    EXPECT_EQ(read_file(*folder / "big.bin"), big);
    EXPECT_EQ(read_file(*folder / "stored.bin"), big.substr(0, 200'000));
    // The later entry wins and must replace the content whole. The first version is longer, so
    // writing over it without cutting it off would leave its tail after "second".
    EXPECT_EQ(read_file(*folder / "same.txt"), "second");
    EXPECT_EQ(read_file(*folder / "zero.txt"), "");

#ifndef _WIN32  // on Windows the folder takes the access rules of the user's temporary folder
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so 0700 also says that none of
    // those is set.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the new folder is for this user only";
#endif
}

TEST_F(UpdateUnpack, HandsThePlatformCheckedNamesModesAndChunks) {
    testing_memory::MemoryFiles files;
    files.folders = {"/memory", "/memory/tmp"};
    std::string big;
    for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i * 2654435761u) + ",";
    const json entries = json::array({
        {{"name", "docs/"}},
        {{"name", "docs/a/b.txt"}, {"data", "deep"}},
        {{"name", "big.bin"}, {"data", big}},
        {{"name", "run"}, {"data", "#!"}, {"mode", 0104755}},
        {{"name", "plain"}, {"data", "p"}, {"system", "dos"}},
    });
    auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(entries)), "/memory/tmp", files);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, "/memory/tmp/ravelin-update-1");
    // The one recorded call asks for a private folder and gives only the parent and the name's
    // beginning. The "1" at the end of the resulting path is therefore added on the platform's
    // side of the interface.
    EXPECT_EQ(files.calls, std::vector<std::string>{"private /memory/tmp ravelin-update-"});
    EXPECT_TRUE(files.folders.contains(*folder / "docs"));
    // "docs/a" has no entry of its own; it must be made on the way to "docs/a/b.txt".
    EXPECT_TRUE(files.folders.contains(*folder / "docs/a"));

    const auto& deep = files.files.at(*folder / "docs/a/b.txt");
    EXPECT_EQ(deep.content, "deep");
    // finished is checked besides the content, because a file can hold all its bytes without ever
    // having been completed.
    EXPECT_TRUE(deep.finished);
    const auto& large = files.files.at(*folder / "big.bin");
    EXPECT_EQ(large.content, big);
    EXPECT_GT(large.writes, 1u) << "the entry arrives in chunks, never whole";
    EXPECT_TRUE(large.finished);
    // 0104755 loses the file type and the set-user-id bit and arrives as 0755. The entry marked
    // "dos" has no Unix mode to pass on and gets 0644.
    EXPECT_EQ(files.files.at(*folder / "run").mode, 0755u) << "set-id bits never reach the platform";
    EXPECT_EQ(files.files.at(*folder / "plain").mode, 0644u);
    EXPECT_FALSE(fs::exists(root() / "ravelin-update-1"));

    // A write that fails fails the unpacking, naming the entry.
    files.refuse_writes = true;
    auto failed = unpack_to_new_temp_folder(
        bytes_of(make_zip(json::array({{{"name", "x.msi"}, {"data", "x"}}}))), "/memory/tmp", files);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("x.msi: disk full"), std::string::npos) << failed.error();
}

// A link planted beneath the new folder is refused by the platform (the Windows layer sees it as a
// reparse point); Wine makes none that shows as one, so the refusal is checked here through a stand-in
// that reports a link. The unpacking stops there and writes nothing through it or after it.
TEST_F(UpdateUnpack, ALinkOnTheWayStopsTheUnpacking) {
    testing_memory::MemoryFiles files;
    files.folders = {"/memory", "/memory/tmp"};
    files.links = {"/memory/tmp/ravelin-update-1/docs/a"};
    const json entries = json::array({
        {{"name", "docs/"}},
        {{"name", "docs/a/b.txt"}, {"data", "deep"}},
        {{"name", "big.bin"},
         {"data",
          [] {
              // 300,000 bytes take several chunks, so this entry after the link would leave a
              // trace if the unpacking went on.
              std::string big;
              for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i * 2654435761u) + ",";
              return big;
          }()}},
        {{"name", "run"}, {"data", "#!"}, {"mode", 0104755}},
        {{"name", "plain"}, {"data", "p"}, {"system", "dos"}},
    });
    auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(entries)), "/memory/tmp", files);
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("docs/a/b.txt: a link stands in the way"), std::string::npos)
        << folder.error();
    // Only the folder "docs/" comes before the refused entry, so no file at all may exist, not
    // even an empty one.
    EXPECT_TRUE(files.files.empty()) << "nothing is written through the link or after it";
}

// The entries are read a few chunks ahead of the writes: several entries of many chunks each, folders
// between them, arrive whole, each in its own file, and a check sum that fails half way stops the
// unpacking at that entry, naming it.
TEST_F(UpdateUnpack, ReadingAheadKeepsEveryEntryInStep) {
    std::string big;
    for (int i = 0; big.size() < 1'500'000; ++i) big += std::to_string(i * 2654435761u) + ",";
    // Puts the marker 1,200,000 bytes into an entry of more than twice that size, so the damage
    // made later lies many chunks deep. The entry is stored, not compressed, which lets find
    // locate the marker in the archive's raw bytes.
    const std::string other(1'200'000, 'o');
    const std::string marker = "the second entry's bytes, which will not match its check sum";
    const json entries = json::array({
        {{"name", "first.bin"}, {"data", big}},
        {{"name", "d/"}},
        {{"name", "d/second.bin"}, {"data", other + marker + other}, {"store", true}},
        {{"name", "empty"}, {"data", ""}},
        {{"name", "d/third.bin"}, {"data", big.substr(0, 700'000)}, {"store", true}},
        {{"name", "last.txt"}, {"data", "last"}},
    });
    const std::string zip = make_zip(entries);

    auto folder = unpack_to_new_temp_folder(bytes_of(zip), root());
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(tree(*folder),
              (std::set<std::string>{"d/", "d/second.bin", "d/third.bin", "empty", "first.bin", "last.txt"}));
    EXPECT_EQ(read_file(*folder / "first.bin"), big);
    EXPECT_EQ(read_file(*folder / "d/second.bin"), other + marker + other);
    EXPECT_EQ(read_file(*folder / "empty"), "");
    EXPECT_EQ(read_file(*folder / "d/third.bin"), big.substr(0, 700'000));
    EXPECT_EQ(read_file(*folder / "last.txt"), "last");
    // Clears the good result away, because only_new_folder below accepts exactly one folder in
    // root.
    fs::remove_all(*folder);

    std::string broken = zip;
    const auto at = broken.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Flipping this bit turns the marker's first "t" (0x74) into "T" (0x54). The length stays the
    // same, so nothing but the check sum can tell.
    broken[at] ^= 0x20;
    auto failed = unpack_to_new_temp_folder(bytes_of(broken), root());
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("d/second.bin: "), std::string::npos) << failed.error();
    // A failed call hands back no path, but its folder stays on disk, so it has to be looked up.
    // The entry before the damage must be complete there, and the ones after it must be missing
    // even if their bytes had been read ahead.
    const fs::path made = only_new_folder();
    EXPECT_EQ(read_file(made / "first.bin"), big);
    EXPECT_FALSE(fs::exists(made / "d/third.bin"));
    EXPECT_FALSE(fs::exists(made / "last.txt"));
}

// A write that fails while the reading is chunks ahead ends the unpacking at once.
TEST_F(UpdateUnpack, AWriteFailingMidEntryStopsTheReadingAhead) {
    std::string big(3'000'000, '\0');
    // Repeats the 23 letters from "a" to "w", so the archive stays small while the unpacked entry
    // is still 3,000,000 bytes.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    const std::string zip =
        make_zip(json::array({{{"name", "big.bin"}, {"data", big}}, {{"name", "after.bin"}, {"data", big}}}));
    // The disk fills at the first, second or fourth write. The last value also requires big.bin to
    // need more than three writes; with larger chunks the error would name after.bin instead.
    for (const std::size_t writes : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("disk full after " + std::to_string(writes) + " writes");
        testing_memory::MemoryFiles files;
        files.folders = {"/memory", "/memory/tmp"};
        files.writes_left = writes;
        auto failed = unpack_to_new_temp_folder(bytes_of(zip), "/memory/tmp", files);
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(failed.error().find("big.bin: disk full"), std::string::npos) << failed.error();
        EXPECT_FALSE(files.files.contains("/memory/tmp/ravelin-update-1/after.bin"));
    }
}

// Unpacking one archive twice into the same root must not reuse or disturb the first folder, even
// though the input is identical.
TEST_F(UpdateUnpack, EveryCallGetsAFolderOfItsOwn) {
    const std::string zip = make_zip(json::array({{{"name", "a.txt"}, {"data", "a"}}}));
    auto first = unpack_to_new_temp_folder(bytes_of(zip), root());
    auto second = unpack_to_new_temp_folder(bytes_of(zip), root());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_file(*second / "a.txt"), "a");

    // An archive without entries is valid and still yields a folder. This differs from input of
    // zero bytes, which is refused as no archive.
    auto empty = unpack_to_new_temp_folder(bytes_of(make_zip(json::array())), root());
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(fs::is_empty(*empty));
}

#ifndef _WIN32
// POSIX only: Windows files have no such bits; the modes handed to the platform are checked above.
TEST_F(UpdateUnpack, KeepsOnlyPlainPermissionBits) {
    struct Case {
        const char* name;
        json entry;
        unsigned mode;
    };
    // The expected modes fit one rule: keep the bits in 0755 and add write access for the owner.
    // So 0103775 loses set-group-id, sticky and group write and becomes 0755, 0100666 becomes
    // 0644, and 0100444 gains 0200 and becomes 0644 too. Without Unix attributes the mode is 0644.
    const Case cases[] = {
        {"executable", {{"name", "run"}, {"mode", 0100755}}, 0755},
        {"owner-only executable", {{"name", "run"}, {"mode", 0100700}}, 0700},
        {"setuid dropped", {{"name", "run"}, {"mode", 0104755}}, 0755},
        {"setgid and sticky dropped", {{"name", "run"}, {"mode", 0103775}}, 0755},
        {"group-writable dropped", {{"name", "run"}, {"mode", 0100666}}, 0644},
        {"read-only gets owner write", {{"name", "run"}, {"mode", 0100444}}, 0644},
        {"plain file", {{"name", "run"}, {"mode", 0100640}}, 0640},
        {"no Unix attributes", {{"name", "run"}, {"system", "dos"}}, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(json::array({c.entry}))), root());
        ASSERT_TRUE(folder.ok()) << folder.error();
        struct stat st {};
        // lstat does not follow links, so a link left in place of the file would fail the
        // regular-file check instead of passing on the strength of its target.
        ASSERT_EQ(::lstat((*folder / "run").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}
#endif

// Places one bad entry between two good ones and checks three things: the call fails with a
// fitting text, the good entry before stays, and nothing else appears in the folder, in root or
// beside it.
TEST_F(UpdateUnpack, RefusesHostileEntriesAndWritesNothingOutside) {
    struct Case {
        const char* name;
        json entry;
        // An empty text is found in any message, so such a case asks only that the unpacking
        // fails.
        std::string error;  // part of the failure text
    };
    // An absolute name that make_test_fixtures.py put in an archive.
    const std::string absolute = "/tmp/ravelin-unpack-absolute-evil";
    // The NUL name passes its length, 9, because a plain literal would end after "evil". C0 AE is
    // an overlong form of ".", so that name hides "../evil". Device names are matched without
    // regard to case and up to the first dot: "Aux.tar.gz" counts as AUX, and "con .txt" as CON
    // despite the blank. The case-only duplicates clash with "first.txt", which the loop below
    // puts in front of the entry under test.
    const Case cases[] = {
        {"parent", {{"name", "../evil"}}, "outside"},
        {"parent of parent", {{"name", "a/../../evil"}}, "outside"},
        {"parent after a dot", {{"name", "./../evil"}}, "outside"},
        {"parent folder entry", {{"name", "../evil/"}}, "outside"},
        {"absolute", {{"name", absolute}}, "absolute"},
        {"backslash", {{"name", "a\\b"}}, "backslash"},
        {"backslash parent", {{"name", "..\\evil"}}, "backslash"},
        {"drive", {{"name", "C:/evil"}}, "colon"},
        {"drive relative", {{"name", "C:evil"}}, "colon"},
        {"stream", {{"name", "file.txt:stream"}}, "colon"},
        {"slash only", {{"name", "/"}}, "absolute"},
        {"file named by a dot", {{"name", "a/."}}, "no file"},
        {"file named by a parent", {{"name", "a/b/.."}}, "no file"},
        {"NUL in name", {{"raw_name_hex", hex(std::string_view("evil\0.exe", 9))}}, ""},
        {"invalid UTF-8", {{"raw_name_hex", hex("bad\xff\xfe.txt")}}, "UTF-8"},
        {"invalid UTF-8, flagged", {{"raw_name_hex", hex("bad\xc3(.txt")}, {"utf8_flag", true}}, ""},
        {"overlong UTF-8", {{"raw_name_hex", hex("\xc0\xae\xc0\xae/evil")}}, "UTF-8"},
        {"symbolic link", {{"name", "link"}, {"data", "/etc"}, {"mode", 0120777}}, "symbolic link"},
        {"symbolic link, parent", {{"name", "link"}, {"data", ".."}, {"mode", 0120755}}, "symbolic link"},
        // What Windows would read as another file: refused on every system.
        {"device", {{"name", "CON"}}, "device name"},
        {"device with an extension", {{"name", "nul.txt"}}, "device name"},
        {"device, two extensions, mixed case", {{"name", "Aux.tar.gz"}}, "device name"},
        {"serial port", {{"name", "com1"}}, "device name"},
        {"printer port", {{"name", "LPT9.log"}}, "device name"},
        {"serial port, superscript", {{"name", "COM\xC2\xB9"}}, "device name"},
        {"console output", {{"name", "conout$"}}, "device name"},
        {"device, blank before the extension", {{"name", "con .txt"}}, "device name"},
        {"device as a folder", {{"name", "docs/PRN/x.txt"}}, "device name"},
        {"trailing dot", {{"name", "setup.exe."}}, "dot or a blank"},
        {"trailing blank", {{"name", "setup.exe "}}, "dot or a blank"},
        {"folder with a trailing dot", {{"name", "folder./x.txt"}}, "dot or a blank"},
        {"three dots", {{"name", "..."}}, "dot or a blank"},
        {"case-only duplicate", {{"name", "FIRST.TXT"}}, "only in case"},
        {"case-only duplicate as a folder", {{"name", "First.txt/x.txt"}}, "only in case"},
        {"folder named like the exe installer", {{"name", "setup.exe/"}}, "named like an installer"},
        {"folder named like the msi installer", {{"name", "setup.msi/x.txt"}}, "named like an installer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failed call of the case before left its folder behind. Root must start empty, or
        // only_new_folder would count two.
        fs::remove_all(root());
        fs::create_directory(root());
        json entry = c.entry;
        // Only entries that bring no data get the default; the symbolic links keep theirs, since a
        // link's data is its target.
        if (!entry.contains("data")) entry["data"] = "evil";
        const json entries = json::array({{{"name", "first.txt"}, {"data", "written before"}},
                                          entry,
                                          {{"name", "after.txt"}, {"data", "never written"}}});
        auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(entries)), root());
        // This ends the whole test, not just the case, so a wrongly accepted entry hides the
        // results of the cases after it.
        ASSERT_FALSE(folder.ok());
        EXPECT_NE(folder.error().find(c.error), std::string::npos) << folder.error();
        const fs::path made = only_new_folder();
        // What came before the bad entry stays; nothing after it is written.
        EXPECT_EQ(tree(made), std::set<std::string>{"first.txt"});
        // The tree check cannot see this path, as it lies outside the test's own folders.
        EXPECT_FALSE(fs::exists(absolute));
    }
}

// Names that only look odd stay inside the folder and are written where they lead.
TEST_F(UpdateUnpack, ResolvesNamesThatStayInside) {
    // Dots and doubled slashes are resolved by text before anything is created. "a/./c/../d.txt"
    // becomes "a/d.txt" and "x/../e.txt" becomes "e.txt", so neither "a/c/" nor "x/" appears in
    // the tree. "./" means the new folder itself and adds nothing.
    const json entries = json::array({
        {{"name", "./setup.msi"}, {"data", "package"}},
        {{"name", "./"}},
        {{"name", "a//b.txt"}, {"data", "b"}},
        {{"name", "a/./c/../d.txt"}, {"data", "d"}},
        {{"name", "x/../e.txt"}, {"data", "e"}},
        {{"name", ".//f/"}},
    });
    auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(entries)), root());
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(tree(*folder), (std::set<std::string>{"setup.msi", "a/", "a/b.txt", "a/d.txt", "e.txt", "f/"}));
    EXPECT_EQ(read_file(*folder / "setup.msi"), "package");
    EXPECT_EQ(read_file(*folder / "a" / "d.txt"), "d");
}

TEST_F(UpdateUnpack, FilesAndFoldersOfTheSameNameClash) {
    // Covers the clash in both orders, and also a file that a later entry needs as its parent
    // folder.
    const json cases[] = {
        json::array({{{"name", "x/"}}, {{"name", "x"}, {"data", "file"}}}),
        json::array({{{"name", "x"}, {"data", "file"}}, {{"name", "x/"}}}),
        json::array({{{"name", "x"}, {"data", "file"}}, {{"name", "x/y"}, {"data", "below a file"}}}),
    };
    // Root is not emptied between cases: each call unpacks into a new folder, so leftovers cannot
    // cause the clash.
    for (const auto& entries : cases) {
        SCOPED_TRACE(entries.dump());
        auto folder = unpack_to_new_temp_folder(bytes_of(make_zip(entries)), root());
        EXPECT_FALSE(folder.ok());
    }
}

TEST_F(UpdateUnpack, RefusesDamagedArchives) {
    const std::string content = "content whose check sum will not match";
    // Stored without compression, so the content can be found in the archive and altered there.
    std::string crc_broken = make_zip(json::array({{{"name", "a.txt"}, {"data", content}, {"store", true}}}));
    const auto at = crc_broken.find(content);
    ASSERT_NE(at, std::string::npos);
    // Changes the "t" of "content" to "T" and leaves the recorded check sum as it was.
    crc_broken[at + 3] ^= 0x20;

    std::string truncated = make_zip(json::array({{{"name", "a.txt"}, {"data", content}}}));
    // A ZIP keeps its central directory at the end, so cutting off the second half takes away the
    // list of entries.
    truncated.resize(truncated.size() / 2);

    const std::pair<const char*, std::string> cases[] = {
        {"not an archive", "this is plain text, not a ZIP archive"},
        {"empty input", ""},
        {"check sum mismatch", crc_broken},
        {"truncated", truncated},
    };
    for (const auto& [name, zip] : cases) {
        SCOPED_TRACE(name);
        auto folder = unpack_to_new_temp_folder(bytes_of(zip), root());
        EXPECT_FALSE(folder.ok());
    }
}

// The archive is sound, so the missing folder is the only reason to fail. The unpacker makes its
// own folder below the root but not the root itself.
TEST_F(UpdateUnpack, MissingTemporaryRootFails) {
    const std::string zip = make_zip(json::array({{{"name", "a.txt"}, {"data", "a"}}}));
    auto folder = unpack_to_new_temp_folder(bytes_of(zip), base_.path() / "does-not-exist");
    EXPECT_FALSE(folder.ok());
}

}  // namespace
}  // namespace ravelin::update
