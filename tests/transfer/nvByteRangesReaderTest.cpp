#include "norvane/transfer/nvByteRangesReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "norvane/transfer/nvDCUtils.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {
namespace {

// What the reader handed over: each part's claimed range and the bytes it delivered for it.
struct ReadPart {
    std::int64_t First = 0, Last = 0, Total = 0;
    std::string Bytes;
    bool Ended = false;
};

struct ReadResult {
    std::vector<ReadPart> Parts;
    bool Complete = false;
    bool Failed = false;
};

// Feeds `body` in pieces of `piece` bytes (0: whole).
ReadResult Read(const std::string& body, std::size_t piece = 0) {
    ReadResult result;
    TnvByteRangesReader::THooks hooks;
    hooks.Begin = [&](std::int64_t first, std::int64_t last, std::int64_t total) {
        result.Parts.push_back({first, last, total, "", false});
    };
    hooks.Data = [&](std::int64_t offset, const char* data, std::size_t size) {
        ReadPart& part = result.Parts.back();
        EXPECT_EQ(offset, static_cast<std::int64_t>(part.Bytes.size()));
        part.Bytes.append(data, size);
    };
    hooks.End = [&] { result.Parts.back().Ended = true; };
    TnvByteRangesReader reader("XYZ", hooks);
    try {
        if (piece == 0) piece = body.size();
        for (std::size_t at = 0; at < body.size(); at += piece)
            reader.Feed(body.data() + at, std::min(piece, body.size() - at));
    } catch (const EnvInternetError& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
        result.Failed = true;
    }
    result.Complete = reader.Complete();
    return result;
}

std::string Part(const std::string& range, const std::string& bytes) {
    return "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + range +
           "\r\n\r\n" + bytes + "\r\n";
}

// The shape nginx sends: a line break before the first delimiter, two parts, the closing one.
const std::string kTwoParts =
    "\r\n" + Part("2-5/20", "abcd") + Part("10-12/20", "xyz") + "--XYZ--\r\n";

TEST(ByteRangesReaderTest, ReadsEveryPartExactlyInPiecesOfAnySize) {
    for (std::size_t piece : {0, 1, 2, 3, 7, 64}) {
        SCOPED_TRACE(piece);
        const ReadResult result = Read(kTwoParts, piece);
        EXPECT_FALSE(result.Failed);
        EXPECT_TRUE(result.Complete);
        ASSERT_EQ(result.Parts.size(), 2u);
        EXPECT_EQ(result.Parts[0].First, 2);
        EXPECT_EQ(result.Parts[0].Last, 5);
        EXPECT_EQ(result.Parts[0].Total, 20);
        EXPECT_EQ(result.Parts[0].Bytes, "abcd");
        EXPECT_TRUE(result.Parts[0].Ended);
        EXPECT_EQ(result.Parts[1].First, 10);
        EXPECT_EQ(result.Parts[1].Bytes, "xyz");
        EXPECT_TRUE(result.Parts[1].Ended);
    }
}

TEST(ByteRangesReaderTest, PartBytesThatLookLikeADelimiterAreData) {
    const std::string body = Part("0-8/9", "\r\n--XYZ--") + "--XYZ--";
    const ReadResult result = Read(body, 1);
    EXPECT_TRUE(result.Complete);
    ASSERT_EQ(result.Parts.size(), 1u);
    EXPECT_EQ(result.Parts[0].Bytes, "\r\n--XYZ--");
}

struct BrokenCase {
    const char* name;
    std::string body;
    bool fails;  // raises; otherwise it only ends incomplete
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class ByteRangesReaderBrokenTest : public testing::TestWithParam<BrokenCase> {};

// Each of these leaves the reader without a whole, delimited part it could pass for good.
TEST_P(ByteRangesReaderBrokenTest, NeverEndsAPartItDidNotReceiveWhole) {
    const BrokenCase& c = GetParam();
    for (std::size_t piece : {0, 1, 5}) {
        SCOPED_TRACE(piece);
        const ReadResult result = Read(c.body, piece);
        EXPECT_EQ(result.Failed, c.fails);
        EXPECT_FALSE(result.Complete);
        for (const ReadPart& part : result.Parts) {
            if (part.Ended) {
                EXPECT_EQ(static_cast<std::int64_t>(part.Bytes.size()), part.Last - part.First + 1);
            }
        }
        // The part that went wrong is never ended.
        if (c.fails && !result.Parts.empty()) {
            EXPECT_FALSE(result.Parts.back().Ended);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRangesReaderBrokenTest,
    testing::Values(
        BrokenCase{"a short part: the delimiter comes inside its length",
                   Part("0-9/20", "abcd") + Part("10-12/20", "xyz") + "--XYZ--", true},
        BrokenCase{"a long part: more bytes than its range before the delimiter",
                   Part("0-3/20", "abcdefgh") + "--XYZ--", true},
        BrokenCase{"no Content-Range", "--XYZ\r\nContent-Type: x\r\n\r\nabcd\r\n--XYZ--", true},
        BrokenCase{"an unreadable Content-Range", Part("5-2/20", "abcd") + "--XYZ--", true},
        BrokenCase{"two Content-Range headers",
                   "--XYZ\r\nContent-Range: bytes 0-3/20\r\nContent-Range: bytes "
                   "4-7/20\r\n\r\nabcd\r\n--XYZ--",
                   true},
        BrokenCase{
            "another boundary",
            "--ABC\r\nContent-Range: bytes 0-3/20\r\n\r\nabcd\r\n--ABC--" + std::string(5000, 'x'),
            true},
        BrokenCase{"a delimiter with text after it",
                   "--XYZjunk\r\nContent-Range: bytes 0-3/20\r\n\r\nabcd", true},
        BrokenCase{"endless part headers",
                   "--XYZ\r\nContent-Range: bytes 0-3/20\r\n" + std::string(9000, 'h'), true},
        BrokenCase{"cut inside a part", Part("0-9/20", "abcd").substr(0, 60), false},
        BrokenCase{"no closing delimiter", Part("0-3/20", "abcd"), false},
        BrokenCase{"an empty body", "", false}));

TEST(ByteRangesReaderTest, BoundaryOnlyOfAMultipartByterangesType) {
    EXPECT_EQ(
        TnvByteRangesReader::BoundaryOf("multipart/byteranges; boundary=00000000000000000001"),
        "00000000000000000001");
    EXPECT_EQ(TnvByteRangesReader::BoundaryOf("Multipart/Byteranges;boundary=\"a b'c\""), "a b'c");
    EXPECT_EQ(TnvByteRangesReader::BoundaryOf("multipart/byteranges"), "");
    EXPECT_EQ(TnvByteRangesReader::BoundaryOf("multipart/mixed; boundary=abc"), "");
    EXPECT_EQ(TnvByteRangesReader::BoundaryOf("application/octet-stream"), "");
    EXPECT_EQ(TnvByteRangesReader::BoundaryOf("multipart/byteranges; boundary=a\rb"), "");
    EXPECT_EQ(
        TnvByteRangesReader::BoundaryOf("multipart/byteranges; boundary=" + std::string(71, 'a')),
        "");
}

}  // namespace
}  // namespace nv
