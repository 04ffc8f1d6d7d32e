/*
 * Recognises a CI run by the exact, case-sensitive value "true" of CI.
 */
#include "support/RequireServer.h"

#include <cstdlib>
#include <string_view>

namespace nv::test {

bool RunningUnderCi() {
    const char* value = std::getenv("CI");
    return value != nullptr && std::string_view(value) == "true";
}

}  // namespace nv::test
