#pragma once

#include <string>

#include "norvane/content/nvAttachmentBody.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// An inline image: Base64 by default, with a content id and an image type from its file name.
class NV_EXPORT TnvImageBody : public TnvAttachmentBody {
public:
    explicit TnvImageBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;
    void SetFileName(const std::string& value) override;
    void Clear() override;

protected:
    bool WritesDisposition() const override { return !ContentDisposition().empty(); }
};

}  // namespace nv
