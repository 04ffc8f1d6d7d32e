/*
 * Checks the FTP proxy settings and the parsers that turn lines of a server's directory listing
 * into file records and back. Listing lines go through a format check, then into a record; a
 * registry search tries the parsers in order and returns the first that recognises the line. One
 * table of sample lines drives the reading tests, and further tables cover lines and numbers that
 * must be rejected. The building tests write lines from records and mostly read them back. The
 * registry is shared by the whole process, so a test that adds a parser has to remove it again.
 */
#include "norvane/transfer/nvFtpUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvHttpUtils.h"

namespace nv {
namespace {

// Settings with every property away from its default.
class FtpProxySettingsTest : public ::testing::Test {
protected:
    // No value here equals a default, so a property that Clear or Assign forgets shows up as a
    // difference.
    void SetUp() override {
        filled.SetProxyType(ptUserSite);
        filled.SetUserName("proxyuser");
        filled.SetPassword("proxypass");
        filled.SetServer("ftpproxy.local");
        filled.SetPort(2121);
    }
    TnvFtpProxySettings filled;
};

TEST_F(FtpProxySettingsTest, StartsWithTheDefaults) {
    const TnvFtpProxySettings settings;
    EXPECT_EQ(ptNone, settings.ProxyType());
    // 21 is the standard FTP control port.
    EXPECT_EQ(21, settings.Port());
    EXPECT_EQ("", settings.UserName());
    EXPECT_EQ("", settings.Password());
    EXPECT_EQ("", settings.Server());
}

TEST_F(FtpProxySettingsTest, ClearRestoresTheDefaults) {
    filled.Clear();
    EXPECT_EQ(ptNone, filled.ProxyType());
    EXPECT_EQ(21, filled.Port());
    EXPECT_EQ("", filled.UserName());
    EXPECT_EQ("", filled.Password());
    EXPECT_EQ("", filled.Server());
}

TEST_F(FtpProxySettingsTest, AssignCopiesEveryProperty) {
    TnvFtpProxySettings copy;
    copy.Assign(&filled);
    EXPECT_EQ(ptUserSite, copy.ProxyType());
    EXPECT_EQ("proxyuser", copy.UserName());
    EXPECT_EQ("proxypass", copy.Password());
    EXPECT_EQ("ftpproxy.local", copy.Server());
    EXPECT_EQ(2121, copy.Port());
}

TEST_F(FtpProxySettingsTest, AssignRefusesOtherClasses) {
    TnvHttpProxySettings http;
    try {
        // The call compiles, so the class check happens at run time and is reported by an
        // exception that names both classes.
        filled.Assign(&http);
        FAIL() << "assignment accepted";
    } catch (const EConvertError& error) {
        EXPECT_EQ("Cannot assign a TnvHttpProxySettings to a TnvFtpProxySettings", error.Message());
    }
    // The refusal must come before anything is copied; the target keeps its old values.
    EXPECT_EQ("ftpproxy.local", filled.Server());
    EXPECT_EQ(ptUserSite, filled.ProxyType());
}

TEST_F(FtpProxySettingsTest, SettersIgnoreInvalidValues) {
    // A rejected value is dropped silently and the previous one stays. Port 0 and 70000 lie on
    // either side of the valid range up to 65535; a host name with a blank or a semicolon is
    // refused in the same way.
    filled.SetPort(0);
    filled.SetPort(70000);
    EXPECT_EQ(2121, filled.Port());
    filled.SetServer("ftp proxy");
    filled.SetServer("a;b");
    EXPECT_EQ("ftpproxy.local", filled.Server());
    filled.SetProxyType(static_cast<TnvFtpProxyType>(8));
    EXPECT_EQ(ptUserSite, filled.ProxyType());
    // A valid type still gets through, so the check above does not pass merely because the setter
    // ignores everything.
    filled.SetProxyType(ptAccount);
    EXPECT_EQ(ptAccount, filled.ProxyType());
}


// --- Listing parsers ---

enum class Layout { MsDos, Unix, As400 };

// Hands out one long-lived parser per layout, separate from the instances in the registry. Since
// these are shared between rows and tests, a result must not depend on the line parsed before.
TnvFtpFileInfoParser& ParserOf(Layout layout) {
    static TnvMsDosFileInfoParser msDos;
    static TnvUnixFileInfoParser unix;
    static TnvAs400FileInfoParser as400;
    switch (layout) {
        case Layout::MsDos: return msDos;
        case Layout::Unix: return unix;
        case Layout::As400: break;
    }
    return as400;
}

// A listed year-less date is this year's unless its month and day are still to come.
int YearOfRecent(int month, int day) {
    int year = 0, todayMonth = 0, todayDay = 0;
    DecodeDate(Date(), year, todayMonth, todayDay);
    // Example: if today is 10 March, 10 March gives this year and 31 December gives last year. 1
    // January cannot lie ahead of today, so it always gives the current year.
    return (month > todayMonth || (month == todayMonth && day > todayDay)) ? year - 1 : year;
}

// A TDateTime counts days, with the time as a fraction of a day, so date and time are simply
// added: 12:00 adds 0.5.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

// One sample line with the record it must produce.
struct ListingCase {
    const char* label;
    Layout layout;
    std::string line;
    std::string fileName;
    // Needs 64 bits: one row has a size of 5000000000, which is beyond the 32-bit range.
    std::int64_t size;
    TDateTime modified;
    bool isDirectory;
    bool isLink;
    bool isReadOnly;
    // Bit sets for the three groups of a Unix mode string. They are 0 for layouts that list no
    // permissions.
    TnvFtpPermissions owner, group, other;
};

// Named after the letters in a listing, so that a table row can be compared with its mode string
// by eye.
constexpr TnvFtpPermissions rwx = fpRead | fpWrite | fpExecute;
constexpr TnvFtpPermissions r_x = fpRead | fpExecute;
constexpr TnvFtpPermissions rw_ = fpRead | fpWrite;
constexpr TnvFtpPermissions r__ = fpRead;

std::vector<ListingCase> ListingCases() {
    // Rules worth knowing before adding rows: two-digit years 99 and 05 mean 1999 and 2005; 12AM
    // is hour 0 and 12PM is hour 12; runs of blanks inside a name are kept. A Unix link loses its
    // " -> target" part. Owner and group columns may be missing, and for a device file the number
    // after the comma lands in the size. In 23.11.98 the 23 cannot be a month, so it is taken as
    // the day. The short AS/400 line has neither size nor date, so both stay 0.
    return {
        {"ms-dos folder, PM, name with blanks", Layout::MsDos, "12-15-26  10:30PM       <DIR>          My Documents",
         "My Documents", 0, At(2026, 12, 15, 22, 30), true, false, false, 0, 0, 0},
        {"ms-dos file, AM, year 99", Layout::MsDos, "01-02-99  09:05AM                 1234 readme.txt",
         "readme.txt", 1234, At(1999, 1, 2, 9, 5), false, false, false, 0, 0, 0},
        {"ms-dos file, 12AM is midnight, year 05", Layout::MsDos, "07-04-05  12:00AM           5000000000 big.iso",
         "big.iso", 5000000000LL, At(2005, 7, 4, 0, 0), false, false, false, 0, 0, 0},
        {"ms-dos 12PM is noon, four-digit year", Layout::MsDos, "03-01-2024  12:15PM      77 a b  c",
         "a b  c", 77, At(2024, 3, 1, 12, 15), false, false, false, 0, 0, 0},
        {"unix file with a year", Layout::Unix, "-rw-r--r--   1 owner    group        1234 Mar  5  2019 notes.txt",
         "notes.txt", 1234, At(2019, 3, 5), false, false, false, rw_, r__, r__},
        {"unix folder with a time", Layout::Unix, "drwxr-xr-x   2 owner    group        4096 Jan  1 12:34 pub",
         "pub", 4096, At(YearOfRecent(1, 1), 1, 1, 12, 34), true, false, false, rwx, r_x, r_x},
        {"unix time of a day still to come is last year's", Layout::Unix,
         "-rw-------   1 owner    group          10 Dec 31 23:59 late.log", "late.log", 10,
         At(YearOfRecent(12, 31), 12, 31, 23, 59), false, false, false, rw_, 0, 0},
        {"unix link with a year", Layout::Unix, "lrwxrwxrwx   1 owner    group          11 Feb 28  2020 current -> release-1.2",
         "current", 11, At(2020, 2, 28), false, true, false, rwx, rwx, rwx},
        {"unix without the group column", Layout::Unix, "-rw-r--r--   1 owner         512 Jun 30  2018 short.txt",
         "short.txt", 512, At(2018, 6, 30), false, false, false, rw_, r__, r__},
        {"unix without owner and group", Layout::Unix, "-r--r--r--   1      99 Nov 11  2011 nobody.bin",
         "nobody.bin", 99, At(2011, 11, 11), false, false, true, r__, r__, r__},
        {"unix name with blanks", Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug  9  2021 two  words.txt",
         "two  words.txt", 42, At(2021, 8, 9), false, false, false, rw_, r__, r__},
        {"unix device file", Layout::Unix, "crw-rw-rw-   1 root     root       1,   3 Apr 14  2015 null",
         "null", 3, At(2015, 4, 14), false, false, false, rw_, rw_, rw_},
        {"unix numeric month", Layout::Unix, "-rw-r--r--   1 owner    group           5 10 20  2010 numeric",
         "numeric", 5, At(2010, 10, 20), false, false, false, rw_, r__, r__},
        {"as/400 long line", Layout::As400, "QSYS           77824 02/23/00 15:09:55 *DIR       QSYS.LIB/",
         "QSYS.LIB/", 77824, At(2000, 2, 23, 15, 9, 55), false, false, false, 0, 0, 0},
        {"as/400 day before month", Layout::As400, "QPGMR          12288 23.11.98 08:00:00 *FILE      QGPL.LIB/QDDSSRC.FILE",
         "QGPL.LIB/QDDSSRC.FILE", 12288, At(1998, 11, 23, 8), true, false, false, 0, 0, 0},
        {"as/400 short line", Layout::As400, "QPGMR *FILE QDDSSRC.FILE/MBR1.MBR", "QDDSSRC.FILE/MBR1.MBR", 0, 0, true,
         false, false, 0, 0, 0},
    };
}

TEST(FtpListingParserTest, ReadsEveryLayoutAndRecognisesItsOwnLinesOnly) {
    for (const ListingCase& c : ListingCases()) {
        SCOPED_TRACE(c.label);
        TnvFtpFileInfoParser& parser = ParserOf(c.layout);
        EXPECT_TRUE(parser.CheckFormat(c.line));
        // A fresh record for each row, so that a field the parser leaves alone cannot keep the
        // value of the previous row.
        TnvFtpFileInfo info;
        parser.ParseFileInfo(info, c.line);
        EXPECT_EQ(info.FileName, c.fileName);
        EXPECT_EQ(info.Size, c.size);
        // The tolerance is a tenth of a second expressed in days, enough for rounding in the time
        // fraction.
        EXPECT_NEAR(info.ModifiedDate, c.modified, 0.1 / 86400);
        EXPECT_EQ(info.IsDirectory, c.isDirectory);
        EXPECT_EQ(info.IsLink, c.isLink);
        EXPECT_EQ(info.IsReadOnly, c.isReadOnly);
        EXPECT_EQ(info.OwnerPermissions, c.owner);
        EXPECT_EQ(info.GroupPermissions, c.group);
        EXPECT_EQ(info.OtherPermissions, c.other);
        // The registry's order picks the layout's own parser.
        EXPECT_EQ(FindFtpFileInfoParser(c.line), FtpFileInfoParsers()[static_cast<std::size_t>(c.layout)].get());
    }
}

TEST(FtpListingParserTest, LinesOfNoLayoutChangeNothing) {
    // Besides plain server messages, the samples include near misses: month 13 with day 45, a Unix
    // line that ends after the group, and one with words where size and month belong.
    const std::vector<std::string> lines = {"", "total 12", "226 Transfer complete.", "13-45-99  10:00AM  1 x",
                                            "-rw-r--r-- 1 owner group", "-rw-r--r-- 1 owner group size Foo 1 2020 x"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(FindFtpFileInfoParser(line), nullptr);
        TnvFtpFileInfo info;
        // Preset values make a partial write visible: a Unix line that fails to match must leave
        // the record as it was, not cleared.
        info.FileName = "kept";
        info.Size = 7;
        ParserOf(Layout::Unix).ParseFileInfo(info, line);
        EXPECT_EQ(info.FileName, "kept");
        EXPECT_EQ(info.Size, 7);
    }
}

// A number that does not fit its column makes the line invalid instead of being read as another
// value (a 32-bit cut, a default day or year).
TEST(FtpListingParserTest, OutOfRangeNumbersMakeTheLineInvalid) {
    // Several numbers are just above 2^32 = 4294967296, so a 32-bit cut would turn them into
    // believable values: 4294967306 would become hour 10, 4294967297 day or month 1, and
    // 4294967298 day 2. The row of twenty nines exceeds 64 bits too. Others, such as day 45 or the
    // year 12345, fit an integer but not their column.
    const struct {
        Layout layout;
        const char* line;
    } cases[] = {
        {Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug  9 4294967306:00 hour.txt"},
        {Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug  9 10:4294967296 minute.txt"},
        {Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug 45  2021 day.txt"},
        {Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug 4294967297  2021 day.txt"},
        {Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug  9 12345 year.txt"},
        {Layout::Unix, "-rw-r--r--   1 owner    group          42 Aug  9 99999999999999999999 year.txt"},
        {Layout::Unix, "-rw-r--r--   1 owner    group 99999999999999999999 Aug  9  2021 size.txt"},
        {Layout::MsDos, "01-02-100001  10:00AM  1 year.txt"},
        {Layout::MsDos, "01-02-99999999999999999999  10:00AM  1 year.txt"},
        {Layout::MsDos, "4294967297-02-20  10:00AM  1 month.txt"},
        {Layout::MsDos, "01-4294967298-20  10:00AM  1 day.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TnvFtpFileInfoParser& parser = ParserOf(c.layout);
        EXPECT_FALSE(parser.CheckFormat(c.line));
        EXPECT_EQ(FindFtpFileInfoParser(c.line), nullptr);
        TnvFtpFileInfo info;
        parser.ParseFileInfo(info, c.line);
        EXPECT_EQ(info.ModifiedDate, 0);
        // For the MS-DOS rows just the date is checked; the name is asserted for Unix lines alone.
        if (c.layout == Layout::Unix) {
            EXPECT_EQ(info.FileName, "");  // no record at all
        }
    }
    // Leading zeros are still the number they spell.
    TnvFtpFileInfo info;
    // The limit applies to the value, not to the number of digits.
    ParserOf(Layout::Unix).ParseFileInfo(info, "-rw-r--r--   1 owner group 0000000000000000000042 Aug 09 2021 zeros");
    EXPECT_EQ(info.Size, 42);
    EXPECT_EQ(info.ModifiedDate, At(2021, 8, 9));
}

TEST(FtpListingParserTest, DatesAndTimes) {
    // The suffix may be in lower case and set off by a blank. Below, dots separate as well as
    // colons, and seconds are optional. The tolerance of 1e-9 days is less than a tenth of a
    // millisecond.
    EXPECT_NEAR(ParseFtpTime("10:30 pm"), EncodeTime(22, 30, 0, 0), 1e-9);
    EXPECT_NEAR(ParseFtpTime("12:01AM"), EncodeTime(0, 1, 0, 0), 1e-9);
    EXPECT_NEAR(ParseFtpTime("08.15.42"), EncodeTime(8, 15, 42, 0), 1e-9);
    // 0 reports an invalid time, but it is also the value of midnight, so a caller cannot tell the
    // two apart from the result.
    EXPECT_EQ(ParseFtpTime("25:00"), 0);
    // A bad date voids the whole result: the valid 10:00AM is not returned on its own.
    EXPECT_EQ(ParseMsDosDate("02-30-20", "10:00AM"), 0);  // no such day
    EXPECT_EQ(ParseMsDosDate("02-20", "10:00AM"), 0);
    EXPECT_EQ(ParseAs400Date("2001/05/07"), EncodeDate(2001, 5, 7));  // the year first, swapped back
    EXPECT_EQ(ParseAs400Date("xx"), 0);
    // Numbers too large for their field give an invalid date or time, never another one.
    EXPECT_EQ(ParseFtpTime("4294967306:30PM"), 0);
    EXPECT_EQ(ParseFtpTime("10:99999999999999999999"), 0);
    EXPECT_EQ(ParseMsDosDate("01-02-100001", "10:00AM"), 0);
    EXPECT_EQ(ParseAs400Date("07/05/4294967297"), 0);
    EXPECT_EQ(ParseAs400Date("99999999999/05/01"), 0);
}

// A date no listing can hold (one put into the record by its caller) is clamped: the line is
// built without undefined behaviour.
TEST(FtpListingParserTest, BuildingClampsDatesOutsideTheCalendar) {
    // Values beyond either end become the last or first minute of the calendar, and infinity is
    // treated like any value that is too large. NaN compares with nothing, so it needs a rule of
    // its own: it becomes day zero of TDateTime, 30 December 1899, shown as 12-30-99.
    const struct {
        double date;
        const char* msDos;  // the MS-DOS line's date and time
    } cases[] = {
        {1e12, "12-31-99  11:59PM"},
        {-1e12, "01-01-01  12:00AM"},
        {INFINITY, "12-31-99  11:59PM"},
        {NAN, "12-30-99  12:00AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        TnvFtpFileInfo info;
        info.FileName = "f";
        info.ModifiedDate = c.date;
        // Date, two blanks and time take 8 + 2 + 7 = 17 characters; the rest of the line does not
        // depend on the date.
        EXPECT_EQ(ParserOf(Layout::MsDos).BuildFileInfo(info).substr(0, 17), c.msDos);
        // For the Unix layout it is enough that the call returns a complete line ending in the
        // name.
        EXPECT_TRUE(ParserOf(Layout::Unix).BuildFileInfo(info).ends_with(" f"));
    }
}

TEST(FtpListingParserTest, MsDosLinesAreBuiltAndReadBack) {
    TnvMsDosFileInfoParser parser;
    TnvFtpFileInfo folder;
    folder.IsDirectory = true;
    folder.FileName = "My Folder";
    folder.ModifiedDate = At(2026, 12, 15, 22, 30);
    // A folder has <DIR> in place of a size, and hour 22 is written as 10PM.
    EXPECT_EQ(parser.BuildFileInfo(folder), "12-15-26  10:30PM       <DIR>          My Folder");
    TnvFtpFileInfo file;
    file.Size = 1234;
    file.FileName = "a.txt";
    file.ModifiedDate = At(2005, 1, 2, 0, 5);
    const std::string line = parser.BuildFileInfo(file);
    // Hour 0 is written as 12AM. The year shrinks to 05 and is read back as 2005, so the round
    // trip works for this date.
    EXPECT_EQ(line, "01-02-05  12:05AM                 1234 a.txt");
    TnvFtpFileInfo back;
    parser.ParseFileInfo(back, line);
    EXPECT_EQ(back.FileName, "a.txt");
    EXPECT_EQ(back.Size, 1234);
    EXPECT_NEAR(back.ModifiedDate, file.ModifiedDate, 1e-9);
}

TEST(FtpListingParserTest, UnixLinesShowTheTimeOfRecentEntriesAndTheYearOfOlderOnes) {
    TnvUnixFileInfoParser parser;
    TnvFtpFileInfo folder;
    folder.IsDirectory = true;
    folder.FileName = "old";
    // Far enough back for the year form, whereas the entry of yesterday further down gets the time
    // form.
    folder.ModifiedDate = Date() - 300;  // about ten months ago
    int year = 0, month = 0, day = 0;
    DecodeDate(folder.ModifiedDate, year, month, day);
    // No size or permissions were set, yet the folder is listed with 512 and full rights: these
    // are what the builder fills in. MonthNames counts from 0, hence month - 1.
    EXPECT_EQ(parser.BuildFileInfo(folder),
              Format("drwxrwxrwx   1 owner    group             512 %s %02d %d old", MonthNames[month - 1], day, year));

    TnvFtpFileInfo file;
    file.Size = 99;
    file.FileName = "new file";
    // Holds on 1 January too: the line then says 31 December without a year, which is still to
    // come this year, so the parser goes back to last year.
    file.ModifiedDate = Date() - 1 + EncodeTime(13, 7, 0, 0);  // yesterday
    file.IsReadOnly = true;
    DecodeDate(file.ModifiedDate, year, month, day);
    const std::string line = parser.BuildFileInfo(file);
    // Without permission bits the mode string follows IsReadOnly, which removes the write letter
    // from all three groups.
    EXPECT_EQ(line, Format("-r-xr-xr-x   1 owner    group              99 %s %02d 13:07 new file", MonthNames[month - 1], day));
    TnvFtpFileInfo back;
    parser.ParseFileInfo(back, line);
    EXPECT_EQ(back.FileName, "new file");
    EXPECT_EQ(back.Size, 99);
    EXPECT_NEAR(back.ModifiedDate, file.ModifiedDate, 1e-9);
    EXPECT_TRUE(back.IsReadOnly);

    // Once permission bits are set they decide the mode string. IsReadOnly is still true here, yet
    // the owner gets a w, and the group of others, left at 0, gets three dashes.
    file.OwnerPermissions = fpRead | fpWrite;
    file.GroupPermissions = fpRead;
    EXPECT_EQ(parser.BuildFileInfo(file).substr(0, 10), "-rw-r-----");
}

TEST(FtpListingParserTest, As400LinesCannotBeBuilt) {
    TnvAs400FileInfoParser parser;
    try {
        // This layout can be read but not written; the builder throws instead of returning an
        // empty or made-up line.
        parser.BuildFileInfo(TnvFtpFileInfo());
        FAIL() << "no error";
    } catch (const EAssertionFailed& error) {
        EXPECT_STREQ(error.what(), "Not implemented");
    }
}

TEST(FtpListingParserTest, AssignCopiesOrResets) {
    TnvFtpFileInfo source;
    // Columns are separated by blanks, not found by position, so one-letter owners and single
    // blanks parse as well.
    TnvUnixFileInfoParser().ParseFileInfo(source, "lrwxr-xr-x 1 o g 11 Feb 28 2020 current -> target");
    TnvFtpFileInfo copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.FileName, "current");
    EXPECT_TRUE(copy.IsLink);
    EXPECT_EQ(copy.OwnerPermissions, rwx);
    EXPECT_EQ(copy.OtherPermissions, r_x);
    EXPECT_EQ(copy.ModifiedDate, source.ModifiedDate);
    // Assigning nothing clears the record, including the date, which becomes 0.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.FileName, "");
    EXPECT_FALSE(copy.IsLink);
    EXPECT_EQ(copy.OwnerPermissions, 0);
    EXPECT_EQ(copy.ModifiedDate, 0);
    EXPECT_EQ(copy.Size, 0);
}

TEST(FtpListingParserTest, RegisteredParsersComeAfterTheBuiltInOnes) {
    // A layout none of the built-in parsers knows: "name|size".
    struct PipeParser : TnvFtpFileInfoParser {
        void ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) override {
            // Takes the part before the bar: "file|12" gives "file". The size is left alone, as
            // this test is about the search order.
            info.FileName = line.substr(0, line.find('|'));
        }
        std::string BuildFileInfo(const TnvFtpFileInfo& info) override { return info.FileName + "|0"; }
        bool CheckFormat(const std::string& line) override { return line.find('|') != std::string::npos; }
    };
    // Fails if an earlier test left a parser behind, and guards the three index accesses below.
    ASSERT_EQ(FtpFileInfoParsers().size(), 3u);
    EXPECT_NE(dynamic_cast<TnvMsDosFileInfoParser*>(FtpFileInfoParsers()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<TnvUnixFileInfoParser*>(FtpFileInfoParsers()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<TnvAs400FileInfoParser*>(FtpFileInfoParsers()[2].get()), nullptr);
    // The registry takes over ownership, so the parser lives until it is removed from the list.
    RegisterFtpFileInfoParser(std::make_unique<PipeParser>());
    // None of the built-in parsers accepts this line, so the search runs on to the newly added
    // entry at the end.
    TnvFtpFileInfoParser* found = FindFtpFileInfoParser("file|12");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, FtpFileInfoParsers().back().get());
    // Restores the shared registry for later tests. This destroys the parser, so found must not be
    // used after this point.
    FtpFileInfoParsers().pop_back();
}

}  // namespace
}  // namespace nv
