#pragma once

#include <string>

#include "content/nvAttachmentBody.h"

namespace nv {

// An inline image: Base64 by default, with a content id and an image type from its file name.
class TnvImageBody : public TnvAttachmentBody {
public:
    explicit TnvImageBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;
    void SetFileName(const std::string& value) override;
    void Clear() override;

protected:
    bool WritesDisposition() const override { return !ContentDisposition().empty(); }
};

}  // namespace nv
