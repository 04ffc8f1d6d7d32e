#include "app/WindowWebUpdate.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "norvane/platform/ProcessRunner.h"

namespace nv {

namespace {

// Runs the event loop until the process has ended, without reaping it.
void ServeEventsUntilEnded(pid_t pid) {
    QEventLoop loop;
    // A process descriptor becomes readable when its process ends; without one (an older
    // kernel) the loop looks every 20 ms.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        QSocketNotifier ended(descriptor, QSocketNotifier::Read);
        QObject::connect(&ended, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
        ::close(descriptor);
        return;
    }
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            loop.quit();
    });
    look.start(20);
    loop.exec();
}

}  // namespace

int TWindowWebUpdate::ExecuteCommand(const std::string& commandLine) {
    scriptRunning_ = true;
    if (OnScriptRunning) OnScriptRunning(true);
    struct Ended {
        TWindowWebUpdate& self;
        ~Ended() {
            self.scriptRunning_ = false;
            if (self.OnScriptRunning) self.OnScriptRunning(false);
        }
    } ended{*this};
    return nv::ExecuteCommand(commandLine, "/bin/sh", ServeEventsUntilEnded);
}

}  // namespace nv
