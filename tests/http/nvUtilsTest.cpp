#include "norvane/http/nvUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Stream.h"

namespace nv {
namespace {

struct ParameterCase {
    const char* text;
    // Includes the equals sign. An empty name asks for the value that stands before the first
    // semicolon.
    const char* name;
    const char* expected;
};

TEST(HeaderParameter, Cases) {
    // Semicolons inside quotes do not end a value, and only the kind of quote that opened it
    // closes it, so x'y;z in double quotes stays whole. An opening quote with nothing after it
    // gives an empty value.
    const ParameterCase cases[] = {
        {"attachment; filename=\"a;b.txt\"; size=120", "filename=", "a;b.txt"},
        {"attachment; filename=\"a;b.txt\"; size=120", "size=", "120"},
        {"attachment; filename=\"a;b.txt\"; size=120", "creation-date=", ""},
        {"text/html; charset=windows-1251", "", "text/html"},
        {"text/html; charset=windows-1251", "charset=", "windows-1251"},
        {"text/html; CHARSET=utf-8", "charset=", "utf-8"},
        {"attachment; filename='it''s.txt'", "filename=", "it''s.txt"},
        {"a; filename=\"x'y;z\", next", "filename=", "x'y;z"},
        {"a; filename=  plain  ; b", "filename=", "plain"},
        {"a; filename=\"", "filename=", ""},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetHeaderParameter(c.text, c.name), c.expected) << c.text << " / " << c.name;
}

TEST(HeaderParameter, RawValueIsCutAtThousandCharacters) {
    const std::string value(1500, 'x');
    EXPECT_EQ(FindHeaderParameter("name=" + value, "name=").size(), 1000u);
}

struct TextLinesCase {
    const char* text;
    bool append;
    std::vector<std::string> before;
    std::vector<std::string> after;
    // In these cases the length of the whole text if it does not end in a line feed, otherwise 0:
    // "a\r\nb" gives 4 and "a\r\n" gives 0. A final CR still counts as open, because its LF may
    // come with the next piece.
    int result;
};

TEST(AddTextLines, Cases) {
    // With append the first piece joins the last line already in the list, so "a" and "b\nc\n"
    // give "ab" and "c". If the text begins with a break, that piece is empty and "a" merely ends
    // there. In an empty list the piece becomes a new line.
    const TextLinesCase cases[] = {
        {"a\r\nb", false, {}, {"a", "b"}, 4},
        {"a\r\n", false, {}, {"a"}, 0},
        {"\r", false, {}, {""}, 1},
        {"", false, {"x"}, {"x"}, 0},
        {"a\rb\nc", false, {}, {"a", "b", "c"}, 5},
        {"b\nc\n", true, {"a"}, {"ab", "c"}, 0},
        {"\nc", true, {"a"}, {"a", "c"}, 2},
        {"b", true, {}, {"b"}, 1},
        {"\n\n", false, {}, {"", ""}, 0},
    };
    for (const auto& c : cases) {
        TStringList list;
        for (const auto& line : c.before) list.Add(line);
        EXPECT_EQ(AddTextLines(list, c.text, c.append), c.result) << c.text;
        std::vector<std::string> got;
        for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
        EXPECT_EQ(got, c.after) << c.text;
    }
}

TEST(AddTextLines, FiresOneChangeNotification) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](TStringList&) { ++changes; };
    AddTextLines(list, "a\r\nb\r\nc", false);
    // Three lines are added but listeners hear of it once, so the additions have to be grouped
    // into one update.
    EXPECT_EQ(changes, 1);
}

std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

TEST(LoadTextLines, ChunkBoundariesNeverAddOrJoinLines) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A chunk size of 1 parts each CR from its LF, which must still count as one break. The
    // largest size exceeds the input and reads it in one go. The NUL case passes its length, since
    // the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"ab\r\ncd\r\n", {"ab", "cd"}},
        {"a\rb\rc", {"a", "b", "c"}},         // lone CRs, one of them at a chunk end
        {"a\nb\n\nc", {"a", "b", "", "c"}},
        {std::string("a\0b\r\n", 5), {"a b"}},  // NUL read as blank
    };
    for (const auto& c : cases) {
        // Every chunk size, so that each boundary falls everywhere once.
        for (int chunk = 1; chunk <= static_cast<int>(c.bytes.size()) + 1; ++chunk) {
            // Reading moves the stream and fills the list, so each chunk size needs fresh ones.
            TMemoryStream stream(c.bytes);
            TStringList list;
            LoadTextLines(list, stream, false, 0, chunk);
            EXPECT_EQ(Lines(list), c.lines) << "chunk " << chunk << " of " << c.bytes;
        }
    }
}

TEST(LoadTextLines, LimitStopsReading) {
    TMemoryStream stream(std::string("abc\r\ndef\r\nghi"));
    TStringList list;
    // Seven bytes are "abc", CR, LF and "de". Chunks of 2 do not divide 7, so the last read must
    // be shortened for the position to end at exactly 7.
    EXPECT_TRUE(LoadTextLines(list, stream, false, 7, 2));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"abc", "de"}));
    EXPECT_EQ(stream.Position(), 7);
}

TEST(LoadTextLines, AppendContinuesTheLastLine) {
    TMemoryStream stream(std::string("cd\r\ne"));
    TStringList list{"ab"};
    // A limit of 0 means no limit, and a chunk size of 0 still reads everything.
    EXPECT_TRUE(LoadTextLines(list, stream, true, 0, 0));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"abcd", "e"}));
}

TEST(HeaderFields, AddFoldedAndListFields) {
    TStringList list;
    // A field without a value adds no line at all.
    AddHeaderField(list, "Subject", "");
    EXPECT_EQ(list.Count(), 0);
    // Each further line of the value starts with a tab, which marks it as a continuation, and the
    // closing break adds no empty line.
    AddHeaderField(list, "Subject", "one\r\ntwo\r\n");
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Subject: one", "\ttwo"}));
    // A lone LF or CR folds too, so a value never starts a header line of its own.
    TStringList lone;
    AddHeaderField(lone, "User-Agent", "a\nInjected: 1\rb\n");
    EXPECT_EQ(Lines(lone), (std::vector<std::string>{"User-Agent: a", "\tInjected: 1", "\tb"}));

    TStringList to;
    // The separator follows every entry but the last. A break inside an entry folds without one,
    // hence no comma after b@y.
    AddHeaderListField(to, TStringList{"a@x", "b@y\r\nc"}, "To", ",");
    EXPECT_EQ(Lines(to), (std::vector<std::string>{"To: a@x,", "\tb@y", "\tc"}));
    TStringList none;
    AddHeaderListField(none, TStringList{}, "To", ",");
    EXPECT_EQ(none.Count(), 0);
}

TEST(HeaderFields, IndexAndFoldedValues) {
    TStringList lines{"Ignored-before", "Content-Type: text/plain;", "\tcharset=utf-8",
                      " format=flowed", "X-Empty:", "no colon here", "", "Body: not a field"};
    TStringList index;
    EXPECT_EQ(BuildFieldIndex(1, lines, index), 6);
    EXPECT_EQ(index.Count(), 2);
    EXPECT_EQ(index[0], "content-type");
    // The index keeps lower-case names together with the line where each field starts, which is
    // how a value is found again in the original list.
    EXPECT_EQ(FieldIndexLine(index, 0), 1);
    // Continuation lines lose their leading blank and are joined with nothing between them.
    EXPECT_EQ(GetHeaderFieldValue(lines, index, "CONTENT-TYPE"), "text/plain;charset=utf-8format=flowed");
    EXPECT_EQ(GetHeaderFieldValue(lines, index, "x-empty"), "");
    EXPECT_EQ(GetHeaderFieldValue(lines, index, "body"), "");

    TStringList noBlank{"A: 1"};
    TStringList index2;
    // Without a blank line the result is the number of lines.
    EXPECT_EQ(BuildFieldIndex(0, noBlank, index2), 1);
}

TEST(HeaderFields, ARepeatedFieldKeepsEachValue) {
    TStringList lines{"Received: from a", "	by b", "X-Other: x", "received: from c", ""};
    TStringList index;
    BuildFieldIndex(0, lines, index);
    ASSERT_EQ(index.Count(), 3);
    EXPECT_EQ(GetHeaderFieldValueAt(lines, index, 0), "from aby b");
    EXPECT_EQ(GetHeaderFieldValueAt(lines, index, 2), "from c");
    EXPECT_EQ(GetHeaderFieldValueAt(lines, index, 3), "");
    EXPECT_EQ(GetHeaderFieldValueAt(lines, index, -1), "");
    EXPECT_EQ(GetHeaderFieldValue(lines, index, "Received"), "from aby b");  // the first one
}

TEST(HeaderFields, FoldedValuesNeverStartOrEndAHeaderLine) {
    const struct {
        const char* value;
        const char* folded;
    } cases[] = {
        {"text/plain", "text/plain"},
        {"a\r\nX-Injected: 1", "a\r\n\tX-Injected: 1"},
        {"a\rb\nc", "a\r\n\tb\r\n\tc"},
        {"a\r\n", "a"},
        {"a\r\n\r\nbody", "a\r\n\t\r\n\tbody"},
    };
    for (const auto& c : cases) EXPECT_EQ(FoldHeaderValue(c.value), c.folded) << c.value;
}

TEST(TextHelpers, IndexOfTextIgnoresCase) {
    EXPECT_EQ(IndexOfText(TStringList{"From", "To"}, "to"), 1);
    EXPECT_EQ(IndexOfText(TStringList{"From"}, "Cc"), -1);
    EXPECT_EQ(IndexOfTextInArray("JAN", {"Dec", "jan"}), 1);
    EXPECT_EQ(IndexOfTextInArray("x", {}), -1);
}

TEST(TextHelpers, Quoting) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"John Doe", "\"John Doe\""},
        {"John", "John"},
        {"John (home)", "\"John \\(home\\)\""},
        {"a\\b", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"already quoted\"", "\"\\\"already quoted\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.text;
    // Not an exact inverse of QuoteText: each bare quote turns into a blank, so the result has one
    // at both ends. Escaped quotes only lose their backslash.
    EXPECT_EQ(UnquoteText("\"John \\\"J\\\" Doe\""), " John \"J\" Doe ");
    EXPECT_EQ(UnquoteText("a\\"), "a");
    EXPECT_EQ(StripQuotes("\"x\"", '"'), "x");
    EXPECT_EQ(StripQuotes("<a@b>", '<', '>'), "a@b");
    // One character cannot be both opening and closing quote, so it stays.
    EXPECT_EQ(StripQuotes("\"", '"'), "\"");
    EXPECT_EQ(StripQuotes("\"x", '"'), "\"x");
}

TEST(TextHelpers, Positions) {
    EXPECT_EQ(PosFrom("b", "abcb", 1), 2);
    EXPECT_EQ(PosFrom("b", "abcb", 3), 4);
    EXPECT_EQ(PosFrom("b", "abcb", 0), 0);
    EXPECT_EQ(PosFrom("b", "abcb", 5), 0);
    EXPECT_EQ(LastPosText("B", "abcb"), 4);
    // The limit of 3 leaves out the b at position 4, so the earlier one is found.
    EXPECT_EQ(LastPosText("b", "abcb", 3), 2);
    EXPECT_EQ(LastPosText("cb", "abcb", 4), 3);
    EXPECT_EQ(LastPosText("x", "abcb"), 0);
    EXPECT_EQ(LastPosText("abcde", "abc"), 0);

    const TCharSet blanks = MakeCharSet(" \t");
    EXPECT_EQ(CountWords("  drwx  1 owner\tgroup ", blanks), 4);
    EXPECT_EQ(CountWords("", blanks), 0);
    // drwx starts at 3, the 1 at 9 and owner at 11; runs of blanks count as one gap.
    EXPECT_EQ(FindWordStart(3, "  drwx  1 owner", blanks), 11);
    EXPECT_EQ(FindWordStart(4, "  drwx  1 owner", blanks), 0);
    EXPECT_EQ(GetWord(2, "  drwx  1 owner", blanks), "1");
    EXPECT_EQ(GetWord(9, "a b", blanks), "");
    EXPECT_EQ(CountCharsInSet("a(b)c", MakeCharSet("()")), 2);
}

TEST(TextHelpers, StreamPreviewReplacesControlBytesAndKeepsPosition) {
    TMemoryStream stream(std::string("ab\x01\tc\r\n\xE9", 8));
    // A position in the middle shows that the preview reads from the start and then puts the
    // position back.
    stream.SetPosition(3);
    // A length of 0 takes the whole stream. Tab, CR, LF and bytes above 7F are kept; only 01 is
    // replaced.
    EXPECT_EQ(GetStreamPreview(stream, 0, '.'), std::string("ab.\tc\r\n\xE9"));
    EXPECT_EQ(GetStreamPreview(stream, 3, '?'), "ab?");
    EXPECT_EQ(GetStreamPreview(stream, 100, '.').size(), 8u);
    EXPECT_EQ(stream.Position(), 3);
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/nvutilsXXXXXX";
        folder_ = mkdtemp(pattern);
        // The closing slash lets the tests append file names directly.
        folder_ += "/";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns.
    void Touch(const std::string& name) { std::ofstream(folder_ + name) << "x"; }
    std::string folder_;
};

TEST_F(FolderTest, UniqueFileNames) {
    EXPECT_EQ(GetUniqueFileName(folder_ + "file.txt"), folder_ + "file.txt");
    Touch("file.txt");
    EXPECT_EQ(GetUniqueFileName(folder_ + "file.txt"), folder_ + "file1.txt");
    Touch("file1.txt");
    EXPECT_EQ(GetUniqueFileName(folder_ + "file.txt"), folder_ + "file2.txt");
    Touch("file");
    EXPECT_EQ(GetUniqueFileName(folder_ + "file"), folder_ + "file1");
    // A dot in a folder name is not the file's extension.
    ASSERT_TRUE(ForceFolders(folder_ + "v1.2"));
    std::ofstream(folder_ + "v1.2/readme") << "x";
    EXPECT_EQ(GetUniqueFileName(folder_ + "v1.2/readme"), folder_ + "v1.2/readme1");
    // A dangling symbolic link takes its name: a file moved there would replace the link.
    ASSERT_EQ(symlink((folder_ + "nowhere").c_str(), (folder_ + "link.txt").c_str()), 0);
    EXPECT_EQ(GetUniqueFileName(folder_ + "link.txt"), folder_ + "link1.txt");
}

TEST_F(FolderTest, ForceFoldersCreatesEveryLevel) {
    // An empty path and a folder that already exists both count as success.
    EXPECT_TRUE(ForceFolders(""));
    EXPECT_TRUE(ForceFolders(folder_ + "a/b/c/"));
    EXPECT_TRUE(DirectoryExists(folder_ + "a/b/c"));
    EXPECT_TRUE(ForceFolders(folder_ + "a/b"));
    // The last part is taken as a file name, so only x/y is created.
    EXPECT_TRUE(ForceFileFolders(folder_ + "x/y/file.bin"));
    EXPECT_TRUE(DirectoryExists(folder_ + "x/y"));
    Touch("plain");
    // An ordinary file stands where a folder is needed, so creation fails.
    EXPECT_FALSE(ForceFolders(folder_ + "plain/sub"));
}

TEST_F(FolderTest, SetFileTimesStampsAndCreates) {
    const TDateTime local = EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0);
    TDateTime utc = 0;
    ASSERT_TRUE(LocalToUtc(local, utc));
    const auto stamp = [&](const std::string& name) {
        const auto written = std::filesystem::last_write_time(folder_ + name);
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
    };
    SetFileTimes(folder_ + "new.bin", local);
    ASSERT_TRUE(FileExists(folder_ + "new.bin"));
    EXPECT_EQ(std::filesystem::file_size(folder_ + "new.bin"), 0u);
    EXPECT_EQ(stamp("new.bin"), DateTimeToUnix(utc));
    std::ofstream(folder_ + "kept.bin") << "content";
    SetFileTimes(folder_ + "kept.bin", local);
    EXPECT_EQ(stamp("kept.bin"), DateTimeToUnix(utc));
    EXPECT_EQ(std::filesystem::file_size(folder_ + "kept.bin"), 7u) << "an existing file keeps its content";
    SetFileTimes(folder_ + "missing/dir/file", local);  // cannot be opened: nothing happens
    EXPECT_FALSE(FileExists(folder_ + "missing/dir/file"));
}

TEST(PathHelpers, Cases) {
    // An empty path stays empty; adding a slash would turn it into the root folder.
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("a"), "a/");
    EXPECT_EQ(AddTrailingBackslash("a/"), "a/");
    // Only the file name of the first path is used, and its folder is dropped.
    EXPECT_EQ(CombinePath("/x/y/file.zip", "./webupdate"), "./webupdate/file.zip");
    EXPECT_EQ(CombinePath("file.zip", ""), "file.zip");

    // The last part of file is cut off and the rest is its folder. From /site/a/b/ to
    // /site/a/img/x.png the common part is /site/a/, so one step up is enough.
    const struct {
        const char* file;
        const char* target;
        const char* relative;
    } cases[] = {
        {"/site/a/b/page.html", "/site/a/img/x.png", "../img/x.png"},
        {"/site/page.html", "/site/img/x.png", "img/x.png"},
        {"/site/a/b/page.html", "/site/a", "../"},
        {"/site/a/page.html", "/other/x", "../../other/x"},
        {"/Site/page.html", "/site/x", "../site/x"},  // case counts
    };
    for (const auto& c : cases) EXPECT_EQ(GetRelativePath(c.file, c.target), c.relative) << c.file;

    // Each forbidden character is replaced by the second argument, and an empty one removes it. At
    // the end only a single character is dropped: "name. " loses its blank but keeps the dot.
    EXPECT_EQ(MakeValidFileName("a:b?", "_"), "a_b_");
    EXPECT_EQ(MakeValidFileName(".", "_"), "_");
    EXPECT_EQ(MakeValidFileName("name. ", "_"), "name.");
    EXPECT_EQ(MakeValidFileName("a/b\\c|d", ""), "abcd");
    EXPECT_EQ(MakeValidFileName(std::string("a\0b", 3), "-"), "a-b");
}

TEST(TimeHelpers, TwoDigitYears) {
    // Integer division drops the year within the century: 2024 gives 2000. Then 99 means 1999 and
    // 50 means 2050, while values from 100 on are taken as full years.
    const int century = CurrentYear() / 100 * 100;
    EXPECT_EQ(ExpandTwoDigitYear(99), century - 100 + 99);
    EXPECT_EQ(ExpandTwoDigitYear(50), century + 50);
    EXPECT_EQ(ExpandTwoDigitYear(7), century + 7);
    EXPECT_EQ(ExpandTwoDigitYear(1998), 1998);
    EXPECT_EQ(ExpandTwoDigitYear(100), 100);
}

TEST(TimeHelpers, FileTimeToLocal) {
    // 2000-01-01 00:00:00 UTC as a file time.
    const TFileTime fileTime = 125911584000000000LL;
    TDateTime expected = 0;
    ASSERT_TRUE(UtcToLocal(EncodeDate(2000, 1, 1), expected));
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(fileTime), expected);
}

TEST(TimeHelpers, MonthNames) {
    // Indexes start at 0, so a month number needs 1 subtracted.
    EXPECT_STREQ(MonthNames[0], "Jan");
    EXPECT_STREQ(MonthNames[11], "Dec");
}

}  // namespace
}  // namespace nv
