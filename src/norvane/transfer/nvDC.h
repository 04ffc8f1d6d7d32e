#pragma once

// The transfer threads: the thread of one transfer (TnvCustomThreader, with its HTTP exchange)
// and the download thread of items (TnvDownLoadThreader).
#include "norvane/transfer/nvCustomThreader.h"
#include "norvane/transfer/nvDownLoadThreader.h"
