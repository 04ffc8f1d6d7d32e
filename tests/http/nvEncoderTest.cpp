#include "norvane/http/nvEncoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "norvane/platform/Stream.h"

namespace nv {
namespace {

// The fixed seed gives the same bytes on each run, so a failing case can be repeated.
std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Text that ends in a line break yields a last, empty entry, which is how the tests notice a final
// break.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        // When no break is left, end is npos and the count is huge; substr cuts it to the rest of
        // the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

// An encoder with the settings of one case, and what it makes of a byte string.
class EncoderTest : public ::testing::Test {
protected:
    std::string Encode(const std::string& bytes) { return encoder.EncodeString(bytes); }
    std::string Decode(const std::string& text) {
        TMemoryStream decoded;
        encoder.DecodeString(text, decoded);
        return decoded.DataString();
    }
    // All three settings are set each time, so nothing carries over from the previous case in a
    // loop. The batch size is not touched.
    void Use(TnvEncodeMethod method, int charsPerLine = 76, bool suppressCrlf = false) {
        encoder.SetEncodeMethod(method);
        encoder.SetCharsPerLine(charsPerLine);
        encoder.SetSuppressCrlf(suppressCrlf);
    }
    void RecordProgress() {
        // Reports pile up in progress over several calls, so a test that compares them clears the
        // list first.
        encoder.OnProgress = [this](TnvEncoder& sender, std::int64_t done, std::int64_t total) {
            EXPECT_EQ(&sender, &encoder);
            progress.emplace_back(done, total);
        };
    }

    TnvEncoder encoder;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST_F(EncoderTest, DefaultsAndSettersIgnoringInvalidValues) {
    EXPECT_EQ(encoder.CharsPerLine(), 76);
    EXPECT_EQ(encoder.EncodeMethod(), cmBase64);
    EXPECT_FALSE(encoder.SuppressCrlf());
    EXPECT_EQ(encoder.BatchSize(), 8192);

    // Zero and negative sizes leave the old value in place and raise no error.
    encoder.SetBatchSize(0);
    encoder.SetBatchSize(-5);
    EXPECT_EQ(encoder.BatchSize(), 8192);
    encoder.SetBatchSize(3);
    EXPECT_EQ(encoder.BatchSize(), 3);

    // One value above the valid methods and one below them, to test both ends of the range check.
    encoder.SetEncodeMethod(static_cast<TnvEncodeMethod>(5));
    encoder.SetEncodeMethod(static_cast<TnvEncodeMethod>(-1));
    EXPECT_EQ(encoder.EncodeMethod(), cmBase64);
    encoder.SetEncodeMethod(cmUUEncode);
    EXPECT_EQ(encoder.EncodeMethod(), cmUUEncode);
}

TEST_F(EncoderTest, Base64KnownVectorsBothWays) {
    // The last two vectors reach the ends of the alphabet: FF FE FD splits into 63, 63, 59, 61,
    // giving "//79", and 00 10 83 into 0, 1, 2, 3, giving "ABCD". The latter starts with a zero
    // byte and so needs an explicit length.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"}, {std::string("\x00\x10\x83", 3), "ABCD"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Encode(plain), encoded);
        EXPECT_EQ(Decode(encoded), plain) << encoded;
    }
}

TEST_F(EncoderTest, EffectiveLineLengthPerMethod) {
    // Base64 has a minimum of 76 and needs a multiple of 4. A remainder of 2 or 3 goes up, as 82
    // to 84; a remainder of 1 goes to the even number of groups, so 77 and 81 both give 20 groups,
    // or 80, while 85 and 89 give 88. INT_MAX has to go down, since the next multiple does not fit
    // an int. Quoted-printable is kept within 4 to 132 and uuencoding within 3 to 132; for the
    // plain methods only 0 is replaced here.
    const std::tuple<TnvEncodeMethod, int, int> cases[] = {
        {cmBase64, 0, 76},     {cmBase64, 40, 76},   {cmBase64, 76, 76},  {cmBase64, 77, 80},
        {cmBase64, 78, 80},    {cmBase64, 79, 80},   {cmBase64, 80, 80},  {cmBase64, 81, 80},
        {cmBase64, 82, 84},    {cmBase64, 100, 100}, {cmBase64, 85, 88},  {cmBase64, 89, 88},
        {cmBase64, INT_MAX, INT_MAX - 3},
        {cmQuotedPrintable, -3, 4}, {cmQuotedPrintable, 3, 4}, {cmQuotedPrintable, 50, 50},
        {cmQuotedPrintable, 133, 132},
        {cmUUEncode, 2, 3},    {cmUUEncode, 60, 60},  {cmUUEncode, 200, 132},
        {cmNone, 0, 76},       {cmNone, 1, 1},        {cm8Bit, 500, 500},
    };
    for (const auto& [method, chars, expected] : cases) {
        Use(method, chars);
        EXPECT_EQ(encoder.GetLineLength(), expected) << "method " << method << ", " << chars;
    }
}

TEST_F(EncoderTest, Base64LinesHoldWholeGroupsWithoutFinalBreak) {
    struct Case {
        std::size_t size;
        int charsPerLine;
        bool suppressCrlf;
        std::vector<std::size_t> lineLengths;
    };
    // 57 bytes make 19 groups, exactly one line of 76 without a break after it; byte 58 opens a
    // second line of 4. A setting of 40 is raised to 76, so 100 bytes, or 136 characters, split
    // into 76 and 60.
    const Case cases[] = {
        {57, 76, false, {76}},        {58, 76, false, {76, 4}},   {114, 76, false, {76, 76}},
        {115, 76, false, {76, 76, 4}}, {100, 40, false, {76, 60}}, {150, 100, false, {100, 100}},
        {120, 81, false, {80, 80}},   {1, 76, false, {4}},        {300, 76, true, {400}},
    };
    for (const Case& c : cases) {
        Use(cmBase64, c.charsPerLine, c.suppressCrlf);
        const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
        const std::string encoded = Encode(bytes);
        std::vector<std::size_t> lengths;
        for (const std::string& line : SplitLines(encoded)) lengths.push_back(line.size());
        EXPECT_EQ(lengths, c.lineLengths) << c.size << " bytes, " << c.charsPerLine;
        EXPECT_EQ(Decode(encoded), bytes);
    }
}

// Large enough to be encoded in several pieces, so that the joins are checked too.
TEST_F(EncoderTest, Base64MatchesTheSystemEncoder) {
    // mkdtemp writes the real name over the X characters, so this must be a writable array and not
    // a pointer to a literal.
    char folder[] = "/tmp/nvEncoderTest.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/data.bin";
    const std::string bytes = RandomBytes(200000, 7);
    TMemoryStream(bytes).SaveToFile(path);

    const std::pair<int, bool> cases[] = {{76, false}, {100, false}, {76, true}};
    for (const auto& [chars, suppress] : cases) {
        // A width of 0 makes the tool write everything on one line, which matches suppressed
        // breaks.
        const std::string width = suppress ? "0" : std::to_string(chars);
        std::string expected;
        FILE* pipe = popen(("base64 -w " + width + " " + path).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // An int keeps EOF distinct from a byte of value 255.
        for (int c; (c = fgetc(pipe)) != EOF;) {
            // The tool ends lines with a bare line feed, the encoder with a pair.
            if (c == '\n') expected += '\r';
            expected += static_cast<char>(c);
        }
        // A nonzero status means that the tool failed, which would otherwise look like a wrong
        // encoding.
        ASSERT_EQ(pclose(pipe), 0);
        // No break after the last line.
        if (expected.ends_with("\r\n")) expected.resize(expected.size() - 2);

        Use(cmBase64, chars, suppress);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts of more than
        // 266,000 characters.
        EXPECT_TRUE(Encode(bytes) == expected) << "width " << width;
    }
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove(path.c_str());
    rmdir(folder);
}

TEST_F(EncoderTest, Base64DecodingSkipsBreaksAndPaddingAnywhere) {
    // Padding does not end the data: "Zg==Zg==" is read as "ZgZg", whose 24 bits are 66 06 60. A
    // lone "Z" carries six bits, too few for a byte, and gives nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v\r\nYmFy", "foobar"}, {"Zm=9v\nYm\rFy==", "foobar"}, {"=Zg", "f"},
        {"Zg==Zg==", "f\x06`"},       {"\r\n\r\n", ""},             {"Z", ""},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(Decode(text), plain) << text;
}

TEST_F(EncoderTest, Base64DecodingRejectsBytesOutsideTheAlphabet) {
    // Blanks and tabs are refused although line breaks are skipped, and so are the "-" and "_" of
    // the URL-safe alphabet. The zero byte needs the explicit length to be part of the text.
    const std::string cases[] = {" ", "\t", "Zm9v YmFy", std::string("Zm9v\0", 5), "Zm-_", "\xFF",
                                 "Zm9v.", "%3D"};
    for (const std::string& text : cases) {
        try {
            Decode(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EnvEncoderError& error) {
            EXPECT_STREQ(error.what(), "Wrong symbols in source stream.");
        }
    }
}

TEST_F(EncoderTest, Base64DecodingKeepsTheBatchesBeforeAnError) {
    // The text is read as "Zm9v", "YmFy" and "Z!==". The first two batches are already written
    // when the third one fails, so a caller that catches the error still has partial output.
    encoder.SetBatchSize(4);
    TMemoryStream decoded;
    EXPECT_THROW(encoder.DecodeString("Zm9vYmFyZ!==", decoded), EnvEncoderError);
    EXPECT_EQ(decoded.DataString(), "foobar");
}

TEST_F(EncoderTest, Base64DecodingDoesNotDependOnTheBatchSize) {
    const std::string bytes = RandomBytes(1000, 3);
    const std::string encoded = Encode(bytes);
    // Sizes that are not multiples of 4 split groups between batches, so the leftover bits must be
    // carried into the next one.
    for (int batch : {1, 2, 3, 5, 7, 13, 64, 1000, 8192}) {
        encoder.SetBatchSize(batch);
        progress.clear();
        RecordProgress();
        EXPECT_EQ(Decode(encoded), bytes) << "batch " << batch;
        const auto total = static_cast<std::int64_t>(encoded.size());
        // Base64 decoding reports once per batch, rounded up: 1370 characters in batches of 1000
        // give two reports.
        EXPECT_EQ(progress.size(), static_cast<std::size_t>((total + batch - 1) / batch));
        ASSERT_FALSE(progress.empty());
        // The first report comes after the first batch; there is none at 0, unlike in the other
        // methods.
        EXPECT_EQ(progress.front().first, std::min<std::int64_t>(batch, total));
        EXPECT_EQ(progress.back(), std::make_pair(total, total));
    }
}

// Whatever the settings, decoding gives back what was encoded.
TEST_F(EncoderTest, EveryMethodRoundTrips) {
    // The fixed inputs mix line breaks, "=", tabs and trailing blanks, which quoted-printable
    // treats specially. The random sizes lie around full lines, such as 45, 57 and 63 bytes.
    std::vector<std::string> inputs = {"x", "\r\n", "\r", "\n", "a\rb\nc\r\n\r\r\n\n",
                                       "= =\t \r\n ",
                                       std::string(300, '='), std::string(500, 'a')};
    for (std::size_t size : {2u, 3u, 44u, 45u, 46u, 57u, 62u, 63u, 64u, 126u, 1000u})
        inputs.push_back(RandomBytes(size, static_cast<unsigned>(size)));

    // The lengths run from below the smallest to above the largest that some methods accept, so
    // adjusted settings are exercised too.
    for (TnvEncodeMethod method : {cmQuotedPrintable, cmBase64, cmUUEncode, cmNone, cm8Bit})
        for (int chars : {1, 3, 4, 5, 6, 10, 76, 77, 84, 85, 100, 132, 500})
            for (bool suppress : {false, true}) {
                Use(method, chars, suppress);
                for (const std::string& input : inputs) {
                    const std::string encoded = Encode(input);
                    // ASSERT stops at the first failure; these nested loops could otherwise report
                    // thousands.
                    ASSERT_EQ(Decode(encoded), input) << "method " << method << ", chars "
                                                      << chars << ", suppress " << suppress
                                                      << ", size " << input.size();
                }
            }
}

TEST_F(EncoderTest, QuotedPrintableAndBase64LinesStayWithinTheLineLength) {
    // Random bytes produce many three-character escapes, and the long run of letters has no break
    // of its own.
    const std::string input = RandomBytes(2000, 11) + std::string(300, 'a');
    // Uuencoding would not fit this check, since its count character comes on top: 57 bytes take
    // 77 characters at a length of 76.
    for (TnvEncodeMethod method : {cmQuotedPrintable, cmBase64})
        for (int chars : {4, 5, 6, 7, 10, 40, 76, 132}) {
            Use(method, chars);
            // The limit is the effective length: a setting of 4 still gives Base64 lines of 76.
            const std::size_t limit = static_cast<std::size_t>(encoder.GetLineLength());
            for (const std::string& line : SplitLines(Encode(input)))
                EXPECT_LE(line.size(), limit) << "method " << method << ", chars " << chars;
        }
}

TEST_F(EncoderTest, QuotedPrintableEncodesByteByByte) {
    Use(cmQuotedPrintable);
    // Only a carriage return directly followed by a line feed passes as a hard break. Either one
    // alone is escaped, so in "\r\r\n" the first becomes =0D and the remaining pair stays.
    const std::pair<std::string, std::string> cases[] = {
        {"=", "=3D"},          {"\xE9", "=E9"},        {"a\r\nb", "a\r\nb"},
        {"a\nb", "a=0Ab"},     {"a\rb", "a=0Db"},      {"a\r", "a=0D"},
        {"\t x ", "=09 x "},   {"~\x7F", "~=7F"},      {"\r\r\n", "=0D\r\n"},
        {std::string("\0<>", 3), "=00<>"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(Encode(plain), encoded) << encoded;
}

TEST_F(EncoderTest, QuotedPrintableBreaksLongLinesSoftly) {
    Use(cmQuotedPrintable);
    // The soft break comes after 71 letters, 72 characters with its "=", and leaves 29 for the
    // next line.
    EXPECT_EQ(Encode(std::string(100, 'a')),
              std::string(71, 'a') + "=\r\n" + std::string(29, 'a'));
    // A hard break starts the count again.
    EXPECT_EQ(Encode(std::string(60, 'a') + "\r\n" + std::string(60, 'b')),
              std::string(60, 'a') + "\r\n" + std::string(60, 'b'));
    Use(cmQuotedPrintable, 76, true);
    EXPECT_EQ(Encode(std::string(100, 'a')), std::string(100, 'a'));
    // The shortest lines never begin with an empty soft break.
    Use(cmQuotedPrintable, 4);
    // An escape is never split: "=3D" moves to a line of its own as a whole.
    EXPECT_EQ(Encode("ab="), "a=\r\nb=\r\n=3D");
}

TEST_F(EncoderTest, QuotedPrintableDecodingHandlesBreaksAndMalformedEscapes) {
    Use(cmQuotedPrintable);
    // A bare CR or LF becomes a full pair, and "\n\r" counts as two breaks. A wrong escape is
    // copied as text, and in "x=4=41" the second "=" starts a new, valid one. An escape cut off by
    // the end of the text or by a line break is dropped, as in "abc=4".
    const std::pair<std::string, std::string> cases[] = {
        {"abc=\r\ndef", "abcdef"}, {"a=\ndef", "adef"},   {"a\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},        {"a\n\rb", "a\r\n\r\nb"}, {"=e9=E9", "\xE9\xE9"},
        {"=G1", "=G1"},            {"x=4Gy", "x=4Gy"},    {"x=4=41", "x=4A"},
        {"==41", "==41"},          {"a  \r\nb ", "a  \r\nb "}, {"abc=", "abc"},
        {"abc=4", "abc"},          {"a=\n\nb", "a\r\nb"}, {"a=4\r\nb", "ab"},
        {"\r\n\r\n", "\r\n\r\n"},  {"=3d=0D=0A", "=\r\n"}, {"=", ""},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(Decode(text), plain) << text;
}

TEST_F(EncoderTest, UUEncodingLayout) {
    Use(cmUUEncode);
    // The count 3 is written as 32 + 3, "#". The bits of "Cat" split into 16, 54, 5, 52, and
    // adding 32 gives "0V%T". The "`" line has a count of zero and ends the data.
    EXPECT_EQ(Encode("Cat"), "#0V%T\r\n`\r\n");
    // One byte needs only two values, 63 and 48, and the group is not filled up.
    EXPECT_EQ(Encode("\xFF"), "!_P\r\n`\r\n");
    // "Y" is 32 + 57. A value of zero is written as "`" and not as the blank that adding 32 would
    // give.
    const std::string full = Encode(std::string(57, '\0'));
    EXPECT_EQ(full, "Y" + std::string(76, '`') + "\r\n`\r\n`\r\n");
    // Longer lines than a count character can describe are not made.
    Use(cmUUEncode, 132);
    const std::vector<std::string> lines = SplitLines(Encode(RandomBytes(200, 5)));
    ASSERT_EQ(lines.size(), 6u);  // 63 + 63 + 63 + 11 bytes, then the "`" line and an empty end
    // 63 bytes make 21 groups of four, or 84 characters, plus the count character.
    EXPECT_EQ(lines[0].size(), 85u);
    EXPECT_EQ(lines[0][0], 32 + 63);
    EXPECT_EQ(lines[4], "`");

    // Only the final break disappears, because the decoder needs the inner ones to tell the lines
    // apart.
    Use(cmUUEncode, 76, true);
    EXPECT_EQ(Encode("Cat"), "#0V%T\r\n`");
}

TEST_F(EncoderTest, UUDecodingSkipsTheBeginLineAndStopsAtTheEmptyLine) {
    Use(cmUUEncode);
    // A begin line is optional, and whatever follows a zero count is ignored, including "end" or
    // further data lines. Two bytes need three values: 63, 62, 56 hold the bits of FF EE and two
    // spare ones.
    const std::pair<std::string, std::string> cases[] = {
        {"begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n", "Cat"},
        {"begin 644 cat.txt\n#0V%T\n`\nend\n", "Cat"},
        {"#0V%T", "Cat"},
        {"#0V%T\r\n \r\n#0V%T\r\n", "Cat"},         // a blank count ends it too
        {"\r\n\r\n#0V%T\r\n\r\n#0V%T", "CatCat"},   // empty lines carry nothing
        {"!_P\r\n", "\xFF"},                        // the last value's bits count
        {"!_P``\r\n", "\xFF"},                      // padding values are ignored
        {"\"_^X\r\n", "\xFF\xEE"},
        {"begin", ""},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(Decode(text), plain) << text;
}

TEST_F(EncoderTest, UUDecodingOfShortLinesGivesTheCountedBytes) {
    Use(cmUUEncode);
    // The count rules, not the characters present: "M" is 77 - 32 = 45, so 45 zero bytes come out
    // of an empty line.
    EXPECT_EQ(Decode("M\r\n`\r\n"), std::string(45, '\0'));
    // Values 16 and 54 followed by two zeros give the bytes 43 60 00.
    EXPECT_EQ(Decode("#0V"), std::string("C`\0", 3));  // the missing value counts as 0
    // 127 - 32 = 95, and its lower six bits are 31.
    EXPECT_EQ(Decode("\x7F"), std::string(31, '\0'));  // counts are six bits
}

// Hostile input never makes a decoder read or write out of bounds; only Base64 may refuse it.
TEST_F(EncoderTest, DecodersSurviveRandomInput) {
    std::mt19937 random(1);
    for (int round = 0; round < 3000; ++round) {
        std::string text = RandomBytes(random() % 200, static_cast<unsigned>(round));
        // Mix in the bytes the decoders react to.
        for (char& c : text)
            if (random() % 4 == 0) c = "=\r\n`M0aF"[random() % 8];
        Use(cmQuotedPrintable);
        // The largest growth is a single line feed that becomes a pair.
        EXPECT_LE(Decode(text).size(), text.size() * 2);
        Use(cmUUEncode);
        // One line yields at most 63 bytes, and n characters hold at most n + 1 lines.
        EXPECT_LE(Decode(text).size(), 63 * (text.size() + 1));
        Use(cmBase64);
        try {
            // Each character brings at most six bits, so four of them make three bytes.
            EXPECT_LE(Decode(text).size(), text.size() * 3 / 4);
        } catch (const EnvEncoderError&) {
        }
    }
}

TEST_F(EncoderTest, PreferredEncoding) {
    const std::string longLine(80, 'x');
    // The third value is where the scan stops. A control character, tab included, settles on
    // Base64 at once, so the position is just behind it. A line over 76 characters asks for
    // quoted-printable, but reading goes on to the end. Of four bytes, two with the high bit still
    // give quoted-printable; the third one tips it to Base64 at position 3.
    const std::tuple<std::string, TnvEncodeMethod, std::int64_t> cases[] = {
        {"Hello\r\nWorld\r\n", cmNone, 14},
        {"", cmNone, 0},
        {std::string("ab\0cd", 5), cmBase64, 3},
        {"a\tb", cmBase64, 2},
        {"a\x1B", cmBase64, 2},
        {longLine + "\r\nshort", cmQuotedPrintable, 87},
        {"short\r\n" + longLine, cmQuotedPrintable, 87},
        {std::string(76, 'x'), cmNone, 76},
        {"caf\xE9 au lait", cmQuotedPrintable, 12},
        {"\xE9\xE9" "ab", cmQuotedPrintable, 4},
        {"\xE9\xE9\xE9" "a", cmBase64, 3},
    };
    for (const auto& [text, expected, stopsAt] : cases) {
        TMemoryStream stream(text);
        EXPECT_EQ(encoder.GetPreferredEncoding(stream), expected) << text;
        // The stream is not rewound, and Encode starts at the current position, so a caller must
        // set the position back before encoding the same stream.
        EXPECT_EQ(stream.Position(), stopsAt) << text;
    }
}

TEST_F(EncoderTest, EmptySourceGivesNothingForEveryMethod) {
    RecordProgress();
    for (TnvEncodeMethod method : {cmNone, cmQuotedPrintable, cmBase64, cmUUEncode, cm8Bit}) {
        Use(method);
        // Uuencoding writes not even its "`" line when there is no data.
        EXPECT_EQ(Encode(""), "");
        EXPECT_EQ(Decode(""), "");
    }
    EXPECT_TRUE(progress.empty());
}

TEST_F(EncoderTest, ProgressAtStartAndEnd) {
    RecordProgress();
    for (TnvEncodeMethod method : {cmQuotedPrintable, cmBase64, cmUUEncode, cmNone}) {
        Use(method);
        progress.clear();
        Encode(std::string(100, 'a'));
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(progress, (decltype(progress){{0, 100}, {100, 100}})) << method;
    }
    // Base64 is absent because its decoder reports after each batch and has no report at 0.
    for (TnvEncodeMethod method : {cmQuotedPrintable, cmUUEncode}) {
        Use(method);
        progress.clear();
        Decode(std::string("#0V%T\r\n`\r\n"));
        EXPECT_EQ(progress, (decltype(progress){{0, 10}, {10, 10}})) << method;
    }
}

TEST_F(EncoderTest, ReadsFromTheCurrentPosition) {
    RecordProgress();
    TMemoryStream source(std::string("xyzfoobar"));
    // Only "foobar" is encoded, yet the reports give the size of the whole stream, 9, as the total
    // and begin at 0, not at 3.
    source.SetPosition(3);
    TMemoryStream encoded;
    encoder.Encode(source, encoded);
    EXPECT_EQ(encoded.DataString(), "Zm9vYmFy");
    EXPECT_EQ(progress, (decltype(progress){{0, 9}, {9, 9}}));

    // The "!" characters would raise an error if decoding began at the start of the stream.
    TMemoryStream text(std::string("!!!Zm9v"));
    text.SetPosition(3);
    TMemoryStream decoded(std::string("<"));
    // Output goes to the target's current position, so moving to the end keeps the "<".
    decoded.Seek(0, TSeekOrigin::soEnd);
    encoder.Decode(text, decoded);
    EXPECT_EQ(decoded.DataString(), "<foo");
}

TEST_F(EncoderTest, EncodeTextGivesOneLine) {
    EXPECT_EQ(TnvEncoder::EncodeText("user:pass", cmBase64), "dXNlcjpwYXNz");
    const std::string encoded = TnvEncoder::EncodeText(std::string(200, 'z'), cmBase64);
    // 200 bytes need 67 groups, or 268 characters, far beyond one normal line, and still no break
    // is added.
    EXPECT_EQ(encoded.size(), 268u);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);
    EXPECT_EQ(TnvEncoder::EncodeText(std::string(100, 'a'), cmQuotedPrintable),
              std::string(100, 'a'));
    EXPECT_EQ(TnvEncoder::EncodeText("\x01", cmNone), "\x01");
}

TEST_F(EncoderTest, UnsupportedMethodIsReported) {
    // SetEncodeMethod ignores an invalid method quietly, whereas EncodeText must throw: its caller
    // would otherwise get text in an encoding it did not ask for.
    for (int method : {5, 99, -1}) {
        try {
            TnvEncoder::EncodeText("abc", static_cast<TnvEncodeMethod>(method));
            ADD_FAILURE() << "method " << method << " accepted";
        } catch (const EnvEncoderError& error) {
            EXPECT_STREQ(error.what(), "Unsupported format.");
        }
    }
}

}  // namespace
}  // namespace nv
