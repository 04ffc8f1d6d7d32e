/*
 * Pins the exact wording of the status texts, so a changed word in a text needs the same change
 * here. The tests pass plain values to the text functions and compare the whole string that comes
 * back, which needs neither an application object nor an updater. Update numbers go in counted
 * from zero and come out counted from one; -1 goes in where the text speaks of the update list
 * instead of a single update.
 */
#include "app/StatusTexts.h"

#include <gtest/gtest.h>

#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {
namespace {

// A total of 0 has to give 0 % even with 1234 bytes already downloaded. For 2 of 3 bytes the sum
// is 2 * 100 / 3 = 66.
TEST(StatusTexts, ProgressCountsUpdatesFromOneAndNeverDividesByZero) {
    const struct {
        int updateNo;
        std::int64_t downloaded;
        std::int64_t total;
        const char* expected;
    } cases[] = {
        {0, 0, 100, "Downloading 1 update: 0 % completed..."},
        {0, 50, 100, "Downloading 1 update: 50 % completed..."},
        {1, 100, 100, "Downloading 2 update: 100 % completed..."},
        {2, 2, 3, "Downloading 3 update: 66 % completed..."},  // integer division, no rounding
        {0, 1234, 0, "Downloading 1 update: 0 % completed..."},  // size not reported
        // Sizes beyond 32 bits: the product is computed in 64 bits.
        {0, 3'000'000'000LL, 6'000'000'000LL, "Downloading 1 update: 50 % completed..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(DownloadProgressText(c.updateNo, c.downloaded, c.total), c.expected);
    }
}

// The error is quoted word for word inside a fixed sentence, the same one ErrorStatusText gives
// for codes other than nvVerificationError.
TEST(StatusTexts, ErrorTextQuotesTheError) {
    EXPECT_EQ(DownloadErrorText("Request timeout"), "Cannot download data from the web! \"Request timeout\" error occured.");
}

// The first three rows share the number -1 and the code nvVerificationError, so only the error's
// own wording can separate "not signed by" from "refused under". With number 1 the text speaks of
// update 2 instead of the list.
TEST(StatusTexts, ARefusalByTheKeySaysWhatItMeansOtherErrorsKeepTheirText) {
    const struct {
        int updateNo;
        const char* error;
        int code;
        const char* expected;
    } cases[] = {
        {-1, "The update information is not used: The signature was made with another key", nvVerificationError,
         "The update list is not signed by the publisher's key: nothing was installed."},
        {-1, "The update information has no signature at http://h/x.xml.minisig: it is not used",
         nvVerificationError, "The update list is not signed by the publisher's key: nothing was installed."},
        {-1, "The update information was signed at 2026-01-01 00:00:00 UTC, before the list accepted last",
         nvVerificationError, "The update list was refused under the publisher's key: nothing was installed."},
        {1, "The update file u.bin was discarded", nvVerificationError,
         "Update 2 is not the one the publisher's key signed: it was not installed."},
        {-1, "why", 12002, "Cannot download data from the web! \"why\" error occured."},
        {0, "why", nvFileError, "Cannot download data from the web! \"why\" error occured."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorStatusText(c.updateNo, c.error, c.code), c.expected) << c.error;
}

// The waiting part takes "is" for one version and "are" for several, and "Version" gets its
// capital only where it begins a sentence. Two empty lists give an empty text.
TEST(StatusTexts, InstallingAndInstalled) {
    EXPECT_EQ(InstallingText(0), "Installing update 1...");
    const struct {
        std::vector<std::string> installed, waiting;
        const char* expected;
    } cases[] = {
        {{"2"}, {}, "Installed: version 2."},
        {{"2", "3"}, {}, "Installed: version 2, version 3."},
        {{"2"}, {"3"}, "Installed: version 2. Version 3 is applied when the application restarts."},
        {{}, {"3", "4"}, "Version 3, version 4 are applied when the application restarts."},
        {{}, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledText(c.installed, c.waiting), c.expected);
}

// Units step by 1024, so 1536 bytes show as 1.5 KiB, while plain bytes carry no decimal. 125
// seconds become 2:05. A time left of -1 shows as "--" when the total is known; with a total of 0
// both the "of" part and the time left are dropped.
TEST(StatusTexts, TransferShowsBytesSpeedAndTimeLeft) {
    const struct {
        std::int64_t done, total;
        double speed;
        std::int64_t left;
        const char* expected;
    } cases[] = {
        {1536, 10 << 20, 512 * 1024, 125, "1.5 KiB of 10.0 MiB, 512.0 KiB/s, 2:05 left"},
        {0, 100, 0, -1, "0 B of 100 B, 0 B/s, -- left"},
        {3 << 20, 0, 1 << 20, -1, "3.0 MiB, 1.0 MiB/s"},  // size unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferText(c.done, c.total, c.speed, c.left), c.expected);
}

}  // namespace
}  // namespace nv
