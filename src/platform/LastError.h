#pragma once

#include <string>

namespace nv {

// The calling thread's last error code, as the internet layer and the file helpers leave it
// (internet codes in the 12000 range, system codes otherwise).
int GetLastError();
void SetLastError(int code);

}  // namespace nv
