#include "norvane/transfer/nvDCUtils.h"

#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {

namespace {

// The message service's buffer, terminator included: a longer text is not used.
constexpr std::size_t kMessageBufferSize = 256;

bool IsTrailingJunk(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '.' || c == 0x7F; }

}  // namespace

TnvResourceInfo::TnvResourceInfo() : date_(Now()) {}

void TnvResourceInfo::Assign(const TnvResourceInfo* source) {
    if (source == nullptr) {
        *this = TnvResourceInfo();
        date_ = 0;
        return;
    }
    size_ = source->size_;
    name_ = source->name_;
    date_ = source->date_;
    contentType_ = source->contentType_;
    statusCode_ = source->statusCode_;
    allowsRandomAccess_ = source->AllowsRandomAccess();
    contentDisposition_ = source->contentDisposition_;
    compressed_ = source->compressed_;
    eTag_ = source->eTag_;
    lastModified_ = source->lastModified_;
}

void TnvResourceInfo::SetSize(std::int64_t value) {
    if (value >= 0 && value != size_) size_ = value;
}

void TnvResourceInfo::SetName(const std::string& value) {
    if (value != name_) name_ = value;
}

void TnvResourceInfo::SetDate(TDateTime value) {
    if (value > 0 && value != date_) date_ = value;
}

void TnvResourceInfo::SetContentType(const std::string& value) {
    if (value != contentType_) contentType_ = value;
}

void TnvResourceInfo::SetStatusCode(int value) {
    if (value != statusCode_) statusCode_ = value;
}

void TnvResourceInfo::SetAllowsRandomAccess(bool value) {
    if (value != allowsRandomAccess_) allowsRandomAccess_ = value;
}

void TnvResourceInfo::SetContentDisposition(const std::string& value) {
    if (value != contentDisposition_) contentDisposition_ = value;
}

void TnvResourceInfo::SetCompressed(bool value) {
    if (value != compressed_) compressed_ = value;
}

EnvInternetError EnvInternetError::CreateFromLastError() {
    const int code = GetLastError();
    return EnvInternetError(GetInternetErrorText(code), code);
}

EnvTimeoutInternetError::EnvTimeoutInternetError() : EnvInternetError("Request timeout", WAIT_TIMEOUT) {}

std::string ComposeInternetErrorText(int errorCode, const std::string& messageText,
                                     const std::string& responseText) {
    std::string text = messageText.size() < kMessageBufferSize ? messageText : std::string();
    while (!text.empty() && IsTrailingJunk(text.back())) text.pop_back();
    if (errorCode == ERROR_INTERNET_EXTENDED_ERROR && !responseText.empty()) {
        if (!text.empty()) text += "; Additional info: ";
        text += responseText;
    }
    if (text.empty()) text = Format("Unknown error, code = %d", errorCode);
    return text;
}

std::string GetInternetErrorText(int errorCode) {
    return ComposeInternetErrorText(
        errorCode, InternetErrorMessage(errorCode),
        errorCode == ERROR_INTERNET_EXTENDED_ERROR ? InternetGetLastResponseInfo() : std::string());
}

}  // namespace nv
