#include "norvane/platform/Stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "norvane/platform/Exception.h"

namespace nv {
namespace {

TEST(MemoryStream, ReadWriteSeekAndSize) {
    TMemoryStream stream;
    stream.WriteString("hello");
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 5);
    stream.SetPosition(7);  // writing past the end fills the gap
    stream.WriteString("!");
    EXPECT_EQ(stream.Size(), 8);
    stream.SetPosition(0);
    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, 16), 8);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(stream.Read(buffer, 1), 0);
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soEnd), 5);
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
    EXPECT_EQ(stream.DataString(), "he");
    stream.SetPosition(0);
    EXPECT_THROW(stream.ReadBuffer(buffer, 3), EReadError);
}

TEST(MemoryStream, CopyFromWholeSourceAndPart) {
    TMemoryStream source(std::string("0123456789"));
    source.SetPosition(4);
    TMemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(source, 0), 10);
    EXPECT_EQ(whole.DataString(), "0123456789");
    source.SetPosition(2);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(source, 3), 3);
    EXPECT_EQ(part.DataString(), "234");
    source.SetPosition(8);
    EXPECT_THROW(part.CopyFrom(source, 5), EReadError);
}

TEST(FileStream, CreateWriteAtOffsetsAndReopen) {
    const std::string path = std::filesystem::temp_directory_path() / "nv_filestream_test.bin";
    {
        TFileStream file(path, fmCreate);
        file.SetSize(10);
        file.SetPosition(6);
        file.WriteString("6789");
        file.SetPosition(0);
        file.WriteString("012345");
        file.Flush();
        EXPECT_EQ(file.Size(), 10);
    }
    {
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        std::string text(10, '\0');
        file.ReadBuffer(text.data(), 10);
        EXPECT_EQ(text, "0123456789");
        EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError);
    }
    std::filesystem::remove(path);
    try {
        TFileStream missing(path, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
    EXPECT_THROW(TFileStream("/nonexistent-folder/x", fmCreate), EFCreateError);
}

// fmCreate leaves an existing file empty, whatever it held, and writes into that same file.
TEST(FileStream, CreateEmptiesAnExistingFile) {
    const std::string path =
        std::filesystem::temp_directory_path() / "nv_filestream_create_test.bin";
    for (const std::string held : {"old content", ""}) {
        SCOPED_TRACE(held);
        {
            TFileStream old(path, fmCreate);
            old.WriteString(held);
        }
        std::filesystem::create_hard_link(path, path + ".same");
        {
            TFileStream file(path, fmCreate);
            EXPECT_EQ(file.Size(), 0);
            file.WriteString("new");
        }
        EXPECT_EQ(std::filesystem::file_size(path + ".same"),
                  3u);  // the file itself, not a new one
        std::filesystem::remove(path + ".same");
    }
    std::filesystem::remove(path);
}

// Pieces written at a position land one after the other from there, in one write on a file,
// piece by piece elsewhere; a file's own position does not move, a read-only file refuses them.
TEST(Stream, PiecesWrittenAtAPositionLandOneAfterTheOther) {
    const std::string first = "abc", second = "", third = "defgh";
    const iovec pieces[] = {{const_cast<char*>(first.data()), first.size()},
                            {const_cast<char*>(second.data()), second.size()},
                            {const_cast<char*>(third.data()), third.size()}};
    TMemoryStream memory(std::string(12, '.'));
    memory.WritePiecesAt(2, pieces);
    EXPECT_EQ(memory.DataString(), "..abcdefgh..");

    const std::string path = std::filesystem::temp_directory_path() / "nv_filestream_pieces.bin";
    {
        TFileStream file(path, fmCreate);
        file.SetSize(12);
        file.SetPosition(1);
        file.WritePiecesAt(2, pieces);
        file.WritePiecesAt(11, std::span<const iovec>());
        EXPECT_EQ(file.Position(), 1);
    }
    {
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        std::string text(12, '.');
        file.ReadBuffer(text.data(), 12);
        EXPECT_EQ(text, std::string("\0\0abcdefgh\0\0", 12));
        EXPECT_THROW(file.WritePiecesAt(0, pieces), EWriteError);
    }
    std::filesystem::remove(path);
}

// A file takes large writes in several calls: whatever the pieces' sizes and number, every byte lands
// where the same pieces land in memory, and a single write of more than one call is whole too.
TEST(FileStream, LargeAndManyPiecesLandWhole) {
    const std::vector<std::vector<std::size_t>> cases = {
        {200000},                             // one piece over several calls
        {65535, 2, 70000},                    // call boundaries inside pieces
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100},  // more pieces than one call gathers
        {65536, 65536, 0, 3},                 // pieces that fill whole calls, and an empty one
    };
    const std::string path = std::filesystem::temp_directory_path() / "nv_filestream_large.bin";
    for (const auto& sizes : cases) {
        std::vector<std::string> data;
        std::vector<iovec> pieces;
        std::size_t total = 0;
        for (std::size_t size : sizes) {
            std::string piece(size, '\0');
            for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((total + i) * 7 + data.size());
            total += size;
            data.push_back(std::move(piece));
        }
        for (std::string& piece : data) pieces.push_back({piece.data(), piece.size()});
        constexpr std::int64_t at = 3;
        TMemoryStream expected(std::string(at, '\0'));
        expected.WritePiecesAt(at, pieces);
        {
            TFileStream file(path, fmCreate);
            file.WritePiecesAt(at, pieces);
            file.WriteAt(at + static_cast<std::int64_t>(total), data.front().data(),
                         static_cast<std::int64_t>(data.front().size()));
        }
        expected.WriteAt(at + static_cast<std::int64_t>(total), data.front().data(),
                         static_cast<std::int64_t>(data.front().size()));
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        std::string text(static_cast<std::size_t>(expected.Size()) + 1, '.');
        EXPECT_EQ(file.Read(text.data(), static_cast<std::int64_t>(text.size())), expected.Size());
        text.pop_back();
        EXPECT_TRUE(text == expected.DataString()) << "pieces: " << sizes.size() << ", first " << sizes.front();
    }
    std::filesystem::remove(path);
}

// Threads writing their own ranges at once, as the parts of a download do: every byte lands where
// it belongs and the stream's own position does not move.
TEST(FileStream, WritesAtTheirPositionsFromSeveralThreadsAtOnce) {
    const std::string path = std::filesystem::temp_directory_path() / "nv_filestream_writeat.bin";
    // Writes of 150 000 bytes span several calls, both for a writer alone and while others wait.
    constexpr int threads = 4, pieces = 12, piece = 150000;
    {
        TFileStream file(path, fmCreate);
        ASSERT_TRUE(file.ConcurrentWriteAt());
        file.SetPosition(5);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&file, t] {
                std::string data(piece, static_cast<char>('a' + t));
                // Every other write is gathered from two pieces, as a download thread stores batches.
                const iovec halves[] = {{data.data(), piece / 2}, {data.data() + piece / 2, piece - piece / 2}};
                for (int i = 0; i < pieces; ++i) {
                    const std::int64_t at = static_cast<std::int64_t>(t) * pieces * piece + i * piece;
                    if (i % 2 == 0)
                        file.WriteAt(at, data.data(), piece);
                    else
                        file.WritePiecesAt(at, halves);
                }
            });
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(file.Position(), 5);
        EXPECT_EQ(file.Size(), threads * pieces * piece);
    }
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    std::string text(threads * pieces * piece, '\0');
    file.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(text.substr(static_cast<std::size_t>(t) * pieces * piece, pieces * piece),
                  std::string(pieces * piece, static_cast<char>('a' + t)));
    // A stream that is not a file writes at a position by moving to it.
    TMemoryStream memory;
    EXPECT_FALSE(memory.ConcurrentWriteAt());
    memory.WriteAt(3, "xy", 2);
    EXPECT_EQ(memory.Size(), 5);
    EXPECT_EQ(memory.Position(), 5);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace nv
