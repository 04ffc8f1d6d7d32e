#include "platform/Stream.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Exception.h"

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

}  // namespace
}  // namespace nv
