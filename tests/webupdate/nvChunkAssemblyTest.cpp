/*
 * Cuts a new file into chunks, builds a target from those an old file also holds and checks which
 * byte ranges are left to fetch. The fixture fills these ranges from the new data and compares the
 * whole, so each test on it only has to judge how much was reused. The joining of ranges, which
 * trades fewer ranges for some extra bytes, is tested by itself on plain numbers.
 */
#include "norvane/webupdate/nvChunkAssembly.h"

#include <gtest/gtest.h>

#include "support/DeltaData.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

class ChunkAssemblyTest : public ::testing::Test {
protected:
    // Assembles newData from oldData; the result's missing ranges are then filled from newData.
    TnvChunkAssembly Assemble(const std::string& oldData, const std::string& newData) {
        folder_.WriteFile("old", oldData);
        folder_.WriteFile("new", newData);
        folder_.WriteFile("target", "");
        std::vector<TnvChunk> wanted;
        std::string error;
        EXPECT_TRUE(ChunkFile(folder_.File("new"), wanted, error)) << error;
        TnvChunkAssembly assembly;
        EXPECT_TRUE(AssembleFromChunks(wanted, folder_.File("old"), folder_.File("target"),
                                       assembly, error))
            << error;
        std::string target = folder_.ReadFile("target");
        // The target has its full size even where content is missing. The replacements below rely
        // on it: a position past the end would make std::string throw.
        EXPECT_EQ(target.size(), newData.size());
        std::int64_t missing = 0;
        for (const TnvByteRange& range : assembly.Missing) {
            missing += range.Length;
            target.replace(static_cast<std::size_t>(range.Pos),
                           static_cast<std::size_t>(range.Length), newData,
                           static_cast<std::size_t>(range.Pos),
                           static_cast<std::size_t>(range.Length));
        }
        // Every byte is either reused or missing, never both; overlapping ranges would make the
        // sum too large.
        EXPECT_EQ(assembly.Reused + missing, static_cast<std::int64_t>(newData.size()));
        // Not EXPECT_EQ, which would print megabytes of binary data on a failure.
        EXPECT_TRUE(target == newData) << "the assembled file differs from the new one";
        return assembly;
    }

    test::TempFolder folder_;
};

TEST_F(ChunkAssemblyTest, AnEditedFileNeedsOnlyTheChunksAroundItsEdits) {
    const std::string old = test::RandomBytes(4 << 20, 1);
    const TnvChunkAssembly assembly = Assemble(old, test::EditedCopy(old, 10, 2000, 2));
    // Ten places, each in at most three chunks of at most 64 KiB, joined where they touch.
    EXPECT_LE(assembly.Missing.size(), 10u);
    EXPECT_GE(assembly.Missing.size(), 1u);
    // At least 4 194 304 - 30 * 65 536 = 2 228 224 bytes must come from the old file.
    EXPECT_GT(assembly.Reused, (4 << 20) - 10 * 3 * MaxChunkSize);
    // The comparison is strict: a range that begins just where the one before it ends should have
    // been joined to it.
    for (std::size_t i = 1; i < assembly.Missing.size(); ++i)
        EXPECT_GT(assembly.Missing[i].Pos,
                  assembly.Missing[i - 1].Pos + assembly.Missing[i - 1].Length);
}

TEST_F(ChunkAssemblyTest, ContentThatMovedIsFoundWhereItIsNow) {
    const std::string old = test::RandomBytes(1 << 20, 3);
    const TnvChunkAssembly assembly = Assemble(old, old.substr(500000) + old.substr(0, 500000));
    // Chunks may be lost at the ends of the file and where its two parts now meet. The allowance
    // of four of the largest leaves 786 432 bytes that must be reused.
    EXPECT_GT(assembly.Reused, (1 << 20) - 4 * MaxChunkSize);
}

TEST_F(ChunkAssemblyTest, AnUnrelatedOrEmptyOldFileGivesNothing) {
    const std::string wanted = test::RandomBytes(300000, 4);
    for (const std::string& old : {test::RandomBytes(300000, 5), std::string()}) {
        const TnvChunkAssembly assembly = Assemble(old, wanted);
        EXPECT_EQ(assembly.Reused, 0);
        // 300 000 bytes make at least five chunks, so a single range shows that missing neighbours
        // are joined.
        ASSERT_EQ(assembly.Missing.size(), 1u);
        EXPECT_EQ(assembly.Missing[0].Length, 300000);
    }
}

TEST(JoinRanges, TheNearestRangesAreJoinedUntilFewEnoughAreLeft) {
    using Ranges = std::vector<TnvByteRange>;
    // The gaps in the four-range example are 90, 5 and 185. Joining across the 5 gives {100, 25};
    // for two ranges the 90 goes next and gives {0, 125}. A joined range includes its gap, so {5,
    // 1} to {1000, 1} becomes 1001 - 5 = 996 bytes. A MaxCount of 0 sets no limit.
    const struct {
        const char* Name;
        Ranges Given;
        std::size_t MaxCount;
        Ranges Expected;
    } cases[] = {
        {"few enough", {{0, 10}, {20, 10}}, 2, {{0, 10}, {20, 10}}},
        {"no limit", {{0, 10}, {20, 10}}, 0, {{0, 10}, {20, 10}}},
        {"the smallest gap",
         {{0, 10}, {100, 10}, {115, 10}, {300, 10}},
         3,
         {{0, 10}, {100, 25}, {300, 10}}},
        {"two of three", {{0, 10}, {100, 10}, {115, 10}, {300, 10}}, 2, {{0, 125}, {300, 10}}},
        {"equal gaps from the first on",
         {{0, 10}, {20, 10}, {40, 10}, {60, 10}},
         2,
         {{0, 50}, {60, 10}}},
        {"all into one", {{5, 1}, {10, 1}, {1000, 1}}, 1, {{5, 996}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ranges ranges = c.Given;
        JoinRanges(ranges, c.MaxCount);
        // Stops here on a difference, as the loop indexes both lists by the same number.
        ASSERT_EQ(ranges.size(), c.Expected.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].Pos, c.Expected[i].Pos) << i;
            EXPECT_EQ(ranges[i].Length, c.Expected[i].Length) << i;
        }
    }
}

}  // namespace
}  // namespace nv
