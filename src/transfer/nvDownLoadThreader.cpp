#include "transfer/nvDownLoadThreader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/Format.h"
#include "platform/LastError.h"
#include "transfer/nvThreaderSupport.h"

namespace nv {

using threader::AddHeaders;
using threader::QueryText;

namespace {

// "bytes first-last/total" of a Content-Range; total is -1 when the server wrote "*".
bool ParseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
    long long a = 0, b = 0, c = -1;
    char tail = 0;
    if (std::sscanf(text.c_str(), " bytes %lld-%lld/%lld %c", &a, &b, &c, &tail) == 3 && a >= 0 && b >= a && c > b) {
        first = a, last = b, total = c;
        return true;
    }
    if (std::sscanf(text.c_str(), " bytes %lld-%lld/* %c", &a, &b, &tail) == 2 && a >= 0 && b >= a) {
        first = a, last = b, total = -1;
        return true;
    }
    return false;
}

}  // namespace

TnvDownLoadThreader::TnvDownLoadThreader(const std::string& url, TStream* dataStream, bool resourceInfoOnly)
    : TnvCustomThreader(url, dataStream), resourceInfoOnly_(resourceInfoOnly) {}

TnvDownLoadThreader::~TnvDownLoadThreader() { StopAndWaitForEnd(); }

void TnvDownLoadThreader::RemoveContentHeaders() {
    TStringList& headers = ExtraHeaders();
    for (int i = headers.Count() - 1; i >= 0; --i)
        if (LowerCase(headers[i]).find("content-") != std::string::npos) headers.Delete(i);
}

void TnvDownLoadThreader::AddRangeHeader(TnvHttpOpenRequestAction& request) {
    // Replaced rather than added if new: a kept request, or a later attempt, asks for the rest of
    // the range from where the last one stopped.
    std::string range;
    rangeStart_ = -1;
    if (DataLength() >= 0) {
        const std::int64_t rest = DataLength() - bytesDownloaded_;
        range = Format("Range: bytes=%lld-%lld", static_cast<long long>(Position()),
                       static_cast<long long>(Position() + rest - 1));
        rangeStart_ = Position();
    } else if (LastErrorCode() != ERROR_HTTP_INVALID_SERVER_RESPONSE) {
        range = "Range: bytes=0-";
        rangeStart_ = 0;
    }
    AddHeaders(request.Handle(), range.empty() ? "Range:" : range, HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    // The range holds only for the version of the resource the other parts come from: a changed
    // one is sent whole, which the answer's check then tells apart.
    std::string validator;
    if (const TnvResourceInfo* info = ResourceInfo(); info && !range.empty() && !DoNotGetResourceInfo()) {
        if (!info->ETag().empty() && info->ETag().rfind("W/", 0) != 0)
            validator = info->ETag();
        else
            validator = info->LastModified();
    }
    AddHeaders(request.Handle(), validator.empty() ? "If-Range:" : "If-Range: " + validator,
               HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
}

void TnvDownLoadThreader::CheckDataAnswer(TnvHttpOpenRequestAction& request) {
    const HINTERNET handle = request.Handle();
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!HttpQueryInfo(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) return;
    // With the information taken from this very answer there is nothing to compare it with.
    const TnvResourceInfo* expected = DoNotGetResourceInfo() ? nullptr : ResourceInfo();
    std::string text;
    if (expected) {
        const auto differs = [&](std::uint32_t level, const std::string& known) {
            return !known.empty() && QueryText(handle, level, text) && Trim(text) != known;
        };
        // A weak tag may differ between equivalent answers (another encoding): only a strong one counts.
        const bool strongTag = expected->ETag().rfind("W/", 0) != 0;
        if ((strongTag && differs(HTTP_QUERY_ETAG, expected->ETag())) ||
            differs(HTTP_QUERY_LAST_MODIFIED, expected->LastModified()))
            throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED), ERROR_HTTP_RESOURCE_CHANGED);
    }
    const std::int64_t size = expected ? expected->Size() : 0;
    if (status == 206) {
        std::int64_t first = 0, last = 0, total = 0;
        if (rangeStart_ < 0 || !QueryText(handle, HTTP_QUERY_CONTENT_RANGE, text) ||
            !ParseContentRange(text, first, last, total) || first != rangeStart_)
            throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RANGE_IGNORED), ERROR_HTTP_RANGE_IGNORED);
        if (size > 0 && total >= 0 && total != size)
            throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED), ERROR_HTTP_RESOURCE_CHANGED);
        return;
    }
    if (status / 100 != 2) return;
    // The whole resource from its first byte.
    if (size > 0 && QueryText(handle, HTTP_QUERY_CONTENT_LENGTH, text) && StrToInt64Def(text, -1) != size)
        throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED), ERROR_HTTP_RESOURCE_CHANGED);
    if (rangeStart_ <= 0) return;
    // A part that starts at the resource's first byte is read again from there; any other part
    // cannot be served by this server.
    if (Position() - bytesDownloaded_ != 0)
        throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RANGE_IGNORED), ERROR_HTTP_RANGE_IGNORED);
    ReadFromPartStart();
}

void TnvDownLoadThreader::ReadFromPartStart() {
    SetPosition(Position() - bytesDownloaded_);
    bytesDownloaded_ = 0;
}

bool TnvDownLoadThreader::RangeWantsMore(bool canContinue) {
    if (Terminated() || DataLength() < 0 || bytesDownloaded_ >= DataLength()) return false;
    if (!canContinue)
        throw EnvInternetError("The server sent less data than was asked for", ERROR_INTERNET_CONNECTION_ABORTED);
    return true;
}

void TnvDownLoadThreader::RequestData(TnvConnectAction& connect, bool first) {
    TnvInternetConnection* connection = GetConnection();
    std::unique_ptr<TnvHttpOpenRequestAction> kept = connection->TakeAction<TnvHttpOpenRequestAction>();
    if (!kept) {
        kept = std::make_unique<TnvHttpOpenRequestAction>(connection, RootHandle(), connect.Handle(), "GET",
                                                          RequestObject(), "", "", std::vector<std::string>{},
                                                          GetRequestFlags());
        kept->Fire(GetTimeOut(TimeOut()));
    }
    ActionInUse<TnvHttpOpenRequestAction> request(*this, std::move(kept));
    if (Terminated()) return;
    AddRequestHeaders(*request);
    AddRangeHeader(*request);
    SendHttpRequest(*request);
    if (Terminated()) return;
    if (first && DoNotGetResourceInfo()) {
        ReadHttpResourceInfo(*request);
        if (OnGetResourceInfo) {
            TnvResourceInfo* info = ResourceInfo();
            Synchronize([&] { OnGetResourceInfo(*this, info); });
        }
    }
    CheckDataAnswer(*request);
    ReadData(request->Handle());
}

void TnvDownLoadThreader::ProcessHttp(TnvConnectAction& connect) {
    RemoveContentHeaders();
    TnvCustomThreader::ProcessHttp(connect);
    if (resourceInfoOnly_ || DataLength() == 0 || Terminated()) return;
    // A part is done only when it holds every byte of its range. A server may answer with less
    // than was asked (a shorter range): the rest is asked for again while each answer brings
    // something.
    for (bool first = true;; first = false) {
        const std::int64_t before = bytesDownloaded_;
        RequestData(connect, first);
        if (!RangeWantsMore(bytesDownloaded_ > before)) return;
    }
}

void TnvDownLoadThreader::Process() {
    // A download must transfer something: a scheme without a transfer is refused, never "done".
    const int scheme = UrlParser().Scheme();
    if (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS && scheme != INTERNET_SCHEME_FTP) {
        const std::string& url = UrlParser().URL();
        const std::string name = url.substr(0, std::min(url.find(':'), std::size_t{32}));
        throw EnvInternetError(Format("Cannot download a \"%s\" URL: only http, https and ftp are supported",
                                      name.c_str()),
                               ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    TnvCustomThreader::Process();
}

void TnvDownLoadThreader::ProcessFtp(TnvConnectAction& connect) {
    TnvCustomThreader::ProcessFtp(connect);
    if (resourceInfoOnly_ || DataLength() == 0 || Terminated()) return;
    ActionInUse<TnvFtpOpenFileAction> file = UseFtpFile(connect);
    if (Terminated()) return;
    // A file is always read from its first byte, so an attempt after a failure starts over.
    ReadFromPartStart();
    ReadData(file->Handle());
    RangeWantsMore(false);
}

void TnvDownLoadThreader::ReadData(HINTERNET dataHandle) {
    TStream* stream = DataStream();
    TCriticalSection* lock = DataLock();
    // Each positioning of the shared stream and the write after it are one step for the other
    // threads of the item.
    const auto locked = [lock](auto&& step) {
        std::unique_lock<TCriticalSection> guard;
        if (lock) guard = std::unique_lock<TCriticalSection>(*lock);
        step();
    };
    if (DataLength() == -1) {
        // An open range is read again from its first byte: the count starts afresh with it.
        ReadFromPartStart();
        if (stream) locked([&] { stream->SetPosition(0); });
    }
    const int batchSize = BatchSize();
    // A batch's report waits for its turn on the creating thread while the next batches are read
    // into the other buffers; a buffer is read into again once its report has run. Small batches
    // get several buffers, so that the creating thread takes many reports per wake-up; batches of
    // 256 KiB and more get one, and each report is then waited for as it is made.
    constexpr int kReportWindowBytes = 256 * 1024;
    // Set on the creating thread when a handler raised: the loop ends, and what the handler raised
    // is raised again here when its report is collected.
    std::atomic<bool> handlerFailed{false};  // outlives the slots, whose reports read it
    std::vector<TBatchSlot> slots(static_cast<std::size_t>(std::clamp(kReportWindowBytes / batchSize, 1, 8)));
    for (TBatchSlot& slot : slots) slot.data.resize(static_cast<std::size_t>(batchSize) + 1);
    std::size_t next = 0;
    TnvInternetReadFileAction read(GetConnection(), RootHandle(), dataHandle, nullptr);
    // The time-out is a time without progress: a read hands over what has come halfway through
    // it instead of waiting for a whole batch from a slow server.
    const int timeOut = GetTimeOut(TimeOut());
    read.SetPatience(timeOut / 2);
    // Batches read and not yet stored: `held` slots in ring order from `heldFirst`. They are
    // stored together, with one write, before the thread would wait (for the network, or for a
    // report to free its buffer), when every buffer holds one, and when the loop ends.
    std::size_t heldFirst = 0, held = 0;
    std::int64_t heldBytes = 0;
    std::vector<iovec> pieces(slots.size());
    const auto heldSlot = [&](std::size_t i) -> TBatchSlot& { return slots[(heldFirst + i) % slots.size()]; };
    const auto hold = [&](std::size_t index, std::uint32_t got) {
        TBatchSlot& slot = slots[index];
        // Handlers may treat a batch as text: the byte after it is always a zero.
        slot.data[got] = '\0';
        slot.size = static_cast<int>(got);
        if (held == 0) heldFirst = index;
        ++held;
        heldBytes += got;
    };
    const auto storeHeld = [&] {
        if (held == 0) return;
        if (stream && DataLength() >= 0 && stream->ConcurrentWriteAt()) {
            for (std::size_t i = 0; i < held; ++i)
                pieces[i] = {heldSlot(i).data.data(), static_cast<std::size_t>(heldSlot(i).size)};
            stream->WritePiecesAt(Position(), std::span<const iovec>(pieces.data(), held));
        } else if (stream) {
            locked([&] {
                if (DataLength() >= 0) stream->SetPosition(Position());
                for (std::size_t i = 0; i < held; ++i) stream->WriteBuffer(heldSlot(i).data.data(), heldSlot(i).size);
            });
        }
        for (std::size_t i = 0; i < held; ++i) {
            TBatchSlot& slot = heldSlot(i);
            bytesDownloaded_ += slot.size;
            SetPosition(Position() + slot.size);
            if (!OnDataItemProceed) continue;
            slot.info = ResourceInfo();
            slot.position = Position();
            // The report is made once per slot, so that it needs no allocation per batch. Batches
            // stored after a stop or a failed handler are not reported: had the loop waited for
            // each report, it would have ended before them.
            if (!slot.report) {
                slot.report = [this, &slot, &handlerFailed] {
                    if (Terminated() || handlerFailed.load()) return;
                    try {
                        OnDataItemProceed(*this, slot.info, slot.position, slot.data.data(), slot.size);
                    } catch (...) {
                        handlerFailed.store(true);
                        throw;
                    }
                };
            }
            Synchronizer().Start(slot.sent, slot.report);
        }
        held = 0;
        heldBytes = 0;
    };
    for (;;) {
        if (held == slots.size() || (held > 0 && slots[next].sent.Outstanding())) storeHeld();
        TDispatcher::Finish(slots[next].sent);
        if (Terminated() || handlerFailed.load()) break;
        std::int64_t toRead = batchSize;
        if (DataLength() >= 0) toRead = std::min<std::int64_t>(toRead, DataLength() - bytesDownloaded_ - heldBytes);
        if (toRead <= 0) break;  // the range is complete: whatever else the server sends is not ours
        if (held > 0 && InternetBytesInHand(dataHandle) < toRead) storeHeld();
        read.SetBuffer(slots[next].data.data());
        read.SetBytesToRead(static_cast<std::uint32_t>(toRead));
        try {
            read.Fire(timeOut);
        } catch (const EnvInternetError&) {
            // What came before the failure is kept: the next attempt asks only for the rest.
            if (read.BytesRead() > 0 && !Terminated()) hold(next, read.BytesRead());
            storeHeld();
            throw;
        }
        const std::uint32_t got = read.BytesRead();
        if (got == 0) break;
        hold(next, got);
        next = (next + 1) % slots.size();
    }
    storeHeld();
    // Every report has run before the loop ends, oldest first: what the thread reports next comes
    // after them.
    for (std::size_t i = 0; i < slots.size(); ++i) TDispatcher::Finish(slots[(next + i) % slots.size()].sent);
}

}  // namespace nv
