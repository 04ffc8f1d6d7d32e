#include "norvane/content/nvImageBody.h"

#include "norvane/content/nvMailMessage.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

TnvImageBody::TnvImageBody(TnvMessageBodies* bodies) : TnvAttachmentBody(bodies) {
    SetContentType("");
    SetEncoding(cmBase64);
}

TnvMessageBody* TnvImageBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvImageBody(bodies);
    copy->Assign(this);
    copy->fileName_ = fileName_;
    copy->contentId_ = contentId_;
    return copy;
}

void TnvImageBody::SetFileName(const std::string& value) {
    TnvAttachmentBody::SetFileName(value);
    if (value.empty() || Message().IsParsing()) return;
    const std::string name = ExtractFileName(value);
    if (ContentId().empty())
        SetContentId(name + "@" + FloatToStr(Now()) + "." + IntToStr(RandomBelow(1000)));
    if (ContentType().empty()) {
        const std::string extension = ExtractFileExt(name);
        SetContentType("image/" + (extension.empty() ? std::string() : extension.substr(1)));
    }
}

void TnvImageBody::Clear() {
    TnvAttachmentBody::Clear();
    SetContentType("");
    SetEncoding(cmBase64);
}

}  // namespace nv
