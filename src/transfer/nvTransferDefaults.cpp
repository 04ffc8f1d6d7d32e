/*
 * Holds one process-wide set of transfer defaults, created on first use; a later set changes what
 * earlier references show.
 */
#include "transfer/nvTransferDefaults.h"

#include <utility>

namespace nv {

namespace {

TTransferDefaults& Defaults() {
    static TTransferDefaults defaults;
    return defaults;
}

}  // namespace

void SetTransferDefaults(TTransferDefaults defaults) { Defaults() = std::move(defaults); }

const TTransferDefaults& TransferDefaults() { return Defaults(); }

}  // namespace nv
