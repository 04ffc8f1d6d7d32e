// Asks an update list which updates are new for an application, accepting the list only when the
// publisher's minisign key signed it; nothing is downloaded or run. Prints one line per update.
//   check_updates URL PUBLIC_KEY_FILE FOLDER
// Exit code 0 when the list was read and verified, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <norvane/platform/Dispatcher.h>
#include <norvane/platform/Event.h>
#include <norvane/webupdate/nvWebUpdate.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: check_updates URL PUBLIC_KEY_FILE FOLDER\n");
        return 2;
    }
    std::ifstream keyFile(argv[2]);
    std::stringstream key;
    key << keyFile.rdbuf();

    nv::TnvWebUpdate updater;
    updater.SetUpdateURL(argv[1]);
    updater.SetPublicKey(key.str());
    updater.SetUpdateDir(argv[3]);
    updater.SetVersionFormat(nv::vfNumber);

    // Decline the download: this program only looks.
    updater.SetNeedShowInfo(false);
    updater.OnShowInfo = [](nv::TnvWebUpdate&, nv::TnvWebUpdate&, bool& canUpdate) { canUpdate = false; };
    bool failed = false;
    bool completed = false;
    updater.OnError = [&](nv::TnvWebUpdate&, int, const std::string& error, int) {
        std::fprintf(stderr, "check_updates: %s\n", error.c_str());
        failed = true;
    };
    updater.OnProcessCompleted = [&](nv::TnvWebUpdate&) { completed = true; };

    // The engine works in the background and raises its events on this thread while it waits
    // on its queue.
    updater.Start();
    auto queue = nv::TDispatcher::Current();
    nv::TEvent never(true, false);
    nv::TEvent* events[] = {&never};
    while (!completed && updater.IsBusy() && !updater.IsHalted()) queue->WaitFor(events, 50, true);
    if (updater.IsHalted()) updater.Stop();

    const nv::TnvUpdateInfoList& found = updater.ActualInfo();
    for (int i = 0; i < found.Count(); ++i) {
        const nv::TnvUpdateInfoItem& item = *found.Items(i);
        if (item.Status() == nv::usDownload) std::printf("update %s %s\n", item.Version().c_str(), item.URL().c_str());
    }
    return failed || !completed ? 1 : 0;
}
