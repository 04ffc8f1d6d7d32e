#pragma once

#include <gtest/gtest.h>

namespace nv::test {

// True when the environment variable CI is "true": a missing server is then a failure.
bool RunningUnderCi();

}  // namespace nv::test

// Use at the start of a test body (or a fixture's SetUp) before talking to a server that runs as
// its own program: when `available` is false the test fails under CI and is skipped elsewhere,
// with `reason` (what is missing) in the message. It returns from the calling function.
#define NV_REQUIRE_SERVER(available, reason)                                                   \
    do {                                                                                       \
        if (!(available)) {                                                                    \
            if (::nv::test::RunningUnderCi()) {                                                \
                FAIL() << "test server unavailable under CI: " << (reason);                    \
            } else {                                                                           \
                GTEST_SKIP() << "\n***** SKIPPED: test server unavailable: " << (reason)       \
                             << "\n***** (under CI=true this fails)";                          \
            }                                                                                  \
        }                                                                                      \
    } while (false)
