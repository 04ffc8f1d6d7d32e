#include "norvane/transfer/nvTransferDefaults.h"

#include <memory>
#include <utility>

namespace nv {

namespace {

TTransferDefaults& Defaults() {
    static TTransferDefaults defaults;
    return defaults;
}

std::unique_ptr<TRateLimit>& ReceiveLimit() {
    static std::unique_ptr<TRateLimit> limit;
    return limit;
}

}  // namespace

void SetTransferDefaults(TTransferDefaults defaults) {
    ReceiveLimit().reset(defaults.maxReceiveBytesPerSecond > 0
                             ? new TRateLimit(defaults.maxReceiveBytesPerSecond)
                             : nullptr);
    Defaults() = std::move(defaults);
}

const TTransferDefaults& TransferDefaults() { return Defaults(); }

TRateLimit* SharedReceiveLimit() { return ReceiveLimit().get(); }

}  // namespace nv
