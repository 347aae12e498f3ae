/*
 * Tests saving and loading of a customer and password, kept as one record joined by `|`, encrypted
 * and written as Base64 text. Most tests work on a scratch folder through the AccountStore fixture
 * and check file bytes against openssl, modes, replacement and exact error texts. AccountStoreSeam
 * swaps the disk for in-memory files to check the order of file calls. AccountCommands goes
 * through the command table, where a failed load rejects but a failed save fulfils with false. The
 * fixture makes the roaming folder but not the account folder inside it, so a test decides what
 * the store finds there.
 */
#include "account/account_store.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "account_test_support.hpp"
#include "memory_files.hpp"

namespace ravelin::account {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using testing::OpenSsl;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The store and the openssl helper have to share this key text; with two different ones the
// comparisons of file bytes would fail.
constexpr std::string_view kKey = "Tq4wLmZ8nRb2XkPv";

// GoogleTest builds a new fixture object for each test, so the scratch folder and the openssl
// helper are not handed on from one test to the next.
class AccountStore : public ::testing::Test {
  protected:
    // The account folder stays unmade, as on a first run, so a save has to create it unless the
    // test does so before.
    void SetUp() override { fs::create_directory(roaming()); }

    fs::path roaming() const { return scratch_.path() / "roaming"; }
    // AccountStoreSeam spells the same folder and file names out in its literal paths, so a rename
    // has to be made in both places.
    fs::path folder() const { return roaming() / "zelk-native"; }
    fs::path file() const { return folder() / "reporting.dat"; }
    // Without a third value the store works on the real disk; AccountStoreSeam passes its
    // in-memory files there.
    StoreLocation location() const { return {roaming(), std::string(kKey)}; }

    // Writes past the store, so a test can put down bytes that a save would not produce.
    // create_directories() accepts a folder that already exists, which lets a test call this
    // repeatedly.
    void place_file(std::string_view content) {
        fs::create_directories(folder());
        write_bytes(file(), content);
    }

    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        // Iteration has no defined order, hence the sort below before names are compared with a
        // fixed list. Names with a leading dot are listed too, which is how a leftover temporary
        // file shows up.
        for (const auto& entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

#ifndef _WIN32
    // The mask keeps the permission, set-id and sticky bits and drops the file type. stat()
    // follows links, so a link reports its target's mode. If it fails, the zeroed struct yields 0,
    // which none of the modes expected here equals.
    static unsigned mode_of(const fs::path& path) { struct stat st { };
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
#endif

    TempDir scratch_;
    OpenSsl openssl_;
};

// ---- Compatibility with files made and read by `openssl enc` --------------------------------------

struct RecordCase {
    const char* name;
    std::string customer;
    std::string password;
    // Length of the Base64 text: the padded size divided by 3, rounded up, times 4. A 15-byte
    // record pads to 16 bytes and gives 24; a 16-byte one pads to 32 and gives 44.
    std::size_t file_length;
};

inline void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// AccountStore is already a GoogleTest Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class AccountStoreCompat : public AccountStore, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(AccountStoreCompat, LoadsFilesMadeByOpenSsl) {
    const auto& c = GetParam();
    // The file comes from openssl and not from a save, so a mistake that the store made alike in
    // both directions cannot cancel itself out.
    place_file(openssl_.encrypt(c.customer + "|" + c.password, kKey));
    const auto data = load_account_data(location());
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->first, c.customer);
    EXPECT_EQ(data->second, c.password);
}

TEST_P(AccountStoreCompat, WritesFilesOpenSslDecrypts) {
    const auto& c = GetParam();
    ASSERT_TRUE(save_account_data(location(), c.customer, c.password));
    const std::string content = read_bytes(file());
    EXPECT_EQ(content.size(), c.file_length);
    EXPECT_EQ(content, openssl_.encrypt(c.customer + "|" + c.password, kKey));
    EXPECT_EQ(openssl_.decrypt(content, kKey), c.customer + "|" + c.password);

    const auto data = load_account_data(location());
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, (AccountData{c.customer, c.password}));
}

// Lengths count UTF-8 bytes, not characters: the Emoji record has 4 + 1 + 8 = 13 bytes and fits
// one block, the Umlauts record has 14 + 1 + 12 = 27 and needs two. The 32-byte record pads to 48,
// a multiple of 3, so its 64 characters carry no filling.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountStoreCompat,
    ::testing::Values(RecordCase{"BothEmpty", "", "", 24},  // record "|"
                      RecordCase{"FifteenBytes", "1234567", "abcdefg", 24},
                      RecordCase{"SixteenBytes", "12345678", "abcdefg", 44},
                      RecordCase{"ThirtyOneBytes", "123456789012345", "abcdefghijklmno", 44},
                      RecordCase{"ThirtyTwoBytes", "1234567890123456", "abcdefghijklmno", 64},
                      RecordCase{"Umlauts", "Anlage Müller", "Pässwörter", 44},
                      RecordCase{"Emoji", "🏭", "🔑🎉", 24}, RecordCase{"EmptyPassword", "anlage-7", "", 24},
                      RecordCase{"EmptyCustomer", "", "geheim", 24}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AccountStore, LoadsWithFillingRemovedWhollyOrInPart) {
    // Records whose files end in "==" and in "=".
    for (const std::string record : {"|", "12345678|abcdefg", "Anlage Müller|Pässwort 🔑"}) {
        std::string content = openssl_.encrypt(record, kKey);
        // Guards the loop below, which would check nothing for a file without filling.
        ASSERT_EQ(content.back(), '=') << record;
        const std::size_t separator = record.find('|');
        const AccountData expected{record.substr(0, separator), record.substr(separator + 1)};
        // One sign goes per pass, with a load after each: `==` is tried as `=` and then bare, a
        // single `=` only bare.
        while (content.back() == '=') {
            content.pop_back();
            place_file(content);
            const auto data = load_account_data(location());
            ASSERT_TRUE(data.ok()) << content << ": " << data.error();
            EXPECT_EQ(*data, expected);
        }
    }
}

TEST_F(AccountStore, EmptyValuesGiveTheShortestFile) {
    ASSERT_TRUE(save_account_data(location(), "", ""));
    const std::string content = read_bytes(file());
    EXPECT_EQ(content.size(), 24u);
    // The one padded block of 16 bytes is five groups of three and one byte over, which takes two
    // filling signs.
    EXPECT_EQ(content.substr(22), "==");
    EXPECT_EQ(openssl_.decrypt(content, kKey), "|");
}

// ---- "|" splitting ---------------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string record;
    std::string customer;
    std::string password;
};

inline void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class AccountStoreSplit : public AccountStore, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(AccountStoreSplit, TakesTheFirstTwoPieces) {
    const auto& c = GetParam();
    place_file(openssl_.encrypt(c.record, kKey));
    const auto data = load_account_data(location());
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->first, c.customer);
    EXPECT_EQ(data->second, c.password);
}

// Pieces after the second are dropped, not joined to the password: `a|b|c` loads as a and b. An
// empty piece still counts, so `a||b` has an empty password and not b.
INSTANTIATE_TEST_SUITE_P(Table, AccountStoreSplit,
                         ::testing::Values(SplitCase{"Plain", "kunde|geheim", "kunde", "geheim"},
                                           SplitCase{"ThreePieces", "a|b|c", "a", "b"},
                                           SplitCase{"EmptyMiddle", "a||b", "a", ""},
                                           SplitCase{"OnlySeparators", "||", "", ""},
                                           SplitCase{"TrailingSeparator", "a|b|", "a", "b"},
                                           SplitCase{"LeadingSeparator", "|pw", "", "pw"},
                                           SplitCase{"EmptyPassword", "kunde|", "kunde", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AccountStore, SeparatorInsideSavedValuesCutsThemOnLoad) {
    // A save writes the values as they are, without escaping, and reports success. The record is
    // `anlage|pass|wort|x`, of which a load takes the first two pieces.
    ASSERT_TRUE(save_account_data(location(), "anlage", "pass|wort|x"));
    EXPECT_EQ(*load_account_data(location()), (AccountData{"anlage", "pass"}));

    // A separator in the customer shifts both values: in `an|lage|passwort` the real password is
    // the third piece and is dropped.
    ASSERT_TRUE(save_account_data(location(), "an|lage", "passwort"));
    EXPECT_EQ(*load_account_data(location()), (AccountData{"an", "lage"}));
}

// ---- Load failures ---------------------------------------------------------------------------------

// What a load-failure case may set up: the account folder and file, and openssl to make content.
struct Scene {
    fs::path folder;
    fs::path file;
    // Borrowed from the running fixture, so a Scene must not be kept beyond the prepare call.
    const OpenSsl& openssl;
    // The table's lambdas are not members of the fixture, so its protected place_file() is out of
    // their reach.
    void place(std::string_view content) const {
        fs::create_directories(folder);
        write_bytes(file, content);
    }
};

struct LoadFailure {
    const char* name;
    // Runs inside the test body and not when the table is built, which is why it can use the
    // fixture's folder and openssl helper.
    std::function<void(const Scene&)> prepare;
    // Compared whole with the store's text, so a changed wording there fails the rows here.
    std::string error;
    bool unresolved = false;  // the roaming folder cannot be resolved
};

inline void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class AccountStoreLoadFailure : public AccountStore, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(AccountStoreLoadFailure, RejectsWithItsText) {
    const auto& c = GetParam();
    // At this point the roaming folder exists and the account folder does not; a row has to make
    // whatever else it needs.
    c.prepare(Scene{folder(), file(), openssl_});
    StoreLocation where = location();
    // FolderUnresolved has put a valid file in place by now, so only the missing roaming folder
    // can cause its failure.
    if (c.unresolved) where.roaming_folder.reset();
    const auto data = load_account_data(where);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error(), c.error);
}

// At namespace scope, so the table's lambdas can read it without a capture.
const std::string kValid = "kunde|geheim";
// A step that does nothing, not an empty std::function, which would throw when called.
constexpr auto kNothing = [](const Scene&) {};

// The error text shows how far a load came. Whatever keeps it from getting UTF-8 text out of the
// file counts as not found. Text that does not decode, decrypt or unpad, or whose record is not
// UTF-8, counts as undecryptable. Only a readable record without `|` gets the separator text. So
// an invalid byte after good Base64 is reported as not found, but a trailing space as
// undecryptable.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountStoreLoadFailure,
    ::testing::Values(
        LoadFailure{"FolderUnresolved", [](const Scene& s) { s.place(s.openssl.encrypt(kValid, kKey)); },
                    "Config file not found", true},
        LoadFailure{"NoFolder", kNothing, "Config file not found"},
        LoadFailure{"NoFile", [](const Scene& s) { fs::create_directories(s.folder); },
                    "Config file not found"},
        LoadFailure{"FileIsADirectory", [](const Scene& s) { fs::create_directories(s.file); },
                    "Config file not found"},
        LoadFailure{"FolderIsAPlainFile", [](const Scene& s) { write_bytes(s.folder, "not a folder"); },
                    "Config file not found"},
        LoadFailure{"NotUtf8", [](const Scene& s) { s.place(s.openssl.encrypt(kValid, kKey) + "\xC3"); },
                    "Config file not found"},
        LoadFailure{"Latin1Text", [](const Scene& s) { s.place("M\xFCller"); }, "Config file not found"},
        LoadFailure{"EmptyFile", [](const Scene& s) { s.place(""); }, "Could not decrpyt data"},
        LoadFailure{"TrailingLineBreak",
                    [](const Scene& s) { s.place(s.openssl.encrypt(kValid, kKey) + "\n"); },
                    "Could not decrpyt data"},
        LoadFailure{"TrailingSpace", [](const Scene& s) { s.place(s.openssl.encrypt(kValid, kKey) + " "); },
                    "Could not decrpyt data"},
        LoadFailure{"ByteOrderMark",
                    [](const Scene& s) { s.place("\xEF\xBB\xBF" + s.openssl.encrypt(kValid, kKey)); },
                    "Could not decrpyt data"},
        LoadFailure{"NotWholeBlocks", [](const Scene& s) { s.place("QUJD"); }, "Could not decrpyt data"},
        // Decrypts to a block ending in 0x00: no valid padding count.
        LoadFailure{"WrongPadding",
                    [](const Scene& s) {
                        // The explicit length of 16 keeps the four zero bytes, which a plain C
                        // string would lose. With the last argument false openssl adds no padding,
                        // so the zeros end the decrypted data.
                        s.place(
                            s.openssl.encrypt(std::string("kunde|geheim\0\0\0\0", 16), kKey, true, false));
                    },
                    "Could not decrpyt data"},
        LoadFailure{"RecordNotUtf8", [](const Scene& s) { s.place(s.openssl.encrypt("k\xFF|geheim", kKey)); },
                    "Could not decrpyt data"},
        // No key check of its own: the other key's output fails the ordinary damage tests.
        LoadFailure{"OtherKeyText",
                    [](const Scene& s) { s.place(s.openssl.encrypt(kValid, "another key text")); },
                    "Could not decrpyt data"},
        LoadFailure{"NoSeparator", [](const Scene& s) { s.place(s.openssl.encrypt("kundegeheim", kKey)); },
                    "Account data has no separator"},
        LoadFailure{"EmptyRecord", [](const Scene& s) { s.place(s.openssl.encrypt("", kKey)); },
                    "Account data has no separator"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AccountStore, LoadLeavesTheFileAsItWas) {
    // The line break at the end is compared as well, so a load that trimmed the text and wrote it
    // back would be noticed.
    place_file("garbage that will not decode\n");
    EXPECT_FALSE(load_account_data(location()).ok());
    EXPECT_EQ(read_bytes(file()), "garbage that will not decode\n");
}

// ---- Save: folder handling, modes, replacement ----------------------------------------------------
// Modes are POSIX matters: on Windows the folder and file take the access rules of the user's
// profile they lie in, and those checks stay in the POSIX build.

TEST_F(AccountStore, SaveCreatesThePrivateFolderAndFile) {
    // Makes sure that the save itself creates the folder whose mode is checked below.
    ASSERT_FALSE(fs::exists(folder()));
    ASSERT_TRUE(save_account_data(location(), "kunde", "geheim"));
#ifndef _WIN32
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
#endif
    // No temporary file may remain beside the finished one.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"reporting.dat"});
}

TEST_F(AccountStore, SaveUsesAnExistingFolderUnchanged) {
    fs::create_directory(folder());
#ifndef _WIN32
    // The mode that create_directory() gives depends on the umask, so it is set explicitly. 0755
    // also differs from the 0700 of a folder that a save makes, so a changed mode would show.
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
#endif
    write_bytes(folder() / "other.txt", "kept");
    ASSERT_TRUE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_EQ(read_bytes(folder() / "other.txt"), "kept");
    EXPECT_EQ(*load_account_data(location()), (AccountData{"kunde", "geheim"}));
#ifndef _WIN32
    // A folder that was there before keeps its mode, while the file in it still gets 0600.
    EXPECT_EQ(mode_of(folder()), 0755u);
    EXPECT_EQ(mode_of(file()), 0600u);
#endif
}

#ifndef _WIN32
TEST_F(AccountStore, SaveTightensTheModeOfAnOlderFile) {
    place_file("old");
    // Group and others may read the old file; the save must not carry that mode over to the new
    // content.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_TRUE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_EQ(mode_of(file()), 0600u);
}
#endif

struct SaveFailure {
    const char* name;
    // Takes the test's scratch folder and gives the roaming folder to save to, or an empty
    // optional for one that cannot be resolved. It may put files in place first.
    std::function<std::optional<fs::path>(const fs::path& scratch)> roaming;
};

inline void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }

// Does not build on AccountStore, whose SetUp() makes a roaming folder; these cases need one that
// is missing or unusable.
class AccountStoreSaveFailure : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(AccountStoreSaveFailure, AnswersFalseAndCreatesNothing) {
    TempDir scratch;
    const auto roaming = GetParam().roaming(scratch.path());
    EXPECT_FALSE(save_account_data(StoreLocation{roaming, std::string(kKey)}, "kunde", "geheim"));
    if (roaming) {
        EXPECT_FALSE(fs::exists(*roaming / "zelk-native"));
    }
    // The one entry allowed is `file`, which a row makes itself. A `missing` folder here would
    // mean that the save had created parents instead of failing.
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        EXPECT_EQ(entry.path().filename(), "file") << "made by the save";
    }
}

// Building the rows in a function leaves room for the #ifndef around the POSIX row; a directive
// inside the arguments of the INSTANTIATE macro would be undefined behaviour.
std::vector<SaveFailure> save_failures() {
    std::vector<SaveFailure> cases = {
        {"FolderUnresolved", [](const fs::path&) { return std::optional<fs::path>(); }},
        // The configuration folder is made one level only: its parent must exist.
        {"RoamingFolderParentMissing",
         [](const fs::path& s) { return std::optional<fs::path>(s / "missing" / "config"); }},
        // A plain file where the configuration folder's parent belongs.
        {"RoamingFolderParentIsAFile",
         [](const fs::path& s) {
             // The unnamed stream is destroyed at the end of this statement, so the file is
             // written and closed before the save meets it.
             std::ofstream(s / "file") << "a file";
             return std::optional<fs::path>(s / "file" / "config");
         }},
    };
#ifndef _WIN32
    // /proc refuses new folders even to root.
    cases.push_back({"UnwritableLocation", [](const fs::path&) { return std::optional<fs::path>("/proc"); }});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, AccountStoreSaveFailure, ::testing::ValuesIn(save_failures()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AccountStore, SaveMakesAMissingConfigurationFolder) {
    const fs::path config = scratch_.path() / "config";  // $XDG_CONFIG_HOME on a fresh account
    // `config` is absent but its parent exists, so making one level is enough. The failing row
    // with `missing/config` would need two.
    const StoreLocation where{config, std::string(kKey)};
    ASSERT_TRUE(save_account_data(where, "kunde", "geheim"));
    EXPECT_TRUE(fs::is_directory(config / "zelk-native"));
#ifndef _WIN32
    // Both levels are made by the save, and both are private to the user.
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(mode_of(config / "zelk-native"), 0700u);
#endif
    EXPECT_EQ(*load_account_data(where), (AccountData{"kunde", "geheim"}));
}

#ifndef _WIN32
// A folder in our folder's place that is a link, or someone else's, is neither read nor written.
// POSIX only: Wine shows neither a Unix link nor another owner to the Windows layer as such.
TEST_F(AccountStore, FolderThatIsALinkOrForeignIsNotUsed) {
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // A well-formed file under the right key: a load that accepted the folder would succeed, so
    // the failure below can only come from the folder itself.
    const std::string planted = *encode_account_file("fremd", "untergeschoben", kKey);
    write_bytes(elsewhere / "reporting.dat", planted);

    struct Case {
        const char* name;
        // False means that the row cannot be set up here and is skipped, not failed.
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"link to a folder",
         [&] {
             fs::create_directory_symlink(elsewhere, folder());
             return true;
         }},
        // Root may hand a folder to another user; other users cannot, and skip this row.
        {"folder of another user",
         [&] {
             fs::create_directory(folder());
             write_bytes(file(), planted);
             return ::chown(folder().c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a link this removes the link and not the folder behind it, so `elsewhere` and its
        // planted file survive into the next round.
        fs::remove_all(folder());
        if (!c.make()) {
            std::cout << "row skipped: cannot hand a folder to another user\n";
            continue;
        }
        const auto loaded = load_account_data(location());
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), "Config file not found");
        EXPECT_FALSE(save_account_data(location(), "kunde", "geheim"));
        EXPECT_EQ(read_bytes(elsewhere / "reporting.dat"), planted);
        // In the link row file() leads to the file just checked. In the other row the planted file
        // lies in the folder itself and needs a check of its own.
        if (!fs::is_symlink(folder())) {
            EXPECT_EQ(read_bytes(file()), planted);
        }
    }
    fs::remove_all(folder());
}
#endif

// A few hundred bytes are what a save writes; a file above 64 KiB is not read as access data.
TEST_F(AccountStore, FileAbove64KiBIsUndecryptable) {
    // The limit counts the Base64 text, not the record. 40000 + 2 bytes pad to 40016 and become
    // 53356 characters, below 65536; the 50000 + 2 further down pad to 50016 and become 66688,
    // above it.
    ASSERT_TRUE(save_account_data(location(), std::string(40000, 'k'), "p"));
    ASSERT_EQ(*load_account_data(location()), (AccountData{std::string(40000, 'k'), "p"}));

    // This save succeeds and replaces the readable file: the limit holds for loading, not for
    // saving.
    ASSERT_TRUE(save_account_data(location(), std::string(50000, 'k'), "p"));
    ASSERT_GT(fs::file_size(file()), 64u * 1024);
    const auto loaded = load_account_data(location());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Could not decrpyt data");
}

#ifndef _WIN32
// A save that crashed between writing and renaming left its temporary file; the next save takes it
// away, and only files of that making (mkostemp's names here).
TEST_F(AccountStore, SaveRemovesTemporaryFilesLeftBehind) {
    fs::create_directories(folder());
    // Sets access and modification time back by `seconds`. AT_SYMLINK_NOFOLLOW ages a link itself
    // and not its target. A failing ASSERT leaves only this lambda, so the test goes on after it.
    const auto age = [](const fs::path& path, int seconds) {
        const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Two of these names fit the pattern and become old, and they have to go. The others each miss
    // a condition: `young1` stays fresh, `short` has five characters at the end instead of six,
    // and the last two do not begin with `.reporting.dat.`.
    for (const char* name : {".reporting.dat.a1B2c3", ".reporting.dat.Zz9Yy8", ".reporting.dat.young1",
                             ".reporting.dat.short", ".other.dat.a1B2c3", "notes.txt"}) {
        write_bytes(folder() / name, "half a file");
    }
    // A link may be made before its target exists; the target is written in the next statement.
    fs::create_symlink(scratch_.path() / "target", folder() / ".reporting.dat.link12");
    write_bytes(scratch_.path() / "target", "kept");
    // `.reporting.dat.young1` is left out and keeps its fresh time, as the temporary file of a
    // save still at work would have.
    for (const char* name : {".reporting.dat.a1B2c3", ".reporting.dat.Zz9Yy8", ".reporting.dat.short",
                             ".other.dat.a1B2c3", "notes.txt", ".reporting.dat.link12"}) {
        age(folder() / name, 3600);
    }
    ASSERT_TRUE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_EQ(folder_entries(),
              (std::vector<std::string>{".other.dat.a1B2c3", ".reporting.dat.link12", ".reporting.dat.short",
                                        ".reporting.dat.young1", "notes.txt", "reporting.dat"}));
    // The link stays in the folder, and the file behind it must not be emptied or removed either.
    EXPECT_EQ(read_bytes(scratch_.path() / "target"), "kept");
}
#else
// The same on Windows, whose temporary files end in 16 lowercase hex digits; a folder of such a name
// stays.
TEST_F(AccountStore, SaveRemovesTemporaryFilesLeftBehind) {
    fs::create_directories(folder());
    // The name that ends in sixteen 1s is not aged below, so it has to stay; the two others of
    // that form become an hour old and go.
    for (const char* name : {".reporting.dat.0123456789abcdef", ".reporting.dat.fedcba9876543210",
                             ".reporting.dat.1111111111111111", ".reporting.dat.short",
                             ".other.dat.0123456789abcdef", "notes.txt"}) {
        write_bytes(folder() / name, "half a file");
    }
    // Fits the name pattern and is made old as well, so being a folder is all that keeps it.
    fs::create_directory(folder() / ".reporting.dat.2222222222222222");
    for (const char* name :
         {".reporting.dat.0123456789abcdef", ".reporting.dat.fedcba9876543210", ".reporting.dat.short",
          ".other.dat.0123456789abcdef", "notes.txt", ".reporting.dat.2222222222222222"}) {
        // Folders too, which the C runtime's calls cannot touch.
        const HANDLE entry = CreateFileW((folder() / name).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // Opening works for the folder in the list too because of FILE_FLAG_BACKUP_SEMANTICS,
        // without which CreateFileW gives no handle to a folder.
        ASSERT_NE(entry, INVALID_HANDLE_VALUE) << name;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER ticks{};
        // FILETIME holds two 32-bit halves of a count of 100 ns ticks. Joined into one 64-bit
        // number, the subtraction can borrow from the high half; an hour is 3600 times 10,000,000
        // ticks.
        ticks.LowPart = now.dwLowDateTime;
        ticks.HighPart = now.dwHighDateTime;
        ticks.QuadPart -= 3600ull * 10'000'000u;  // an hour ago
        const FILETIME old{ticks.LowPart, ticks.HighPart};
        // Sets the last-write time alone; the null pointers leave creation and access time as they
        // are.
        EXPECT_TRUE(SetFileTime(entry, nullptr, nullptr, &old)) << name;
        CloseHandle(entry);
    }
    ASSERT_TRUE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_EQ(folder_entries(),
              (std::vector<std::string>{".other.dat.0123456789abcdef", ".reporting.dat.1111111111111111",
                                        ".reporting.dat.2222222222222222", ".reporting.dat.short",
                                        "notes.txt", "reporting.dat"}));
}
#endif

TEST_F(AccountStore, PlainFileInPlaceOfTheFolderIsLeftAlone) {
    write_bytes(folder(), "someone else's file");
    EXPECT_FALSE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_TRUE(fs::is_regular_file(folder()));
    // A save must not clear away what stands in the folder's place to make room for its own.
    EXPECT_EQ(read_bytes(folder()), "someone else's file");
    const auto data = load_account_data(location());
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error(), "Config file not found");
}

TEST_F(AccountStore, EqualValuesGiveByteIdenticalFiles) {
    ASSERT_TRUE(save_account_data(location(), "Anlage Müller", "Pässwort"));
    const std::string first = read_bytes(file());
    ASSERT_TRUE(save_account_data(location(), "Anlage Müller", "Pässwort"));
    // This holds only while encryption uses nothing random: a new IV for each save would change
    // the bytes and also break the comparisons with openssl.
    EXPECT_EQ(read_bytes(file()), first);
}

TEST_F(AccountStore, ShorterRecordLeavesNothingOfTheLonger) {
    ASSERT_TRUE(save_account_data(location(), std::string(40, 'k'), std::string(40, 'p')));
    // 40 + 1 + 40 = 81 bytes pad to 96 and give 128 characters. The short record needs 24, so
    // writing over the old file without cutting it would leave 104 characters behind.
    ASSERT_EQ(read_bytes(file()).size(), 128u);
    ASSERT_TRUE(save_account_data(location(), "k", "p"));
    const std::string content = read_bytes(file());
    EXPECT_EQ(content.size(), 24u);
    EXPECT_EQ(content, openssl_.encrypt("k|p", kKey));
    EXPECT_EQ(*load_account_data(location()), (AccountData{"k", "p"}));
}

#ifndef _WIN32
// Root ignores permission bits, so failures are forced by means that hold for root too: a file-size
// limit, which Windows has no counterpart of.

using testing_io::FileSizeLimit;

TEST_F(AccountStore, FailedWriteKeepsThePreviousFileWhole) {
    ASSERT_TRUE(save_account_data(location(), "alt", "altes-passwort"));
    const std::string before = read_bytes(file());
    {
        // The new record of 50 + 1 + 50 = 101 bytes needs 152 characters, well over the limit. The
        // inner block destroys the limit object before the files are checked.
        FileSizeLimit limit(10);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(save_account_data(location(), std::string(50, 'n'), std::string(50, 'p')));
    }
    // The old content survives only if the new one is written to a separate file first; opening
    // the account file itself for writing would have emptied it.
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(*load_account_data(location()), (AccountData{"alt", "altes-passwort"}));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"reporting.dat"});
}
#endif

TEST_F(AccountStore, FailedReplaceLeavesNoTemporaryFile) {
    // A non-empty directory where the file belongs: rename() over it fails.
    fs::create_directories(file() / "inside");
    EXPECT_FALSE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    // The failure comes after the temporary file was written, so the save has to delete that file
    // on this path too.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"reporting.dat"});
}

// ---- Only through the platform's files -----------------------------------------------------------

class AccountStoreSeam : public ::testing::Test {
  protected:
    // `/memory` is listed as well because only the last level of the roaming folder may be made;
    // its parent has to exist.
    void SetUp() override { files_.folders = {"/memory", "/memory/roaming"}; }
    // Hands the store a pointer to files_, so a location must not be used after the fixture is
    // gone.
    StoreLocation location() { return {fs::path("/memory/roaming"), std::string(kKey), &files_}; }

    testing_memory::MemoryFiles files_;
    OpenSsl openssl_;
};

TEST_F(AccountStoreSeam, SaveMakesTheFolderThenReplacesTheFileWhole) {
    ASSERT_TRUE(save_account_data(location(), "Anlage Müller", "geheim"));
    // The list is compared whole, so an additional or reordered call fails too. Only the account
    // folder is asked for as our own; the roaming folder just has to exist.
    EXPECT_EQ(files_.calls,
              (std::vector<std::string>{"ensure /memory/roaming", "ensure own /memory/roaming/zelk-native",
                                        "replace /memory/roaming/zelk-native/reporting.dat"}));
    EXPECT_EQ(files_.files.at("/memory/roaming/zelk-native/reporting.dat").content,
              openssl_.encrypt("Anlage Müller|geheim", kKey));

    // Cleared so that the next comparison sees the calls of the load alone.
    files_.calls.clear();
    const auto data = load_account_data(location());
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, (AccountData{"Anlage Müller", "geheim"}));
    // A load checks whose folder it is before it reads, and it makes no folder.
    EXPECT_EQ(files_.calls, (std::vector<std::string>{"own /memory/roaming/zelk-native",
                                                      "read /memory/roaming/zelk-native/reporting.dat"}));
}

TEST_F(AccountStoreSeam, FailuresOfTheFilesAreTheStoresFailures) {
    // The folders cannot be made (the configuration folder is made one level only): nothing is written.
    files_.folders.clear();
    EXPECT_FALSE(save_account_data(location(), "kunde", "geheim"));
    // The failed first step ends the save: no call for the account folder or the file follows.
    EXPECT_EQ(files_.calls, std::vector<std::string>{"ensure /memory/roaming"});

    // Our folder in someone else's hands, or a link in its place.
    files_.folders = {"/memory", "/memory/roaming", "/memory/roaming/zelk-native"};
    files_.foreign_folders = {"/memory/roaming/zelk-native"};
    // A readable record under the right key, so the refusal can come only from the folder being
    // foreign.
    files_.add_file("/memory/roaming/zelk-native/reporting.dat", openssl_.encrypt("fremd|x", kKey));
    EXPECT_FALSE(save_account_data(location(), "kunde", "geheim"));
    const auto foreign = load_account_data(location());
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "Config file not found");
    // One set of in-memory files serves the whole test, so each setup is undone before the next.
    files_.files.clear();
    files_.foreign_folders.clear();

    // Above 64 KiB the file is not read as access data.
    files_.add_file("/memory/roaming/zelk-native/reporting.dat", std::string(64 * 1024 + 1, 'A'));
    const auto large = load_account_data(location());
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error(), "Could not decrpyt data");
    files_.files.clear();

    // The folders are usable again here, so this failure comes from the write itself.
    files_.refuse_writes = true;
    EXPECT_FALSE(save_account_data(location(), "kunde", "geheim"));
    EXPECT_TRUE(files_.files.empty());

    // The folder is there and the file is not; the text is the same as for a foreign folder, so a
    // caller cannot tell the two apart.
    const auto missing = load_account_data(location());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Config file not found");
}

// ---- Through the command table ---------------------------------------------------------------------

class AccountCommands : public AccountStore {
  protected:
    // The commands get a callback and not a fixed location, so a test can change current_ between
    // calls. The callback captures `this`, so the table must not be used after the fixture is
    // gone.
    void SetUp() override {
        AccountStore::SetUp();
        register_account_commands(table_, [this] {
            ++locate_calls_;
            return current_;
        });
        current_ = location();
    }
    // Takes the command by name with JSON arguments, so argument checks and the shape of the
    // answer are tested along with the store.
    bridge::Outcome call(std::string_view command, const Json& arguments) {
        return bridge::dispatch(table_, command, arguments);
    }

    bridge::CommandTable table_;
    StoreLocation current_;
    // Counts runs of the callback; tests that call the store directly do not add to it.
    int locate_calls_ = 0;
};

TEST_F(AccountCommands, SaveThenLoadRoundTrips) {
    // The password holds a separator, so it is saved whole but comes back cut to `geheim`.
    const auto saved = call("save_account_data", {{"customer", "Anlage Müller"}, {"password", "geheim|🔑"}});
    EXPECT_TRUE(saved.fulfilled);
    EXPECT_EQ(saved.value, Json(true));

    const auto loaded = call("load_account_data", Json::object());
    EXPECT_TRUE(loaded.fulfilled);
    // The pair becomes a JSON array with the customer first.
    EXPECT_EQ(loaded.value, Json::array({"Anlage Müller", "geheim"}));
}

TEST_F(AccountCommands, EmptyStringsAreSaved) {
    // An empty string is a value that was given, unlike a missing key, which is rejected.
    const auto saved = call("save_account_data", {{"customer", ""}, {"password", ""}});
    EXPECT_TRUE(saved.fulfilled);
    EXPECT_EQ(saved.value, Json(true));
    EXPECT_EQ(read_bytes(file()).size(), 24u);
}

TEST_F(AccountCommands, LoadIgnoresItsArguments) {
    ASSERT_TRUE(save_account_data(location(), "kunde", "geheim"));
    // Neither a wrong type for `customer` nor arguments that are no object at all may stop a load.
    for (const Json& arguments :
         {Json::object(), Json{{"customer", 5}}, Json(nullptr), Json::array({1, 2})}) {
        const auto loaded = call("load_account_data", arguments);
        EXPECT_TRUE(loaded.fulfilled) << arguments;
        EXPECT_EQ(loaded.value, Json::array({"kunde", "geheim"})) << arguments;
    }
}

TEST_F(AccountCommands, LoadFailureRejectsWithTheText) {
    // Nothing has been saved yet. The rejection value is the bare text, not an object around it.
    const auto loaded = call("load_account_data", Json::object());
    EXPECT_FALSE(loaded.fulfilled);
    EXPECT_EQ(loaded.value, Json("Config file not found"));

    place_file("");
    const auto damaged = call("load_account_data", Json::object());
    EXPECT_FALSE(damaged.fulfilled);
    EXPECT_EQ(damaged.value, Json("Could not decrpyt data"));
}

TEST_F(AccountCommands, SaveFailureFulfilsWithFalse) {
    current_.roaming_folder.reset();
    const auto saved = call("save_account_data", {{"customer", "kunde"}, {"password", "geheim"}});
    // A failed save is no rejection, so a caller has to look at the value to learn of it. Invalid
    // arguments, by contrast, are rejected.
    EXPECT_TRUE(saved.fulfilled);
    EXPECT_EQ(saved.value, Json(false));
}

TEST_F(AccountCommands, FolderIsResolvedOnEveryCall) {
    ASSERT_TRUE(call("save_account_data", {{"customer", "eins"}, {"password", "1"}}).fulfilled);
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // Changes what the callback returns without registering the commands again.
    current_.roaming_folder = elsewhere;
    ASSERT_TRUE(call("save_account_data", {{"customer", "zwei"}, {"password", "2"}}).fulfilled);

    // location() still names the first folder, so this shows that the second save did not
    // overwrite the first file.
    EXPECT_EQ(*load_account_data(location()), (AccountData{"eins", "1"}));
    EXPECT_EQ(call("load_account_data", Json::object()).value, Json::array({"zwei", "2"}));
    // Two saves and one load went through the table; the direct load above is not counted.
    EXPECT_EQ(locate_calls_, 3);
}

struct ArgumentCase {
    const char* name;
    Json arguments;
    std::string rejection;
};

inline void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class AccountCommandArguments : public AccountCommands, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(AccountCommandArguments, RejectAndWriteNothing) {
    // Saved past the table, so locate_calls_ stays 0, and a file is there that a wrong write would
    // change.
    ASSERT_TRUE(save_account_data(location(), "vorher", "alt"));
    const std::string before = read_bytes(file());

    const auto outcome = call("save_account_data", GetParam().arguments);
    EXPECT_FALSE(outcome.fulfilled);
    EXPECT_EQ(outcome.value, Json(GetParam().rejection));
    EXPECT_EQ(read_bytes(file()), before);
    // The arguments are checked before the folder is even resolved.
    EXPECT_EQ(locate_calls_, 0);
}

// `customer` is checked before `password`: CustomerNumber lacks a password as well, yet its text
// names only the customer. A key that is present with null is a wrong type, not a missing key.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountCommandArguments,
    ::testing::Values(
        ArgumentCase{"OnlyCustomer",
                     {{"customer", "kunde"}},
                     "invalid args `password` for command `save_account_data`: command save_account_data "
                     "missing required key password"},
        ArgumentCase{"CustomerNumber",
                     {{"customer", 5}},
                     "invalid args `customer` for command `save_account_data`: invalid type: integer `5`, "
                     "expected a borrowed string"},
        ArgumentCase{"PasswordNull",
                     {{"customer", "kunde"}, {"password", nullptr}},
                     "invalid args `password` for command `save_account_data`: invalid type: null, expected "
                     "a borrowed string"},
        ArgumentCase{"NoArguments", Json::object(),
                     "invalid args `customer` for command `save_account_data`: command save_account_data "
                     "missing required key customer"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ravelin::account
