#pragma once

namespace nv::test {

// Makes the Nth file call (write, fsync or rename) of the calling thread fail with ENOSPC while
// the object lives: the fail-at-step-N pattern for code that saves files through the system
// calls directly. The faults test program is linked with --wrap for those calls, so this holds
// for the project's own libraries only; other threads and other libraries are not touched.
class FailingFileCalls {
public:
    explicit FailingFileCalls(int failingCall);
    ~FailingFileCalls();
    FailingFileCalls(const FailingFileCalls&) = delete;
    FailingFileCalls& operator=(const FailingFileCalls&) = delete;

    // Whether the failure was injected (false: the code made fewer than N calls).
    bool Injected() const;
};

}  // namespace nv::test
