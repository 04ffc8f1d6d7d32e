/*
 * Checks Base64 encoding and decoding over memory streams against fixed texts: where line breaks
 * fall, how much of the source is read, and when decoded batches are reported. For a large input
 * the expected text is built by encoding each line separately, so it relies on the unbroken
 * encoding that the small cases check. The decoding tests pass a callback that records the output
 * size or counts calls.
 */
#include "norvane/http/nvBase64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvane/http/nvEncoder.h"
#include "norvane/platform/Stream.h"

namespace nv {
namespace {

std::string Encode(const std::string& bytes, std::int64_t bytesPerLine) {
    TMemoryStream source(bytes);
    TMemoryStream encoded;
    EncodeBase64(source, encoded, source.Size(), bytesPerLine);
    return encoded.DataString();
}

TEST(Base64Test, LinesOfTheGivenSourceBytesJoinedByCrLf) {
    const struct {
        const char* bytes;
        std::int64_t bytesPerLine;
        const char* encoded;
    } cases[] = {
        {"", 3, ""},
        {"abcdefgh", 0, "YWJjZGVmZ2g="},
        {"abcdefgh", 3, "YWJj\r\nZGVm\r\nZ2g="},
        {"abcdefgh", 6, "YWJjZGVm\r\nZ2g="},
        {"abcdef", 3, "YWJj\r\nZGVm"},  // no break after the last line
        {"a", 57, "YQ=="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.bytes, c.bytesPerLine), c.encoded) << c.bytes << " / " << c.bytesPerLine;
}

TEST(Base64Test, TextAcrossPiecesIsTheTextOfItsLines) {
    // Far more than one piece of source, in lines that do not divide a piece evenly.
    std::string bytes;
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so a repeated or
    // swapped piece changes the text.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 + i / 251);
    const std::int64_t perLine = 57;
    std::string expected;
    // 57 source bytes make 76 characters without padding, so lines can be encoded alone and
    // joined; 200000 bytes give 3508 full lines and one of 44 bytes.
    for (std::size_t start = 0; start < bytes.size(); start += perLine) {
        if (start > 0) expected += "\r\n";
        expected += Encode(bytes.substr(start, perLine), 0);
    }
    EXPECT_EQ(Encode(bytes, perLine), expected);
}

TEST(Base64Test, EncodesOnlyTheGivenSizeFromThePosition) {
    TMemoryStream source(std::string("xabcz"));
    source.SetPosition(1);
    TMemoryStream encoded;
    EncodeBase64(source, encoded, 3, 0);
    EXPECT_EQ(encoded.DataString(), "YWJj");
    EXPECT_EQ(source.Position(), 4);
}

TEST(Base64Test, DecodingReportsEachBatchOnceItIsWritten) {
    // Batches count encoded characters, CR and LF included: the 10 here split into 4, 4 and 2 for
    // size 4.
    const struct {
        int batchSize;
        int batches;
    } cases[] = {{4, 3}, {5, 2}, {10, 1}, {100, 1}, {1, 10}};
    for (const auto& c : cases) {
        TMemoryStream source(std::string("YWJj\r\nZGVm"));
        TMemoryStream decoded;
        std::vector<std::int64_t> written;
        DecodeBase64(source, decoded, c.batchSize, [&] { written.push_back(decoded.Size()); });
        EXPECT_EQ(decoded.DataString(), "abcdef") << c.batchSize;
        ASSERT_EQ(static_cast<int>(written.size()), c.batches) << c.batchSize;
        EXPECT_EQ(written.back(), 6) << c.batchSize;
    }
}

TEST(Base64Test, DecodingStopsAtAByteOutsideTheAlphabetAfterTheBatchesBeforeIt) {
    TMemoryStream source(std::string("YWJj*ZGVm"));
    TMemoryStream decoded;
    int batches = 0;
    // The first batch, "YWJj", is written and reported; the second, "*ZGV", throws before its
    // callback, and the earlier output stays.
    EXPECT_THROW(DecodeBase64(source, decoded, 4, [&] { ++batches; }), EnvEncoderError);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(decoded.DataString(), "abc");
}

}  // namespace
}  // namespace nv
