#include "norvane/webupdate/nvFileHash.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"
#include "support/TestData.h"

namespace nv {
namespace {

// Digests from the sha256sum program of the system, for files that span one read, several and a
// partial last one.
TEST(FileHash, MatchesTheSystemsSha256) {
    test::TempFolder folder;
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{128 * 1024}, std::size_t{300'001}}) {
        SCOPED_TRACE(size);
        folder.WriteFile("data", test::Pattern(size));
        const std::string command = "sha256sum '" + folder.File("data") + "' > '" + folder.File("sum") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(FileSha256(folder.File("data")), folder.ReadFile("sum").substr(0, 64));
    }
    EXPECT_EQ(FileSha256(folder.File("missing")), "");
    EXPECT_EQ(FileSha256(folder.Path()), "");  // a folder reads as an error
}

}  // namespace
}  // namespace nv
