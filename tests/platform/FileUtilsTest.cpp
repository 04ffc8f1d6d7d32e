/*
 * Checks how file names are looked up and renamed, on real entries in a temporary folder that each
 * test makes for itself. Symbolic links to a missing target are the case that matters: a check
 * that follows the link finds nothing, though the name is taken.
 */
#include "norvane/platform/FileUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/TempFolder.h"

namespace nv {
namespace {

// Files, folders and links as the existence checks see them: a dangling link is an entry,
// though no file.
TEST(FileUtilsTest, EntriesAreAnythingOfTheNameLinksIncluded) {
    test::TempFolder folder;
    folder.WriteFile("file", "x");
    ASSERT_TRUE(CreateDir(folder.File("dir")));
    ASSERT_EQ(symlink(folder.File("nowhere").c_str(), folder.File("dangling").c_str()), 0);
    const struct {
        const char* name;
        bool file, directory, entry;
    } cases[] = {
        {"file", true, false, true},
        {"dir", false, true, true},
        {"dangling", false, false, true},
        {"nowhere", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(folder.File(c.name)), c.file);
        EXPECT_EQ(DirectoryExists(folder.File(c.name)), c.directory);
        EXPECT_EQ(EntryExists(folder.File(c.name)), c.entry);
    }
    EXPECT_FALSE(EntryExists(""));
}

TEST(FileUtilsTest, ARenameWithoutReplacingLeavesWhatHasTheName) {
    test::TempFolder folder;
    folder.WriteFile("new", "new");
    folder.WriteFile("kept", "kept");
    ASSERT_EQ(symlink(folder.File("nowhere").c_str(), folder.File("link").c_str()), 0);
    for (const char* taken : {"kept", "link"}) {
        SCOPED_TRACE(taken);
        // Cleared first, so that EEXIST must come from this rename and not from an earlier call.
        errno = 0;
        EXPECT_FALSE(RenameFileWithoutReplacing(folder.File("new"), folder.File(taken)));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(folder.ReadFile("new"), "new");
    }
    EXPECT_EQ(folder.ReadFile("kept"), "kept");
    // The rename must not follow the dangling link and create its target.
    EXPECT_FALSE(EntryExists(folder.File("nowhere")));
    EXPECT_TRUE(RenameFileWithoutReplacing(folder.File("new"), folder.File("free")));
    EXPECT_EQ(folder.ReadFile("free"), "new");
    // A successful rename moves the entry: the old name is gone, not left as a second one.
    EXPECT_FALSE(EntryExists(folder.File("new")));
}

}  // namespace
}  // namespace nv
