#include "norvane/download/nvInternetItem.h"

#include <algorithm>
#include <cstring>

#include "norvane/download/nvInternetControl.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {

TnvInternetItem::TnvInternetItem(TCollection* collection) : TCollectionItem(collection) {
    resourceState_.OnChanged = [this](TnvResourceStateList&) {
        if (TnvCustomInternetControl* control = GetControl()) control->DoResourceStateChanged(*this);
    };
}

TnvInternetItem::~TnvInternetItem() {
    // Subclasses call ReleaseResources in their own destructors while they are still whole; this
    // catches an item destroyed before it was complete.
    resourceState_.OnChanged = nullptr;
}

bool TnvInternetItem::ControlLoading() const {
    const TnvCustomInternetControl* control = GetControl();
    return control && control->IsLoading();
}

void TnvInternetItem::SetURL(const std::string& value) {
    if (value == url_) return;
    url_ = value;
    if (!ControlLoading()) {
        TnvUrlParser parser;
        if (!parser.Parse(value).empty()) {
            userName_ = parser.UserName();
            password_ = parser.Password();
        }
    }
    PropertyChanged();
}

void TnvInternetItem::SetUserName(const std::string& value) {
    if (value == userName_) return;
    userName_ = value;
    PropertyChanged();
}

void TnvInternetItem::SetPassword(const std::string& value) {
    if (value == password_) return;
    password_ = value;
    PropertyChanged();
}

void TnvInternetItem::SetLocalFile(const std::string& value) {
    if (value == localFile_) return;
    localFile_ = value;
    PropertyChanged();
}

void TnvInternetItem::SetPort(int value) {
    if (value == port_ || value < 0 || value > 65535) return;
    port_ = value;
    PropertyChanged();
}

void TnvInternetItem::SetHttpRequest(TnvHttpRequest* value) {
    if (value == httpRequest_) return;
    TnvHttpRequest* old = httpRequest_;
    httpRequest_ = value;
    if (TnvCustomInternetControl* control = GetControl()) {
        // Another item of the control may still refer to the old request: the control must go
        // on hearing of its end then.
        if (old && !control->HttpRequestInUse(old, this)) control->RemoveFreeNotification(old);
        if (httpRequest_) control->FreeNotification(httpRequest_);
    }
    PropertyChanged();
}

void TnvInternetItem::SetDataStream(TStream* stream) {
    if (stream == (dataStream_ ? dataStream_ : ownStream_.get())) return;
    ownStream_.reset();
    dataStream_ = stream;
}

void TnvInternetItem::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TnvInternetItem*>(source);
    if (!other) return TCollectionItem::Assign(source);
    SetDataStream(other->dataStream_ ? other->dataStream_ : other->ownStream_.get());
    threadCount_ = other->threadCount_;
    keepConnection_ = other->keepConnection_;
    url_ = other->url_;  // copied as it is, not parsed
    userName_ = other->userName_;
    localFile_ = other->localFile_;
    password_ = other->password_;
    priority_ = other->priority_;
    certificateFlags_ = other->certificateFlags_;
    useHttpRequest_ = other->useHttpRequest_;
    SetHttpRequest(other->httpRequest_);
    PropertyChanged();
}

void TnvInternetItem::BuildHttpRequest() {
    if (!httpRequest_) return;
    httpRequest_->HeaderLines();
    if (useHttpRequest_) httpRequest_->RequestLines();
}

void TnvInternetItem::Start(bool async) {
    if (IsBusy()) throw EnvInternetError("Operation is in progress", -1);
    BuildHttpRequest();
    TnvCustomInternetControl* control = GetControl();
    if (control && !control->CanStartItem(*this, false, async)) return;
    InternalStart(false);
    if (!async) WaitForThreaders();
}

TnvResourceInfo* TnvInternetItem::GetResourceInfo(bool async) {
    if (!resourceInfo_ && !IsBusy()) {
        BuildHttpRequest();
        TnvCustomInternetControl* control = GetControl();
        if (!control || control->CanStartItem(*this, true, async)) {
            InternalStart(true);
            if (!async) {
                WaitForThreaders();
                return resourceInfo_.get();
            }
        }
        return nullptr;
    }
    if (!IsBusy())
        if (TnvCustomInternetControl* control = GetControl()) control->DoGetResourceInfo(*this, resourceInfo_.get());
    return resourceInfo_.get();
}

void TnvInternetItem::Stop() {
    if (TnvCustomInternetControl* control = GetControl()) control->ItemStopping(*this);
    stopRequested_ = true;
    StopThreaders();
}

void TnvInternetItem::StopThreaders() {
    for (const auto& holder : holders_) holder->Threader->Stop();
}

void TnvInternetItem::CloseConnection() {
    if (TnvInternetConnection* connection = UsesConnection() || ownConnection_ ? GetConnection() : nullptr)
        connection->Close();
}

bool TnvInternetItem::UsesConnection() const {
    const TnvCustomInternetControl* control = GetControl();
    return (control && control->Connection()) || keepConnection_;
}

TnvInternetConnection* TnvInternetItem::GetConnection() {
    const TnvCustomInternetControl* control = GetControl();
    if (control && control->Connection()) {
        ownConnection_.reset();
        return control->Connection();
    }
    if (!ownConnection_) ownConnection_ = std::make_unique<TnvInternetConnection>();
    return ownConnection_.get();
}

void TnvInternetItem::WaitForThreaders() {
    while (!holders_.empty()) holders_.front()->Threader->Wait();
}

void TnvInternetItem::InternalStart(bool resourceInfoOnly) {
    // Nothing below the internet service caps connections per server, so there are no limits
    // to raise here.
    status_ = psUnknown;
    stopRequested_ = false;
    FreeResourceInfo();
    httpResponseHeader_.Clear();
    errors_.Clear();
    resourceState_.ResetStatus();
    if (!resourceInfoOnly && !CanProcess()) return;
    if (TnvCustomInternetControl* control = GetControl()) control->BeginBusy();
    TnvResourceStateItem* first = resourceState_.Count() > 0 ? resourceState_.Items(0) : nullptr;
    AddThreader(first, resourceInfoOnly)->Perform();
}

TnvCustomThreader* TnvInternetItem::AddThreader(TnvResourceStateItem* part, bool resourceInfoOnly) {
    TStream* stream = resourceInfoOnly ? nullptr : GetDataStream();
    TnvCustomThreader* raw = TnvCustomThreader::HandOverToItself(CreateThreader(stream, resourceInfoOnly));
    holders_.push_back(std::make_unique<TnvThreaderHolder>(TnvThreaderHolder{raw, part}));
    // A thread has still its own teardown to do after it reported its end: its end event tells
    // when it is gone. Those already gone are forgotten.
    std::erase_if(endings_, [](const std::shared_ptr<TEvent>& ended) {
        return ended->WaitFor(0) == TWaitResult::wrSignaled;
    });
    endings_.push_back(raw->EndedEvent());
    AssignThreaderEvents(*raw);
    AssignThreaderParams(*raw);
    GivePart(*raw, part);
    return raw;
}

void TnvInternetItem::GivePart(TnvCustomThreader& thread, TnvResourceStateItem* part) {
    if (TnvThreaderHolder* holder = HolderOf(thread)) holder->StateItem = part;
    if (!part) return;
    thread.SetPosition(part->ResourcePos() + part->BytesProceed());
    if (part->BytesToProceed() > 0) thread.SetDataLength(part->BytesToProceed() - part->BytesProceed());
}

TnvThreaderHolder* TnvInternetItem::HolderOf(const TnvCustomThreader& thread) {
    for (const auto& holder : holders_)
        if (holder->Threader == &thread) return holder.get();
    return nullptr;
}

void TnvInternetItem::AssignThreaderEvents(TnvCustomThreader& thread) {
    thread.OnStatusChanged = [this](TnvCustomThreader& sender, TnvProcessStatus status) {
        TnvThreaderHolder* holder = HolderOf(sender);
        resourceState_.SetItemStatus(holder ? holder->StateItem : nullptr, status);
        SetStatus(resourceState_.Status());
    };
    thread.OnError = [this](TnvCustomThreader&, const std::string& text, int code) { AddError(text, code); };
    thread.OnGetResourceInfo = [this](TnvCustomThreader&, TnvResourceInfo* info) { DoGetResourceInfo(info); };
    thread.OnUrlParsing = [this](TnvCustomThreader&, URL_COMPONENTS& components) {
        // The item's credentials and port go before those of the URL; values that do not fit the
        // record's buffers are left out rather than cut.
        if (!userName_.empty() && components.lpszUserName)
            SetUrlComponentText(components.lpszUserName, URL_USER_NAME_BUFFER_SIZE, components.dwUserNameLength,
                                userName_);
        if (!password_.empty() && components.lpszPassword)
            SetUrlComponentText(components.lpszPassword, URL_PASSWORD_BUFFER_SIZE, components.dwPasswordLength,
                                password_);
        if (port_ != 0) components.nPort = static_cast<std::uint16_t>(port_);
        if (TnvCustomInternetControl* control = GetControl()) control->DoUrlParsing(*this, components);
    };
    thread.OnDataItemProceed = [this](TnvCustomThreader& sender, TnvResourceInfo* info, std::int64_t position,
                                      const char* data, int size) {
        TnvThreaderHolder* holder = HolderOf(sender);
        TnvResourceStateItem* part = holder ? holder->StateItem : nullptr;
        if (part) resourceState_.UpdateProceed(part, position - part->ResourcePos());
        if (!data) return;  // progress alone: no one wants the data
        if (TnvCustomInternetControl* control = GetControl())
            control->DoDataItemProceed(*this, info, part, data, size);
    };
    thread.OnGetCertificate = [this](TnvCustomThreader&, TnvCertificate*& certificate, TnvCertificateList& extra,
                                     bool& handled) {
        if (TnvCustomInternetControl* control = GetControl())
            control->DoGetCertificate(*this, certificate, extra, handled);
    };
    thread.OnTerminate = [this](TnvCustomThreader& sender) { ThreaderTerminated(sender); };
    thread.OnRetry = [this](TnvCustomThreader&, int attempt, int tryCount, int pauseMs,
                            const std::string& text, int code) {
        if (TnvCustomInternetControl* control = GetControl())
            control->DoRetry(*this, attempt, tryCount, pauseMs, text, code);
    };
}

void TnvInternetItem::AssignThreaderParams(TnvCustomThreader& thread) {
    if (httpRequest_) thread.ExtraHeaders().Assign(&httpRequest_->HeaderLines());
    thread.SetProcessPriority(priority_);
    thread.SetCertificateFlags(certificateFlags_);
    thread.SetKeepConnection(keepConnection_);
    if (TnvCustomInternetControl* control = GetControl()) {
        thread.SetDataWanted(control->WantsDataItems());
        thread.SetBatchSize(control->BatchSize());
        thread.SetTryCount(control->TryCount());
        thread.SetTimeOut(control->TimeOut());
        thread.SetReconnectAfter(control->ReconnectAfter());
        thread.SetUseInternetErrorDialog(control->UseInternetErrorDialog());
        thread.HttpProxySettings().Assign(&control->HttpProxySettings());
        thread.FtpProxySettings().Assign(&control->FtpProxySettings());
        std::string bypass = Trim(control->ProxyBypass().Text());
        for (std::size_t i = 0; i < bypass.size(); ++i) {
            if (bypass[i] == '\r' && i + 1 < bypass.size() && bypass[i + 1] == '\n') bypass.erase(i + 1, 1);
            if (bypass[i] == '\r' || bypass[i] == '\n') bypass[i] = ' ';
        }
        thread.SetProxyBypass(bypass);
        thread.SetInternetAgent(control->InternetAgent());
        thread.SetPassiveFTPMode(control->PassiveFTPMode());
        thread.SetDoNotGetResourceInfo(control->DoNotGetResourceInfo());
    }
    if (UsesConnection()) thread.SetConnection(GetConnection());
}

void TnvInternetItem::AddError(const std::string& text, int code) {
    errors_.Add(text, code);
    if (TnvCustomInternetControl* control = GetControl()) control->DoError(*this, text, code);
}

void TnvInternetItem::RestartPart(TnvResourceStateItem* part, TnvCustomThreader& finished) {
    TnvCustomThreader* thread = AddThreader(part, false);
    thread->SetResourceInfoCopy(resourceInfo_.get());
    thread->UrlParser().Assign(finished.UrlParser());
    thread->Perform();
}

void TnvInternetItem::ThreaderTerminated(TnvCustomThreader& thread) {
    TnvThreaderHolder* holder = HolderOf(thread);
    TnvResourceStateItem* served = holder ? holder->StateItem : nullptr;
    if (thread.Status() != psFailed && resourceState_.Status() != psTerminated && served) {
        for (int i = 0; i < resourceState_.Count(); ++i) {
            TnvResourceStateItem* part = resourceState_.Items(i);
            if (part != served && part->Status() == psFailed) {
                RestartPart(part, thread);
                break;
            }
        }
    }
    holders_.erase(std::remove_if(holders_.begin(), holders_.end(),
                                  [&](const auto& entry) { return entry->Threader == &thread; }),
                   holders_.end());
    if (holders_.empty()) ProcessCompleted(thread);
}

void TnvInternetItem::ProcessCompleted(TnvCustomThreader& thread) {
    httpResponseHeader_.Assign(&thread.HttpResponseHeader());
    committing_ = true;
    try {
        CommitData();
    } catch (...) {
        committing_ = false;
        throw;
    }
    committing_ = false;
    if (TnvCustomInternetControl* control = GetControl()) {
        control->ItemProcessCompleted(*this);
        control->EndBusy();
        control->DoProcessCompleted(*this);
    }
}

void TnvInternetItem::SetStatus(TnvProcessStatus status) {
    if (status == status_) return;
    status_ = status;
    if (TnvCustomInternetControl* control = GetControl()) control->DoStatusChanged(*this, status);
}

void TnvInternetItem::DoGetResourceInfo(TnvResourceInfo* info) {
    FreeResourceInfo();
    if (info) {
        resourceInfo_ = std::make_unique<TnvResourceInfo>();
        resourceInfo_->Assign(info);
    }
    if (TnvCustomInternetControl* control = GetControl()) control->DoGetResourceInfo(*this, resourceInfo_.get());
}

void TnvInternetItem::ClearResourceState() {
    resourceState_.Clear();
    for (const auto& holder : holders_) holder->StateItem = nullptr;
}

void TnvInternetItem::PropertyChanged() {
    if (ControlLoading()) return;
    if (!IsBusy()) {
        FreeResourceInfo();
        ClearResourceState();
        CloseConnection();
    }
    if (TnvCustomInternetControl* control = GetControl()) control->DoChanged(this);
}

void TnvInternetItem::CommitData() { ownStream_.reset(); }

void TnvInternetItem::ReleaseResources() {
    if (IsBusy()) {
        Stop();
        WaitForThreaders();
    }
    // Nothing the item or its owner holds may go while a thread it started is still ending.
    for (const std::shared_ptr<TEvent>& ended : endings_) WaitForThread(ended, std::this_thread::get_id());
    endings_.clear();
    if (TnvCustomInternetControl* control = GetControl()) control->ItemDestroying(*this);
    ownStream_.reset();
    resourceInfo_.reset();
    ownConnection_.reset();
}

}  // namespace nv
