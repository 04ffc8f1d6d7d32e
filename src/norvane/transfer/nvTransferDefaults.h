#pragma once

#include <cstdint>

#include "norvane/transfer/nvRateLimit.h"
#include "norvane/transfer/nvTransferTrace.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// What a program wants of every transfer it makes, beside the settings of each: set once, before
// the first transfer starts, and read by the transfers on their own threads without a lock.
struct NV_EXPORT TTransferDefaults {
    // Each transfer's request and answer lines; none when empty.
    TTransferTrace trace;
    // The most body bytes a second all transfers together receive; 0: no limit.
    std::int64_t maxReceiveBytesPerSecond = 0;
    // Credentials for a server from the user's ~/.netrc when the transfer has none of its own.
    bool netrc = false;
};

NV_EXPORT void SetTransferDefaults(TTransferDefaults defaults);
NV_EXPORT const TTransferDefaults& TransferDefaults();
// The limit of maxReceiveBytesPerSecond that the transfers share; null without one.
NV_EXPORT TRateLimit* SharedReceiveLimit();

}  // namespace nv
