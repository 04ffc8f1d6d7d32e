#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvane/platform/Component.h"
#include "norvane/platform/CriticalSection.h"
#include "norvane/platform/Event.h"
#include "norvane/transfer/nvSyncUtils.h"
#include "norvane/transfer/nvWinInet.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvInternetConnection;

// One blocking internet call, run by a connection on its worker thread. An action made with a
// connection is listed there from construction to destruction; its owner is whoever made it,
// or the connection while it is kept there for reuse (KeepAction, TakeAction).
class NV_EXPORT TnvInternetAction {
public:
    TnvInternetAction(TnvInternetConnection* connection, HINTERNET parentHandle);
    virtual ~TnvInternetAction();
    TnvInternetAction(const TnvInternetAction&) = delete;
    TnvInternetAction& operator=(const TnvInternetAction&) = delete;

    TnvInternetConnection* Connection() const { return connection_; }
    HINTERNET ParentHandle() const { return parentHandle_.load(); }
    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorText() const { return errorText_; }

    // The connection closed `handle` (the root of this action's call, after a time-out or cancel).
    virtual void HandleClosed(HINTERNET /*handle*/) {}
    // The call itself, on the connection's worker thread; the base keeps the thread's last error.
    virtual void Execute();
    // An action whose call keeps its own time (one that cannot block, a request's send, a read)
    // runs on the firing thread instead, with no hop to a worker: ExecuteWithin makes the call,
    // ending it after `timeoutMs` (-1: none) with TimedOut set.
    virtual bool KeepsItsOwnTime() const { return false; }
    virtual void ExecuteWithin(int /*timeoutMs*/) { Execute(); }
    bool TimedOut() const { return timedOut_; }
    // Runs the action through its connection with a time-out in ms (-1: none). Returns true when
    // it left no error; otherwise raises EnvInternetError, unless `noRaise`. A time-out raises
    // EnvTimeoutInternetError whatever `noRaise` says.
    virtual bool Fire(int timeoutMs, bool noRaise = false);
    // Closes the parent handle, which makes the call blocked on it return with an error. Any thread.
    void Abort();

protected:
    void StoreLastError();
    // After a call of ExecuteWithin failed: a time-out sets TimedOut, any other error is kept.
    void StoreFailureWithin();

private:
    friend class TnvInternetConnection;
    TnvInternetConnection* connection_;
    TCriticalSection lock_;  // one closing of parentHandle_ at a time
    // Atomic: the connection's worker reads it to start the call while the firing thread may
    // close it on a time-out or cancel.
    std::atomic<HINTERNET> parentHandle_;
    int errorCode_ = 0;
    std::string errorText_;
    bool timedOut_ = false;
};

// An action whose call returns a handle, which the action owns and closes.
class NV_EXPORT TnvInternetResourceAction : public TnvInternetAction {
public:
    using TnvInternetAction::TnvInternetAction;
    ~TnvInternetResourceAction() override;

    HINTERNET Handle() const { return handle_.load(); }
    void HandleClosed(HINTERNET handle) override;
    // Keeps the last error only when the call gave no handle; subclasses call it after the call.
    void Execute() override;

protected:
    void SetHandle(HINTERNET handle) { handle_.store(handle); }

private:
    std::atomic<HINTERNET> handle_{nullptr};
};

class NV_EXPORT TnvInternetOpenAction : public TnvInternetResourceAction {
public:
    TnvInternetOpenAction(TnvInternetConnection* connection, const std::string& agent, std::uint32_t accessType,
                          const std::string& proxy, const std::string& proxyBypass, std::uint32_t flags);
    void Execute() override;
    bool KeepsItsOwnTime() const override { return true; }  // only makes a handle

private:
    std::string agent_, proxy_, proxyBypass_;
    std::uint32_t accessType_, flags_;
};

class NV_EXPORT TnvConnectAction : public TnvInternetResourceAction {
public:
    TnvConnectAction(TnvInternetConnection* connection, HINTERNET root, const std::string& serverName,
                     std::uint16_t serverPort, const std::string& userName, const std::string& password,
                     std::uint32_t service, std::uint32_t flags);
    void Execute() override;
    // An HTTP connection only records its server; FTP logs in, which may take any time.
    bool KeepsItsOwnTime() const override { return service_ == INTERNET_SERVICE_HTTP; }

private:
    std::string serverName_, userName_, password_;
    std::uint16_t serverPort_;
    std::uint32_t service_, flags_;
};

class NV_EXPORT TnvHttpOpenRequestAction : public TnvInternetResourceAction {
public:
    TnvHttpOpenRequestAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET connectHandle,
                             const std::string& verb, const std::string& objectName, const std::string& version,
                             const std::string& referrer, std::vector<std::string> acceptTypes, std::uint32_t flags);
    void Execute() override;
    bool KeepsItsOwnTime() const override { return true; }  // only makes a handle

private:
    HINTERNET connectHandle_;
    std::string verb_, objectName_, version_, referrer_;
    std::vector<std::string> acceptTypes_;
    std::uint32_t flags_;
};

class NV_EXPORT TnvHttpSendRequestAction : public TnvInternetAction {
public:
    TnvHttpSendRequestAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET request,
                             const std::string& headers, const void* body, std::uint32_t bodyLength);
    void Execute() override;
    bool KeepsItsOwnTime() const override { return true; }
    void ExecuteWithin(int timeoutMs) override;

private:
    HINTERNET request_;
    std::string headers_;
    const void* body_;
    std::uint32_t bodyLength_;
};

class NV_EXPORT TnvInternetReadFileAction : public TnvInternetAction {
public:
    // `buffer` must hold BytesToRead bytes at each firing.
    TnvInternetReadFileAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET dataHandle, void* buffer);
    void Execute() override;
    bool KeepsItsOwnTime() const override { return true; }
    void ExecuteWithin(int timeoutMs) override;

    std::uint32_t BytesToRead() const { return bytesToRead_; }
    void SetBytesToRead(std::uint32_t count) { bytesToRead_ = count; }
    void SetBuffer(void* buffer) { buffer_ = buffer; }
    // Once this many ms have passed with some bytes in hand, the read returns them (-1: it waits
    // for BytesToRead or the end).
    void SetPatience(int milliseconds) { patience_ = milliseconds; }
    std::uint32_t BytesRead() const { return bytesRead_; }
    HINTERNET DataHandle() const { return dataHandle_; }

private:
    HINTERNET dataHandle_;
    void* buffer_;
    std::uint32_t bytesToRead_ = 0;
    std::uint32_t bytesRead_ = 0;
    int patience_ = -1;
};

class NV_EXPORT TnvFtpOpenFileAction : public TnvInternetResourceAction {
public:
    TnvFtpOpenFileAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET connectHandle,
                         const std::string& fileName, std::uint32_t access, std::uint32_t flags);
    void Execute() override;

private:
    HINTERNET connectHandle_;
    std::string fileName_;
    std::uint32_t access_, flags_;
};

class NV_EXPORT TnvFtpGetFileSizeAction : public TnvInternetAction {
public:
    TnvFtpGetFileSizeAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET fileHandle);
    // Failures are not recorded: an unknown size is 0.
    void Execute() override;
    std::int64_t FileSize() const { return fileSize_; }

private:
    HINTERNET fileHandle_;
    std::int64_t fileSize_ = 0;
};

class NV_EXPORT TnvFtpFindFirstFileAction : public TnvInternetResourceAction {
public:
    TnvFtpFindFirstFileAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET connectHandle,
                              const std::string& searchFile, std::uint32_t flags);
    void Execute() override;
    const WIN32_FIND_DATA& FindData() const { return findData_; }

private:
    HINTERNET connectHandle_;
    std::string searchFile_;
    std::uint32_t flags_;
    WIN32_FIND_DATA findData_;
};

// Runs blocking internet calls on a worker thread of its own while the calling thread waits with
// a time-out and a cancel signal; on either it closes the root handle the call runs on, which
// ends the call. It lists the live actions so that kept handles can be found again, and raises
// its events on the thread that created it, while the raising thread waits.
class NV_EXPORT TnvInternetConnection : public TComponent {
public:
    using TnvActionEvent = std::function<void(TnvInternetConnection& sender, TnvInternetAction& action)>;
    // `action` is null when no listed action owns the handle the status is about.
    using TnvStatusCallbackEvent =
        std::function<void(TnvInternetConnection& sender, TnvInternetAction* action, std::uint32_t internetStatus,
                           const void* statusInformation, std::uint32_t statusInformationLength)>;

    explicit TnvInternetConnection(TComponent* owner = nullptr);
    ~TnvInternetConnection() override;

    // Called by TnvInternetAction::Fire. One action at a time per connection: a second thread
    // waits for the first one's action to end, running the calls sent to it meanwhile.
    void FireAction(TnvInternetAction& action, int timeoutMs);
    // Cancels the action in flight, or else the next one fired. Any thread.
    void Cancel();
    // Cancels, frees every kept action, and ends the worker thread; the next action fired
    // starts a new one.
    void Close();

    // Leaves an action of this connection in it for a later transfer, of any thread, to take;
    // the connection owns it meanwhile. An action of another connection, or of none, is freed.
    void KeepAction(std::unique_ptr<TnvInternetAction> action);
    // Hands the first kept action of class T (or derived from it), in the order they were made,
    // over to the caller; null when none is kept or while being destroyed. Actions in use are
    // never kept, so threads sharing a connection never share an action.
    template <class T>
    std::unique_ptr<T> TakeAction() {
        std::unique_ptr<TnvInternetAction> taken =
            TakeKeptAction([](TnvInternetAction& action) { return dynamic_cast<T*>(&action) != nullptr; });
        return std::unique_ptr<T>(static_cast<T*>(taken.release()));
    }
    TnvInternetResourceAction* FindActionByHandle(HINTERNET handle);
    void NotifyHandleClosed(HINTERNET handle);
    int ActionCount();

    TnvActionEvent OnActionAdded;
    TnvActionEvent OnActionRemoved;
    TnvActionEvent OnBeforeFireAction;
    TnvActionEvent OnAfterFireAction;
    TnvStatusCallbackEvent OnStatusCallback;

protected:
    virtual void DoActionAdded(TnvInternetAction& action);
    virtual void DoActionRemoved(TnvInternetAction& action);
    virtual void DoBeforeFireAction(TnvInternetAction& action);
    virtual void DoAfterFireAction(TnvInternetAction& action);
    virtual void DoStatusCallback(TnvInternetAction* action, std::uint32_t status, const void* information,
                                  std::uint32_t length);

private:
    friend class TnvInternetAction;
    void AddAction(TnvInternetAction* action);
    void RemoveAction(TnvInternetAction* action);
    std::unique_ptr<TnvInternetAction> TakeKeptAction(const std::function<bool(TnvInternetAction&)>& matches);
    void RaiseActionEvent(const TnvActionEvent& event, TnvInternetAction& action);
    void StartWorker();
    void WorkerLoop();
    // Runs an action that keeps its own time on the firing thread.
    void FireInline(TnvInternetAction& action, int timeoutMs);
    // What follows a call that ended by itself.
    void Fired(TnvInternetAction& action);
    static void StatusCallback(HINTERNET handle, std::uintptr_t context, std::uint32_t status,
                               const void* information, std::uint32_t length);

    TnvThreadSynchronizer synchronizer_;
    std::mutex listLock_;
    std::vector<TnvInternetAction*> actions_;  // every live action made with this connection
    std::vector<std::unique_ptr<TnvInternetAction>> kept_;  // those it owns until taken
    std::unique_ptr<TEvent> cancel_;
    std::unique_ptr<TEvent> start_, done_, quit_;  // the worker's, made with it
    // Set with cancel_ and cleared when a firing takes it: a firing learns of a cancel that came
    // first without a system call.
    std::atomic<bool> cancelRequested_{false};
    // Actions being fired or waiting for their turn; one fires at a time. A firing that finds
    // another waits for turn_, which the one before it sets when it ends and others wait: the
    // usual firing of one thread costs no system call.
    std::atomic<int> firing_{0};
    std::unique_ptr<TEvent> turn_;
    std::mutex workerLock_;  // guards starting and ending worker_
    std::thread worker_;
    std::atomic<TnvInternetAction*> current_{nullptr};
    std::mutex inlineLock_;  // guards inline_ against a Cancel from another thread
    TnvInternetAction* inline_ = nullptr;  // the action running on its firing thread, if any
};

}  // namespace nv
