#include "app/WindowWebUpdate.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <vector>

#include "app/AppTestEnvironment.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

// The component with its command runner in reach.
class TestWindowWebUpdate : public TWindowWebUpdate {
public:
    using TWindowWebUpdate::ExecuteCommand;
};

// A command that runs until the event loop, turning meanwhile, lets it end: its exit code comes
// back once it has ended, and the events around it say when it ran.
TEST(WindowWebUpdate, TheEventLoopTurnsWhileACommandRunsAndItsExitCodeComesBack) {
    test::EnsureApplication();
    test::TempFolder folder;
    const std::string go = folder.File("go");
    TestWindowWebUpdate updater;
    std::vector<bool> running;
    updater.OnScriptRunning = [&](bool value) { running.push_back(value); };
    int ticksWhileRunning = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!updater.ScriptRunning()) return;
        if (++ticksWhileRunning == 3) folder.WriteFile("go", "");
    });
    tick.start(10);
    // Bounded by a count of looks, so that a loop that never turns fails instead of hanging.
    const int code = updater.ExecuteCommand("i=0; while [ ! -f '" + go +
                                            "' ]; do i=$((i+1)); [ $i -gt 1000 ] && exit 9; sleep 0.02; done; exit 3");
    EXPECT_EQ(code, 3);
    EXPECT_GE(ticksWhileRunning, 3);
    EXPECT_FALSE(updater.ScriptRunning());
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace nv
