#include "norvane/http/nvTranslator.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <array>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nv {
namespace {

using Table = std::array<std::uint8_t, 256>;

// The system's converter, as an independent source for published code page mappings.
std::string SystemConvert(const std::string& text, const char* from, const char* to) {
    // iconv_open takes the target first and the source second, the reverse of this function's
    // parameters.
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no converter from " << from << " to " << to;
        return {};
    }
    // iconv wants a pointer to writable characters and moves it along, so it works on a copy of
    // the text.
    std::string input = text;
    // Four output bytes for each input byte cover any UTF-8 character made from a code page byte;
    // the 16 extra leave room for short input.
    std::string output(16 + text.size() * 4, '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size();
    std::size_t outLeft = output.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    // Input that cannot be converted gives an empty string and no test failure.
    // CodePagesAgreeWithTheSystemAndRoundTrip relies on this to recognise bytes that a code page
    // leaves undefined.
    if (result == static_cast<std::size_t>(-1)) return {};
    // outLeft is the space iconv did not use, so the difference is the length written.
    output.resize(output.size() - outLeft);
    return output;
}

// Reports a failure unless the character takes exactly one byte in the code page, and returns 0
// for an empty result so that bytes[0] is not used as a value.
std::uint8_t SystemByte(const std::string& utf8Char, const char* codePage) {
    const std::string bytes = SystemConvert(utf8Char, "UTF-8", codePage);
    EXPECT_EQ(bytes.size(), 1u) << utf8Char << " in " << codePage;
    return bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
}

// Two-byte UTF-8 characters, one by one.
std::vector<std::string> Characters(const std::string& utf8) {
    std::vector<std::string> characters;
    // The step of two holds only for characters from U+0080 to U+07FF, which include Cyrillic; a
    // single ASCII letter would shift every later pair. Writing i + 1 < size, not i < size - 1,
    // keeps an empty string from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < utf8.size(); i += 2) characters.push_back(utf8.substr(i, 2));
    return characters;
}

const std::string kRussianLetters =
    "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
const std::string kUkrainianLetters = "ЄєІіЇїҐґ";

// What a record's tables must hold, built from its description independently of the unit.
struct ExpectedSet {
    std::string name;
    int codePage;
    // Indexed by a byte of the set; holds the byte of the Windows code page.
    Table decode;
    // The other direction: indexed by the code page's byte, holds the set's byte. It need not be
    // the exact inverse of decode.
    Table encode;
};

// Starting from the identity, a caller states only the bytes that differ. Records whose bytes
// already equal those of their code page use the result as it is.
ExpectedSet Identity(const std::string& name, int codePage) {
    ExpectedSet set{name, codePage, {}, {}};
    for (int i = 0; i < 256; ++i) set.decode[i] = set.encode[i] = static_cast<std::uint8_t>(i);
    return set;
}

// The letters as published between the set's code page and Windows-1251.
void PublishedLetters(ExpectedSet& set, const char* codePage, const std::string& letters) {
    for (const std::string& letter : Characters(letters)) {
        // For "А" in KOI8-R, own is E1 and windows is C0, so decode[E1] becomes C0 and encode[C0]
        // becomes E1.
        const std::uint8_t own = SystemByte(letter, codePage);
        const std::uint8_t windows = SystemByte(letter, "CP1251");
        set.decode[own] = windows;
        set.encode[windows] = own;
    }
}

// "9A DA A1 E7 ...": pairs of hexadecimal bytes, from -> to.
void Pairs(Table& table, const std::string& text) {
    // Extraction skips any white space, so the double spaces in the callers' strings merely set
    // pairs apart for the reader. The loop ends when a complete pair can no longer be read. The
    // first number of a pair is used as an index without a check and must not exceed FF.
    std::istringstream in(text);
    unsigned from = 0;
    unsigned to = 0;
    while (in >> std::hex >> from >> to) table[from] = static_cast<std::uint8_t>(to);
}

std::vector<ExpectedSet> ExpectedSets() {
    ExpectedSet iso88592 = Identity("ISO-8859-2", 1250);
    // The six letters Ą Ś Ź ą ś ź are what this record moves: Ą is A1 in the set and A5 in
    // Windows-1250. The encode line holds the same pairs turned round.
    Pairs(iso88592.decode, "A1 A5  A6 8C  AC 8F  B1 B9  B6 9C  BC 9F");
    Pairs(iso88592.encode, "A5 A1  8C A6  8F AC  B9 B1  9C B6  9F BC");

    ExpectedSet ibm866 = Identity("ibm866", 1251);
    PublishedLetters(ibm866, "CP866", kRussianLetters);
    // These pairs must follow PublishedLetters because they replace some of its entries. The
    // letter ё is F1 in CP866 and B8 in Windows-1251, so decode[F1] is first B8 and then A3, while
    // encode[B8] goes from F1 back to B8.
    Pairs(ibm866.decode, "F1 A3");
    Pairs(ibm866.encode, "B8 B8  A3 F1  B3 F0");

    ExpectedSet iso88595 = Identity("ISO-8859-5", 1251);
    // The letters lie 16 places lower than in Windows-1251: А is B0 here and C0 there. EF + 16 is
    // FF, the last value that fits in a byte. F0 to FF stay outside the loop and decode to
    // themselves.
    for (int b = 0x90; b <= 0xEF; ++b) iso88595.decode[b] = static_cast<std::uint8_t>(b + 16);
    for (int b = 0xA0; b <= 0xFF; ++b) iso88595.encode[b] = static_cast<std::uint8_t>(b - 16);

    ExpectedSet koi8r = Identity("koi8-r", 1251);
    PublishedLetters(koi8r, "KOI8-R", kRussianLetters);
    // The letters already map A3 to B8 for ё. These pairs add the opposite way, so the two bytes
    // change places in both tables.
    Pairs(koi8r.decode, "B8 A3");
    Pairs(koi8r.encode, "A3 B8");

    ExpectedSet koi8u = Identity("koi8-u", 1251);
    // Here the letters alone describe the record: no pairs correct them, and the Ukrainian letters
    // join the Russian ones in one call.
    PublishedLetters(koi8u, "KOI8-U", kRussianLetters + kUkrainianLetters);

    ExpectedSet koi8Win = Identity("KOI8-WIN", 1251);
    // Both tables are written out in full, without iconv. The pair C0 D7 here has its counterpart
    // D7 C0 in the encode list, and a byte that is not listed, such as 41, maps to itself.
    Pairs(koi8Win.decode,
          "9A DA A1 E7 C0 D7 C1 DE C2 C0 C3 C6 C6 D2 C7 D6 C8 D3 C9 D5 CA C8 CB C9 CC CA CD CB "
          "CE CC CF CD D0 CE D2 CF D3 DF D4 D0 D5 D1 D6 D4 D7 C1 D8 DD D9 D8 DA C3 DB DC DC D9 "
          "DD DB DE C2 DF C7 E0 F7 E1 FE E2 E0 E3 E6 E6 F2 E7 F6 E8 F3 E9 F5 EA E8 EB E9 EC EA "
          "ED EB EE EC EF ED F0 EE F1 FA F2 EF F3 FF F4 F0 F5 F1 F6 F4 F7 E1 F8 FD F9 F8 FA E3 "
          "FB FC FC F9 FD FB FE E2");
    Pairs(koi8Win.encode,
          "C0 C2 C1 D7 C2 DE C3 DA C6 C3 C7 DF C8 CA C9 CB CA CC CB CD CC CE CD CF CE D0 CF D2 "
          "D0 D4 D1 D5 D2 C6 D3 C8 D4 D6 D5 C9 D6 C7 D7 C0 D8 D9 D9 DC DA 9A DB DD DC DB DD D8 "
          "DE C1 DF D3 E0 E2 E1 F7 E2 FE E3 FA E6 E3 E7 A1 E8 EA E9 EB EA EC EB ED EC EE ED EF "
          "EE F0 EF F2 F0 F4 F1 F5 F2 E6 F3 E8 F4 F6 F5 E9 F6 E7 F7 E0 F8 F9 F9 FC FA F1 FB FD "
          "FC FB FD F8 FE E1 FF F3");

    // The KOI8-R tables with their roles exchanged, so koi8r must be complete by now. Decoding E0
    // gives C1 because encoding E0 in KOI8-R does. The pairs below then set single bytes apart
    // from that rule, such as C8, which stays C8.
    ExpectedSet winKoi8{"WIN-KOI8", 1251, koi8r.encode, koi8r.decode};
    Pairs(winKoi8.decode, "95 FF  E7 FF  A3 A3  A8 A8  B8 B8  C8 C8  DA DA  E8 E8");
    Pairs(winKoi8.encode, "FF E7  A3 A3  B3 B3  B8 B8  C9 C9  DA DA  E9 E9");

    ExpectedSet macCyrillic = Identity("x-mac-cyrillic", 1251);
    PublishedLetters(macCyrillic, "MAC-CYRILLIC", kRussianLetters);

    // This order is part of the expectation: moving an entry makes the by-index comparison fail
    // even if its tables are right.
    return {Identity("ISO-8859-1", 1252), iso88592, Identity("Windows-1250", 1250), ibm866,
            iso88595, koi8r, koi8u, koi8Win, winKoi8, Identity("Windows-1251", 1251),
            macCyrillic, Identity("Latin1", 1252)};
}

std::string Bytes(const std::string& text, const std::string& charSet) {
    // The buffer is never empty, so data() points at real space even for empty text, and its size
    // is passed on as the limit. The count GetBytes returns then trims the unused rest.
    std::string bytes(text.size() * 4 + 8, '\0');
    bytes.resize(static_cast<std::size_t>(TnvTranslator::GetBytes(
        text, bytes.data(), charSet, static_cast<int>(bytes.size()))));
    return bytes;
}

std::string Text(const std::string& bytes, const std::string& charSet) {
    std::string text;
    // GetString stops at a NUL, so this helper suits only input without one when the whole of it
    // matters.
    TnvTranslator::GetString(bytes.data(), 0, text, charSet, static_cast<int>(bytes.size()));
    return text;
}

TEST(TranslatorTest, EveryTableHoldsItsRecordValueByValue) {
    const std::vector<TnvCharSet>& sets = TnvTranslator::CharSets();
    const std::vector<ExpectedSet> expected = ExpectedSets();
    // An assertion, not an expectation, since the loop indexes both lists with one counter.
    ASSERT_EQ(sets.size(), expected.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(sets[i].Name, expected[i].name);
        EXPECT_EQ(sets[i].NativeCodePage, expected[i].codePage);
        // The counter is an int because a byte-sized one would wrap from 255 to 0 and never end
        // the loop.
        for (int b = 0; b < 256; ++b) {
            EXPECT_EQ(sets[i].DecodeTable[b], expected[i].decode[b]) << "decoding byte " << b;
            EXPECT_EQ(sets[i].EncodeTable[b], expected[i].encode[b]) << "encoding byte " << b;
        }
    }
}

TEST(TranslatorTest, TablesAtByteLevel) {
    struct Case {
        const char* set;
        bool decode;
        std::uint8_t from;
        std::uint8_t to;
    };
    // Literal values, independent of how ExpectedSets builds its tables. In koi8-r, C1 is а, which
    // is E0 in Windows-1251. ISO-8859-5 has its first shifted byte at 90, while F1 lies above the
    // shifted range.
    const Case cases[] = {
        {"koi8-r", true, 0xC1, 0xE0},        {"koi8-r", false, 0xC0, 0xE1},
        {"ISO-8859-2", false, 0x8A, 0x8A},   {"ISO-8859-5", true, 0x90, 0xA0},
        {"ISO-8859-5", true, 0xF1, 0xF1},    {"ibm866", true, 0xF1, 0xA3},
        {"WIN-KOI8", true, 0xE0, 0xC1},      {"WIN-KOI8", true, 0xC8, 0xC8},
        {"KOI8-WIN", true, 0x41, 0x41},      {"x-mac-cyrillic", true, 0xDF, 0xFF},
    };
    for (const Case& c : cases) {
        const TnvCharSet* set = TnvTranslator::FindCharSet(c.set);
        // Stops here on a missing record, because the next line dereferences the pointer.
        ASSERT_NE(set, nullptr) << c.set;
        EXPECT_EQ((c.decode ? set->DecodeTable : set->EncodeTable)[c.from], c.to) << c.set;
    }
}

TEST(TranslatorTest, NamesAreFoundIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"KOI8-R", "koi8-r"}, {"iso-8859-2", "ISO-8859-2"}, {"LATIN1", "Latin1"},
        {"X-Mac-Cyrillic", "x-mac-cyrillic"}, {"IBM866", "ibm866"},
    };
    for (const auto& [asked, found] : cases) {
        const TnvCharSet* set = TnvTranslator::FindCharSet(asked);
        ASSERT_NE(set, nullptr) << asked;
        // The record keeps its own spelling whatever the spelling asked for.
        EXPECT_EQ(set->Name, found);
    }
    // No part of a name matches, as "koi8" shows. "utf-8" has no record either, although
    // GetByteCount and GetBytes accept it as a set name.
    for (const char* unknown : {"utf8", "", "us-ascii", "koi8", "utf-8"})
        EXPECT_EQ(TnvTranslator::FindCharSet(unknown), nullptr) << unknown;
}

// The native side of each table is a Windows code page; its text is UTF-8 and must agree with the
// system's converter, and every byte must come back unchanged.
TEST(TranslatorTest, CodePagesAgreeWithTheSystemAndRoundTrip) {
    // The ISO-8859-1 record is compared with CP1252 because that is its native code page; 80
    // therefore decodes to the euro sign.
    const std::pair<const char*, const char*> cases[] = {
        {"Windows-1250", "CP1250"}, {"Windows-1251", "CP1251"}, {"ISO-8859-1", "CP1252"}};
    for (const auto& [set, codePage] : cases)
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string byte(1, static_cast<char>(b));
            std::string expected = SystemConvert(byte, codePage, "UTF-8");
            // Byte 98 of CP1251 is such a case: the expected text is U+0098, which is C2 98 in
            // UTF-8.
            if (expected.empty())  // undefined in the code page: the C1 control of that value
                expected = WideToUtf8(std::u16string(1, static_cast<char16_t>(b)));
            const std::string text = Text(byte, set);
            EXPECT_EQ(text, expected) << set << " byte " << b;
            // Encoding starts from the text just decoded, so this also proves that no two bytes
            // from 80 to FF share a character.
            EXPECT_EQ(Bytes(text, set), byte) << set << " byte " << b;
        }
}

TEST(TranslatorTest, ByteCounts) {
    // é takes two bytes in UTF-8 but one, E9, in the single-byte set, so the count depends on the
    // target and not on the length of the input.
    const std::string eAcute = "\xC3\xA9";
    EXPECT_EQ(TnvTranslator::GetByteCount(eAcute, "utf-8"), 2);
    EXPECT_EQ(TnvTranslator::GetByteCount(eAcute, "UTF-8"), 2);
    EXPECT_EQ(TnvTranslator::GetByteCount(eAcute, "ISO-8859-1"), 1);
    EXPECT_EQ(Bytes(eAcute, "ISO-8859-1"), "\xE9");
    EXPECT_EQ(TnvTranslator::GetByteCount("", "koi8-r"), 0);
}

TEST(TranslatorTest, UnknownNamesCopyBytesUnchanged) {
    const std::string native = "\xC3\xA9 \xD0\xB0";
    // Not valid UTF-8, and still returned as it is: an unknown name skips the cleaning that
    // "utf-8" applies.
    const std::string raw = "\xE9\xFF\x80";
    for (const char* name : {"utf8", "", "us-ascii", "x-unknown"}) {
        EXPECT_EQ(Bytes(native, name), native) << name;
        EXPECT_EQ(Text(raw, name), raw) << name;
    }
}

TEST(TranslatorTest, CyrillicTextRoundTrips) {
    const std::string text = "Съешь же этих мягких французских булок, да выпей чаю. ABC 123";
    for (const char* name : {"koi8-r", "KOI8-U", "ibm866", "ISO-8859-5", "x-mac-cyrillic",
                             "Windows-1251", "utf-8"}) {
        const std::string bytes = Bytes(text, name);
        EXPECT_EQ(Text(bytes, name), text) << name;
    }
    // П р и в е т as published for KOI8-R. Literal bytes are needed besides the round trip, which
    // would also pass if both tables were wrong in matching ways.
    EXPECT_EQ(Bytes("Привет", "koi8-r"), "\xF0\xD2\xC9\xD7\xC5\xD4");
    EXPECT_EQ(Text("\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r"), "Привет");
    EXPECT_EQ(Bytes("ё", "koi8-r"), "\xA3");
    EXPECT_EQ(Text(Bytes("Їжак ґанок Євген і", "koi8-u"), "koi8-u"), "Їжак ґанок Євген і");
    // Š stays at 8A, its Windows-1250 value, since the ISO-8859-2 record moves only six letters.
    EXPECT_EQ(Bytes("ĄŚŹąśź Š", "ISO-8859-2"), "\xA1\xA6\xAC\xB1\xB6\xBC \x8A");
    EXPECT_EQ(Text("\xA1\xA6\xAC\xB1\xB6\xBC", "ISO-8859-2"), "ĄŚŹąśź");
}

TEST(TranslatorTest, CharactersTheCodePageLacksBecomeQuestionMarks) {
    // The Chinese character is three bytes of UTF-8 but yields one mark: marks stand for
    // characters, not bytes.
    EXPECT_EQ(Bytes("a中b", "koi8-r"), "a?b");
    // The literal is split before b because b is a hexadecimal digit and would otherwise join the
    // escape \x80.
    EXPECT_EQ(Bytes("a\xF0\x9F\x98\x80" "b", "Windows-1251"), "a?b");  // one mark for a pair
    EXPECT_EQ(Bytes("€", "Windows-1251"), "\x88");
}

TEST(TranslatorTest, GetBytesWritesNoMoreThanTheBuffer) {
    char buffer[8];
    // The filler makes any byte written past the limit visible, including a closing NUL, which
    // GetBytes must not add.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(TnvTranslator::GetBytes("abcdef", buffer, "koi8-r", 3), 3);
    EXPECT_EQ(std::string(buffer, 8), "abc#####");
    // A zero or negative size and a null buffer each give 0, and the buffer checked below still
    // holds the first call's result.
    EXPECT_EQ(TnvTranslator::GetBytes("abcdef", buffer, "utf-8", 0), 0);
    EXPECT_EQ(TnvTranslator::GetBytes("abcdef", buffer, "utf-8", -4), 0);
    EXPECT_EQ(TnvTranslator::GetBytes("abcdef", nullptr, "utf-8", 4), 0);
    EXPECT_EQ(std::string(buffer, 8), "abc#####");
}

TEST(TranslatorTest, GetStringTakesTheCountedBytesUpToANul) {
    // In koi8-r C1 is а and C2 is б. The NUL at index 4 splits the buffer, so a count of 8 from
    // the start yields only the four characters before it.
    const char buffer[] = {'x', 'y', '\xC1', '\xC2', '\0', 'z', '\xC1', '\xC1'};
    const struct {
        int start;
        int count;
        std::string expected;
    } cases[] = {
        {2, 2, "аб"}, {0, 8, "xyаб"}, {0, 1, "x"}, {5, 1, "z"}, {6, 2, "аа"},  // no NUL: count
        {4, 4, ""},   {0, 0, ""},     {0, -1, ""}, {-1, 2, ""},
    };
    for (const auto& c : cases) {
        // Old content shows that the result is replaced, also when the range is empty, negative or
        // begins at the NUL.
        std::string result = "stale";
        TnvTranslator::GetString(buffer, c.start, result, "koi8-r", c.count);
        EXPECT_EQ(result, c.expected) << c.start << ", " << c.count;
    }
}

TEST(TranslatorTest, WideToUtf8) {
    // U+07FF is the last character of two bytes and U+0800 the first of three. A surrogate without
    // its partner becomes U+FFFD, EF BF BD. It is built from a number because a literal may not
    // name it, and the NUL case needs an explicit length to hold a character at all.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"A", "A"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t{0xD800}) + u"x", "\xEF\xBF\xBDx"},
        {u"x" + std::u16string(1, char16_t{0xDC00}), "x\xEF\xBF\xBD"},
        {std::u16string(1, char16_t{0}), std::string(1, '\0')},
    };
    for (const auto& [wide, utf8] : cases) EXPECT_EQ(WideToUtf8(wide), utf8) << utf8;
}

TEST(TranslatorTest, Utf8ToWideKeepsWhatIsWellFormed) {
    // What replaces malformed input in this direction, unlike the U+FFFD of WideToUtf8. A sequence
    // that begins correctly and breaks off counts once, so E2 82 gives one mark. In E0 80 AF the
    // second byte is already out of range, so each of the three bytes gives its own. F4 90 would
    // lie above U+10FFFF.
    const char16_t bad = 0x80;
    const std::pair<std::string, std::u16string> cases[] = {
        {"A", u"A"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xE9" "A", {bad, u'A'}},             // a lead byte without its continuation
        {"\xC3 x", {bad, u' ', u'x'}},
        {"ab\xE2\x82", {u'a', u'b', bad}},     // cut off at the end: the rest stays
        {"\xE2\x82" "c", {bad, u'c'}},
        {"\x80\xBF", {bad, bad}},              // continuation bytes out of place
        {"\xC0\xAF", {bad, bad}},              // an overlong "/"
        {"\xE0\x80\xAF", {bad, bad, bad}},
        {"\xED\xA0\x80", {bad, bad, bad}},     // an encoded surrogate
        {"\xF4\x90\x80\x80", {bad, bad, bad, bad}},
        {"\xF5\xFF", {bad, bad}},
    };
    for (const auto& [utf8, wide] : cases) EXPECT_EQ(Utf8ToWide(utf8), wide) << utf8;
}

TEST(TranslatorTest, Utf8CharacterSetCleansMalformedText) {
    EXPECT_EQ(Text("caf\xC3\xA9", "utf-8"), "caf\xC3\xA9");
    // The stray E9 becomes U+0080, which is C2 80 in UTF-8, so even the utf-8 set decodes and
    // encodes again instead of copying.
    EXPECT_EQ(Text("\xE9" "A", "utf-8"), "\xC2\x80" "A");
    EXPECT_EQ(Bytes("\xF0\x9F\x98\x80", "utf-8"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace nv
