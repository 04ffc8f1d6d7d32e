#include "norvane/transfer/nvDownLoadThreader.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvBatchWindow.h"
#include "norvane/transfer/nvByteRangesReader.h"
#include "norvane/transfer/nvThreaderSupport.h"

namespace nv {

using threader::AddHeaders;
using threader::QueryText;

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
    const bool fromFirstByte = Position() == 0 && bytesDownloaded_ == 0;
    if (!askForRange_ && fromFirstByte) {
        // The whole resource, as it is sent to anyone.
    } else if (DataLength() >= 0) {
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
    const std::string validator = range.empty() ? std::string() : RangeValidator();
    AddHeaders(request.Handle(), validator.empty() ? "If-Range:" : "If-Range: " + validator,
               HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    // Ranges of an encoded answer are ranges of what the server made of the resource this time,
    // which need not match the other parts: the data is asked for as it is, unless it is read
    // whole and decoded afterwards.
    AddHeaders(request.Handle(),
               ExpectsEncodedData() ? "Accept-Encoding: gzip" : "Accept-Encoding: identity",
               HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
}

std::string TnvDownLoadThreader::RangeValidator() const {
    const TnvResourceInfo* info = ResourceInfo();
    if (!info || DoNotGetResourceInfo()) return std::string();
    if (!info->ETag().empty() && info->ETag().rfind("W/", 0) != 0) return info->ETag();
    return info->LastModified();
}

bool TnvDownLoadThreader::ExpectsEncodedData() const {
    const TnvResourceInfo* info = ResourceInfo();
    return AllowCompression() && !DoNotGetResourceInfo() && info && info->Compressed();
}

void TnvDownLoadThreader::CheckSameResource(HINTERNET handle, std::uint32_t status) {
    std::string text;
    const std::string encoding =
        QueryText(handle, HTTP_QUERY_CONTENT_ENCODING, text) ? LowerCase(Trim(text)) : "";
    const bool encoded = !encoding.empty() && encoding != "identity";
    // A range encoded on its own is no piece of the file; whole data is decoded afterwards only
    // when the information said it would be gzip.
    if (encoded &&
        (status == 206 || !ExpectsEncodedData() || encoding.find("gzip") == std::string::npos))
        throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_ENCODING_REFUSED),
                               ERROR_HTTP_ENCODING_REFUSED);
    // With the information taken from this very answer there is nothing to compare it with.
    const TnvResourceInfo* expected = DoNotGetResourceInfo() ? nullptr : ResourceInfo();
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
}

void TnvDownLoadThreader::CheckDataAnswer(TnvHttpOpenRequestAction& request) {
    const HINTERNET handle = request.Handle();
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!HttpQueryInfo(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) return;
    // Only these carry the resource's bytes: a redirection that was not followed, a 304 that
    // was not asked for or any other 2xx or 3xx would leave its own body, or none, as the file.
    if (status != 200 && status != 206)
        throw EnvInternetError(Format("The server answered with status %d instead of the data",
                                      static_cast<int>(status)),
                               static_cast<int>(status));
    CheckSameResource(handle, status);
    std::string text;
    const TnvResourceInfo* expected = DoNotGetResourceInfo() ? nullptr : ResourceInfo();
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

TnvCustomThreader::ActionInUse<TnvHttpOpenRequestAction> TnvDownLoadThreader::UseDataRequest(
    TnvConnectAction& connect) {
    TnvInternetConnection* connection = GetConnection();
    std::unique_ptr<TnvHttpOpenRequestAction> kept = connection->TakeAction<TnvHttpOpenRequestAction>();
    if (!kept) {
        kept = std::make_unique<TnvHttpOpenRequestAction>(connection, RootHandle(), connect.Handle(), "GET",
                                                          RequestObject(), "", "", std::vector<std::string>{},
                                                          GetRequestFlags());
        kept->Fire(GetTimeOut(TimeOut()));
    }
    return ActionInUse<TnvHttpOpenRequestAction>(*this, std::move(kept));
}

void TnvDownLoadThreader::RequestData(TnvConnectAction& connect, bool first) {
    ActionInUse<TnvHttpOpenRequestAction> request = UseDataRequest(connect);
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
    ReadAnswer(*request);
}

void TnvDownLoadThreader::ReadAnswer(TnvHttpOpenRequestAction& request) {
    CheckDataAnswer(request);
    ReadData(request.Handle());
}

void TnvDownLoadThreader::KeepInformationAnswer(std::unique_ptr<TnvHttpOpenRequestAction> answer) {
    // Only the whole resource from its first byte can be a part's data.
    const TnvResourceInfo* info = ResourceInfo();
    if (resourceInfoOnly_ && OnTakePart && info && info->StatusCode() == 200 &&
        !HeadForInformation())
        informationAnswer_ = std::move(answer);
}

void TnvDownLoadThreader::ReportResourceInfo(TnvResourceInfo* info) {
    if (!informationAnswer_) return TnvCustomThreader::ReportResourceInfo(info);
    bool takesPart = false;
    Synchronize([&] {
        OnGetResourceInfo(*this, info);
        if (!Terminated()) OnTakePart(*this, takesPart);
    });
    takesPart_ = takesPart;
}

bool TnvDownLoadThreader::TakesPart() {
    bool takesPart = false;
    if (takesPart_)
        takesPart = *takesPart_;
    else if (!Terminated())
        Synchronize([&] { OnTakePart(*this, takesPart); });
    takesPart_.reset();
    if (!takesPart) return false;
    resourceInfoOnly_ = false;
    // A later attempt asks for the rest of the part with the information it has now.
    SetResourceInfoCopy(ResourceInfo());
    return true;
}

void TnvDownLoadThreader::ProcessHttp(TnvConnectAction& connect) {
    takesPart_.reset();
    RemoveContentHeaders();
    try {
        TnvCustomThreader::ProcessHttp(connect);
    } catch (...) {
        informationAnswer_.reset();  // made from the handles this attempt ends with
        throw;
    }
    std::unique_ptr<TnvHttpOpenRequestAction> answer = std::move(informationAnswer_);
    if (resourceInfoOnly_ && !(answer && TakesPart())) return;
    if (!ranges_.empty()) return ReadRanges(connect);
    ReadPart(connect, std::move(answer));
}

void TnvDownLoadThreader::ReadPart(TnvConnectAction& connect,
                                   std::unique_ptr<TnvHttpOpenRequestAction> answer) {
    if (DataLength() == 0 || Terminated()) return;
    // A part is done only when it holds every byte of its range. A server may answer with less
    // than was asked (a shorter range): the rest is asked for again while each answer brings
    // something.
    for (bool first = true;; first = false) {
        const std::int64_t before = bytesDownloaded_;
        if (answer) {
            ActionInUse<TnvHttpOpenRequestAction> request(*this, std::move(answer));
            ReadAnswer(*request);
        } else {
            RequestData(connect, first);
        }
        if (!RangeWantsMore(bytesDownloaded_ > before)) return;
    }
}

void TnvDownLoadThreader::SetRanges(std::vector<TnvRequestedRange> ranges, bool multiRange) {
    ranges_ = std::move(ranges);
    multiRange_ = multiRange;
}

void TnvDownLoadThreader::ReadRanges(TnvConnectAction& connect) {
    const auto missing =
        std::count_if(ranges_.begin(), ranges_.end(),
                      [](const TnvRequestedRange& range) { return !range.Received; });
    if (multiRange_ && missing > 1) {
        bool multipart = false;
        try {
            multipart = RequestRanges(connect);
        } catch (const EnvInternetError& error) {
            // A multipart answer that does not hold what was asked: its ranges come one by one.
            if (error.ErrorCode() != ERROR_HTTP_INVALID_SERVER_RESPONSE) throw;
        }
        if (Terminated()) return;
        // One answer that was no whole multipart answer is enough: the server does not serve
        // several ranges in a way that can be trusted.
        if (!multipart) multiRange_ = false;
    }
    for (TnvRequestedRange& range : ranges_) {
        if (range.Received) continue;
        // A range is read again from its first byte: a broken answer may have written into it.
        SetPosition(range.Pos);
        SetDataLength(range.Length);
        bytesDownloaded_ = 0;
        ReadPart(connect, nullptr);
        if (Terminated()) return;
        range.Received = true;
    }
}

bool TnvDownLoadThreader::RequestRanges(TnvConnectAction& connect) {
    ActionInUse<TnvHttpOpenRequestAction> request = UseDataRequest(connect);
    if (Terminated()) return false;
    AddRequestHeaders(*request);
    std::string list;
    for (const TnvRequestedRange& range : ranges_) {
        if (range.Received) continue;
        list += Format("%s%lld-%lld", list.empty() ? "" : ",", static_cast<long long>(range.Pos),
                       static_cast<long long>(range.Pos + range.Length - 1));
    }
    const HINTERNET handle = request->Handle();
    AddHeaders(handle, "Range: bytes=" + list, HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    const std::string validator = RangeValidator();
    AddHeaders(handle, validator.empty() ? "If-Range:" : "If-Range: " + validator,
               HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    // The parts are pieces of the file only as it is.
    AddHeaders(handle, "Accept-Encoding: identity",
               HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    SendHttpRequest(*request);
    if (Terminated()) return false;
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!HttpQueryInfo(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                       nullptr) ||
        status == 200)
        return false;
    if (status != 206)
        throw EnvInternetError(Format("The server answered with status %d instead of the data",
                                      static_cast<int>(status)),
                               static_cast<int>(status));
    CheckSameResource(handle, status);
    std::string text;
    const std::string boundary = QueryText(handle, HTTP_QUERY_CONTENT_TYPE, text)
                                     ? TnvByteRangesReader::BoundaryOf(text)
                                     : "";
    if (boundary.empty()) return false;
    ReadMultipart(*request, boundary);
    return true;
}

TnvRequestedRange& TnvDownLoadThreader::RangeOfPart(std::int64_t first, std::int64_t last,
                                                    std::int64_t total) {
    const TnvResourceInfo* info = ResourceInfo();
    if (total >= 0 && info && info->Size() > 0 && total != info->Size())
        throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED),
                               ERROR_HTTP_RESOURCE_CHANGED);
    for (TnvRequestedRange& range : ranges_)
        if (!range.Received && range.Pos == first && range.Pos + range.Length - 1 == last)
            return range;
    throw EnvInternetError(Format("The server's multipart answer holds bytes %lld-%lld: not asked for",
                                  static_cast<long long>(first), static_cast<long long>(last)),
                           ERROR_HTTP_INVALID_SERVER_RESPONSE);
}

void TnvDownLoadThreader::WriteAt(std::int64_t position, const char* data, std::size_t size) {
    TStream* stream = DataStream();
    if (!stream) return;
    if (stream->ConcurrentWriteAt()) {
        const iovec piece{const_cast<char*>(data), size};
        stream->WritePiecesAt(position, std::span<const iovec>(&piece, 1));
        return;
    }
    std::unique_lock<TCriticalSection> guard;
    if (TCriticalSection* lock = DataLock()) guard = std::unique_lock<TCriticalSection>(*lock);
    stream->SetPosition(position);
    stream->WriteBuffer(data, static_cast<std::int64_t>(size));
}

void TnvDownLoadThreader::ReadMultipart(TnvHttpOpenRequestAction& request,
                                        const std::string& boundary) {
    TnvRequestedRange* current = nullptr;
    TnvByteRangesReader::THooks hooks;
    hooks.Begin = [&](std::int64_t first, std::int64_t last, std::int64_t total) {
        current = &RangeOfPart(first, last, total);
    };
    hooks.Data = [&](std::int64_t offset, const char* data, std::size_t size) {
        const std::int64_t position = current->Pos + offset;
        WriteAt(position, data, size);
        if (!OnDataItemProceed) return;
        const std::int64_t end = position + static_cast<std::int64_t>(size);
        const bool withData = DataWanted();
        Synchronize([&] {
            OnDataItemProceed(*this, ResourceInfo(), end, withData ? data : nullptr,
                              withData ? static_cast<int>(size) : 0);
        });
    };
    // A range counts as received only once the delimiter after it shows that its part was whole.
    hooks.End = [&] { current->Received = true; };
    TnvByteRangesReader reader(boundary, std::move(hooks));
    std::vector<char> buffer(static_cast<std::size_t>(BatchSize()));
    TnvInternetReadFileAction read(GetConnection(), RootHandle(), request.Handle(), nullptr);
    const int timeOut = GetTimeOut(TimeOut());
    read.SetPatience(timeOut / 2);
    while (!Terminated() && !reader.Complete()) {
        read.SetBuffer(buffer.data());
        read.SetBytesToRead(static_cast<std::uint32_t>(buffer.size()));
        read.Fire(timeOut);
        if (read.BytesRead() == 0) break;
        reader.Feed(buffer.data(), read.BytesRead());
    }
    if (!Terminated() && !reader.Complete())
        throw EnvInternetError("The server's multipart answer ends before its closing delimiter",
                               ERROR_HTTP_INVALID_SERVER_RESPONSE);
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
    TnvBatchWindow::THooks hooks;
    hooks.Write = [&](std::span<const iovec> pieces) {
        if (stream && DataLength() >= 0 && stream->ConcurrentWriteAt()) {
            stream->WritePiecesAt(Position(), pieces);
        } else if (stream) {
            locked([&] {
                if (DataLength() >= 0) stream->SetPosition(Position());
                for (const iovec& piece : pieces)
                    stream->WriteBuffer(piece.iov_base, static_cast<std::int64_t>(piece.iov_len));
            });
        }
    };
    hooks.Stored = [this](int size) {
        bytesDownloaded_ += size;
        SetPosition(Position() + size);
        return Position();
    };
    if (OnDataItemProceed && DataWanted()) {
        hooks.Report = [this](std::int64_t position, const char* data, int size) {
            OnDataItemProceed(*this, ResourceInfo(), position, data, size);
        };
    } else if (OnDataItemProceed) {
        hooks.Progress = [this](std::int64_t position) {
            OnDataItemProceed(*this, ResourceInfo(), position, nullptr, 0);
        };
    }
    hooks.Stopped = [this] { return Terminated(); };
    const int batchSize = BatchSize();
    TnvBatchWindow window(batchSize, Synchronizer(), std::move(hooks));
    TnvInternetReadFileAction read(GetConnection(), RootHandle(), dataHandle, nullptr);
    // The time-out is a time without progress: a read hands over what has come halfway through
    // it instead of waiting for a whole batch from a slow server.
    const int timeOut = GetTimeOut(TimeOut());
    read.SetPatience(timeOut / 2);
    for (bool first = true;; first = false) {
        std::int64_t toRead = batchSize;
        if (DataLength() >= 0)
            toRead = std::min<std::int64_t>(toRead, DataLength() - bytesDownloaded_ - window.HeldBytes());
        char* buffer = window.NextBuffer(static_cast<std::size_t>(std::max<std::int64_t>(toRead, 0)));
        // Between batches a stop ends the loop here; one that came before the first read ends it
        // through that read, which the stop has cancelled, as it ends any call it interrupts.
        if (!first && (Terminated() || window.ReportFailed())) break;
        if (toRead <= 0) break;  // the range is complete: whatever else the server sends is not ours
        // What is held is stored before a read that may wait for the network.
        if (window.Holds() && InternetBytesInHand(dataHandle) < toRead) window.Store();
        read.SetBuffer(buffer);
        read.SetBytesToRead(static_cast<std::uint32_t>(toRead));
        try {
            read.Fire(timeOut);
        } catch (const EnvInternetError&) {
            // What came before the failure is kept: the next attempt asks only for the rest.
            if (read.BytesRead() > 0 && !Terminated()) window.Hold(read.BytesRead());
            window.Store();
            throw;
        }
        const std::uint32_t got = read.BytesRead();
        if (got == 0) break;
        window.Hold(got);
    }
    // Every report has run before the loop ends: what the thread reports next comes after them.
    // The last progress of a thread's only range, once complete, goes with the thread's next
    // call to the creating thread (its end, as a rule): one wake-up of that thread for both. A
    // thread of a list of ranges reports each as it ends.
    const bool last = ranges_.empty() && !Terminated() &&
                      (DataLength() < 0 || bytesDownloaded_ + window.HeldBytes() >= DataLength());
    if (!last)
        window.Finish();
    else if (const std::optional<std::int64_t> position = window.FinishLeavingLastProgress())
        TellProgressLater(*position);
    // A range that ends with the resource ends its answer too: reading that end lets the
    // transfer finish, so that its connection is left for the next request instead of closed.
    const TnvResourceInfo* info = ResourceInfo();
    if (!Terminated() && DataLength() >= 0 && bytesDownloaded_ >= DataLength() && info && info->Size() > 0 &&
        Position() == info->Size()) {
        char end = 0;
        read.SetBuffer(&end);
        read.SetBytesToRead(1);
        read.Fire(timeOut);
    }
}

}  // namespace nv
