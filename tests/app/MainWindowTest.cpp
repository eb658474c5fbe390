// The main window: its layout, the connection step when it is first shown, and the job
// presses (one run at a time, errors in the default error report, a close that waits).
#include "app/qt/MainWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/ErrorReport.h"
#include "tests/app/BoxCapture.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/JobHarness.h"
#include "tests/support/TempDir.h"

namespace {

using Kind = TForm1::MessageKind;

const QString kTitle = QStringLiteral("tests_app");  // the test program's executable

// The window with the database stood in for: what connecting and running a job do is given
// by the test.
class FakeForm : public TForm1 {
  public:
    // Connecting and running are both overridden below, so default settings are enough.
    FakeForm() : TForm1(mig::Settings{}) {}

    // Both hooks start as functions that do nothing, since calling an empty std::function would
    // throw. A test that sets neither gets a connection that works and runs that end at once.
    std::function<void()> onConnect = [] {};
    std::function<void(mig::JobId, mig::Progress&, mig::MessagePump&)> onRun =
        [](mig::JobId, mig::Progress&, mig::MessagePump&) {};
    std::vector<mig::JobId> runs;

  protected:
    void connectSession() override { onConnect(); }
    void runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) override {
        // Recorded before onRun is called, so a run that throws is counted too.
        runs.push_back(job);
        onRun(job, progress, pump);
    }
};

// Index i holds the button numbered i + 1, in the same order as gaugesOf and kRows; the tests pair
// the three by index.
std::vector<QPushButton*> buttonsOf(TForm1& form) {
    return {form.Button1, form.Button2, form.Button3, form.Button4,
            form.Button5, form.Button6, form.Button7};
}

std::vector<TGauge*> gaugesOf(TForm1& form) {
    return {form.Gauge1, form.Gauge2, form.Gauge3, form.Gauge4,
            form.Gauge5, form.Gauge6, form.Gauge7};
}

// True only when all the buttons are in the state asked for. Tests that want them disabled pass
// false, because negating the answer for true would be satisfied by a single disabled button.
bool allButtonsEnabled(TForm1& form, bool enabled) {
    for (QPushButton* button : buttonsOf(form))
        if (button->isEnabled() != enabled) return false;
    return true;
}

// Focus and key tests need the window to be active, not merely visible. A failed ASSERT leaves
// this helper only: the calling test records the failure and goes on.
void showAndActivate(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// ---------------------------------------------------------------------------- layout

struct Row {
    const char* caption;
    int top;
    mig::JobId job;
};

// The expected layout from top to bottom, one row each 32 pixels. Button and gauge share the top,
// and the job is the one the button must start.
const Row kRows[7] = {
    {"GRUPOS", 16, mig::JobId::Grupos},
    {"VENDEDOR", 48, mig::JobId::Vendedor},
    {"CLIENTES", 80, mig::JobId::Clientes},
    {"FORNECEDORES", 112, mig::JobId::Fornecedores},
    {"TIPO DE PAGAMENTO", 144, mig::JobId::Tipo},
    {"PRODUTOS", 176, mig::JobId::Produtos},
    {"ATUALIZA PRODUTOS", 208, mig::JobId::Atualiza},
};

TEST(TForm1, WindowSettings) {
    FakeForm form;
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Migração"));
    EXPECT_EQ(form.size(), QSize(562, 287)) << "client area inside a 570 x 314 frame";
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // A window of fixed size would have equal limits.
    EXPECT_FALSE(form.minimumSize() == form.maximumSize()) << "sizeable";
    // families() returns the face that was asked for, not the one found, so this holds on a
    // machine without that font.
    EXPECT_EQ(form.font().families().value(0), "MS Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.backgroundRole(), QPalette::Button);
}

TEST(TForm1, ButtonsAndGaugesByRow) {
    FakeForm form;
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(kRows[i].caption);
        const QString n = QString::number(i + 1);
        auto* button = form.findChild<QPushButton*>("Button" + n);
        auto* gauge = form.findChild<TGauge*>("Gauge" + n);
        ASSERT_NE(button, nullptr);
        ASSERT_NE(gauge, nullptr);
        // The widget found by its object name must be the one the form's member points to, so that
        // neither route can lead to another row.
        EXPECT_EQ(button, buttonsOf(form)[static_cast<std::size_t>(i)]);
        EXPECT_EQ(gauge, gaugesOf(form)[static_cast<std::size_t>(i)]);
        EXPECT_EQ(button->text(), kRows[i].caption);
        EXPECT_EQ(button->geometry(), QRect(24, kRows[i].top, 121, 25));
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()), 121 - 12)
            << "the caption fits inside the button's margins, whatever face stood in";
        EXPECT_EQ(gauge->geometry(), QRect(168, kRows[i].top, 369, 25));
        EXPECT_EQ(gauge->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(gauge->maximum(), 100);
        EXPECT_EQ(gauge->progress(), 0);
        EXPECT_TRUE(button->isEnabled());
    }
}

TEST(TForm1, ShownCentredWithTheFocusOnButton1AndTabGoingDownTheRows) {
    FakeForm form;
    showAndActivate(form);
    const QRect screen = form.screen()->geometry();
    // Centres are whole pixels, so a frame and a screen whose sizes differ by an odd number cannot
    // match exactly. One pixel of distance, both axes added, is allowed for that.
    EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 1);

    EXPECT_EQ(QApplication::focusWidget(), form.Button1);
    const std::vector<QPushButton*> buttons = buttonsOf(form);
    // The count runs up to the number of buttons so that the last Tab starts from the seventh one:
    // 7 % 7 is 0, so the focus must wrap round to Button1.
    for (std::size_t i = 1; i <= buttons.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), buttons[i % buttons.size()])
            << "Tab from Button" << i << ": the gauges take no focus";
    }
}

class KeyOnFirstButton : public ::testing::TestWithParam<Qt::Key> {};

// Right after start Button1 has the focus, so Enter or Space runs the groups job.
TEST_P(KeyOnFirstButton, RunsTheGroupsJob) {
    FakeForm form;
    showAndActivate(form);
    // The key goes to whatever widget has the focus, not to Button1 by name, so the test also
    // depends on the initial focus.
    QTest::keyClick(QApplication::focusWidget(), GetParam());
    // Comparing the whole list shows that one key press starts exactly one job.
    EXPECT_EQ(form.runs, std::vector<mig::JobId>{mig::JobId::Grupos});
}

// Key_Return is the main Enter key and Key_Enter the one on the numeric pad; Qt reports them as
// different keys.
INSTANTIATE_TEST_SUITE_P(Keys, KeyOnFirstButton,
                         ::testing::Values(Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter));

// ---------------------------------------------------------------------------- connecting

TEST(TForm1, ConnectionFailureAtShowIsShownBeforeTheWindowAndLeavesItUsable) {
    FakeForm form;
    // Given the form, the capture notes whether the window was visible at the moment of each box.
    // It is declared after the form, so it puts the old hook back before the form is destroyed.
    BoxCapture boxes(&form);
    form.onConnect = [] {
        throw std::runtime_error("Unable to complete network request to host \"srv\"");
    };
    // No events are processed between this call and the checks, so the connection attempt and its
    // box must happen inside show() itself.
    form.show();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, Kind::Plain);
    EXPECT_EQ(boxes.shown[0].caption, kTitle);
    EXPECT_EQ(boxes.shown[0].text, "Erro: Unable to complete network request to host \"srv\"")
        << "nothing added at the end";
    // This is the state noted when the box came up; the form itself is visible by now, as the next
    // check shows.
    EXPECT_FALSE(boxes.shown[0].windowVisible);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(allButtonsEnabled(form, true));

    form.hide();
    form.show();  // connects on the first show only
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST(TForm1, ConnectedAtShowWithoutAMessage) {
    FakeForm form;
    BoxCapture boxes(&form);
    int connects = 0;
    form.onConnect = [&] { ++connects; };
    form.show();
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(boxes.shown.empty());
}

// The client library's path does not exist, so connecting fails without a server and gives the
// same message at each attempt.
mig::Settings unreachableSettings() {
    mig::Settings settings;
    settings.connection.vendorLib = "/nonexistent/libfbclient-missing.so.2";
    settings.connection.database = "/nonexistent/DADOS.FDB";
    settings.connection.password = "masterkey";
    return settings;
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A non-fatal failure, because gtest's fatal assertions cannot be used in a function that
    // returns a value. The caller goes on with an empty string.
    ADD_FAILURE() << "no error";
    return {};
}

// With the real session: the failure at show is "Erro: " and the session's own message, and
// a press afterwards tries again and reports its failure by the default error report.
TEST(TForm1, UnreachableDatabaseAtShowAndAtAPress) {
    // The expected texts come from sessions used without a window, so the test follows the wording
    // of the messages and checks only what the window adds to them.
    const std::string connectMessage =
        messageOf([] { mig::Session(unreachableSettings()).connect(); });
    const std::string runMessage = messageOf([] {
        mig::Session session(unreachableSettings());
        // runJob takes a progress and a pump by reference. These do nothing, since only the text
        // of the error is wanted here.
        struct : mig::Progress {
            void setMaximum(int) override {}
            void advance() override {}
            void reset() override {}
        } progress;
        struct : mig::MessagePump {
            void processMessages() override {}
        } pump;
        session.runJob(mig::JobId::Grupos, progress, pump);
    });
    // An empty message would let a box with the bare prefix pass the comparison below.
    ASSERT_FALSE(connectMessage.empty());

    TForm1 form(unreachableSettings());
    BoxCapture boxes(&form);
    form.show();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, Kind::Plain);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), "Erro: " + connectMessage);

    form.Button1->click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, Kind::Error);
    EXPECT_EQ(boxes.shown[1].caption, kTitle);
    // A failed press shows the message through errorReportText and as an Error box, whereas the
    // failure at show is a Plain box with the "Erro: " prefix.
    EXPECT_EQ(boxes.shown[1].text.toStdString(), mig::errorReportText(runMessage));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(allButtonsEnabled(form, true));
}

// A setting the program ignored (here a Password in a file others can read) is shown when the
// window comes up: with the connection's failure, which it may explain, or alone.
TEST(TForm1, SettingsWarningsAreShownWithOrWithoutAConnectionFailure) {
    const char* oldPassword = std::getenv("ISC_PASSWORD");
    // Copied into a string at once, because the pointer from getenv need not stay valid after the
    // variable is removed.
    const std::optional<std::string> savedPassword =
        oldPassword ? std::optional<std::string>(oldPassword) : std::nullopt;
    unsetenv("ISC_PASSWORD");  // it would win over the file, with no warning
    // Used by the second case alone, which needs a real database to connect to.
    mig::test::FirebirdDatabase database;
    mig::test::TempDir dir("window-settings");
    struct Case {
        const char* why;
        std::string database;
        const char* vendorLib;
        bool connects;
    };
    const Case cases[] = {
        {"the connection fails", "/nonexistent/DADOS.FDB", "/nonexistent/libfbclient-missing.so.2",
         false},
        {"the connection works", database.path().string(), mig::kDefaultVendorLib, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::filesystem::path ini = dir / "migracao.ini";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its mode is set and it is read. The second case overwrites the file of
        // the first.
        std::ofstream(ini) << "[SQLConnection1]\nDatabase=" << c.database
                           << "\nUser_Name=SYSDBA\nRoleName=\nVendorLib=" << c.vendorLib
                           << "\nPassword=s3gredo\n";
        // Replaces the mode outright, so the result does not depend on the umask. Read access for
        // others is what brings the warning.
        std::filesystem::permissions(
            ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        const mig::Settings settings = mig::Settings::fromFile(ini);
        // Exactly one warning must come up, or the text compared below might not be the whole of
        // what the window shows.
        ASSERT_EQ(settings.warnings.size(), 1u);
        const QString warning = QString::fromStdString(settings.warnings[0]);

        TForm1 form(settings);
        BoxCapture boxes(&form);
        form.show();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, Kind::Plain);
        const QString text = boxes.shown[0].text;
        // Alone, the warning is the entire text with no prefix. After a failed connection it comes
        // last in the same box, set off by a blank line.
        if (c.connects) {
            EXPECT_EQ(text, warning);
        } else {
            EXPECT_TRUE(text.startsWith("Erro: Cannot load the Firebird client library"))
                << text.toStdString();
            EXPECT_TRUE(text.endsWith("\n\n" + warning)) << text.toStdString();
        }
        // The warning may name the setting but must not repeat its value.
        EXPECT_FALSE(text.contains("s3gredo"));

        form.Button1->click();  // shown once only
        // The press may raise a box of its own when the connection fails, so the later boxes are
        // searched for the warning instead of being counted. Index 0 is the box from show.
        for (std::size_t i = 1; i < boxes.shown.size(); ++i)
            EXPECT_FALSE(boxes.shown[i].text.contains(warning))
                << boxes.shown[i].text.toStdString();
    }
    // A variable that was not set at the start stays unset.
    if (savedPassword) setenv("ISC_PASSWORD", savedPassword->c_str(), 1);
}

// Settings that cannot be read: the window still comes up with the reason, and each press
// reads them again, so a repaired file is taken without a restart.
TEST(TForm1, UnreadableSettingsAreReportedAndReadAgainAtAPress) {
    int loads = 0;
    // The form is given a function that loads the settings instead of the settings themselves,
    // which lets the test count how often they are read.
    TForm1 form([&loads]() -> mig::Settings {
        ++loads;
        throw std::runtime_error("migracao.ini, linha 4: SQLDialect \"x\" não é um número");
    });
    BoxCapture boxes(&form);
    form.show();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              QString::fromUtf8("Erro: migracao.ini, linha 4: SQLDialect \"x\" não é um número"));
    EXPECT_TRUE(form.isVisible());

    form.Button3->click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, Kind::Error);
    // The same message in its two forms: at show with the prefix and no full stop, at a press
    // without the prefix and with a full stop added.
    EXPECT_EQ(boxes.shown[1].text,
              QString::fromUtf8("migracao.ini, linha 4: SQLDialect \"x\" não é um número."));
    // One load at show and one at the press, so the failure of the first is not kept as the answer
    // for later.
    EXPECT_EQ(loads, 2);
}

// ---------------------------------------------------------------------------- job presses

// Each button runs its own job on its own gauge; while it runs every job button is disabled
// and the window keeps processing events; afterwards the buttons are back and the pressed
// one has the focus again.
TEST(TForm1, EachButtonRunsItsJobOnItsGaugeOneRunAtATime) {
    FakeForm form;
    showAndActivate(form);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(kRows[i].caption);
        QPushButton* button = buttonsOf(form)[static_cast<std::size_t>(i)];
        TGauge* gauge = gaugesOf(form)[static_cast<std::size_t>(i)];
        // Cleared for each row so that the comparison after the press sees this row's run alone.
        form.runs.clear();
        bool disabledInside = false;
        bool timerFired = false;
        form.onRun = [&](mig::JobId, mig::Progress& progress, mig::MessagePump& pump) {
            // The gauge is converted to its Progress base before the addresses are compared, since
            // a base may lie at another address than the whole object.
            EXPECT_EQ(&progress, static_cast<mig::Progress*>(gauge));
            EXPECT_TRUE(form.running());
            progress.setMaximum(2);
            progress.advance();
            // A zero timer fires only when events are dispatched, so it shows that processMessages
            // really lets them through.
            QTimer::singleShot(0, &form, [&] { timerFired = true; });
            pump.processMessages();
            // Kept in a variable and checked after the run; it is read while the run still holds
            // the window.
            disabledInside = allButtonsEnabled(form, false);
            // A press that reaches the window during the run starts nothing.
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            // The pressed button is tried as well as Button1. In the first row they are the same
            // button, which then gets two clicks.
            QTest::mouseClick(button, Qt::LeftButton);
            pump.processMessages();
            progress.advance();
        };
        QTest::mouseClick(button, Qt::LeftButton);
        // A single entry also proves that the presses made during the run started nothing, neither
        // at once nor when it returned.
        EXPECT_EQ(form.runs, std::vector<mig::JobId>{kRows[i].job});
        EXPECT_TRUE(disabledInside);
        EXPECT_TRUE(timerFired) << "events are processed during the run";
        // The run advanced twice out of a maximum of 2, once before and once after the events were
        // let through.
        EXPECT_EQ(gauge->text(), "100%");
        EXPECT_FALSE(form.running());
        EXPECT_TRUE(allButtonsEnabled(form, true));
        // Qt takes the focus away from a widget that is disabled, so the window has to give it
        // back after the run.
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
}

struct JobFailure {
    const char* why;
    // A function instead of a stored exception, so that a case can throw any type, even a plain
    // int.
    std::function<void()> raise;
    QString shown;
};

void PrintTo(const JobFailure& c, std::ostream* os) {
    *os << c.why;
}

class JobError : public ::testing::TestWithParam<JobFailure> {};

// An error that ends a job is shown by the default error report; the window stays usable.
TEST_P(JobError, IsShownInTheErrorBox) {
    const JobFailure& c = GetParam();
    FakeForm form;
    BoxCapture boxes(&form);
    form.show();
    form.onRun = [&](mig::JobId, mig::Progress& progress, mig::MessagePump& pump) {
        // One step out of five is done before the error, so the gauge has a position that is
        // neither its start nor its end to keep.
        progress.setMaximum(5);
        progress.advance();
        pump.processMessages();
        c.raise();
    };
    form.Button4->click();
    ASSERT_EQ(boxes.shown.size(), 1u) << c.why;
    EXPECT_EQ(boxes.shown[0].kind, Kind::Error);
    EXPECT_EQ(boxes.shown[0].caption, kTitle);
    EXPECT_EQ(boxes.shown[0].text, c.shown) << c.why;
    EXPECT_TRUE(boxes.shown[0].windowVisible);
    EXPECT_EQ(form.Gauge4->progress(), 1) << "the gauge keeps where the run stopped";
    EXPECT_TRUE(allButtonsEnabled(form, true));

    form.onRun = [](mig::JobId, mig::Progress&, mig::MessagePump&) {};
    form.Button4->click();  // usable again
    // The second press reached the job, and the next check shows that it added no box, so nothing
    // of the first error is left behind.
    EXPECT_EQ(form.runs.size(), 2u);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// The first message ends in a digit and gains a full stop; the second already has one and is left
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, JobError,
    ::testing::Values(
        JobFailure{"a full stop is added after a letter",
                   [] { throw std::runtime_error("Key violation in Acadforn.DB, row 3"); },
                   "Key violation in Acadforn.DB, row 3."},
        JobFailure{"a message that ends in a full stop is shown as raised",
                   [] { throw std::runtime_error("Table is busy."); }, "Table is busy."},
        JobFailure{"a message in the legacy code page is shown, not mangled",
                   [] {
                       // The literal is split after \xF3 because a hex escape takes in all the hex
                       // digits that follow, and the d of the next letters is one. The bytes are
                       // single-byte accented letters and are not valid UTF-8, so the window must
                       // convert them by another route.
                       throw std::runtime_error(
                           "C\xF3"
                           "digo inv\xE1lido");
                   },
                   QString::fromUtf8("Código inválido.")},
        JobFailure{"an error that is not an exception of the library", [] { throw 42; },
                   "unknown failure."}));

// In Portuguese the error box reads in Portuguese: the row the job stopped at, and a failure
// that is not an exception of the library; the caption and "Erro: " stay as they are.
TEST(TForm1, TheErrorBoxReadsInPortuguese) {
    // The language is shared by the whole test program. The destructor sets English again even
    // when an ASSERT leaves the test early, so later tests get their English texts.
    struct InPortuguese {
        InPortuguese() { base::setLanguage(base::Language::Portuguese); }
        ~InPortuguese() { base::setLanguage(base::Language::English); }
    } inPortuguese;
    // AB, the first row inserted, is the one the job is expected to stop at: the box must name
    // source row 1 and that code.
    mig::test::JobHarness h(
        "INSERT INTO ESPECIE VALUES ('AB', 'Vale', 0);\n"
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n");
    {
        // The braces end this window and its capture before the second pair is made, so each
        // capture holds only the boxes of its own window.
        TForm1 form(h.settings());
        BoxCapture boxes(&form);
        form.show();
        // Connecting raised no box, so the one at index 0 below comes from the job.
        ASSERT_TRUE(boxes.shown.empty());
        form.Button5->click();  // TIPO DE PAGAMENTO
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, Kind::Error);
        EXPECT_EQ(boxes.shown[0].caption, kTitle);
        // Only the end is compared: the place of the error follows its reason, whose wording is
        // not this test's concern.
        EXPECT_TRUE(boxes.shown[0].text.endsWith(
            QString::fromUtf8("(linha 1 da origem, tipo de pagamento AB)")))
            << boxes.shown[0].text.toStdString();
    }
    FakeForm form;
    BoxCapture boxes(&form);
    form.show();
    form.onRun = [](mig::JobId, mig::Progress&, mig::MessagePump&) { throw 42; };
    form.Button1->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("falha desconhecida."));
}

// The parameter tells whether the run ends with an error (true) or normally (false).
class CloseDuringRun : public ::testing::TestWithParam<bool> {};

// A close request during a run waits for the run to return (at its end or its error, which
// is still shown), then closes the window.
TEST_P(CloseDuringRun, TakesEffectWhenTheRunReturns) {
    const bool fails = GetParam();
    FakeForm form;
    BoxCapture boxes(&form);
    showAndActivate(form);
    int rowsAfterClose = 0;
    form.onRun = [&](mig::JobId, mig::Progress& progress, mig::MessagePump& pump) {
        progress.setMaximum(3);
        // The request is queued, so it arrives inside the first processMessages, as a user's click
        // would, and not from the job's own code.
        QTimer::singleShot(0, &form, [&] { form.close(); });
        // The close request is delivered in the first of the three rows. The count therefore
        // reaches 3 only if the window is still visible after that row and after both that follow.
        for (int row = 0; row < 3; ++row) {
            progress.advance();
            pump.processMessages();
            if (form.isVisible()) ++rowsAfterClose;
        }
        if (fails) throw std::runtime_error("Disk full");
    };
    form.Button6->click();
    EXPECT_EQ(rowsAfterClose, 3) << "the window stays while the run goes on";
    EXPECT_EQ(form.Gauge6->text(), "100%");
    // No events are processed after click() returns, so the delayed close must already have taken
    // place within the press.
    EXPECT_FALSE(form.isVisible());
    if (fails) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Disk full.");
        // The visibility noted with the box proves the order: first the error, then the close.
        EXPECT_TRUE(boxes.shown[0].windowVisible) << "shown before the window closes";
    } else {
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// Bool() supplies false and then true, so both endings are run.
INSTANTIATE_TEST_SUITE_P(EndOrError, CloseDuringRun, ::testing::Bool());

TEST(TForm1, ClosesAtOnceWhenNoRunIsInProgress) {
    FakeForm form;
    form.show();
    // close() returns true only when the window accepted the request, so this rules out a close
    // that is merely put off.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
