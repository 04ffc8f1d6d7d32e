#include "webupdate/nvWebUpdate.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "http/nvUtils.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/FileUtils.h"
#include "platform/Format.h"
#include "platform/ProcessRunner.h"
#include "transfer/nvUrlParser.h"
#include "webupdate/nvFileHash.h"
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

// The whole content of a small file; false when it cannot be read or exceeds the limit.
bool ReadFileText(const std::string& path, std::string& text) {
    constexpr std::size_t kLimit = 64 << 20;  // far beyond any update information file
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    text.clear();
    char buffer[64 * 1024];
    for (std::size_t size; (size = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        text.append(buffer, size);
        if (text.size() > kLimit) return false;
    }
    return !std::ferror(file.get());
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

void TnvWebUpdate::SetPublicKey(const std::string& value) {
    if (value == publicKey_) return;
    publicKey_ = value;
    verifier_ = TnvSignatureVerifier();
    publicKeyError_.clear();
    if (value.find_first_not_of(" \t\r\n") == std::string::npos) return;  // blank: no key
    verifier_.SetPublicKey(value, publicKeyError_);
}

// ---- the process

void TnvWebUpdate::Start() {
    if (active_ || IsDestroying()) return;  // a handler run by the destructor cannot begin anew
    // A stopped download has not reported its end yet: that report still belongs to the stopped
    // process (it saves the ranges), so nothing of this one may begin before it.
    if (loader_->IsBusy()) throw EnvInternetError("Operation is in progress", -1);
    if (!publicKeyError_.empty()) {
        DoError(-1, publicKeyError_ + ": no update is fetched", nvVerificationError);
        DoProcessCompleted();
        return;
    }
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
        if (!success || !active_) {
            EndProcess();
        } else {
            updateInfoFile_ = loader_->LocalFile();
            if (verifier_.HasKey())
                DownloadSignature();
            else
                ProcessUpdateInfo();
        }
        return;
    }
    if (stage_ == TStage::GetSignature) {
        stage_ = TStage::GetUpdateInfo;
        if (!success && active_)
            DoError(-1, Format("The update information has no signature at %s: it is not used", loader_->URL().c_str()),
                    nvVerificationError);
        if (success && active_ && VerifyUpdateInfo()) {
            ProcessUpdateInfo();
        } else if (active_) {
            actualInfo_.LoadFromFile(actualUpdateInfoFile_);
            RunPendingUpdates();
        } else {
            EndProcess();
        }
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
    if (success && !CheckUpdateFile(item, localFile)) {
        SaveActualInfo();
        EndProcess();
        return;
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

bool TnvWebUpdate::CheckUpdateFile(TnvUpdateInfoItem& item, const std::string& localFile) {
    if (item.Sha256().empty() && !verifier_.HasKey()) return true;
    std::string problem;
    if (item.Sha256().empty()) {
        problem = "the signed update information gives no SHA-256 for it";
    } else {
        const std::string found = FileSha256(localFile);
        if (found == item.Sha256()) return true;
        problem = found.empty() ? "it cannot be read"
                                : Format("its SHA-256 is %s, not %s", found.c_str(), item.Sha256().c_str());
    }
    // Nothing of the file is kept: the next process downloads it whole.
    DeleteFile(localFile);
    item.ResourceState().Clear();
    DoError(currentUpdate_,
            Format("The update file %s was discarded: %s", ExtractFileName(localFile).c_str(), problem.c_str()),
            nvVerificationError);
    return false;
}

void TnvWebUpdate::DownloadSignature() {
    stage_ = TStage::GetSignature;
    loader_->SetURL(updateURL_ + ".minisig");
    loader_->SetUserName(userName_);
    loader_->SetPassword(password_);
    loader_->ResourceState().Clear();
    loader_->Start(true);
}

bool TnvWebUpdate::VerifyUpdateInfo() {
    std::string data;
    std::string signature;
    std::string error;
    if (!ReadFileText(updateInfoFile_, data) || !ReadFileText(loader_->LocalFile(), signature)) {
        error = "it cannot be read";
    } else if (verifier_.Verify(data, signature, error)) {
        return true;
    }
    DoError(-1, Format("The update information is not used: %s", error.c_str()), nvVerificationError);
    return false;
}

bool TnvWebUpdate::AcceptSignedUpdateInfo() {
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        const TnvUpdateInfoItem* item = updateInfo_.Items(i);
        if (item->Sha256().empty()) {
            DoError(-1, Format("The update information is not used: the update %s has no sha256", item->URL().c_str()),
                    nvVerificationError);
            return false;
        }
    }
    // An old signed list sent again must not bring back what a later update replaced. Time
    // stamps come from the server, not from the signed list, so they prove nothing here.
    const TnvUpdateInfoItem* installed = actualInfo_.FindLastByStatus(usSuccess);
    if (!installed || updateInfo_.Count() == 0 || versionFormat_ == vfTimeStamp) return true;
    std::string newest = updateInfo_.Items(0)->Version();
    for (int i = 1; i < updateInfo_.Count(); ++i)
        if (IsNewerVersion(versionFormat_, updateInfo_.Items(i)->Version(), newest))
            newest = updateInfo_.Items(i)->Version();
    if (!IsNewerVersion(versionFormat_, installed->Version(), newest)) return true;
    DoError(-1,
            Format("The update information is older than the installed version (%s, installed %s): it is not used",
                   newest.c_str(), installed->Version().c_str()),
            nvVerificationError);
    return false;
}

bool TnvWebUpdate::LoadUpdateInfo() {
    updateInfo_.LoadFromFile(updateInfoFile_);
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        TnvUpdateInfoItem* item = updateInfo_.Items(i);
        item->SetURL(CombineUrl(item->URL(), updateURL_));
    }
    actualInfo_.LoadFromFile(actualUpdateInfoFile_);
    if (verifier_.HasKey() && !AcceptSignedUpdateInfo()) return false;
    DoGetUpdateInfo(actualInfo_, updateInfo_);
    return true;
}

void TnvWebUpdate::ProcessUpdateInfo() {
    if (!LoadUpdateInfo()) {
        RunPendingUpdates();
        return;
    }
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
        // Ready with a key means checked when downloaded: a file made ready before the key was
        // set has no SHA-256 and never was.
        if (verifier_.HasKey() && item.Sha256().empty()) {
            DoError(i,
                    Format("The update %s was not verified when downloaded: it is not run", item.URL().c_str()),
                    nvVerificationError);
            break;
        }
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

void TnvWebUpdate::RunPendingUpdates() {
    if (actualInfo_.HasStatus(usReady))
        RunUpdates();
    else
        EndProcess();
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
