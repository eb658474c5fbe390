// The window's controller without any toolkit: what the connection at show, a press, a close,
// a termination request and the end of the session do, seen through a view that records what
// it is asked to do.
#include "app/WindowController.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/DataError.h"

namespace {

using mig::form::MessageKind;
using mig::form::WindowController;

class CountingGauge : public mig::Progress {
  public:
    void setMaximum(int n) override { maximum = n; }
    void advance() override { ++progress; }
    void reset() override { progress = 0; }
    int maximum = 100;
    int progress = 0;
};

struct Box {
    MessageKind kind;
    std::string text;
};

// Records what the controller asks of the window; the session's two calls are the test's.
class RecordingView : public mig::form::WindowView {
  public:
    mig::Progress& rowGauge(std::size_t row) override { return gauges.at(row); }
    void setJobButtonsEnabled(bool enabled) override { buttonsEnabled = enabled; }
    void focusButton(std::size_t row) override { focused = static_cast<int>(row); }
    void processEvents() override {
        ++passes;
        if (duringPass) duringPass();
    }
    void showMessage(MessageKind kind, const std::string& text) override {
        boxes.push_back({kind, text});
        if (whileBoxOpen) whileBoxOpen();
    }
    void closeOpenMessage() override { ++boxesClosed; }
    void closeWindow() override { windowClosed = true; }
    void connectSession() override { connect(); }
    void runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) override {
        runs.push_back(job);
        run(progress, pump);
    }

    std::function<void()> connect = [] {};
    std::function<void(mig::Progress&, mig::MessagePump&)> run = [](mig::Progress&,
                                                                    mig::MessagePump&) {};
    std::function<void()> duringPass;
    std::function<void()> whileBoxOpen;

    std::vector<CountingGauge> gauges = std::vector<CountingGauge>(7);
    bool buttonsEnabled = true;
    int focused = -1;
    int passes = 0;
    std::vector<Box> boxes;
    int boxesClosed = 0;
    bool windowClosed = false;
    std::vector<mig::JobId> runs;
};

mig::Settings withWarnings(std::vector<std::string> warnings) {
    mig::Settings settings;
    settings.warnings = std::move(warnings);
    return settings;
}

// The settings' warnings come up once, in the box of the connection at show: after the
// failure, which they may explain, or alone.
TEST(WindowController, TheConnectionAtShowAndTheSettingsWarnings) {
    struct Case {
        const char* why;
        const char* failure;  // null: the connection works
        std::vector<std::string> warnings;
        std::vector<Box> shown;
    };
    const std::string ignored =
        "The Password in C:\\migracao.ini is ignored: other users can "
        "read the file.";
    const Case cases[] = {
        {"connected, nothing to say", nullptr, {}, {}},
        {"the failure alone",
         "Unable to complete network request",
         {},
         {{MessageKind::Plain, "Erro: Unable to complete network request"}}},
        {"the warnings alone",
         nullptr,
         {ignored, "[Regional] Foo is not known"},
         {{MessageKind::Plain, ignored + "\n[Regional] Foo is not known"}}},
        {"the failure, a blank line, the warning",
         "login failed",
         {ignored},
         {{MessageKind::Plain, "Erro: login failed\n\n" + ignored}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingView view;
        WindowController controller(view, [&] { return withWarnings(c.warnings); });
        view.connect = [&] {
            controller.session();  // the settings are read as the real connection reads them
            if (c.failure != nullptr) throw mig::DataError(c.failure);
        };
        controller.connectAtShow();
        ASSERT_EQ(view.boxes.size(), c.shown.size());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(view.boxes[i].kind, c.shown[i].kind);
            EXPECT_EQ(view.boxes[i].text, c.shown[i].text);
        }
        controller.press(0);  // shown once only
        EXPECT_EQ(view.boxes.size(), c.shown.size());
    }
}

// Settings that could not be read at show are read at a press; their warnings come up then.
TEST(WindowController, WarningsOfSettingsFirstReadAtAPress) {
    RecordingView view;
    int loads = 0;
    WindowController controller(view, [&]() -> mig::Settings {
        if (++loads == 1) throw mig::DataError("migracao.ini, line 4: not a Key=Value line");
        return withWarnings({"an unknown setting"});
    });
    view.connect = [&] { controller.session(); };
    view.run = [&](mig::Progress&, mig::MessagePump&) { controller.session(); };
    controller.connectAtShow();
    controller.press(2);
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[0].text, "Erro: migracao.ini, line 4: not a Key=Value line");
    EXPECT_EQ(view.boxes[1].kind, MessageKind::Plain);
    EXPECT_EQ(view.boxes[1].text, "an unknown setting");
}

// A press runs its row's job on its row's gauge, with the buttons off and the events let through
// once a row; a second press inside the run starts nothing.
TEST(WindowController, APressRunsOneJobAtATime) {
    RecordingView view;
    WindowController controller(view, [] { return mig::Settings{}; });
    bool disabledInside = false;
    view.run = [&](mig::Progress& progress, mig::MessagePump& pump) {
        EXPECT_EQ(&progress, &view.gauges[5]);
        disabledInside = !view.buttonsEnabled && controller.running();
        EXPECT_FALSE(controller.sessionMayEnd()) << "a log-off waits for the job";
        progress.setMaximum(2);
        for (int row = 0; row < 2; ++row) {
            progress.advance();
            pump.processMessages();
        }
    };
    view.duringPass = [&] { controller.press(1); };
    controller.press(5);
    EXPECT_EQ(view.runs, std::vector<mig::JobId>{mig::JobId::Produtos});
    EXPECT_TRUE(disabledInside);
    EXPECT_EQ(view.passes, 2);
    EXPECT_EQ(view.gauges[5].progress, 2);
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_EQ(view.focused, 5) << "the pressed button has the focus again";
    EXPECT_FALSE(controller.running());
    EXPECT_TRUE(controller.sessionMayEnd());
    EXPECT_TRUE(view.boxes.empty());
}

// What a failing job shows in the error box.
TEST(WindowController, AFailedJobGoesToTheErrorReport) {
    struct Case {
        const char* why;
        std::function<void()> raise;
        std::string shown;
    };
    const Case cases[] = {
        {"a full stop after a letter", [] { throw std::runtime_error("Key violation, row 3"); },
         "Key violation, row 3."},
        {"none after a full stop", [] { throw std::runtime_error("Table is busy."); },
         "Table is busy."},
        {"a message in a legacy code page, read as Latin-1",
         [] {
             throw std::runtime_error(
                 "C\xF3"
                 "digo inv\xE1lido");
         },
         "C\xC3\xB3"
         "digo inv\xC3\xA1lido."},
        {"not an exception of the library", [] { throw 42; }, "unknown failure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingView view;
        WindowController controller(view, [] { return mig::Settings{}; });
        view.run = [&](mig::Progress&, mig::MessagePump&) { c.raise(); };
        controller.press(3);
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].kind, MessageKind::Error);
        EXPECT_EQ(view.boxes[0].text, c.shown);
        EXPECT_TRUE(view.buttonsEnabled);
        EXPECT_FALSE(view.windowClosed);
    }
}

// A close or a termination request waits for the running job. After a close the job's error is
// still shown, then the window goes; after a termination nobody is there to press OK.
TEST(WindowController, CloseAndTerminationWaitForTheRun) {
    for (const bool termination : {false, true}) {
        SCOPED_TRACE(termination ? "termination" : "close");
        RecordingView view;
        WindowController controller(view, [] { return mig::Settings{}; });
        bool closedDuringRun = false;
        view.run = [&](mig::Progress&, mig::MessagePump& pump) {
            if (termination)
                controller.requestTermination();
            else
                EXPECT_FALSE(controller.closeRequested());
            pump.processMessages();
            closedDuringRun = view.windowClosed;
            throw std::runtime_error("Disk full");
        };
        controller.press(0);
        EXPECT_FALSE(closedDuringRun);
        EXPECT_TRUE(view.windowClosed);
        if (termination) {
            EXPECT_TRUE(view.boxes.empty());
            EXPECT_TRUE(controller.terminationRequested());
        } else {
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].text, "Disk full.");
        }
    }
}

TEST(WindowController, IdleCloseAndTerminationTakeEffectAtOnce) {
    RecordingView view;
    WindowController controller(view, [] { return mig::Settings{}; });
    EXPECT_TRUE(controller.closeRequested());
    EXPECT_FALSE(view.windowClosed) << "the window closes itself on a yes";

    // A termination while a job's error box is open closes the box, then the window.
    view.run = [](mig::Progress&, mig::MessagePump&) { throw std::runtime_error("Key violation"); };
    view.whileBoxOpen = [&] { controller.requestTermination(); };
    controller.press(1);
    EXPECT_EQ(view.boxesClosed, 1);
    EXPECT_TRUE(view.windowClosed);
}

TEST(WindowController, DisplayTextKeepsUtf8AndReadsOtherBytesAsLatin1) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"S\xC3\xA3o Jo\xC3\xA3o \xCE\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "S\xC3\xA3o Jo\xC3\xA3o \xCE\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"S\xE3o Paulo", "S\xC3\xA3o Paulo"},
        {"cut short \xC3", "cut short \xC3\x83"},
        {"overlong \xC0\xAF", "overlong \xC3\x80\xC2\xAF"},
        {"a surrogate \xED\xA0\x80", "a surrogate \xC3\xAD\xC2\xA0\xC2\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(mig::form::displayText(c.in), c.out) << c.in;
}

}  // namespace
