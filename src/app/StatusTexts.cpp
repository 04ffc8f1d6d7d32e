/*
 * Turns the numbers, error codes and version lists of an update run into the sentences shown to
 * the user. The public functions depend on their arguments alone and keep no state, so they can be
 * called in any order. Update indexes come in counted from 0 and go out counted from 1, while a
 * negative index stands for the update list itself.
 */
#include "app/StatusTexts.h"

#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {

std::string DownloadProgressText(int updateNo, std::int64_t downloaded, std::int64_t total) {
    // Multiplying before dividing keeps the fraction that an integer division would drop: 512 of
    // 2048 bytes gives 51200 / 2048 = 25.
    const std::int64_t percent = total > 0 ? downloaded * 100 / total : 0;
    return Format("Downloading %d update: %lld %% completed...", updateNo + 1, static_cast<long long>(percent));
}

std::string DownloadErrorText(const std::string& error) {
    return "Cannot download data from the web! \"" + error + "\" error occured.";
}

std::string ErrorStatusText(int updateNo, const std::string& error, int errorCode) {
    if (errorCode != nvVerificationError) return DownloadErrorText(error);
    // The engine's reasons name the list (update -1) or one update; its own text goes to the
    // details. A list is refused for its signature, or, signed, for what it holds.
    if (updateNo < 0 && error.find("signature") != std::string::npos)
        return "The update list is not signed by the publisher's key: nothing was installed.";
    // What is left for a list is an error text without the lower-case word "signature".
    if (updateNo < 0) return "The update list was refused under the publisher's key: nothing was installed.";
    return Format("Update %d is not the one the publisher's key signed: it was not installed.",
                  updateNo + 1);
}

std::string InstallingText(int updateNo) { return Format("Installing update %d...", updateNo + 1); }

namespace {

std::string VersionList(const std::vector<std::string>& versions) {
    std::string text;
    for (const std::string& version : versions)
        text += (text.empty() ? "version " : ", version ") + version;
    return text;
}

std::string FormatBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // The unit stops at TiB, after which the number itself grows: 1536 bytes become 1.5 KiB, but
    // 2048 TiB stay 2048.0 TiB.
    for (; bytes >= 1024 && unit < 4; ++unit) bytes /= 1024;
    return unit == 0 ? Format("%.0f %s", bytes, units[unit])
                     : Format("%.1f %s", bytes, units[unit]);
}

}  // namespace

std::string InstalledText(const std::vector<std::string>& installed,
                          const std::vector<std::string>& waiting) {
    std::string text;
    if (!installed.empty()) text = "Installed: " + VersionList(installed) + ".";
    if (!waiting.empty()) {
        std::string list = VersionList(waiting);
        // With at least one version waiting, the list begins with "version", so its first letter
        // can be raised to open a sentence.
        list[0] = 'V';
        text += (text.empty() ? "" : " ") + list + (waiting.size() > 1 ? " are" : " is") +
                " applied when the application restarts.";
    }
    return text;
}

std::string TransferText(std::int64_t done, std::int64_t total, double bytesPerSecond,
                         std::int64_t secondsLeft) {
    const std::string speed = FormatBytes(bytesPerSecond) + "/s";
    if (total <= 0) return FormatBytes(static_cast<double>(done)) + ", " + speed;
    // Minutes are not carried into hours: 3725 seconds read 62:05.
    const std::string left = secondsLeft < 0
                                 ? "--"
                                 : Format("%lld:%02lld", static_cast<long long>(secondsLeft / 60),
                                          static_cast<long long>(secondsLeft % 60));
    return FormatBytes(static_cast<double>(done)) + " of " +
           FormatBytes(static_cast<double>(total)) + ", " + speed + ", " + left + " left";
}

}  // namespace nv
