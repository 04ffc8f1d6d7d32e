#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norvane/platform/Stream.h"
#include "norvane/transfer/nvConnection.h"
#include "norvane/transfer/nvCustomThreader.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The transfer thread of download items: after the information step it requests its byte range
// (HTTP) or opens the file (FTP), reads it in batches of BatchSize bytes, writes each batch at its
// place in the shared data stream under DataLock, and reports every batch.
class NV_EXPORT TnvDownLoadThreader : public TnvCustomThreader {
public:
    TnvDownLoadThreader(const std::string& url, TStream* dataStream, bool resourceInfoOnly);
    ~TnvDownLoadThreader() override;

    bool ResourceInfoOnly() const { return resourceInfoOnly_; }
    // False: a part that starts at the resource's first byte asks for the whole resource, with
    // no Range header; the rest of it after a broken answer is still asked for as a range.
    bool AskForRange() const { return askForRange_; }
    void SetAskForRange(bool value) { askForRange_ = value; }
    std::int64_t BytesDownloaded() const { return bytesDownloaded_; }

    // Raised on the creating thread by an information thread whose answer (200, HTTP) holds the
    // resource from its first byte, after OnGetResourceInfo. A handler that gives the thread a
    // part starting at byte 0 (its data stream, position and length) and sets takesPart makes
    // the answer's body that part's data: the thread reads it as a download thread would,
    // instead of the body being dropped and asked for again.
    std::function<void(TnvDownLoadThreader& sender, bool& takesPart)> OnTakePart;

protected:
    void Process() override;
    void ProcessHttp(TnvConnectAction& connect) override;
    void ProcessFtp(TnvConnectAction& connect) override;

    void KeepInformationAnswer(std::unique_ptr<TnvHttpOpenRequestAction> answer) override;
    // With an information answer kept, OnTakePart is asked in the same call as OnGetResourceInfo.
    void ReportResourceInfo(TnvResourceInfo* info) override;

private:
    void RemoveContentHeaders();
    // Whether the kept information answer goes on as the data of a part (OnTakePart).
    bool TakesPart();
    // Checks the answer to a data request and reads its body.
    void ReadAnswer(TnvHttpOpenRequestAction& request);
    // One data request and its reading; `first` for the first of the attempt.
    void RequestData(TnvConnectAction& connect, bool first);
    void AddRangeHeader(TnvHttpOpenRequestAction& request);
    // The answer must hold the bytes that were asked for, of the resource the other parts come
    // from: a range from this thread's position, or the whole resource for a part that starts at
    // its first byte, encoded only when the resource information said so. Raises the status of
    // an answer other than 200 or 206, ERROR_HTTP_RANGE_IGNORED, ERROR_HTTP_RESOURCE_CHANGED or
    // ERROR_HTTP_ENCODING_REFUSED otherwise.
    void CheckDataAnswer(TnvHttpOpenRequestAction& request);
    // Whether the data is to come gzip-encoded, as the resource information said and the item
    // decodes it afterwards; otherwise it is asked for, and accepted, only as it is.
    bool ExpectsEncodedData() const;
    void ReadData(HINTERNET dataHandle);
    // Forgets what this thread transferred: the next bytes are those of the start of its part.
    void ReadFromPartStart();
    // Whether the range still wants bytes after its data ended (a part is complete only with all
    // of them); raises a read error when it does and no further request can bring them.
    bool RangeWantsMore(bool canContinue);

    bool resourceInfoOnly_;
    bool askForRange_ = true;
    std::int64_t bytesDownloaded_ = 0;
    std::int64_t rangeStart_ = -1;  // first byte the last Range header asked for; -1: none
    std::unique_ptr<TnvHttpOpenRequestAction> informationAnswer_;  // kept for OnTakePart
    std::optional<bool> takesPart_;  // OnTakePart's answer, when asked with the information
};

}  // namespace nv
