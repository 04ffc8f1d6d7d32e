/*
 * Checks a write-only stream that takes gzip bytes in writes of any size and passes the decoded
 * bytes on to a destination stream. Test files come from the system's gzip run on a temporary
 * folder, and some are then given extra header fields, damaged or cut short. They are written in
 * pieces, and the destination is compared with the original data. Errors surface as EnvZLibError
 * from a write, so several tests decode through a helper that returns the error text together with
 * whatever was decoded before it. An input that merely ends early gives no error.
 */
#include "norvane/http/nvZLibStreams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nv {
namespace {

// The gzip flag bits for header CRC, extra field, name and comment, together 0x1E.
// WithAllHeaderFields appends the fields in the order the format demands: extra, name, comment,
// CRC.
constexpr std::uint8_t kAllHeaderFields = 0x02 | 0x04 | 0x08 | 0x10;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and a failure can be repeated. Random bytes hardly compress, so the gzip file is about as
// long as the data.
std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Text-like data that compresses well, so that one input byte gives many output bytes.
std::string WordsText(std::size_t count, unsigned seed) {
    // The modulus in the loop below must equal the number of words here, eight.
    static const char* const words[] = {"update ", "file ", "version ", "download ", "gzip\r\n",
                                        "stream ", "byte ", "range "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < count) text += words[random() % 8];
    // The loop stops after the word that reaches `count`, so the text may be a few bytes too long
    // and is cut to the exact size.
    text.resize(count);
    return text;
}

// Cut points that split `size` bytes into writes of `piece` bytes; piece 0: one write.
std::vector<std::size_t> CutsEvery(std::size_t piece, std::size_t size) {
    // With piece 4 and size 10 the cuts are 4 and 8, and the writes are 4, 4 and 2 bytes. With
    // size 8 the single cut is 4, because the end itself is not a cut. Piece 0 has to skip the
    // loop, which would not advance.
    std::vector<std::size_t> cuts;
    if (piece > 0)
        for (std::size_t cut = piece; cut < size; cut += piece) cuts.push_back(cut);
    return cuts;
}

// Remembers everything written and the largest single write.
class TRecordingStream : public TMemoryStream {
public:
    // Noted before the bytes are stored, so that tests can check that the decoder hands on its
    // output in chunks of at most 16384 bytes instead of one large block.
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        largestWrite = std::max(largestWrite, count);
        return TMemoryStream::Write(buffer, count);
    }
    std::int64_t largestWrite = 0;
};

// Gives each test a recording destination with a decoder on top, and the suite a temporary folder
// for running gzip. Gzip reuses the same two file names there, so it returns the compressed bytes
// as a string and a later call may overwrite the files.
class GZipInflateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/nvZLibStreamsTest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    // The gzip file the system's gzip makes of `data`; with keepName its header holds the name.
    static std::string Gzip(const std::string& data, bool keepName = false,
                            const std::string& level = "-6") {
        const std::string path = folder_ + "/data.bin";
        TMemoryStream(data).SaveToFile(path);
        // With -n the header is the bare ten bytes, which the tests that patch or extend the
        // header by position rely on. With -N the name data.bin follows those ten bytes.
        const std::string command = "gzip -c " + level + (keepName ? " -N " : " -n ") + path +
                                    " > " + path + ".gz";
        // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        TMemoryStream gz;
        gz.LoadFromFile(path + ".gz");
        return gz.DataString();
    }

    // The same file with an extra field, a name, a comment and a header CRC added to its header.
    static std::string WithAllHeaderFields(const std::string& gz, const std::string& name) {
        // Needs a file made without a name: whatever follows the first ten bytes is taken as
        // deflate data and copied unchanged. Byte 3 holds the flags.
        std::string header = gz.substr(0, 10);
        header[3] = static_cast<char>(kAllHeaderFields);
        // The length 6, low byte first, covers the subfield: id AB, its own length 2 and the data
        // xy. The literal is split because the letters A and B would otherwise be read as part of
        // the hex escape, and the size 8 is given because of the NUL bytes.
        header += std::string("\x06\x00" "AB\x02\x00xy", 8);
        header += name + '\0';
        header += std::string("made at test time") + '\0';
        // The header CRC is the low 16 bits of the CRC-32 over the header bytes before it, stored
        // low byte first, so it has to be computed after the other fields are in place.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()),
                                static_cast<uInt>(header.size()));
        header += static_cast<char>(crc & 0xFF);
        header += static_cast<char>((crc >> 8) & 0xFF);
        return header + gz.substr(10);
    }

    // Writes the file in pieces ending at the given cuts, then the rest.
    void WriteCut(const std::string& gz, const std::vector<std::size_t>& cuts) {
        // Cuts must be ascending and no larger than the file, or the unsigned difference wraps
        // around. A cut at 0 or at the very end leads to a write of zero bytes, which the stream
        // has to accept.
        std::size_t start = 0;
        for (std::size_t cut : cuts) {
            stream.Write(gz.data() + start, static_cast<std::int64_t>(cut - start));
            start = cut;
        }
        stream.Write(gz.data() + start, static_cast<std::int64_t>(gz.size() - start));
    }
    void WritePieces(const std::string& gz, std::size_t piece) {
        WriteCut(gz, CutsEvery(piece, gz.size()));
    }
    std::string Decoded() const { return output.DataString(); }

    // Decodes with a fresh stream; returns the error text, empty when there was none.
    std::string DecodeCut(const std::string& gz, const std::vector<std::size_t>& cuts,
                          std::string& decoded) {
        TMemoryStream destination;
        TnvGZipInflateStream inflater(destination);
        std::string error;
        // Only EnvZLibError is turned into text; another exception would fail the test.
        try {
            std::size_t start = 0;
            for (std::size_t cut : cuts) {
                inflater.Write(gz.data() + start, static_cast<std::int64_t>(cut - start));
                start = cut;
            }
            inflater.Write(gz.data() + start, static_cast<std::int64_t>(gz.size() - start));
        } catch (const EnvZLibError& e) {
            error = e.what();
        }
        // Read after an error too, and while the inflater still exists: the decoded bytes must
        // have reached the destination without any closing call.
        decoded = destination.DataString();
        return error;
    }

    static std::string folder_;
    // Must stay declared before `stream`, which is constructed on top of it and destroyed first.
    TRecordingStream output;
    TnvGZipInflateStream stream{output};
};

std::string GZipInflateTest::folder_;

struct DataCase {
    const char* label;
    std::string data;
    bool keepName;
};

// The parameter is the number of bytes per write, with 0 for the whole file in one write.
class GZipDataTest : public GZipInflateTest, public ::testing::WithParamInterface<std::size_t> {};

// The same file decodes to the same bytes whatever the sizes of the writes.
TEST_P(GZipDataTest, DecodesWhateverTheWriteSizes) {
    const DataCase cases[] = {
        {"empty", "", false},
        {"small text", "hello, world\n", true},
        {"random", RandomBytes(150000, 1), true},
        {"text", WordsText(3000000, 2), false},
    };
    const std::size_t piece = GetParam();
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The destination is shared by the cases, so it is emptied for each, while the decoder is
        // new because its size counts from the start of one file. largestWrite is not reset and
        // therefore covers the cases so far.
        output.Clear();
        TnvGZipInflateStream inflater(output);
        const std::string gz = Gzip(c.data, c.keepName);
        std::size_t start = 0;
        while (start < gz.size()) {
            const std::size_t count = piece == 0 ? gz.size() : std::min(piece, gz.size() - start);
            EXPECT_EQ(inflater.Write(gz.data() + start, static_cast<std::int64_t>(count)),
                      static_cast<std::int64_t>(count));
            start += count;
        }
        EXPECT_TRUE(output.DataString() == c.data);
        // The size counts compressed bytes taken in, not bytes produced: the empty case decodes to
        // nothing and still reports the full length of its gzip file.
        EXPECT_EQ(inflater.Size(), static_cast<std::int64_t>(gz.size()));
        EXPECT_LE(output.largestWrite, 16384);
    }
}

// Sizes 1, 2 and 9 break up the ten-byte fixed header.
INSTANTIATE_TEST_SUITE_P(GZip, GZipDataTest, ::testing::Values(0, 1, 2, 9, 16384, 65537));

TEST_F(GZipInflateTest, LargeFileInRandomPieces) {
    const std::string data = WordsText(16 << 20, 3) + RandomBytes(1 << 20, 4);
    const std::string gz = Gzip(data);
    std::mt19937 random(5);
    std::vector<std::size_t> cuts;
    // The first write is a single byte and later ones have 1 to 100000 bytes; the added 1 keeps
    // the cuts moving forward.
    for (std::size_t cut = 1; cut < gz.size(); cut += 1 + random() % 100000) cuts.push_back(cut);
    WriteCut(gz, cuts);
    EXPECT_TRUE(Decoded() == data);
    EXPECT_LE(output.largestWrite, 16384);
}

// Every header field present, and the file cut in two at every place in and around the header.
TEST_F(GZipInflateTest, HeaderFieldsSplitAnywhere) {
    const std::string data = WordsText(50000, 6);
    const std::string name = "update-" + std::string(300, 'n') + ".bin";
    const std::string gz = WithAllHeaderFields(Gzip(data), name);
    // Fixed header, extra field, name with its NUL, comment with its NUL, and header CRC: 10 + 8 +
    // 311 + 1 + 18 + 2 = 350. The loop thus cuts at 0 to 354, the last few places lying in the
    // deflate data.
    const std::size_t headerSize = 10 + 8 + name.size() + 1 + 18 + 2;
    for (std::size_t cut = 0; cut <= headerSize + 4; ++cut) {
        std::string decoded;
        EXPECT_EQ(DecodeCut(gz, {cut}, decoded), "") << "cut at " << cut;
        EXPECT_TRUE(decoded == data) << "cut at " << cut;
    }
    WritePieces(gz, 1);
    EXPECT_TRUE(Decoded() == data);
}

TEST_F(GZipInflateTest, TrailerSplitAnywhereIsStillChecked) {
    const std::string data = RandomBytes(5000, 7);
    const std::string gz = Gzip(data);
    std::string bad = gz;
    // The trailer is eight bytes, the CRC-32 of the data and then its size, so this damages the
    // first CRC byte. The cuts run from the very end of the file to one byte before the trailer.
    bad[bad.size() - 8] ^= 1;
    for (std::size_t back = 0; back <= 9; ++back) {
        const std::size_t cut = gz.size() - back;
        std::string decoded;
        EXPECT_EQ(DecodeCut(gz, {cut}, decoded), "") << back;
        EXPECT_TRUE(decoded == data);
        EXPECT_EQ(DecodeCut(bad, {cut}, decoded), "Uncompressing error - invalid crc") << back;
        EXPECT_TRUE(decoded == data);
    }
}

TEST_F(GZipInflateTest, AlteredTrailerIsReportedAfterAllData) {
    const std::string data = WordsText(100000, 8);
    const std::string gz = Gzip(data);
    // Counted back from the end, 8 to 5 are the CRC bytes and 4 to 1 the size bytes; the first and
    // last of each field are tried.
    const struct {
        std::size_t back;
        const char* error;
    } cases[] = {
        {8, "Uncompressing error - invalid crc"},
        {5, "Uncompressing error - invalid crc"},
        {4, "Uncompressing error - invalid data size"},
        {1, "Uncompressing error - invalid data size"},
    };
    for (const auto& c : cases) {
        std::string altered = gz;
        altered[altered.size() - c.back] ^= 0x40;
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            std::string decoded;
            EXPECT_EQ(DecodeCut(altered, CutsEvery(piece, altered.size()), decoded), c.error)
                << c.back;
            EXPECT_TRUE(decoded == data) << c.back;
        }
    }
}

TEST_F(GZipInflateTest, CorruptDeflateDataKeepsWhatWasDecoded) {
    const std::string data = WordsText(200000, 9);
    std::string gz = Gzip(data);
    // Byte 10 is the first deflate byte, as the header has no name. Bit 0 marks the last block and
    // is kept; bits 1 and 2 are the block type, and both set is invalid.
    gz[10] = static_cast<char>((gz[10] & ~0x06) | 0x06);  // the reserved block type
    EXPECT_THROW(
        {
            try {
                WritePieces(gz, 0);
            } catch (const EnvZLibError& e) {
                EXPECT_STREQ(e.what(), "Uncompressing error - invalid block type");
                throw;
            }
        },
        EnvZLibError);
    // A broken stream stays broken.
    try {
        // The decoder has to repeat its first error rather than try to make sense of bytes that
        // follow the damage.
        stream.Write("x", 1);
        ADD_FAILURE() << "a write after the error was accepted";
    } catch (const EnvZLibError& e) {
        EXPECT_STREQ(e.what(), "Uncompressing error - invalid block type");
    }

    // Damage later in the data: what came before it is in the destination.
    std::string late = Gzip(data);
    for (std::size_t i = late.size() / 2; i < late.size() / 2 + 64; ++i) late[i] = '\xFF';
    std::string decoded;
    const std::string error = DecodeCut(late, {}, decoded);
    // Searching backwards from position 0 makes this a test for the prefix. What zlib objects to
    // depends on the compressed bytes hit, so the rest of the text is only required to be present.
    EXPECT_EQ(error.rfind("Uncompressing error - ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Uncompressing error - ").size());
    // Bytes decoded before the damage came out right (those after it may not: deflate data
    // carries no check of its own until the trailer).
    ASSERT_GT(decoded.size(), 1000u);
    EXPECT_EQ(decoded.compare(0, 1000, data, 0, 1000), 0);
}

// Any single damaged byte is either harmless (a header byte nobody checks) or reported.
TEST_F(GZipInflateTest, DamagedFilesNeverDecodeWrongly) {
    const std::string data = WordsText(20000, 10) + RandomBytes(3000, 11);
    const std::string gz = WithAllHeaderFields(Gzip(data), "damaged.bin");
    std::mt19937 random(12);
    for (int round = 0; round < 400; ++round) {
        std::string damaged = gz;
        const std::size_t at = random() % damaged.size();
        // The XOR value lies between 1 and 255, never 0, so the byte really changes.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
        std::string decoded;
        const std::string error = DecodeCut(damaged, {random() % damaged.size()}, decoded);
        // Without an error the output may also be just a beginning of the data, since damage that
        // makes the decoder wait for more input looks the same as a truncated file.
        if (error.empty())
            EXPECT_TRUE(decoded == data || data.compare(0, decoded.size(), decoded) == 0)
                << "byte " << at;
        else
            EXPECT_EQ(error.rfind("Uncompressing error - ", 0), 0u) << error;
    }
}

// A file that ends early raises nothing; the destination holds a beginning of the data.
TEST_F(GZipInflateTest, TruncatedFileEndsQuietly) {
    const std::string data = WordsText(300000, 13);
    const std::string gz = WithAllHeaderFields(Gzip(data), "cut.bin");
    // The sizes run 0, 1, 2, 3, 5, 7, 10, 14 and so on, growing by about a third: close together
    // within the header, few in the long data.
    for (std::size_t size = 0; size < gz.size(); size += 1 + size / 3) {
        std::string decoded;
        EXPECT_EQ(DecodeCut(gz.substr(0, size), {}, decoded), "") << size;
        EXPECT_EQ(data.compare(0, decoded.size(), decoded), 0) << size;
    }
    // Everything the data before the trailer holds is out, also where the last input leaves
    // more output in zlib than one chunk takes (as this pattern does with gzip -9).
    std::string pattern(295115, '\0');
    // A five-byte cycle in which each thousandth character, an 'a' by its position, becomes 'b'.
    // Such repetition lets very little input stand for a lot of output.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>("abcab"[i % 5] + (i % 1000 == 0));
    for (const auto& [plain, level] : {std::pair{data, "-6"}, std::pair{pattern, "-9"}}) {
        const std::string whole = Gzip(plain, false, level);
        std::string decoded;
        // Dropping the last eight bytes removes exactly the trailer, so the full data is expected
        // although nothing could be checked against it.
        EXPECT_EQ(DecodeCut(whole.substr(0, whole.size() - 8), {}, decoded), "");
        EXPECT_TRUE(decoded == plain) << decoded.size() << " of " << plain.size();
    }
}

TEST_F(GZipInflateTest, DataThatIsNotGzipIsRefused) {
    const std::string gz = Gzip("some data");
    std::string wrongMethod = gz;
    // Byte 2 is the compression method, where gzip knows only 8, deflate.
    wrongMethod[2] = 7;
    std::string reservedFlag = gz;
    reservedFlag[3] = '\x20';
    const std::pair<std::string, const char*> cases[] = {
        {"plain text served as gzip", "Uncompressing error - incorrect header check"},
        {"\x1F" "x", "Uncompressing error - incorrect header check"},
        {wrongMethod, "Uncompressing error - unknown compression method"},
        {reservedFlag, "Uncompressing error - unknown header flags set"},
    };
    for (const auto& [input, error] : cases) {
        // Whole and byte by byte: the refusal must have the same text either way, and nothing may
        // have been written to the destination.
        for (std::size_t piece : {0, 1}) {
            std::string decoded;
            EXPECT_EQ(DecodeCut(input, CutsEvery(piece, input.size()), decoded), error);
            EXPECT_EQ(decoded, "");
        }
    }
}

TEST_F(GZipInflateTest, FollowingMembersAreDecodedAndTrailingBytesIgnored) {
    const std::string first = WordsText(40000, 14);
    const std::string second = RandomBytes(3000, 15);
    // Gzip files placed one after another form a valid file that decodes to the joined data. The
    // second has a name in its header, so a decoder that assumed a repeat of the first header
    // would fail.
    const std::string both = Gzip(first) + Gzip(second, true);
    const std::string padded = Gzip(first) + std::string(100, '\0');
    for (std::size_t piece : {0, 1, 777}) {
        std::string decoded;
        EXPECT_EQ(DecodeCut(both, CutsEvery(piece, both.size()), decoded), "");
        EXPECT_TRUE(decoded == first + second) << piece;
        EXPECT_EQ(DecodeCut(padded, {}, decoded), "");
        EXPECT_TRUE(decoded == first);
    }
    // A damaged second member is still reported.
    std::string bad = both;
    // This byte lies in the size field of the second member's trailer.
    bad[bad.size() - 2] ^= 1;
    std::string decoded;
    EXPECT_EQ(DecodeCut(bad, {}, decoded), "Uncompressing error - invalid data size");
}

TEST_F(GZipInflateTest, OnlySeeksThatStayPutAreAllowed) {
    const std::string gz = Gzip("abc");
    // Seven bytes end inside the ten-byte header, so the stream is caught in the middle of its
    // work. The allowed seeks below all resolve to position 7, the refused ones to 8, 0 and 6.
    stream.Write(gz.data(), 7);
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soCurrent), 7);
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 7);
    EXPECT_EQ(stream.Seek(7, TSeekOrigin::soBeginning), 7);
    EXPECT_EQ(stream.Size(), 7);
    EXPECT_EQ(stream.Position(), 7);
    for (const auto& [offset, origin] : {std::pair{1, TSeekOrigin::soCurrent},
                                         std::pair{0, TSeekOrigin::soBeginning},
                                         std::pair{-1, TSeekOrigin::soEnd}}) {
        try {
            stream.Seek(offset, origin);
            ADD_FAILURE() << "seek by " << offset << " accepted";
        } catch (const EnvZLibError& e) {
            EXPECT_STREQ(e.what(), "Invalid Stream operation");
        }
    }
    char buffer[4] = {};
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(stream.Write(gz.data(), 0), 0);
    // The rest of the file still decodes, which shows that the refused seeks, the read and the
    // empty write left the decoder's state alone.
    WriteCut(gz.substr(7), {});
    EXPECT_EQ(Decoded(), "abc");
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(gz.size()));
}

}  // namespace
}  // namespace nv
