/*
 * Makes a patch between two files, applies it to the old one and compares the result with the new
 * one byte for byte. The fixture writes both files and an empty result before each test; patches
 * are made within the tests. The failing cases check that a refused patch leaves an error and an
 * empty result, and that a link in the result's place is not followed.
 */
#include "norvane/webupdate/nvDeltaPatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "norvane/platform/FileUtils.h"
#include "support/DeltaData.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

class DeltaPatchTest : public ::testing::Test {
protected:
    DeltaPatchTest() {
        folder_.WriteFile("old", old_);
        folder_.WriteFile("new", new_);
        folder_.WriteFile("result", "");
    }
    std::string File(const char* name) const { return folder_.File(name); }

    test::TempFolder folder_;
    const std::string old_ = test::RandomBytes(2 << 20, 1);
    // Built from old_, so it must stay declared after it: members are initialised in the order of
    // their declaration, and both before the constructor's body writes them out.
    const std::string new_ = test::EditedCopy(old_, 20, 1000, 2);
};

TEST_F(DeltaPatchTest, APatchMakesTheNewFileExactlyAndHoldsLittleMoreThanTheChanges) {
    std::string error;
    ASSERT_TRUE(MakeDeltaPatch(File("old"), File("new"), File("patch"), error)) << error;
    // 20 000 bytes changed of 2 MiB.
    EXPECT_LT(GetFileSize(File("patch")), 40000);
    // The limit of 4 MiB is about twice the expected result, so it plays no part here.
    ASSERT_TRUE(ApplyDeltaPatch(File("old"), File("patch"), File("result"), 4 << 20, error))
        << error;
    EXPECT_EQ(folder_.ReadFile("result"), new_);
}

TEST_F(DeltaPatchTest, EmptyFilesOnEitherSideArePatched) {
    folder_.WriteFile("empty", "");
    std::string error;
    ASSERT_TRUE(MakeDeltaPatch(File("empty"), File("new"), File("patch"), error)) << error;
    ASSERT_TRUE(ApplyDeltaPatch(File("empty"), File("patch"), File("result"), 4 << 20, error))
        << error;
    EXPECT_EQ(folder_.ReadFile("result"), new_);
    ASSERT_TRUE(MakeDeltaPatch(File("old"), File("empty"), File("patch"), error)) << error;
    ASSERT_TRUE(ApplyDeltaPatch(File("old"), File("patch"), File("result"), 4 << 20, error))
        << error;
    EXPECT_EQ(folder_.ReadFile("result"), "");
}

TEST_F(DeltaPatchTest, APatchThatCannotMakeTheFileIsRefusedAndLeavesTheResultEmpty) {
    std::string error;
    ASSERT_TRUE(MakeDeltaPatch(File("old"), File("new"), File("patch"), error)) << error;
    const std::string patch = folder_.ReadFile("patch");
    std::string flipped = patch;
    // XOR with a value other than 0 changes the byte whatever it was.
    flipped[flipped.size() / 2] ^= 0x5a;
    // As long as the old file, so its content is what gives it away, not its size.
    folder_.WriteFile("other", test::RandomBytes(old_.size(), 3));
    // The last limit is one byte short of 2 MiB, which tests the bound at its edge with a patch
    // that is otherwise good.
    const struct {
        const char* Name;
        std::string Patch;
        const char* Old;
        std::int64_t Limit;
    } cases[] = {
        {"a byte changed", flipped, "old", 4 << 20},
        {"cut short", patch.substr(0, patch.size() - 100), "old", 4 << 20},
        {"something after the frame", patch + "x", "old", 4 << 20},
        {"no patch at all", test::RandomBytes(5000, 4), "old", 4 << 20},
        {"made against another file", patch, "other", 4 << 20},
        {"a result larger than allowed", patch, "old", (2 << 20) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        folder_.WriteFile("bad", c.Patch);
        // Filled beforehand, since a result that was empty from the start would not show that a
        // failure empties it.
        folder_.WriteFile("result", "left from before");
        error.clear();
        EXPECT_FALSE(ApplyDeltaPatch(File(c.Old), File("bad"), File("result"), c.Limit, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(GetFileSize(File("result")), 0);
    }
}

TEST_F(DeltaPatchTest, TheResultIsNeverWrittenThroughALink) {
    std::string error;
    ASSERT_TRUE(MakeDeltaPatch(File("old"), File("new"), File("patch"), error)) << error;
    folder_.WriteFile("elsewhere", "keep");
    // symlink fails if the name exists, and the fixture has already created the result.
    DeleteFile(File("result"));
    ASSERT_EQ(::symlink(File("elsewhere").c_str(), File("result").c_str()), 0);
    EXPECT_FALSE(ApplyDeltaPatch(File("old"), File("patch"), File("result"), 4 << 20, error));
    // Emptying the result after a failure must not reach through the link either; that would leave
    // this file with 0 bytes.
    EXPECT_EQ(folder_.ReadFile("elsewhere"), "keep");
}

TEST_F(DeltaPatchTest, MissingFilesAreReported) {
    std::string error;
    EXPECT_FALSE(MakeDeltaPatch(File("none"), File("new"), File("patch"), error));
    // The message has to name the file, as the caller passes several.
    EXPECT_NE(error.find("none"), std::string::npos) << error;
    EXPECT_FALSE(ApplyDeltaPatch(File("old"), File("none"), File("result"), 4 << 20, error));
    EXPECT_NE(error.find("none"), std::string::npos) << error;
}

}  // namespace
}  // namespace nv
