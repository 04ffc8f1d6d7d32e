#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace nv::test {

// The tests' application objects (made once for the test program, on Qt's offscreen platform):
// the main thread's queue is serviced by the Qt event loop as in the application.
void EnsureApplication();

// Runs the Qt event loop until done holds or maxRounds rounds have passed (a timer wakes each
// round, so a round never blocks for good). Returns done().
bool ServiceQtUntil(const std::function<bool()>& done, int maxRounds = 4000);

// Runs action on the next modal window that opens (a dialog or message box), from the event loop
// that window runs.
void OnNextModal(std::function<void(QWidget& modal)> action);

}  // namespace nv::test
