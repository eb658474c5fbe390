// A termination signal from outside closes the window as its close button does: at once when
// idle, after the run when a job runs; also once the Firebird client library is loaded.
#ifndef _WIN32
#include "app/qt/TerminationSignals.h"

#include <gtest/gtest.h>
#include <QtTest/QTest>
#include <csignal>
#include <cstdlib>

#include "app/qt/MainWindow.h"
#include "tests/app/BoxCapture.h"
#include "tests/support/FirebirdFixture.h"

namespace {

class IdleWindow : public ::testing::TestWithParam<int> {};

TEST_P(IdleWindow, ClosesOnTheSignal) {
    TForm1 form(mig::Settings{});
    const BoxCapture boxes;  // the connection at show fails: no database
    form.show();
    TerminationSignals signalsToClose([&form] { form.close(); });
    std::raise(GetParam());
    EXPECT_TRUE(QTest::qWaitFor([&form] { return !form.isVisible(); }, 2000));
}

INSTANTIATE_TEST_SUITE_P(Signals, IdleWindow, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

class RunningForm : public TForm1 {
  public:
    RunningForm() : TForm1(mig::Settings{}) {}
    bool visibleAtTheEndOfTheRun = false;

  protected:
    void connectSession() override {}
    void runSessionJob(mig::JobId, mig::Progress& progress, mig::MessagePump& pump) override {
        progress.setMaximum(2);
        std::raise(SIGTERM);
        for (int row = 0; row < 2; ++row) {
            QTest::qWait(20);
            pump.processMessages();
            progress.advance();
        }
        visibleAtTheEndOfTheRun = isVisible();
    }
};

TEST(TerminationSignals, WaitsForARunningJob) {
    RunningForm form;
    form.show();
    TerminationSignals signalsToClose([&form] { form.close(); });
    form.Button2->click();
    EXPECT_TRUE(form.visibleAtTheEndOfTheRun);
    EXPECT_EQ(form.Gauge2->text(), "100%");
    EXPECT_FALSE(form.isVisible());
}

// The client library puts its own handler in when it loads; ours must still be called. The
// library also shuts its engine down on the signal, for the rest of the process: the test runs
// in a child process, or every later test of this program that connects would fail.
bool heardAfterTheClientLibraryLoaded() {
    int requests = 0;
    TerminationSignals signalsToCount([&requests] { ++requests; });
    mig::test::FirebirdDatabase database;
    mig::Settings settings;
    settings.connection = database.embeddedParams();
    {
        mig::Session session(settings);
        session.connect();
    }
    std::raise(SIGTERM);
    return QTest::qWaitFor([&requests] { return requests == 1; }, 2000);
}

TEST(TerminationSignals, StillHeardOnceTheClientLibraryIsLoaded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    // _Exit: the application object and the shut-down client library are not torn down.
    EXPECT_EXIT(std::_Exit(heardAfterTheClientLibraryLoaded() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
