#include "webupdate/nvWebUpdate.h"

#include <filesystem>

#include "http/nvUtils.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/FileUtils.h"
#include "platform/Format.h"
#include "platform/ProcessRunner.h"
#include "transfer/nvUrlParser.h"
#include "webupdate/nvUpdateInfoForm.h"

namespace nv {

namespace {

// Whether both paths name the same file, also when written differently ("./a" and "a").
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto first = std::filesystem::weakly_canonical(a, error);
    if (error) return a == b;
    const auto second = std::filesystem::weakly_canonical(b, error);
    if (error) return a == b;
    return first == second;
}

// Scheme, host and port of both addresses are the same.
bool SameOrigin(const std::string& a, const std::string& b) {
    TnvUrlParser first;
    TnvUrlParser second;
    if (first.Parse(a).empty() || second.Parse(b).empty()) return false;
    return first.Scheme() == second.Scheme() && SameText(first.Host(), second.Host()) &&
           first.Port() == second.Port();
}

}  // namespace

TnvWebUpdate::TnvWebUpdate(TComponent* owner) : TComponent(owner), loader_(std::make_unique<TnvDownLoader>()) {
    loader_->OnProcessCompleted = [this](TnvSingleInternetControl&) { DownLoaderProcessCompleted(); };
    loader_->OnError = [this](TnvSingleInternetControl&, const std::string& error, int code) {
        DownLoaderError(error, code);
    };
    loader_->OnDataItemProceed = [this](TnvSingleInternetControl&, TnvResourceInfo* info, TnvResourceStateItem* part,
                                        const char*, int) { DownLoaderDataItemProceed(info, part); };
}

TnvWebUpdate::~TnvWebUpdate() {
    Destroying();
    Stop();
    // The downloader's threads report their end through this thread's queue; a stopped download
    // still reaches DownLoaderProcessCompleted, which saves its ranges.
    const std::shared_ptr<TDispatcher> queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    while (IsBusy()) queue->WaitFor(events, 10, true);
    loader_.reset();
}

void TnvWebUpdate::SetUpdateDir(const std::string& value) {
    if (value == updateDir_) return;
    updateDir_ = value;
    if (IsLoading()) return;
    actualUpdateInfoFile_ = AddTrailingBackslash(updateDir_) + ExtractFileName(actualUpdateInfoFile_);
}

void TnvWebUpdate::SetUserName(const std::string& value) {
    userName_ = value;
    loader_->SetUserName(value);
}

void TnvWebUpdate::SetPassword(const std::string& value) {
    password_ = value;
    loader_->SetPassword(value);
}

// ---- the process

void TnvWebUpdate::Start() {
    if (active_ || IsDestroying()) return;  // a handler run by the destructor cannot begin anew
    // A stopped download has not reported its end yet: that report still belongs to the stopped
    // process (it saves the ranges), so nothing of this one may begin before it.
    if (loader_->IsBusy()) throw EnvInternetError("Operation is in progress", -1);
    currentUpdate_ = -1;
    active_ = true;
    stage_ = TStage::GetUpdateInfo;
    terminateRequest_ = false;
    loader_->SetLocalFolder(DownloadFolder());
    loader_->SetURL(updateURL_);
    loader_->SetUserName(userName_);
    loader_->SetPassword(password_);
    // The information file is fetched whole each time, also when the address did not change.
    loader_->ResourceState().Clear();
    loader_->Start(true);
}

void TnvWebUpdate::Stop() {
    active_ = false;
    loader_->Stop();
}

std::string TnvWebUpdate::DownloadFolder() const { return updateDir_.empty() ? "./" : updateDir_; }

void TnvWebUpdate::EndProcess() {
    active_ = false;
    DoProcessCompleted();
}

void TnvWebUpdate::DownLoaderProcessCompleted() {
    if (stage_ == TStage::GetTimeStamp) return;
    const bool success = loader_->ResourceState().Status() == psSuccess;
    if (stage_ == TStage::GetUpdateInfo) {
        // After Stop no selection begins: it would raise events and ask the user.
        if (success && active_)
            ProcessUpdateInfo();
        else
            EndProcess();
        return;
    }
    UpdateDownloaded(success);
}

void TnvWebUpdate::UpdateDownloaded(bool success) {
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    const std::string localFile = loader_->LocalFile();
    // A download without a file of the update folder (an address without a file name and no
    // name from the server) has nothing to run.
    if (success && !(IsSafeLocalFile(localFile) && FileExists(localFile))) {
        DoError(currentUpdate_, Format("The update was not saved as a file of the update folder (\"%s\")",
                                       localFile.c_str()),
                -1);
        success = false;
    }
    if (success) {
        item.SetStatus(usReady);
        item.SetLocalFile(localFile);  // the server may have named it
    } else {
        item.ResourceState().Assign(&loader_->ResourceState());
    }
    SaveActualInfo();
    if (!success) {
        EndProcess();
        return;
    }
    DoAfterDownload(loader_->URL(), localFile);
    do
        ++currentUpdate_;
    while (currentUpdate_ < actualInfo_.Count() && actualInfo_.Items(currentUpdate_)->Status() != usDownload);
    if (currentUpdate_ < actualInfo_.Count()) {
        // A Stop that came while the file was completing ends the process here.
        if (active_)
            DownloadUpdate();
        else
            EndProcess();
        return;
    }
    stage_ = TStage::GetUpdateInfo;
    RunUpdates();
}

void TnvWebUpdate::DownLoaderError(const std::string& error, int errorCode) {
    DoError(currentUpdate_, error, errorCode);
}

void TnvWebUpdate::DownLoaderDataItemProceed(TnvResourceInfo* info, TnvResourceStateItem* part) {
    if (stage_ != TStage::DownloadUpdates) return;
    const TnvResourceStateList* parts = part && part->List() ? part->List() : &loader_->ResourceState();
    DoDownloadProgress(currentUpdate_, parts->BytesProceed(), info ? info->Size() : 0);
}

void TnvWebUpdate::LoadUpdateInfo() {
    updateInfo_.LoadFromFile(loader_->LocalFile());
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        TnvUpdateInfoItem* item = updateInfo_.Items(i);
        item->SetURL(CombineUrl(item->URL(), updateURL_));
    }
    actualInfo_.LoadFromFile(actualUpdateInfoFile_);
    DoGetUpdateInfo(actualInfo_, updateInfo_);
}

void TnvWebUpdate::ProcessUpdateInfo() {
    LoadUpdateInfo();
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        TnvUpdateInfoItem* item = updateInfo_.Items(i);
        // Appended entries are the reference of the following ones.
        if (HasUpdate(*item)) actualInfo_.Add()->Assign(item);
    }
    if (!active_) return;  // a handler called Stop
    if (actualInfo_.HasStatus(usDownload)) {
        if (ShowUpdateInfo()) {
            currentUpdate_ = actualInfo_.IndexOfStatus(usDownload);
            stage_ = TStage::DownloadUpdates;
            SaveActualInfo();
            DownloadUpdate();
        } else {
            EndProcess();  // the entries appended above are not saved: offered again next time
        }
    } else if (actualInfo_.HasStatus(usReady)) {
        RunUpdates();
    } else {
        DoNoUpdatesFound();
        EndProcess();
    }
}

bool TnvWebUpdate::ShowUpdateInfo() {
    bool canUpdate = true;
    DoShowInfo(canUpdate);
    if (needShowInfo_) canUpdate = ShowUpdateInfoDialog(*this);
    return canUpdate;
}

void TnvWebUpdate::ApplyCredentials() {
    // The component's credentials go only to the server of the update information: an entry may
    // point anywhere, and Basic credentials would reach that server readable.
    if (!SameOrigin(loader_->URL(), updateURL_)) return;
    if (loader_->UserName().empty()) loader_->SetUserName(userName_);
    if (loader_->Password().empty()) loader_->SetPassword(password_);
}

bool TnvWebUpdate::IsSafeLocalFile(const std::string& localFile) const {
    const std::string name = ExtractFileName(localFile);
    if (name.empty() || name == "." || name == "..") return false;
    if (ExtractFilePath(localFile) != AddTrailingBackslash(DownloadFolder())) return false;
    return !SameFile(localFile, actualUpdateInfoFile_);
}

void TnvWebUpdate::DownloadUpdate() {
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    loader_->SetURL(item.URL());
    ApplyCredentials();
    const std::string localFile = loader_->LocalFile();
    // An address with a query names no file yet: the server's name (kept inside the folder by
    // the downloader) is checked when the download is done.
    if (!localFile.empty() && !IsSafeLocalFile(localFile)) {
        DoError(currentUpdate_,
                Format("The update's address names no file of the update folder (\"%s\")", localFile.c_str()), -1);
        SaveActualInfo();
        EndProcess();
        return;
    }
    item.SetLocalFile(localFile);
    DoBeforeDownload(loader_->URL(), localFile);
    // After the property changes, which discard parts: a saved download resumes.
    loader_->ResourceState().Assign(&item.ResourceState());
    loader_->Start(true);
}

void TnvWebUpdate::RunUpdates() {
    for (int i = 0; i < actualInfo_.Count(); ++i) {
        TnvUpdateInfoItem& item = *actualInfo_.Items(i);
        if (!active_ || item.Status() != usReady) continue;
        bool succeeded = false;
        try {
            succeeded = RunUpdate(item);
        } catch (const Exception& error) {
            // The exception leaves through the downloader's notification, where no caller sees
            // it: the application hears of it here. The process stays active until Stop.
            DoError(i, error.Message(), -1);
            throw;
        }
        if (!succeeded) break;
    }
    EndProcess();
    if (terminateRequest_) RequestTermination();
}

void TnvWebUpdate::RequestTermination() {
    bool canTerminate = true;
    DoTerminating(canTerminate);
    if (!canTerminate) return;
    if (TApplication* application = TApplication::Instance()) application->Terminate();
}

void TnvWebUpdate::SaveActualInfo() { actualInfo_.SaveToFile(actualUpdateInfoFile_); }

// ---- the version rules

bool TnvWebUpdate::HasUpdate(TnvUpdateInfoItem& item) {
    bool canUpdate = true;
    bool handled = false;
    DoHasUpdate(item, actualInfo_, canUpdate, handled);
    if (!handled) canUpdate = IsNewVersion(item);
    return canUpdate;
}

bool TnvWebUpdate::IsNewVersion(TnvUpdateInfoItem& item) {
    const std::string reference = actualInfo_.LastVersion();
    if (versionFormat_ == vfTimeStamp) {
        // The date is taken also against an empty reference: an entry recorded without it would
        // count as new again at every later process.
        const bool isNew = HasNewerTimeStamp(item);
        return reference.empty() || isNew;
    }
    if (reference.empty()) return true;
    return IsNewerVersion(versionFormat_, item.Version(), reference);
}

bool TnvWebUpdate::HasNewerTimeStamp(TnvUpdateInfoItem& item) {
    const TnvUpdateInfoItem* known = actualInfo_.FindByURL(item.URL());
    item.SetVersion(GetResourceTimeStamp(item.URL()));
    if (!known) return true;
    return IsNewerVersion(vfTimeStamp, item.Version(), known->Version());
}

std::string TnvWebUpdate::GetResourceTimeStamp(const std::string& url) {
    // The downloader's completion is not part of the process from here until a download starts.
    stage_ = TStage::GetTimeStamp;
    loader_->SetURL(url);
    ApplyCredentials();
    loader_->CloseConnection();
    loader_->GetResourceInfo(false);
    if (loader_->Errors().Count() == 0 && loader_->ResourceInfo()) return FloatToStr(loader_->ResourceInfo()->Date());
    return std::string();
}

// ---- the script runner

bool TnvWebUpdate::RunUpdate(TnvUpdateInfoItem& item) {
    if (item.NeedTerminate()) terminateRequest_ = true;
    bool canRun = true;
    std::string errors;
    TStringList script(item.Script());
    ExpandMacros(script, GetApplicationFolder(), updateDir_);
    TnvRunUpdateResult result = urSuccess;
    DoRunUpdate(script, item.NeedTerminate(), canRun, result, errors);
    if (canRun && result == urSuccess && script.Count() > 0) {
        const TStringList log = RunUpdateScript(script, GetApplicationFolder(),
                                                [this](const std::string& line) { return ExecuteCommand(line); });
        errors = FindErrorLine(log, errorWords_);
        if (!errors.empty()) result = urError;
    }
    switch (result) {
        case urSuccess:
            item.SetStatus(usSuccess);
            break;
        case urError:
            item.SetStatus(usFailed);
            DoError(item.Index(),
                    Format("The updating of %s file was returned with errors (%s). ",
                           ExtractFileName(item.LocalFile()).c_str(), errors.c_str()),
                    -1);
            break;
        case urCancel:
            break;  // still ready: a later process runs it
    }
    SaveActualInfo();
    return result != urError;
}

std::string TnvWebUpdate::GetApplicationFolder() const { return ApplicationFolder(); }

int TnvWebUpdate::ExecuteCommand(const std::string& commandLine) { return nv::ExecuteCommand(commandLine); }

// ---- event raisers

void TnvWebUpdate::DoGetUpdateInfo(TnvUpdateInfoList& actualInfo, TnvUpdateInfoList& updateInfo) {
    if (OnGetUpdateInfo) OnGetUpdateInfo(*this, actualInfo, updateInfo);
}

void TnvWebUpdate::DoHasUpdate(const TnvUpdateInfoItem& item, TnvUpdateInfoList& actualInfo, bool& canUpdate,
                               bool& handled) {
    if (OnHasUpdate) OnHasUpdate(*this, item, actualInfo, canUpdate, handled);
}

void TnvWebUpdate::DoBeforeDownload(const std::string& downloadUrl, const std::string& downloadFile) {
    if (OnBeforeDownload) OnBeforeDownload(*this, downloadUrl, downloadFile);
}

void TnvWebUpdate::DoAfterDownload(const std::string& downloadUrl, const std::string& downloadFile) {
    if (OnAfterDownload) OnAfterDownload(*this, downloadUrl, downloadFile);
}

void TnvWebUpdate::DoShowInfo(bool& canUpdate) {
    if (OnShowInfo) OnShowInfo(*this, *this, canUpdate);
}

void TnvWebUpdate::DoRunUpdate(TStringList& script, bool needTerminate, bool& canRun, TnvRunUpdateResult& result,
                               std::string& errors) {
    if (OnRunUpdate) OnRunUpdate(*this, script, needTerminate, canRun, result, errors);
}

void TnvWebUpdate::DoTerminating(bool& canTerminate) {
    if (OnTerminating) OnTerminating(*this, canTerminate);
}

void TnvWebUpdate::DoDownloadProgress(int updateNo, std::int64_t downloaded, std::int64_t total) {
    if (OnDownloadProgress) OnDownloadProgress(*this, updateNo, downloaded, total);
}

void TnvWebUpdate::DoError(int updateNo, const std::string& error, int errorCode) {
    if (OnError) OnError(*this, updateNo, error, errorCode);
}

void TnvWebUpdate::DoNoUpdatesFound() {
    if (OnNoUpdatesFound) OnNoUpdatesFound(*this);
}

void TnvWebUpdate::DoProcessCompleted() {
    if (OnProcessCompleted) OnProcessCompleted(*this);
}

}  // namespace nv
