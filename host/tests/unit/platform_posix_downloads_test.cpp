// The POSIX layer publishes a finished download under a free name, never replacing a file and
// never leaving it executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../tools/io_test_support.hpp"
#include "interfaces/downloads.hpp"

namespace ravelin::platform {
namespace {

using testing_io::read_file;
using testing_io::TempDir;
using testing_io::write_file;

// Both the plain name and the first numbered one are taken, so the partial has to move on to the
// next number. Distinct contents show which file ended up where.
TEST(PublishDownload, NumbersInsteadOfReplacing) {
    TempDir folder;
    write_file(folder / "export.csv", "first");
    write_file(folder / "export (1).csv", "second");
    write_file(folder / ".export.csv.part", "third");

    auto published = publish_download(folder / ".export.csv.part", folder.path(), "export.csv");
    ASSERT_TRUE(published) << published.error();
    // The number goes before the extension and counts up from 1: export.csv and export (1).csv
    // exist, so the result is export (2).csv.
    EXPECT_EQ(*published, folder / "export (2).csv");
    EXPECT_EQ(read_file(folder / "export.csv"), "first");
    EXPECT_EQ(read_file(folder / "export (1).csv"), "second");
    EXPECT_EQ(read_file(folder / "export (2).csv"), "third");
    EXPECT_FALSE(std::filesystem::exists(folder / ".export.csv.part"));
}

TEST(PublishDownload, NeverExecutable) {
    TempDir folder;
    write_file(folder / "part", "#!/bin/sh\n");
    // An explicit chmod is not narrowed by the umask, so the partial really starts with
    // set-user-ID, set-group-ID and all nine permission bits.
    ASSERT_EQ(::chmod((folder / "part").c_str(), 06777), 0);
    auto published = publish_download(folder / "part", folder.path(), "run.sh");
    ASSERT_TRUE(published) << published.error();
    struct stat st {};
    ASSERT_EQ(::stat(published->c_str(), &st), 0);
    // 07111 covers set-ID, sticky and the three execute bits; the owner must still be able to read
    // the result.
    EXPECT_EQ(st.st_mode & 07111, 0u) << std::oct << st.st_mode;
    EXPECT_NE(st.st_mode & 0400, 0u);
}

TEST(PublishDownload, MissingPartialFails) {
    TempDir folder;
    auto published = publish_download(folder / "gone", folder.path(), "export.csv");
    EXPECT_FALSE(published);
    // A failed publish must not leave an empty placeholder under the wanted name.
    EXPECT_FALSE(std::filesystem::exists(folder / "export.csv"));
}

}  // namespace
}  // namespace ravelin::platform
