// The web update demo: a window whose menu brings the application up to date from the demo site,
// or, with --console or without a display, the same update process in the terminal.
//
//   nvupdatedemo [--url URL] [--key FILE] [--check-interval TIME] [--console]
//
// FILE is the publisher's minisign public key file: with it, only a signed update list and files
// that match its hashes are installed. TIME (30m, 24h, 7d; seconds without a unit) makes the
// window check by itself: at its start when a check is due, then once every TIME, each check a
// random jitter later.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>

#include "app/ConsoleUpdate.h"
#include "app/DemoSettings.h"
#include "app/DispatcherNotifier.h"
#include "app/MainForm.h"
#include "app/UpdateInfoDialog.h"
#include "norvane/platform/Application.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/webupdate/nvCheckSchedule.h"
#include "norvane/webupdate/nvSignatureVerifier.h"
#include "norvane/webupdate/nvTimeText.h"

namespace {

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;  // the user chose where the window goes
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    nv::TUpdateSource source;
    bool console = false;
    // Passed on to the restarted application.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
        if (std::strcmp(argv[i], "--url") == 0 && i + 1 < argc) {
            source.UpdateURL = argv[++i];
            arguments.emplace_back(source.UpdateURL);
        } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            const std::string keyFile = argv[++i];
            arguments.emplace_back(keyFile);
            std::string error;
            if (nv::ReadPublicKeyFile(keyFile, source.PublicKey, error) != nv::TnvKeyFileStatus::Read) {
                std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
                return 2;
            }
        } else if (std::strcmp(argv[i], "--check-interval") == 0 && i + 1 < argc) {
            arguments.emplace_back(argv[++i]);
            if (!nv::ParseDuration(argv[i], source.CheckInterval) || source.CheckInterval > nv::MaxCheckInterval) {
                std::fprintf(stderr, "%s: the check interval is a duration such as 30m, 24h or 7d, at most ten years: %s\n",
                             argv[0], argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
        } else {
            std::fprintf(stderr, "usage: %s [--url URL] [--key FILE] [--check-interval TIME] [--console]\n", argv[0]);
            return 2;
        }
    }
    const std::string appFolder = nv::ApplicationFolder();
    const std::string executableName = nv::ExtractFileName(argv[0]);

    if (!console && !HasDisplay()) {
        std::printf("No display: the update runs in the terminal.\n");
        std::fflush(stdout);
        console = true;
    }
    if (console) return nv::RunConsoleUpdate({source, appFolder, executableName, arguments});

    // For whoever runs the demo from a terminal (and its end-to-end test): what the window shows,
    // here and in every status text.
    std::printf("Installed version: %s\n", nv::InstalledVersion(appFolder).c_str());
    std::fflush(stdout);
    nv::TApplication application;
    QApplication qtApplication(argc, argv);
    nv::TDispatcherNotifier notifier(application);
    nv::InstallUpdateInfoDialog();
    int result = 0;
    {
        nv::TMainForm mainForm({source, appFolder, executableName, arguments, true, true});
        mainForm.show();
        result = qtApplication.exec();
    }
    return result;
}
