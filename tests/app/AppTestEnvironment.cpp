/*
 * Gives the test program one Qt application and two ways to drive its event loop. GoogleTest
 * builds the objects before the first test; ServiceQtUntil turns the loop from the test itself,
 * while OnNextModal leaves a timer that acts inside a modal window's own loop, so it has to be
 * called before that window opens.
 */
#include "app/AppTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/DispatcherNotifier.h"
#include "norvane/platform/Application.h"

namespace nv::test {

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Never a real window from a unit test.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application_ = std::make_unique<TApplication>();
        qtApplication_ = std::make_unique<QApplication>(argc_, argv_);
        notifier_ = std::make_unique<TDispatcherNotifier>(*application_);
    }
    void TearDown() override {
        notifier_.reset();
        qtApplication_.reset();
        application_.reset();
    }

private:
    // QApplication keeps using argc and argv, so they are members declared ahead of it and outlive
    // it.
    int argc_ = 1;
    char name_[10] = "app_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TApplication> application_;
    std::unique_ptr<QApplication> qtApplication_;
    std::unique_ptr<TDispatcherNotifier> notifier_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void EnsureApplication() { ASSERT_NE(QApplication::instance(), nullptr); }

bool ServiceQtUntil(const std::function<bool()>& done, int maxRounds) {
    QTimer wake;
    wake.start(5);
    for (int round = 0; round < maxRounds && !done(); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

void OnNextModal(std::function<void(QWidget& modal)> action) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopped first, because action may run a nested event loop in which the timer would fire
        // again.
        timer->stop();
        timer->deleteLater();
        action(*modal);
    });
    timer->start(5);
}

}  // namespace nv::test
