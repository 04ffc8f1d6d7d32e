#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Base of every assignable object. Assign copies from a source of a known class; a source it
// does not know is handed to the source's AssignTo, whose default refuses with EConvertError.
class NV_EXPORT TPersistent {
public:
    virtual ~TPersistent() = default;

    // source may be null ("Cannot assign a nil to a X").
    virtual void Assign(const TPersistent* source);

    // The class name without the namespace, as messages print it ("TnvHttpProxySettings").
    std::string ClassName() const;

protected:
    virtual void AssignTo(TPersistent& destination) const;
    [[noreturn]] void RefuseAssign(const TPersistent* source) const;
};

}  // namespace nv
