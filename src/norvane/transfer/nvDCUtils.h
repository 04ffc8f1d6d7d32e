#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/DateTime.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Outcome of a worker thread, of one byte range and of a whole transfer. The numeric values are
// fixed: they are stored and compared as numbers.
enum TnvProcessStatus : std::uint8_t {
    psUnknown = 0,
    psSuccess = 1,
    psFailed = 2,
    psErrors = 3,
    psProcess = 4,
    psTerminated = 5,
};

// Priority of a worker thread: one step below normal, normal, one step above.
enum TnvProcessPriority : std::uint8_t { ppLower, ppNormal, ppHigher };

// Facts about a remote resource, filled by the transfer threads from the response headers (HTTP)
// or the directory entry (FTP).
class NV_EXPORT TnvResourceInfo {
public:
    // Size 0 (unknown) and Date the current local time; everything else empty, 0 or false.
    TnvResourceInfo();
    virtual ~TnvResourceInfo() = default;

    // Copies `source`; with no source, resets every field (Date to 0, not to the current time).
    virtual void Assign(const TnvResourceInfo* source);

    // Size in bytes, 0 when unknown; negative sizes are ignored.
    std::int64_t Size() const { return size_; }
    void SetSize(std::int64_t value);
    // The URL path of the resource.
    const std::string& Name() const { return name_; }
    void SetName(const std::string& value);
    // Local time; only values greater than 0 are stored.
    TDateTime Date() const { return date_; }
    void SetDate(TDateTime value);
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& value);
    int StatusCode() const { return statusCode_; }
    void SetStatusCode(int value);
    // Whether the resource can be read in byte ranges: only with a known size.
    bool AllowsRandomAccess() const { return size_ > 0 && allowsRandomAccess_; }
    void SetAllowsRandomAccess(bool value);
    const std::string& ContentDisposition() const { return contentDisposition_; }
    void SetContentDisposition(const std::string& value);
    // Whether the content is gzip-encoded.
    bool Compressed() const { return compressed_; }
    void SetCompressed(bool value);
    // The validators of the answer (HTTP ETag and Last-Modified, as sent): a resumed or ranged
    // request is checked against them, so that parts of two versions never make one file.
    const std::string& ETag() const { return eTag_; }
    void SetETag(const std::string& value) { eTag_ = value; }
    const std::string& LastModified() const { return lastModified_; }
    void SetLastModified(const std::string& value) { lastModified_ = value; }

private:
    std::int64_t size_ = 0;
    std::string name_;
    TDateTime date_ = 0;
    std::string contentType_;
    int statusCode_ = 0;
    bool allowsRandomAccess_ = false;
    std::string contentDisposition_;
    bool compressed_ = false;
    std::string eTag_;
    std::string lastModified_;
};

// An internet failure: its text and its code (an internet or system error code, an HTTP status
// code, WAIT_TIMEOUT for a time-out, or -1 for "Operation is in progress").
class NV_EXPORT EnvInternetError : public Exception {
public:
    EnvInternetError(std::string message, int errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}

    // From the calling thread's last error, with GetInternetErrorText of it as the message.
    static EnvInternetError CreateFromLastError();

    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// A request that ran out of time; its type is the mark.
class NV_EXPORT EnvTimeoutInternetError : public EnvInternetError {
public:
    EnvTimeoutInternetError();
};

// The message text of an internet or system error code, never empty. For
// ERROR_INTERNET_EXTENDED_ERROR it carries the server's last response text of the calling
// thread, so it must be called on the thread that made the failing call.
NV_EXPORT std::string GetInternetErrorText(int errorCode);

// How GetInternetErrorText builds the text from the message table's text and the server's
// response text: the table text without trailing blanks, control characters and periods (not
// used when 256 characters or longer); for ERROR_INTERNET_EXTENDED_ERROR the response text after
// "; Additional info: " (alone when there is no table text); "Unknown error, code = %d" when
// nothing is left.
NV_EXPORT std::string ComposeInternetErrorText(int errorCode, const std::string& messageText,
                                     const std::string& responseText);

}  // namespace nv
