/*
 * Wraps WinINet calls in action objects and fires them one at a time through a shared connection.
 * Fire clears the action's old error and hands it to FireAction, which waits for its turn and then
 * makes the call either on the firing thread (FireInline) or on the worker, which it drives
 * through the start_, done_ and quit_ events. Failures come back in the action's error fields, and
 * Fire turns them into an exception or false; a time-out is thrown from inside the firing. A call
 * is ended early by Abort, which closes the root handle the action was made with. Locks nest in
 * the order inlineLock_, the action's lock_, listLock_, and events are raised with listLock_
 * released.
 */
#include "norvane/transfer/nvConnection.h"

#include <algorithm>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvDCUtils.h"

namespace nv {

namespace {
// StatusCallback casts this value back to a TnvInternetConnection*, so exactly that pointer type
// has to go in.
std::uintptr_t ContextOf(TnvInternetConnection* connection) { return reinterpret_cast<std::uintptr_t>(connection); }
}  // namespace

// ---- actions

TnvInternetAction::TnvInternetAction(TnvInternetConnection* connection, HINTERNET parentHandle)
    : connection_(connection), parentHandle_(parentHandle) {
    // The derived part is not built yet, so an OnActionAdded handler sees a plain
    // TnvInternetAction and a dynamic_cast to a subclass gives null.
    if (connection_) connection_->AddAction(this);
}

TnvInternetAction::~TnvInternetAction() {
    // The derived destructors have already run, so a resource action's handle is closed before
    // OnActionRemoved is raised.
    if (connection_) connection_->RemoveAction(this);
}

void TnvInternetAction::StoreLastError() {
    // Read before anything else, because later calls on this thread can overwrite the last error.
    errorCode_ = GetLastError();
    errorText_ = GetInternetErrorText(errorCode_);
}

void TnvInternetAction::Execute() { StoreLastError(); }

// A time-out leaves the error fields empty and only sets timedOut_, which FireInline turns into
// EnvTimeoutInternetError.
void TnvInternetAction::StoreFailureWithin() {
    timedOut_ = GetLastError() == ERROR_INTERNET_TIMEOUT;
    if (!timedOut_) StoreLastError();
}

bool TnvInternetAction::Fire(int timeoutMs, bool noRaise) {
    // An action can be fired repeatedly, as a read is, so the results of the previous firing must
    // not leak into this one.
    errorCode_ = 0;
    errorText_.clear();
    timedOut_ = false;
    if (!connection_) throw EAssertionFailed("An internet action needs a connection to be fired");
    connection_->FireAction(*this, timeoutMs);
    // Success is judged by the text, not the code; with noRaise the caller can still read both
    // from the action.
    if (errorText_.empty()) return true;
    if (!noRaise) throw EnvInternetError(errorText_, errorCode_);
    return false;
}

// The firing thread and a Cancel may both get here. The lock and the null check let the first one
// close the handle and make the second a no-op. An action without a parent, such as an open
// action, has nothing to close.
void TnvInternetAction::Abort() {
    std::lock_guard lock(lock_);
    const HINTERNET parent = parentHandle_.load();
    if (!parent) return;
    // Other actions forget the handle before it is closed, so the open action that owns the root
    // does not close it a second time in its destructor.
    if (connection_) connection_->NotifyHandleClosed(parent);
    InternetCloseHandle(parent);
    parentHandle_.store(nullptr);
}

TnvInternetResourceAction::~TnvInternetResourceAction() {
    if (HINTERNET handle = handle_.exchange(nullptr)) InternetCloseHandle(handle);
}

// Clears the handle without closing it, since Abort does the closing. The compare-exchange leaves
// an action that holds a different handle untouched.
void TnvInternetResourceAction::HandleClosed(HINTERNET handle) {
    HINTERNET expected = handle;
    handle_.compare_exchange_strong(expected, nullptr);
}

void TnvInternetResourceAction::Execute() {
    if (!handle_.load()) StoreLastError();
}

// The action creates the root, so its own parent is null and Abort does nothing to it.
TnvInternetOpenAction::TnvInternetOpenAction(TnvInternetConnection* connection, const std::string& agent,
                                             std::uint32_t accessType, const std::string& proxy,
                                             const std::string& proxyBypass, std::uint32_t flags)
    : TnvInternetResourceAction(connection, nullptr),
      agent_(agent),
      proxy_(Trim(proxy)),
      proxyBypass_(Trim(proxyBypass)),
      accessType_(accessType),
      flags_(flags) {}

void TnvInternetOpenAction::Execute() {
    SetHandle(InternetOpen(agent_, accessType_, proxy_, proxyBypass_, flags_));
    TnvInternetResourceAction::Execute();
}

TnvConnectAction::TnvConnectAction(TnvInternetConnection* connection, HINTERNET root, const std::string& serverName,
                                   std::uint16_t serverPort, const std::string& userName, const std::string& password,
                                   std::uint32_t service, std::uint32_t flags)
    : TnvInternetResourceAction(connection, root),
      serverName_(serverName),
      userName_(userName),
      password_(password),
      serverPort_(serverPort),
      service_(service),
      flags_(flags) {}

void TnvConnectAction::Execute() {
    SetHandle(InternetConnect(ParentHandle(), serverName_, serverPort_, userName_, password_, service_, flags_,
                              ContextOf(Connection())));
    TnvInternetResourceAction::Execute();
}

// The call is made on connectHandle, while root is passed on only so that Abort can close it. This
// action closes neither in its destructor, just the request handle it opens.
TnvHttpOpenRequestAction::TnvHttpOpenRequestAction(TnvInternetConnection* connection, HINTERNET root,
                                                   HINTERNET connectHandle, const std::string& verb,
                                                   const std::string& objectName, const std::string& version,
                                                   const std::string& referrer, std::vector<std::string> acceptTypes,
                                                   std::uint32_t flags)
    : TnvInternetResourceAction(connection, root),
      connectHandle_(connectHandle),
      verb_(verb),
      objectName_(objectName),
      version_(version),
      referrer_(referrer),
      acceptTypes_(std::move(acceptTypes)),
      flags_(flags) {}

void TnvHttpOpenRequestAction::Execute() {
    SetHandle(HttpOpenRequest(connectHandle_, verb_, objectName_, version_, referrer_, acceptTypes_, flags_,
                              ContextOf(Connection())));
    TnvInternetResourceAction::Execute();
}

// The headers are copied but the body is kept as a pointer, so the caller must keep those bytes
// alive until Fire returns.
TnvHttpSendRequestAction::TnvHttpSendRequestAction(TnvInternetConnection* connection, HINTERNET root,
                                                   HINTERNET request, const std::string& headers, const void* body,
                                                   std::uint32_t bodyLength)
    : TnvInternetAction(connection, root), request_(request), headers_(headers), body_(body), bodyLength_(bodyLength) {}

void TnvHttpSendRequestAction::Execute() {
    if (!HttpSendRequest(request_, headers_, body_, bodyLength_)) StoreLastError();
}

// The connection uses this form, not Execute, because KeepsItsOwnTime is true for a send.
void TnvHttpSendRequestAction::ExecuteWithin(int timeoutMs) {
    if (!HttpSendRequestWithin(request_, headers_, body_, bodyLength_, timeoutMs)) StoreFailureWithin();
}

TnvInternetReadFileAction::TnvInternetReadFileAction(TnvInternetConnection* connection, HINTERNET root,
                                                     HINTERNET dataHandle, void* buffer)
    : TnvInternetAction(connection, root), dataHandle_(dataHandle), buffer_(buffer) {}

void TnvInternetReadFileAction::Execute() {
    // Cleared first, so a call that fails without writing a count does not leave that of the
    // previous read.
    bytesRead_ = 0;
    if (!InternetReadFileWithin(dataHandle_, buffer_, bytesToRead_, &bytesRead_, patience_)) StoreLastError();
}

void TnvInternetReadFileAction::ExecuteWithin(int timeoutMs) {
    bytesRead_ = 0;
    if (!InternetReadFileWithin(dataHandle_, buffer_, bytesToRead_, &bytesRead_, patience_, timeoutMs))
        StoreFailureWithin();
}

TnvFtpOpenFileAction::TnvFtpOpenFileAction(TnvInternetConnection* connection, HINTERNET root, HINTERNET connectHandle,
                                           const std::string& fileName, std::uint32_t access, std::uint32_t flags)
    : TnvInternetResourceAction(connection, root),
      connectHandle_(connectHandle),
      fileName_(fileName),
      access_(access),
      flags_(flags) {}

// KeepsItsOwnTime is not overridden here, so this runs on the worker, and a time-out ends it by
// closing the root.
void TnvFtpOpenFileAction::Execute() {
    SetHandle(FtpOpenFile(connectHandle_, fileName_, access_, flags_, ContextOf(Connection())));
    TnvInternetResourceAction::Execute();
}

TnvFtpGetFileSizeAction::TnvFtpGetFileSizeAction(TnvInternetConnection* connection, HINTERNET root,
                                                 HINTERNET fileHandle)
    : TnvInternetAction(connection, root), fileHandle_(fileHandle) {}

void TnvFtpGetFileSizeAction::Execute() {
    std::uint32_t high = 0;
    const std::uint32_t low = FtpGetFileSize(fileHandle_, &high);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // With high 1 and low 5 the size is 4294967301.
    fileSize_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

TnvFtpFindFirstFileAction::TnvFtpFindFirstFileAction(TnvInternetConnection* connection, HINTERNET root,
                                                     HINTERNET connectHandle, const std::string& searchFile,
                                                     std::uint32_t flags)
    : TnvInternetResourceAction(connection, root), connectHandle_(connectHandle), searchFile_(searchFile), flags_(flags) {}

void TnvFtpFindFirstFileAction::Execute() {
    SetHandle(FtpFindFirstFile(connectHandle_, searchFile_, &findData_, flags_, ContextOf(Connection())));
    TnvInternetResourceAction::Execute();
}

// ---- connection

TnvInternetConnection::TnvInternetConnection(TComponent* owner)
    : TComponent(owner), cancel_(std::make_unique<TEvent>(false, false)), turn_(std::make_unique<TEvent>(false, false)) {}

TnvInternetConnection::~TnvInternetConnection() {
    // Marks the object first, so that lookups, new firings and status callbacks turn back while
    // Close runs. Close still raises OnActionRemoved for each kept action it frees, but through
    // this class's DoActionRemoved, not a subclass override.
    Destroying();
    Close();
}

void TnvInternetConnection::AddAction(TnvInternetAction* action) {
    {
        std::lock_guard lock(listLock_);
        actions_.push_back(action);
    }
    // Raised after the lock is released: listLock_ is not recursive, and a handler may call
    // ActionCount or FindActionByHandle.
    DoActionAdded(*action);
}

void TnvInternetConnection::RemoveAction(TnvInternetAction* action) {
    bool listed = false;
    {
        std::lock_guard lock(listLock_);
        const auto found = std::find(actions_.begin(), actions_.end(), action);
        if (found != actions_.end()) {
            actions_.erase(found);
            listed = true;
        }
    }
    if (listed) DoActionRemoved(*action);
}

// Destroying an action calls RemoveAction, which takes listLock_, so a rejected action must not be
// freed while that lock is held.
void TnvInternetConnection::KeepAction(std::unique_ptr<TnvInternetAction> action) {
    if (!action || action->Connection() != this) return;  // freed here, outside the lock
    std::lock_guard lock(listLock_);
    kept_.push_back(std::move(action));
}

std::unique_ptr<TnvInternetAction> TnvInternetConnection::TakeKeptAction(
    const std::function<bool(TnvInternetAction&)>& matches) {
    // `matches` runs under listLock_, so it must not call back into methods that take it.
    std::lock_guard lock(listLock_);
    if (IsDestroying()) return nullptr;
    // Walking actions_ rather than kept_ gives the order of making: if A was made before B but B
    // was kept first, A is still handed out first.
    for (TnvInternetAction* action : actions_) {
        if (!matches(*action)) continue;
        const auto kept = std::find_if(kept_.begin(), kept_.end(),
                                       [action](const auto& candidate) { return candidate.get() == action; });
        if (kept == kept_.end()) continue;  // in use by its owner
        // Moved out before the erase, which then destroys an empty pointer; destroying the action
        // itself here would deadlock in RemoveAction.
        std::unique_ptr<TnvInternetAction> taken = std::move(*kept);
        kept_.erase(kept);
        return taken;
    }
    return nullptr;
}

int TnvInternetConnection::ActionCount() {
    std::lock_guard lock(listLock_);
    return static_cast<int>(actions_.size());
}

TnvInternetResourceAction* TnvInternetConnection::FindActionByHandle(HINTERNET handle) {
    std::lock_guard lock(listLock_);
    // A null handle is refused because resource actions that hold no handle would otherwise match
    // it. The lock ends on return, so the result is good only while its owner keeps the action
    // alive.
    if (IsDestroying() || !handle) return nullptr;
    for (TnvInternetAction* action : actions_) {
        auto* resource = dynamic_cast<TnvInternetResourceAction*>(action);
        if (resource && resource->Handle() == handle) return resource;
    }
    return nullptr;
}

void TnvInternetConnection::NotifyHandleClosed(HINTERNET handle) {
    std::lock_guard lock(listLock_);
    if (IsDestroying()) return;
    for (TnvInternetAction* action : actions_)
        if (action != current_.load()) action->HandleClosed(handle);
}

void TnvInternetConnection::Cancel() {
    // The event is set before the flag, so a firing that sees the flag finds the event already
    // signalled.
    cancel_->SetEvent();
    cancelRequested_.store(true);
    // Held through Abort, so FireInline cannot return and let its caller destroy the action
    // meanwhile. An action on the worker is aborted by its firing thread instead, which wakes on
    // cancel_.
    std::lock_guard lock(inlineLock_);
    if (inline_) inline_->Abort();
}

void TnvInternetConnection::FireAction(TnvInternetAction& action, int timeoutMs) {
    if (IsDestroying()) return;
    // While waiting, this thread runs the calls other threads send it (the events of the action
    // in flight, or status notifications of a connection this thread created), or the two would
    // wait for each other.
    auto queue = TDispatcher::Current();
    // fetch_add gives the count before this firing: the first thread gets 0 and goes on, a second
    // gets 1 and waits. When the first ends, fetch_sub gives 2 and turn_ is set; when the second
    // ends it gives 1 and no one is woken. A handler run during a firing must not fire on the same
    // connection, as its turn would come only after it returned.
    if (firing_.fetch_add(1) > 0) {
        TEvent* turn[] = {turn_.get()};
        queue->WaitFor(turn, INFINITE, false);
    }
    struct EndFiring {
        TnvInternetConnection& connection;
        ~EndFiring() {
            // Cleared before the turn is handed on, or it could wipe out the current_ of the next
            // firing. The destructor does this on exceptions too.
            connection.current_.store(nullptr);
            if (connection.firing_.fetch_sub(1) > 1) connection.turn_->SetEvent();
        }
    } end{*this};
    current_.store(&action);
    DoBeforeFireAction(action);
    if (action.KeepsItsOwnTime()) return FireInline(action, timeoutMs);
    StartWorker();

    start_->SetEvent();
    TEvent* finished[] = {done_.get(), cancel_.get()};
    // A time-out of -1 becomes INFINITE, while 5000 stays 5000 ms.
    const std::uint32_t timeout = timeoutMs < 0 ? INFINITE : static_cast<std::uint32_t>(timeoutMs);
    const int outcome = queue->WaitFor(finished, timeout, false);
    if (outcome == 1) cancelRequested_.store(false);
    if (outcome == 0) return Fired(action);
    // The worker may still be inside the action, which the caller can destroy once Fire returns,
    // so the wait for done_ must follow. It also uses up the signal, which would otherwise end the
    // next firing's wait too early.
    action.Abort();
    TEvent* done[] = {done_.get()};
    queue->WaitFor(done, INFINITE, false);
    if (outcome < 0) throw EnvTimeoutInternetError();
    // Cancelled: the aborted call failed, and Fire raises its error.
}

void TnvInternetConnection::FireInline(TnvInternetAction& action, int timeoutMs) {
    {
        // Published before the cancel flag is checked: a later Cancel finds inline_ and aborts it,
        // an earlier one is seen in the flag. The other way round, a Cancel between the two steps
        // would be missed.
        std::lock_guard lock(inlineLock_);
        inline_ = &action;
    }
    struct EndInline {
        TnvInternetConnection& connection;
        ~EndInline() {
            std::lock_guard lock(connection.inlineLock_);
            connection.inline_ = nullptr;
        }
    } end{*this};
    // A cancel that came first ends the call at once, as on the worker: its handle is closed.
    const bool cancelled = cancelRequested_.exchange(false) && cancel_->Acquire();
    if (cancelled) action.Abort();
    action.ExecuteWithin(timeoutMs);
    if (action.TimedOut()) {
        action.Abort();
        throw EnvTimeoutInternetError();
    }
    // OnAfterFireAction is left out after a time-out or an earlier cancel. A cancel that lands
    // during the call leaves `cancelled` false, so Fired still runs.
    if (!cancelled) Fired(action);
}

void TnvInternetConnection::Fired(TnvInternetAction& action) {
    DoAfterFireAction(action);
    // The callback is set only when the root is opened, and handles made from it inherit it. A
    // handler assigned to OnStatusCallback after that gets nothing from this root.
    if (OnStatusCallback && dynamic_cast<TnvInternetOpenAction*>(&action)) {
        if (HINTERNET root = static_cast<TnvInternetOpenAction&>(action).Handle())
            InternetSetStatusCallback(root, &StatusCallback);
    }
}

// The worker runs from the first action fired after construction or Close until Close.
void TnvInternetConnection::StartWorker() {
    std::lock_guard lock(workerLock_);
    // Close joins the thread, which makes it no longer joinable, so the next firing starts a new
    // one on the same events.
    if (worker_.joinable()) return;
    // Made with the first worker: a connection whose calls all keep their own time has none.
    if (!start_) {
        start_ = std::make_unique<TEvent>(false, false);
        done_ = std::make_unique<TEvent>(false, false);
        quit_ = std::make_unique<TEvent>(false, false);
    }
    worker_ = std::thread(&TnvInternetConnection::WorkerLoop, this);
}

void TnvInternetConnection::WorkerLoop() {
    TEvent* events[] = {start_.get(), quit_.get()};
    for (;;) {
        // Index 0 is start_; any other result ends the thread. quit_ is looked at only between
        // actions, so a running call has to end first.
        if (WaitForAny(events, INFINITE) != 0) return;
        if (TnvInternetAction* action = current_.load()) {
            try {
                action->Execute();
            } catch (...) {
                // The firing thread learns of failures from the action's error fields.
            }
        }
        // Set even after an exception, since the firing thread may be waiting for it without a
        // limit.
        done_->SetEvent();
    }
}

void TnvInternetConnection::Close() {
    // Ends a call in flight, without which the join below could wait as long as that call blocks.
    Cancel();
    // Freed outside the lock: each removes itself from the list.
    std::vector<std::unique_ptr<TnvInternetAction>> kept;
    {
        std::lock_guard lock(listLock_);
        kept.swap(kept_);
    }
    kept.clear();
    {
        std::lock_guard lock(workerLock_);
        if (worker_.joinable()) {
            // quit_ exists only once a worker has been started, so it is touched only inside this
            // check.
            quit_->SetEvent();
            worker_.join();
        }
    }
    // The Cancel above set both the event and the flag; left set, they would cancel the first
    // action fired after Close.
    cancel_->ResetEvent();  // nothing is in flight any more
    cancelRequested_.store(false);
}

void TnvInternetConnection::StatusCallback(HINTERNET handle, std::uintptr_t context, std::uint32_t status,
                                           const void* information, std::uint32_t length) {
    auto* connection = reinterpret_cast<TnvInternetConnection*>(context);
    if (!connection || connection->IsDestroying()) return;
    // Statuses of a request handle come with the action that opened the request, not the one
    // sending it. A handle whose opening call has not returned yet is not stored in its action, so
    // the action is null.
    connection->DoStatusCallback(connection->FindActionByHandle(handle), status, information, length);
}

void TnvInternetConnection::RaiseActionEvent(const TnvActionEvent& event, TnvInternetAction& action) {
    if (!event) return;
    // Captures by reference, which relies on Synchronize returning only after the handler has run.
    synchronizer_.Synchronize([&] { event(*this, action); });
}

// An override of one of these hooks that does not call the base suppresses the event.
void TnvInternetConnection::DoActionAdded(TnvInternetAction& action) { RaiseActionEvent(OnActionAdded, action); }
void TnvInternetConnection::DoActionRemoved(TnvInternetAction& action) { RaiseActionEvent(OnActionRemoved, action); }
void TnvInternetConnection::DoBeforeFireAction(TnvInternetAction& action) { RaiseActionEvent(OnBeforeFireAction, action); }
void TnvInternetConnection::DoAfterFireAction(TnvInternetAction& action) { RaiseActionEvent(OnAfterFireAction, action); }

void TnvInternetConnection::DoStatusCallback(TnvInternetAction* action, std::uint32_t status, const void* information,
                                             std::uint32_t length) {
    // Checked before synchronizing, so a status nobody listens to costs no switch to another
    // thread.
    if (!OnStatusCallback || IsDestroying()) return;
    synchronizer_.Synchronize([&] { OnStatusCallback(*this, action, status, information, length); });
}

}  // namespace nv
