#pragma once

#include <cstdint>
#include <string>

namespace nv {

class TnvWebUpdate;

// Where the demo looks for its updates unless told otherwise: the demo site that the run
// command serves on this machine.
inline constexpr const char* DefaultUpdateURL = "http://127.0.0.1:8016/webupdate.xml";

inline constexpr const char* MainCaption = "Norvane Web Update Demo - Updated";
// The files next to the executable that the demo's updates bring.
inline constexpr const char* VersionFileName = "version.txt";
inline constexpr const char* ReleaseNotesFileName = "releasenotes.txt";

// Where the demo's updates come from: the update list and the publisher's minisign public key
// (the key file's text; empty: the updates are not authenticated).
struct TUpdateSource {
    std::string UpdateURL = DefaultUpdateURL;
    std::string PublicKey;
    // Seconds between the checks the window makes by itself; 0: only when asked.
    std::int64_t CheckInterval = 0;
};

// The demo's settings of its web update component; the other properties keep their defaults.
void ConfigureDemoUpdater(TnvWebUpdate& updater, const TUpdateSource& source);

// The installed version as the version file in folder tells it, "1" without one.
std::string InstalledVersion(const std::string& folder);
// The release notes in folder, empty without them.
std::string ReleaseNotes(const std::string& folder);

// The explanatory text of the main window: the installed version, any release notes, what the
// demo does and how to run it. Its last line invites the user to start.
std::string ExplanatoryText(const std::string& folder, const std::string& executableName);

}  // namespace nv
