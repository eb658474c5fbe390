// A termination signal from outside closes the window as its close button does: at once when
// idle, after the run when a job runs; also once the Firebird client library is loaded.
#ifndef _WIN32
#include "app/qt/TerminationSignals.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>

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

// ---------------------------------------------------------------- with a message box open

// The message box the window has open, if any.
QMessageBox* openMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
            return box;
    return nullptr;
}

// Raises the signal once a message box is up (from inside the box's own event loop), and closes
// the box itself only if the signal has not done so long after: a stuck box fails the test
// instead of hanging it.
class SignalAtTheBox {
  public:
    explicit SignalAtTheBox(int signal) {
        watch_.setInterval(10);
        QObject::connect(&watch_, &QTimer::timeout, [this, signal] {
            QMessageBox* box = openMessageBox();
            if (box == nullptr) return;
            if (!boxWasOpen) {
                boxWasOpen = true;
                waited_.start();
                std::raise(signal);
            } else if (waited_.elapsed() > 60000) {
                boxStayedOpen = true;
                box->done(QMessageBox::Ok);
            }
        });
        watch_.start();
    }
    bool boxWasOpen = false;
    bool boxStayedOpen = false;

  private:
    QTimer watch_;
    QElapsedTimer waited_;
};

mig::Settings withoutClientLibrary() {
    mig::Settings settings;
    settings.connection.vendorLib = "/nonexistent/libfbclient-missing.so.2";
    return settings;
}

// The connection's "Erro: " box at start: a termination request closes it, and the window is
// never shown.
TEST(TerminationSignals, CloseTheConnectionBoxAtStartAndEndTheProgram) {
    TForm1 form(withoutClientLibrary());
    TerminationSignals signalsToEnd([&form] { form.requestTermination(); });
    SignalAtTheBox signal(SIGTERM);
    form.show();
    EXPECT_TRUE(signal.boxWasOpen);
    EXPECT_FALSE(signal.boxStayedOpen);
    EXPECT_EQ(openMessageBox(), nullptr);
    EXPECT_TRUE(form.terminationRequested());
    EXPECT_FALSE(form.isVisible());
}

class FailingForm : public TForm1 {
  public:
    FailingForm() : TForm1(withoutClientLibrary()) {}
    std::function<void()> duringTheRun = [] {};
    bool visibleAtTheEndOfTheRun = false;

  protected:
    void connectSession() override {}
    void runSessionJob(mig::JobId, mig::Progress& progress, mig::MessagePump& pump) override {
        progress.setMaximum(2);
        duringTheRun();
        for (int row = 0; row < 2; ++row) {
            pump.processMessages();
            progress.advance();
        }
        visibleAtTheEndOfTheRun = isVisible();
        throw std::runtime_error("Key violation");
    }
};

// The error box of a failed job: a termination request closes it and the window.
TEST(TerminationSignals, CloseAJobsErrorBoxAndTheWindow) {
    FailingForm form;
    form.show();
    TerminationSignals signalsToEnd([&form] { form.requestTermination(); });
    SignalAtTheBox signal(SIGTERM);
    form.Button3->click();
    EXPECT_TRUE(signal.boxWasOpen);
    EXPECT_FALSE(signal.boxStayedOpen);
    EXPECT_EQ(openMessageBox(), nullptr);
    EXPECT_FALSE(form.isVisible());
}

// A request during a run: the run goes on to its end; its error is not put in a box that
// nobody will close, and the window closes.
TEST(TerminationSignals, ARequestDuringARunEndsTheProgramWithoutABox) {
    FailingForm form;
    form.show();
    const BoxCapture boxes;
    TerminationSignals signalsToEnd([&form] { form.requestTermination(); });
    form.duringTheRun = [] { std::raise(SIGTERM); };
    form.Button3->click();
    EXPECT_TRUE(form.visibleAtTheEndOfTheRun);
    EXPECT_EQ(form.Gauge3->text(), "100%");
    EXPECT_TRUE(boxes.shown.empty());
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
