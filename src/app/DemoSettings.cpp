/*
 * Holds the updater settings that the window and the terminal mode share, and reads the version
 * and release notes from files in a given folder. The folder is joined directly to the file name,
 * so it must end with a "/". The files are read again on each call, which is how a change made by
 * an update during the run becomes visible.
 */
#include "app/DemoSettings.h"

#include <fstream>
#include <sstream>

#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string, just as an empty file does; callers
    // cannot tell the two apart.
    text << file.rdbuf();
    return text.str();
}

}  // namespace

void ConfigureDemoUpdater(TnvWebUpdate& updater, const TUpdateSource& source) {
    updater.SetProductName("Updater Sample");
    updater.SetUpdateURL(source.UpdateURL);
    updater.SetPublicKey(source.PublicKey);
    updater.SetCheckInterval(source.CheckInterval);
    // This path and the next are relative to the working directory, which the starter script sets
    // to its own folder before it starts the application.
    updater.SetUpdateDir("./webupdate");
    updater.SetActualUpdateInfoFile("./webupdate/lastupdate.xml");
    updater.SetVersionFormat(vfNumber);
    updater.SetErrorWords(TStringList{"fatal", "failed", "error"});
    updater.SetInternetAgent("Mozilla/4.0 (compatible; Norvane Internet Suite 7.0)");
}

std::string InstalledVersion(const std::string& folder) {
    // Trimming removes the line end of the file, and a file with nothing but white space falls
    // back to "1" like a missing one.
    const std::string version = Trim(ReadText(folder + VersionFileName));
    return version.empty() ? "1" : version;
}

std::string ReleaseNotes(const std::string& folder) { return TrimRight(ReadText(folder + ReleaseNotesFileName)); }

std::string ExplanatoryText(const std::string& folder, const std::string& executableName) {
    // The version must stay alone on the first line: the window inserts a notice directly after
    // the first line break.
    std::string text = "Installed version: " + InstalledVersion(folder) + "\n\n";
    const std::string notes = ReleaseNotes(folder);
    if (!notes.empty()) text += notes + "\n\n";
    text +=
        "This demo retrieves the version information from the web site and, if a newer version of the "
        "application is available, downloads the update files and runs the update.\n\n"
        "Always run the application through the \"starter.sh\" script in its folder, not by starting its "
        "executable (\"" + executableName + "\") directly or from the development environment: the script "
        "applies the updates that need the application closed and starts it again.\n\n"
        "The demo's updates are tar.gz archives unpacked by the command-line archiver tar, which must be "
        "installed (https://www.gnu.org/software/tar/).\n\n"
        "More about the web updater: https://www.norvane.example/webupdate\n\n"
        "Press the \"Start Update\" button to begin the Web updating process.";
    return text;
}

}  // namespace nv
