/*
 * Fixes the exact wording of the two status texts by calling their functions directly, with no
 * window or event loop. The window's handlers are expected to show the same strings.
 */
#include "app/StatusTexts.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// The percentage is downloaded * 100 / total: 2 of 3 gives 200 / 3 = 66. For 3'000'000'000 the
// product is 300'000'000'000, far beyond 32 bits.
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

// The message goes between the double quotes unchanged.
TEST(StatusTexts, ErrorTextQuotesTheError) {
    EXPECT_EQ(DownloadErrorText("Request timeout"), "Cannot download data from the web! \"Request timeout\" error occured.");
}

}  // namespace
}  // namespace nv
