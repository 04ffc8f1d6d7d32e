/*
 * Cuts random data into chunks and checks their bounds, that the cuts follow the content, and that
 * an index file gives back the chunks written to it. The last test damages a good index one field
 * at a time and expects a refusal with an error and no chunks. Its byte offsets follow the layout
 * of the index file, so a change of the format has to be carried over to them.
 */
#include "norvane/webupdate/nvChunkIndex.h"

#include <gtest/gtest.h>

#include <set>

#include "support/DeltaData.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

std::vector<TnvChunk> ChunksOf(const test::TempFolder& folder, const std::string& data) {
    folder.WriteFile("data", data);
    std::vector<TnvChunk> chunks;
    std::string error;
    EXPECT_TRUE(ChunkFile(folder.File("data"), chunks, error)) << error;
    return chunks;
}

TEST(ChunkIndex, ChunksCoverTheFileWithinTheirBoundsAndFollowItsContent) {
    test::TempFolder folder;
    const std::string data = test::RandomBytes(4 << 20, 1);
    const std::vector<TnvChunk> chunks = ChunksOf(folder, data);
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Each chunk must start where the one before it ended, which rules out gaps and overlaps.
        EXPECT_EQ(chunks[i].Offset, offset);
        EXPECT_LE(chunks[i].Length, MaxChunkSize);
        // The last chunk is what remains of the file and may be shorter than the minimum.
        if (i + 1 < chunks.size()) {
            EXPECT_GE(chunks[i].Length, MinChunkSize);
        }
        offset += chunks[i].Length;
    }
    EXPECT_EQ(offset, static_cast<std::int64_t>(data.size()));
    // About 16 KiB on average.
    EXPECT_GT(chunks.size(), 4u << 20 >> 15);
    // The limits are 128 and 1024 chunks, that is 32 KiB and 4 KiB on average; at 16 KiB there
    // would be 256.
    EXPECT_LT(chunks.size(), 4u << 20 >> 12);

    // Bytes put in front move the cuts with the content: nearly every chunk is found again.
    std::set<std::array<unsigned char, 32>> before;
    for (const TnvChunk& chunk : chunks) before.insert(chunk.Sha256);
    const std::vector<TnvChunk> shifted = ChunksOf(folder, test::RandomBytes(1000, 2) + data);
    std::size_t shared = 0;
    for (const TnvChunk& chunk : shifted) shared += before.count(chunk.Sha256);
    // Cuts at fixed offsets would shift all content by 1000 bytes and share next to nothing.
    EXPECT_GE(shared, chunks.size() - 2);
}

TEST(ChunkIndex, AnIndexReadsBackAsWritten) {
    test::TempFolder folder;
    const std::vector<TnvChunk> chunks = ChunksOf(folder, test::RandomBytes(300000, 3));
    std::string error;
    ASSERT_TRUE(WriteChunkIndex(folder.File("index"), chunks, error)) << error;
    std::vector<TnvChunk> read;
    // The size bound is inclusive: a file of exactly 300 000 bytes is accepted.
    ASSERT_TRUE(ReadChunkIndex(folder.File("index"), 300000, read, error)) << error;
    ASSERT_EQ(read.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(read[i].Offset, chunks[i].Offset);
        EXPECT_EQ(read[i].Length, chunks[i].Length);
        EXPECT_EQ(read[i].Sha256, chunks[i].Sha256);
    }
}

TEST(ChunkIndex, WhatIsNoIndexOfAFileWithinTheBoundIsRefused) {
    test::TempFolder folder;
    // More than one chunk of the largest size, so the first chunk is not the last and the rule on
    // short chunks applies to it.
    const std::vector<TnvChunk> chunks = ChunksOf(folder, test::RandomBytes(100000, 4));
    std::string error;
    ASSERT_TRUE(WriteChunkIndex(folder.File("index"), chunks, error)) << error;
    const std::string index = folder.ReadFile("index");
    // Overwrites bytes in place and keeps the length, so a case is not refused merely for the size
    // of the index.
    const auto patched = [&](std::size_t at, std::string bytes) {
        std::string copy = index;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    const std::size_t firstLength = 24;  // after the header
    // Numbers are stored with the lowest byte first: 01 00 01 00 is 65 537, one above the largest
    // chunk, and a1 86 01 is 100 001, one more than the chunks add up to. That case allows 200 000
    // bytes so that the bound is not what refuses it. The strings are given their lengths because
    // they contain zero bytes, at which a plain literal would end.
    const struct {
        const char* Name;
        std::string Index;
        std::int64_t MaxFileSize;
    } cases[] = {
        {"another magic", patched(0, "NVCHUNKZ"), 100000},
        {"another version", patched(8, std::string("\x02\0\0\0", 4)), 100000},
        {"one entry short", index.substr(0, index.size() - 36), 100000},
        {"a byte more", index + "x", 100000},
        {"a chunk of 0 bytes", patched(firstLength, std::string(4, '\0')), 100000},
        {"a chunk above the largest", patched(firstLength, std::string("\x01\x00\x01\x00", 4)),
         100000},
        {"a short chunk before the last", patched(firstLength, std::string("\x10\0\0\0", 4)),
         100000},
        {"a size its chunks do not cover", patched(16, std::string("\xa1\x86\x01\0\0\0\0\0", 8)),
         200000},
        {"a file larger than allowed", index, 99999},
        {"empty", "", 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        folder.WriteFile("bad", c.Index);
        // Starts with one chunk in it, so that the check for an empty list shows that a refusal
        // clears it.
        std::vector<TnvChunk> read(1);
        error.clear();
        EXPECT_FALSE(ReadChunkIndex(folder.File("bad"), c.MaxFileSize, read, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(read.empty());
    }
}

}  // namespace
}  // namespace nv
