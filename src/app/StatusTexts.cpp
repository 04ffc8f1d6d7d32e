/*
 * Builds the progress and error messages whose text varies from call to call.
 */
#include "app/StatusTexts.h"

#include "platform/Format.h"

namespace nv {

std::string DownloadProgressText(int updateNo, std::int64_t downloaded, std::int64_t total) {
    // Multiplying first keeps the fraction: 2 of 3 bytes gives 200 / 3 = 66, where 2 / 3 * 100
    // would give 0.
    const std::int64_t percent = total > 0 ? downloaded * 100 / total : 0;
    return Format("Downloading %d update: %lld %% completed...", updateNo + 1, static_cast<long long>(percent));
}

std::string DownloadErrorText(const std::string& error) {
    return "Cannot download data from the web! \"" + error + "\" error occured.";
}

}  // namespace nv
