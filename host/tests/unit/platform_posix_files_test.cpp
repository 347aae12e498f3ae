// The POSIX file operations: what they guarantee when links, FIFOs, odd modes and failures meet them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "../tools/io_test_support.hpp"
#include "interfaces/files.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;
using testing_io::read_file;
using testing_io::TempDir;
using testing_io::write_file;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps permission, set-ID and sticky bits. The check is an EXPECT because a fatal ASSERT
// cannot be used in a function that returns a value; after a failed lstat the zeroed struct gives
// 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Directory iteration has no defined order, so the names are sorted before they are compared with
// a literal list. Hidden names are included, which is how a forgotten temporary file would show
// up; the folder itself must exist, or the iterator throws.
std::vector<std::string> sorted_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A umask that would leave files readable by others and folders listable: the private modes must
// not depend on the umask the program happens to start with.
class Umask {
  public:
    // umask() sets the new mask and returns the previous one in a single call, which is the value
    // the destructor puts back. The mask belongs to the whole process, so without that restore
    // later tests would run with it too.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

using testing_io::FileSizeLimit;

class PlatformFiles : public ::testing::Test {
  protected:
    // The Files object comes from system_files(), while GoogleTest builds the fixture anew for
    // each test, so each one starts with its own dir_.
    Files& files_ = system_files();
    TempDir dir_;
};

// ---- read_file ---------------------------------------------------------------------------------

TEST_F(PlatformFiles, ReadsRegularFilesUpToTheLimit) {
    write_file(dir_ / "ten", "0123456789");
    write_file(dir_ / "empty", "");
    // The limit is inclusive: 10 bytes pass with a limit of 10. With a limit of 9 the answer is
    // nullopt, not the first 9 bytes.
    EXPECT_EQ(files_.read_file(dir_ / "ten", 10), "0123456789");
    EXPECT_EQ(files_.read_file(dir_ / "ten", 9), std::nullopt) << "one byte over the limit";
    // An empty file gives an empty string, which callers can tell apart from the nullopt of a
    // failure, even with a limit of 0.
    EXPECT_EQ(files_.read_file(dir_ / "empty", 0), "");

    // More than one read's worth, byte for byte.
    std::string big;
    // The cast keeps the low eight bits of i * 7. As 7 is odd, 256 steps in a row run through all
    // 256 byte values, so zero bytes and newlines are covered as well.
    for (int i = 0; i < 70000; ++i) big += static_cast<char>(i * 7);
    write_file(dir_ / "big", big);
    EXPECT_EQ(files_.read_file(dir_ / "big", big.size()), big);
    // 65536 is a round buffer size below the 70000 bytes written, so the limit has to hold beyond
    // a first large read too.
    EXPECT_EQ(files_.read_file(dir_ / "big", 65536), std::nullopt);
}

TEST_F(PlatformFiles, ReadRefusesWhatIsNotARegularFile) {
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // The time bound catches an open that returns late; one that never returns would hang the test
    // at the read itself.
    const auto started = std::chrono::steady_clock::now();
    // A FIFO without a writer would block an ordinary open for ever.
    EXPECT_EQ(files_.read_file(dir_ / "fifo", 1024), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(files_.read_file(dir_ / "folder", 1024), std::nullopt);
    EXPECT_EQ(files_.read_file(dir_ / "missing", 1024), std::nullopt);
    EXPECT_EQ(files_.read_file("/dev/zero", 1024), std::nullopt) << "a device is not a regular file";
}

// ---- replace_file ------------------------------------------------------------------------------

TEST_F(PlatformFiles, ReplaceWritesAPrivateFileWhateverTheUmask) {
    // With a mask of 0 nothing is taken away from a requested mode, so the 0600 seen below can
    // only come from replace_file itself.
    Umask open_umask(0);
    const fs::path file = dir_ / "data";
    ASSERT_TRUE(files_.replace_file(file, "first"));
    EXPECT_EQ(read_file(file), "first");
    EXPECT_EQ(mode_of(file), 0600u);

    // Widened on purpose: had the second replace kept the file's mode or written into the old
    // file, 0644 would still be there afterwards.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(files_.replace_file(file, "second, longer"));
    EXPECT_EQ(read_file(file), "second, longer");
    EXPECT_EQ(mode_of(file), 0600u) << "an older, wider mode is not kept";
    ASSERT_TRUE(files_.replace_file(file, "3"));
    EXPECT_EQ(read_file(file), "3") << "nothing of the longer content is left";
    EXPECT_EQ(sorted_names(dir_.path()), std::vector<std::string>{"data"}) << "no temporary file is left";
}

TEST_F(PlatformFiles, ReplaceReplacesALinkInsteadOfWritingThroughIt) {
    // The link and its target hold different content afterwards, which tells replacing the link
    // from writing through it.
    const fs::path elsewhere = dir_ / "elsewhere";
    write_file(elsewhere, "not ours");
    fs::create_symlink(elsewhere, dir_ / "data");
    ASSERT_TRUE(files_.replace_file(dir_ / "data", "ours"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "data"));
    EXPECT_EQ(read_file(dir_ / "data"), "ours");
    EXPECT_EQ(read_file(elsewhere), "not ours");
}

TEST_F(PlatformFiles, FailedReplaceKeepsTheOldContentAndLeavesNoTemporaryFile) {
    const fs::path file = dir_ / "data";
    ASSERT_TRUE(files_.replace_file(file, "old content"));
    {
        // 100 bytes are written against a limit of 10, so the failure comes while the content is
        // being written. The inner block ends the limit before the checks below run.
        FileSizeLimit limit(10);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(files_.replace_file(file, std::string(100, 'n')));
    }
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_EQ(sorted_names(dir_.path()), std::vector<std::string>{"data"});

    // A non-empty folder where the file belongs: the final rename fails.
    fs::create_directories(dir_ / "taken" / "inside");
    EXPECT_FALSE(files_.replace_file(dir_ / "taken", "x"));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inside"));
    // Here the new content could be written in full and only the last step failed, so the
    // temporary file has to be removed on this path too.
    EXPECT_EQ(sorted_names(dir_.path()), (std::vector<std::string>{"data", "taken"}));

    EXPECT_FALSE(files_.replace_file(dir_ / "missing" / "data", "x")) << "the folder is not created";
}

// ---- ensure_folder -----------------------------------------------------------------------------

TEST_F(PlatformFiles, EnsureFolderCreatesOnePrivateLevel) {
    Umask open_umask(0);
    const fs::path folder = dir_ / "app";
    ASSERT_TRUE(files_.ensure_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);

    // A mode other than 0700 and a file inside show that the second call neither resets the mode
    // nor recreates the folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    write_file(folder / "kept", "k");
    EXPECT_TRUE(files_.ensure_folder(folder));
    EXPECT_EQ(mode_of(folder), 0755u) << "an existing folder is used unchanged";
    EXPECT_EQ(read_file(folder / "kept"), "k");

    // The parent is missing, so the call fails, and it must not leave that parent behind as a
    // half-done result.
    EXPECT_FALSE(files_.ensure_folder(dir_ / "missing" / "app")) << "only one level";
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    write_file(dir_ / "plain", "someone's file");
    EXPECT_FALSE(files_.ensure_folder(dir_ / "plain"));
    EXPECT_EQ(read_file(dir_ / "plain"), "someone's file");
}

// ---- make_private_folder and writing beneath it ------------------------------------------------

TEST_F(PlatformFiles, PrivateFoldersAreNewAndPrivate) {
    Umask open_umask(0);
    // The same prefix is used twice in the same parent, so only the part added after the prefix
    // can keep the two names apart.
    auto first = files_.make_private_folder(dir_.path(), "ravelin-update-");
    auto second = files_.make_private_folder(dir_.path(), "ravelin-update-");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE((*first)->path(), (*second)->path());
    // The loop runs over pointers to the two results; (*folder) is then the result, and the arrow
    // reaches through it to the folder object.
    for (const auto* folder : {&*first, &*second}) {
        const fs::path path = (*folder)->path();
        EXPECT_EQ(path.parent_path(), dir_.path());
        EXPECT_TRUE(path.filename().string().starts_with("ravelin-update-")) << path;
        // The name must be longer than the bare prefix, so something was added to it.
        EXPECT_GT(path.filename().string().size(), std::string("ravelin-update-").size());
        EXPECT_EQ(mode_of(path), 0700u);
    }
    EXPECT_FALSE(files_.make_private_folder(dir_ / "missing", "x-").ok());
}

TEST_F(PlatformFiles, WritesEntriesWithTheirModesBeneathThePrivateFolder) {
    Umask open_umask(0);
    auto folder = files_.make_private_folder(dir_.path(), "p-");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const fs::path root = (*folder)->path();

    // Paths beneath the folder are given as separate components, not as one string with slashes.
    // Each component is one level, and missing levels are created on the way down.
    const std::string_view nested[] = {"a", "b", "c"};
    ASSERT_TRUE((*folder)->make_folders(nested).ok());
    EXPECT_EQ(mode_of(root / "a" / "b" / "c"), 0700u);
    ASSERT_TRUE((*folder)->make_folders(nested).ok()) << "existing folders are fine";

    // mode is what the caller asks for, applied is what the file must have on disk.
    struct Case {
        const char* name;
        unsigned mode;
        unsigned applied;
    };
    // All seven rows fit (mode & 0755) | 0600: the owner can read and write in any case, while
    // set-ID, sticky and the write bits of group and others are dropped. For example 06755 becomes
    // 0755, 0666 becomes 0644, and 0400 becomes 0600. The umask is 0 here, so it cannot be what
    // removed the bits.
    const Case cases[] = {
        {"plain", 0644, 0644}, {"program", 0755, 0755},  {"set-id", 06755, 0755},    {"sticky", 01777, 0755},
        {"none", 0, 0600},     {"writable", 0666, 0644}, {"owner only", 0400, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder d was not made by make_folders above, so the first create_file has to create
        // the missing parent itself.
        const std::string_view components[] = {"a", "d", c.name};
        auto writer = (*folder)->create_file(components, c.mode);
        ASSERT_TRUE(writer.ok()) << writer.error();
        ASSERT_TRUE((*writer)->write("part one, ").ok());
        // An empty piece is accepted and adds nothing; the pieces before and after it join up in
        // the order written.
        ASSERT_TRUE((*writer)->write("").ok());
        ASSERT_TRUE((*writer)->write("part two").ok());
        ASSERT_TRUE((*writer)->finish().ok());
        EXPECT_EQ(read_file(root / "a" / "d" / c.name), "part one, part two");
        EXPECT_EQ(mode_of(root / "a" / "d" / c.name), c.applied);
    }

    // A second file of the same name replaces the first.
    const std::string_view again[] = {"a", "d", "plain"};
    // The new content is shorter than the old, so any rest of the old file would show in the
    // comparison.
    auto writer = (*folder)->create_file(again, 0644);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->write("new").ok());
    ASSERT_TRUE((*writer)->finish().ok());
    EXPECT_EQ(read_file(root / "a" / "d" / "plain"), "new");

    // A folder in the way of a file, and a file in the way of a folder.
    const std::string_view onto_folder[] = {"a", "b"};
    // a/b is a folder that still contains c. Replacing an existing entry applies to files and
    // links, not to folders.
    EXPECT_FALSE((*folder)->create_file(onto_folder, 0644).ok());
    // plain is a regular file in the middle of the path. Neither call may remove it to make room
    // for a folder, although create_file does replace it when it is the last component.
    const std::string_view through_file[] = {"a", "d", "plain", "x"};
    EXPECT_FALSE((*folder)->make_folders(through_file).ok());
    EXPECT_FALSE((*folder)->create_file(through_file, 0644).ok());
}

TEST_F(PlatformFiles, NeverFollowsALinkBeneathThePrivateFolder) {
    auto folder = files_.make_private_folder(dir_.path(), "p-");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const fs::path root = (*folder)->path();
    const fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    write_file(outside / "victim", "untouched");

    // Links planted after the folder was made, as another process of the user could.
    fs::create_directory_symlink(outside, root / "linked-folder");
    fs::create_symlink(outside / "victim", root / "linked-file");

    // Three ways through a linked parent: an existing file, a new file and a new folder. Each has
    // to fail at the link, before anything is touched on the other side.
    const std::string_view into_link[] = {"linked-folder", "victim"};
    EXPECT_FALSE((*folder)->create_file(into_link, 0644).ok());
    const std::string_view new_in_link[] = {"linked-folder", "new"};
    EXPECT_FALSE((*folder)->create_file(new_in_link, 0644).ok());
    const std::string_view folder_in_link[] = {"linked-folder", "sub"};
    EXPECT_FALSE((*folder)->make_folders(folder_in_link).ok());

    // A link in a file's place is removed and a new file made; its target stays as it was.
    const std::string_view over_link[] = {"linked-file"};
    // The position of the link decides: as a parent it is refused, as the last component it is
    // replaced like an old file.
    auto writer = (*folder)->create_file(over_link, 0644);
    ASSERT_TRUE(writer.ok()) << writer.error();
    ASSERT_TRUE((*writer)->write("ours").ok());
    ASSERT_TRUE((*writer)->finish().ok());
    EXPECT_FALSE(fs::is_symlink(root / "linked-file"));
    EXPECT_EQ(read_file(root / "linked-file"), "ours");

    EXPECT_EQ(read_file(outside / "victim"), "untouched");
    // The listing covers the attempts above that would have added an entry: neither new nor sub
    // may have appeared outside.
    EXPECT_EQ(sorted_names(outside), std::vector<std::string>{"victim"});
}

TEST_F(PlatformFiles, WritesBeneathTheFolderItMadeEvenIfItsPathIsTakenOver) {
    auto folder = files_.make_private_folder(dir_.path(), "p-");
    ASSERT_TRUE(folder.ok()) << folder.error();
    // The path is copied before the rename. From then on this text names the planted link, while
    // the folder object must still stand for the directory it made.
    const fs::path root = (*folder)->path();
    const fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    // The folder is moved away and a link to somewhere else put in its place.
    fs::rename(root, dir_ / "moved");
    fs::create_directory_symlink(outside, root);

    const std::string_view name[] = {"setup.exe"};
    auto writer = (*folder)->create_file(name, 0755);
    ASSERT_TRUE(writer.ok()) << writer.error();
    ASSERT_TRUE((*writer)->write("MZ").ok());
    ASSERT_TRUE((*writer)->finish().ok());
    EXPECT_TRUE(fs::is_empty(outside));
    // The file arrives in the moved directory, so the writer cannot be looking the folder up by
    // its path again. An implementation that joined path() and the name would write into outside
    // instead.
    EXPECT_EQ(read_file(dir_ / "moved" / "setup.exe"), "MZ");
}

// ---- list_folder and move_file -----------------------------------------------------------------

TEST_F(PlatformFiles, ListsInTheSystemsOrder) {
    // The names are created out of alphabetical order, so a listing that sorts them is likely to
    // differ from the order readdir gives.
    for (const char* name : {"zeta.msi", "alpha.exe", "mid.txt", "beta.msi", "omega.exe", "q.msi", "c.exe"}) {
        write_file(dir_ / name, "x");
    }
    // sub belongs in the listing as an entry, but inner.exe does not: the listing covers one level
    // only.
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "sub" / "inner.exe", "x");

    // The expected order is read straight from readdir, without the two dot entries. Nothing may
    // be added to or removed from the folder between this loop and list_folder, as that could
    // change the order.
    std::vector<std::string> expected;
    DIR* raw = ::opendir(dir_.path().c_str());
    ASSERT_NE(raw, nullptr);
    while (const dirent* entry = ::readdir(raw)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") expected.push_back(name);
    }
    ::closedir(raw);

    const auto listing = files_.list_folder(dir_.path());
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(*listing, expected);
    EXPECT_FALSE(files_.list_folder(dir_ / "missing").ok());
    EXPECT_FALSE(files_.list_folder(dir_ / "zeta.msi").ok());
}

TEST_F(PlatformFiles, MovesFilesReplacingTheTarget) {
    write_file(dir_ / "from", "package");
    write_file(dir_ / "to", "old");
    ASSERT_TRUE(files_.move_file(dir_ / "from", dir_ / "to").ok());
    EXPECT_FALSE(fs::exists(dir_ / "from"));
    EXPECT_EQ(read_file(dir_ / "to"), "package");

    // The source went away with the first move, so this one must fail, and with a message the
    // caller can show.
    const auto missing = files_.move_file(dir_ / "from", dir_ / "again");
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().empty());
    fs::create_directories(dir_ / "folder" / "inside");
    // A file cannot take the place of a folder, and the failed move must leave the source where it
    // was.
    EXPECT_FALSE(files_.move_file(dir_ / "to", dir_ / "folder").ok());
    EXPECT_EQ(read_file(dir_ / "to"), "package");
}

TEST_F(PlatformFiles, TemporaryFolderFollowsTheSystem) {
    // The folder t is never created, so the variable's value is passed on without a check that it
    // exists.
    testing_io::EnvGuard tmp("TMPDIR", (dir_ / "t").string());
    EXPECT_EQ(files_.temp_folder(), dir_ / "t");
}

}  // namespace
}  // namespace ravelin::platform

namespace ravelin::platform {
namespace {

// Sets access and modification time to the given age before now. With AT_SYMLINK_NOFOLLOW a link
// gets the time itself and not its target. The ASSERT leaves only this helper on failure; the
// calling test goes on.
void set_age(const fs::path& path, std::chrono::seconds age) {
    const auto when = static_cast<time_t>(::time(nullptr) - age.count());
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PlatformFilesUpkeep, RemovesOnlyOurOwnStaleFolders) {
    using std::chrono::hours;
    TempDir temp;
    const fs::path t = temp.path();
    const fs::path outside = t / "outside";
    fs::create_directories(outside);
    write_file(outside / "precious.txt", "kept");

    // Old enough, ours, with a tree and links inside: removed, and only the links, not their targets.
    fs::create_directories(t / "ravelin-update-old/bin/deep");
    write_file(t / "ravelin-update-old/setup.msi", "package");
    write_file(t / "ravelin-update-old/bin/deep/tool", "x");
    fs::create_directory_symlink(outside, t / "ravelin-update-old/bin/to-outside");
    fs::create_symlink(outside / "precious.txt", t / "ravelin-update-old/file-link");
    // Kept: an installer may still run from a folder modified today.
    fs::create_directories(t / "ravelin-update-young");
    write_file(t / "ravelin-update-young/setup.exe", "MZ");
    // Kept: not our prefix; a file of our prefix; a link of our prefix to an old folder.
    fs::create_directories(t / "other-update-old");
    write_file(t / "ravelin-update-file", "not a folder");
    fs::create_directories(t / "old-target");
    write_file(t / "old-target/inside.txt", "kept");
    fs::create_directory_symlink(t / "old-target", t / "ravelin-update-link");
    // Kept: someone else's folder (only root can make one; other users leave it out).
    fs::create_directories(t / "ravelin-update-foreign");
    // The result of chown decides whether the foreign folder takes part: without the right to give
    // it away it would be the user's own, and rightly removed, so it is deleted here and left out
    // of the expected names.
    const bool foreign = ::chown((t / "ravelin-update-foreign").c_str(), 65534, 65534) == 0;
    if (!foreign) fs::remove(t / "ravelin-update-foreign");

    // Ages are set only once the trees are complete, because adding an entry to a folder renews
    // its modification time. At 48 hours against a limit of 24, age alone would allow all of these
    // to be removed.
    for (const char* name : {"ravelin-update-old", "other-update-old", "ravelin-update-file", "old-target",
                             "ravelin-update-link"}) {
        set_age(t / name, hours(48));
    }
    if (foreign) set_age(t / "ravelin-update-foreign", hours(48));
    // 23 hours is just under the limit of 24, so only the age keeps this folder, which has the
    // right prefix and owner.
    set_age(t / "ravelin-update-young", hours(23));

    // The result counts removed folders, not the files and links within them: only
    // ravelin-update-old meets all conditions.
    EXPECT_EQ(system_files().remove_stale_folders(t, "ravelin-update-", hours(24)), 1u);
    std::vector<std::string> expected = {
        "old-target",          "other-update-old",    "outside",
        "ravelin-update-file", "ravelin-update-link", "ravelin-update-young"};
    // sorted_names returns sorted names, so the added one must be sorted into place: it belongs
    // between ravelin-update-file and ravelin-update-link.
    if (foreign) {
        expected.push_back("ravelin-update-foreign");
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(sorted_names(t), expected);
    EXPECT_EQ(read_file(outside / "precious.txt"), "kept");
    EXPECT_EQ(read_file(t / "old-target/inside.txt"), "kept");
    EXPECT_EQ(read_file(t / "ravelin-update-young/setup.exe"), "MZ");
    // Nothing to do in a folder that is missing.
    EXPECT_EQ(system_files().remove_stale_folders(t / "missing", "ravelin-update-", hours(24)), 0u);
}

TEST(PlatformFilesUpkeep, OwnFoldersAreFoldersOfTheUserNotLinks) {
    TempDir temp;
    const fs::path t = temp.path();
    fs::create_directories(t / "real");
    // The link leads to a folder the user owns, so a check that followed links would accept it.
    fs::create_directory_symlink(t / "real", t / "link");
    write_file(t / "file", "x");

    EXPECT_TRUE(system_files().is_own_folder(t / "real"));
    EXPECT_FALSE(system_files().is_own_folder(t / "link"));
    EXPECT_FALSE(system_files().is_own_folder(t / "file"));
    EXPECT_FALSE(system_files().is_own_folder(t / "missing"));

    // ensure_own_folder accepts what is_own_folder accepts and creates a folder only where nothing
    // exists. A link or file in the way is a failure, not something to replace.
    EXPECT_TRUE(system_files().ensure_own_folder(t / "real"));
    EXPECT_FALSE(system_files().ensure_own_folder(t / "link"));
    EXPECT_FALSE(system_files().ensure_own_folder(t / "file"));
    EXPECT_TRUE(system_files().ensure_own_folder(t / "made"));
    EXPECT_EQ(mode_of(t / "made"), 0700u);
    // The parent is missing as well, and only the last level may be created.
    EXPECT_FALSE(system_files().ensure_own_folder(t / "missing/two/levels"));

    // Sizes are given for regular files; a folder yields nullopt, although the system reports a
    // size for it too.
    EXPECT_EQ(system_files().file_size(t / "file"), std::optional<std::uint64_t>{1});
    EXPECT_EQ(system_files().file_size(t / "real"), std::nullopt);
}

}  // namespace
}  // namespace ravelin::platform
