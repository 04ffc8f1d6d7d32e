#include "norvane/webupdate/nvUpdateInfoForm.h"

#include <algorithm>
#include <utility>

#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {

namespace {

TnvUpdateInfoDialogHook& InstalledHook() {
    static TnvUpdateInfoDialogHook hook;
    return hook;
}

// The address as shown to the user: a password it carries is left out.
std::string WithoutPassword(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) return url;
    const std::size_t authority = start + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < authority) return url;
    const std::size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon) + url.substr(at);
}

void AddUpdateLine(TnvUpdateInfoDialogModel& model, const TnvUpdateInfoItem& item) {
    model.Updates.Add(Format("Version: %s, Size: %s, URL: %s", item.Version().c_str(),
                             item.Size().c_str(), WithoutPassword(item.URL()).c_str()));
    if (!item.Description().empty())
        model.Notes.push_back({item.Version(), item.Description(), item.DescriptionIsMarkdown()});
    model.Critical = model.Critical || item.Critical();
}

}  // namespace

TnvUpdateInfoDialogModel::TnvUpdateInfoDialogModel(const TnvWebUpdate& updater)
    : Author(updater.Author()), Product(updater.ProductName()), Email(updater.Email()) {
    std::string site = updater.ProductURL();
    if (Trim(site).empty()) site = "the web";
    std::string installed = "-";
    if (const TnvUpdateInfoItem* last = updater.ActualInfo().FindLastByStatus(usSuccess))
        installed = last->Version();

    // Only the update information is offered, one line per entry; pending downloads of an
    // earlier process are not listed (with no information, the list stays empty and the
    // available version is empty too).
    const TnvUpdateInfoList& offered = updater.UpdateInfo();
    const std::string available = offered.LastVersion();
    for (int i = 0; i < offered.Count(); ++i) AddUpdateLine(*this, *offered.Items(i));
    InfoText = Format(
        "The system detected that you are using version '%s', but version '%s' is available for downloading from %s.",
        installed.c_str(), available.c_str(), site.c_str());
}

TnvUpdateInfoDialogHook SetUpdateInfoDialogHook(TnvUpdateInfoDialogHook hook) {
    return std::exchange(InstalledHook(), std::move(hook));
}

bool ShowUpdateInfoDialog(const TnvWebUpdate& updater) {
    bool skipVersion = false;
    return ShowUpdateInfoDialog(updater, skipVersion);
}

bool ShowUpdateInfoDialog(const TnvWebUpdate& updater, bool& skipVersion) {
    TnvUpdateInfoDialogModel dialog(updater);
    // A copy: the hook may install another one while it runs.
    const TnvUpdateInfoDialogHook hook = InstalledHook();
    const bool accepted = hook ? hook(dialog) : false;
    // Nothing critical is skipped, whatever the hook says.
    skipVersion = !accepted && dialog.SkipChosen && !dialog.Critical;
    return accepted;
}

}  // namespace nv
