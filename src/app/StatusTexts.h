#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

// The texts the main window's status panel shows for the update process; the terminal run
// prints the same ones.
inline constexpr const char* CheckingText = "Checking for new updates...";
inline constexpr const char* NoUpdatesText = "There are no new updates available.";
// Shown once at the start when no publisher's key is given: anyone who can change the update
// site, or the traffic to it, could then run code here.
inline constexpr const char* UnauthenticatedText =
    "Warning: no public key is set (--key): the updates are not authenticated.";
inline constexpr const char* TerminateQuestion =
    "To apply the update you need to close the application. Do you want to close ?";

// "Downloading <n> update: <p> % completed...": updates counted from 1; a total of 0 (a size the
// server did not report) shows 0 %.
std::string DownloadProgressText(int updateNo, std::int64_t downloaded, std::int64_t total);
// "Cannot download data from the web! "<error>" error occured."
std::string DownloadErrorText(const std::string& error);

inline constexpr const char* StoppedText = "The update was stopped: Start Update resumes it.";
inline constexpr const char* DetailsButtonText = "Details...";

// The status text of an error: what a refusal by the publisher's key means (errorCode
// nvVerificationError: the list's signature, the list, or one update), DownloadErrorText for
// every other error.
std::string ErrorStatusText(int updateNo, const std::string& error, int errorCode);
// "Installing update <n>...", updates counted from 1.
std::string InstallingText(int updateNo);
// "Installed: version 2, version 3." and, for the updates left to the restart, "Version 4 is
// applied when the application restarts."; empty when both lists are.
std::string InstalledText(const std::vector<std::string>& installed,
                          const std::vector<std::string>& waiting);
// "<done> of <total>, <speed>/s, <m:ss> left" ("--" while the speed is unknown); without a
// total "<done>, <speed>/s".
std::string TransferText(std::int64_t done, std::int64_t total, double bytesPerSecond,
                         std::int64_t secondsLeft);

}  // namespace nv
