#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "norvane/download/nvErrorList.h"
#include "norvane/download/nvResourceStateList.h"
#include "norvane/http/nvHttpRequest.h"
#include "norvane/platform/Collection.h"
#include "norvane/platform/Component.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvCertificate.h"
#include "norvane/transfer/nvConnection.h"
#include "norvane/transfer/nvDC.h"
#include "norvane/transfer/nvDCUtils.h"
#include "norvane/transfer/nvFtpUtils.h"
#include "norvane/transfer/nvHttpUtils.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvCustomInternetControl;

// A running worker thread of an item (which frees itself when it ends) and the part it serves;
// a thread that fetches several ranges serves the further parts too.
struct NV_EXPORT TnvThreaderHolder {
    // The thread; it frees itself when it ends.
    TnvCustomThreader* Threader = nullptr;
    // The part it downloads; none while it asks for the resource information.
    TnvResourceStateItem* StateItem = nullptr;
    std::vector<TnvResourceStateItem*> MoreItems;
};

// One remote resource of an internet control: its address, credentials, worker threads, byte-range
// parts, resource information, errors and status. Everything here runs on the main thread; the
// threads' notifications reach it there through their synchronizers.
class NV_EXPORT TnvInternetItem : public TCollectionItem {
public:
    // Joins `collection`, which owns it; none for an item of its own.
    explicit TnvInternetItem(TCollection* collection);
    ~TnvInternetItem() override;

    // Published properties.
    const std::string& URL() const { return url_; }
    virtual void SetURL(const std::string& value);
    const std::string& UserName() const { return userName_; }
    virtual void SetUserName(const std::string& value);
    const std::string& Password() const { return password_; }
    virtual void SetPassword(const std::string& value);
    const std::string& LocalFile() const { return localFile_; }
    virtual void SetLocalFile(const std::string& value);
    int Port() const { return port_; }
    virtual void SetPort(int value);
    int ThreadCount() const { return threadCount_; }
    void SetThreadCount(int value) { if (value >= 1 && value <= 10) threadCount_ = value; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value) { keepConnection_ = value; }
    TnvProcessPriority Priority() const { return priority_; }
    void SetPriority(TnvProcessPriority value) { if (value <= ppHigher) priority_ = value; }
    TnvCertificateVerifyFlags CertificateFlags() const { return certificateFlags_; }
    void SetCertificateFlags(TnvCertificateVerifyFlags value) { certificateFlags_ = value; }
    bool UseHttpRequest() const { return useHttpRequest_; }
    virtual void SetUseHttpRequest(bool value) { useHttpRequest_ = value; }
    // The request whose header lines go out with every thread's request (and, for a download
    // with UseHttpRequest, whose fields make the query). The control hears of its destruction
    // and drops the reference.
    TnvHttpRequest* HttpRequest() const { return httpRequest_; }
    void SetHttpRequest(TnvHttpRequest* value);

    // The caller's destination; it takes precedence over the item's own stream.
    TStream* DataStream() const { return dataStream_; }
    void SetDataStream(TStream* stream);

    // Begins the transfer; synchronous unless `async` (then events arrive as the threads report).
    // Raises EnvInternetError "Operation is in progress" (code -1) when the item is busy.
    void Start(bool async);
    // Fetches only the resource information; a synchronous call returns it (null on failure).
    TnvResourceInfo* GetResourceInfo(bool async);
    // Asks every worker thread to end and returns at once.
    void Stop();
    // Only marks the item stopped: safe from any thread and from a signal handler. Long work of
    // the item on its own thread (decoding the content) ends at its next check; the threads are
    // left to Stop.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_; }
    void CloseConnection();

    // Whether a thread of the item runs.
    bool IsBusy() const { return !holders_.empty(); }
    // The state of the last or current run: psSuccess once it completed.
    TnvProcessStatus Status() const { return status_; }
    // What the server said of the resource (size, date, type); none before it answered.
    TnvResourceInfo* ResourceInfo() const { return resourceInfo_.get(); }
    // The byte ranges of the resource with what each holds; a stopped download resumes from them.
    TnvResourceStateList& ResourceState() { return resourceState_; }
    // The errors of the last run, in the order they were reported.
    TnvErrorList& Errors() { return errors_; }
    // The header lines of the server's last answer.
    const TStringList& HttpResponseHeader() const { return httpResponseHeader_; }
    // Whether the item is finishing its file (preview, decoding, renaming) after the last thread.
    bool Committing() const { return committing_; }
    // Waits, running the threads' events, until every thread of the item has ended.
    void WaitForThreaders();

    void Assign(const TPersistent* source) override;

    // The owning control; none once the item has left it, or while the owner is being torn
    // down (owners stop their items and wait for them first).
    virtual TnvCustomInternetControl* GetControl() const { return nullptr; }

protected:
    virtual bool CanProcess() { return true; }
    virtual void AssignThreaderEvents(TnvCustomThreader& thread);
    virtual void AssignThreaderParams(TnvCustomThreader& thread);
    virtual TStream* GetDataStream() = 0;
    virtual std::unique_ptr<TnvCustomThreader> CreateThreader(TStream* dataStream, bool resourceInfoOnly) = 0;
    virtual void InternalStart(bool resourceInfoOnly);
    virtual void ThreaderTerminated(TnvCustomThreader& thread);
    // Serves a failed part with a new thread after `finished` ended well, from its address.
    virtual void RestartPart(TnvResourceStateItem* part, TnvCustomThreader& finished);
    TnvThreaderHolder* HolderOf(const TnvCustomThreader& thread);
    int RunningThreaders() const { return static_cast<int>(holders_.size()); }
    // Whether a running thread serves part.
    bool IsServed(const TnvResourceStateItem* part) const;
    // The failed part that a new thread serves once `ended` has ended well (RestartPart); null
    // when there is none.
    TnvResourceStateItem* FailedPartAfter(const TnvCustomThreader& ended);
    virtual void ProcessCompleted(TnvCustomThreader& thread);
    virtual void SetStatus(TnvProcessStatus status);
    virtual void DoGetResourceInfo(TnvResourceInfo* info);
    virtual void PropertyChanged();
    virtual void CommitData();
    virtual void ReleaseResources();

    TnvCustomThreader* AddThreader(TnvResourceStateItem* part, bool resourceInfoOnly);
    // Makes part (null for none) the one that thread serves: its position and length follow it.
    void GivePart(TnvCustomThreader& thread, TnvResourceStateItem* part);
    // Asks every worker thread to end, without marking the item stopped.
    void StopThreaders();
    const std::atomic<bool>& StopFlag() const { return stopRequested_; }
    void AddError(const std::string& text, int code);
    void FreeResourceInfo() { resourceInfo_.reset(); }
    void ClearResourceState();
    bool UsesConnection() const;
    TnvInternetConnection* GetConnection();
    bool ControlLoading() const;

    // The item's own data stream (a file or memory), made on demand by the subclass.
    std::unique_ptr<TStream> ownStream_;
    friend class TnvMultiInternetControl;
    friend class TnvSingleInternetControl;

private:
    // Builds the request's lines (kept until it changes) before anything starts, so that a
    // request that cannot be built (a file gone) fails the call with nothing running.
    void BuildHttpRequest();

    TStream* dataStream_ = nullptr;
    std::vector<std::unique_ptr<TnvThreaderHolder>> holders_;
    std::string password_, userName_, url_, localFile_;
    TnvProcessStatus status_ = psUnknown;
    TnvProcessPriority priority_ = ppNormal;
    std::unique_ptr<TnvResourceInfo> resourceInfo_;
    TnvErrorList errors_;
    TnvCertificateVerifyFlags certificateFlags_;
    int threadCount_ = 1;
    TnvResourceStateList resourceState_;
    bool keepConnection_ = false;
    std::unique_ptr<TnvInternetConnection> ownConnection_;
    bool useHttpRequest_ = false;
    TnvHttpRequest* httpRequest_ = nullptr;
    TStringList httpResponseHeader_;
    int port_ = 0;
    bool committing_ = false;
    std::atomic<bool> stopRequested_{false};
    std::vector<std::shared_ptr<TEvent>> endings_;  // end events of the threads started
};

}  // namespace nv
