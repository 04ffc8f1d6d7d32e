#pragma once

#include <cstdint>
#include <string>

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

}  // namespace nv
