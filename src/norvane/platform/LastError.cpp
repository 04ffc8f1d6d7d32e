#include "norvane/platform/LastError.h"

namespace nv {

namespace {
thread_local int lastError = 0;
}

int GetLastError() { return lastError; }
void SetLastError(int code) { lastError = code; }

}  // namespace nv
