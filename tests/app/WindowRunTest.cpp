// The window over a real session: a Firebird source database and empty legacy tables.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "app/qt/MainWindow.h"
#include "tests/app/BoxCapture.h"
#include "tests/support/JobHarness.h"

namespace {

std::string groupRows(int count) {
    std::string sql;
    for (int i = 1; i <= count; ++i)
        sql += "INSERT INTO GRUPOS VALUES (" + std::to_string(i) + ", 'Grupo " + std::to_string(i) +
               "');\n";
    return sql;
}

// A press runs its job to the end with the buttons disabled and the gauge at 100% after it,
// without a message; a second press into the keyed groups table fails on its first key and the
// error comes up in the error box, after which the window is usable.
TEST(TForm1WithDatabase, APressRunsItsJobAndAFailedRunIsReported) {
    mig::test::JobHarness harness(groupRows(3));
    TForm1 form(harness.settings());
    BoxCapture boxes(&form);

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();

    bool disabledDuringRun = false;
    int progressDuringRun = -1;
    QTimer::singleShot(0, &form, [&] {
        disabledDuringRun = !form.Button1->isEnabled() && !form.Button7->isEnabled();
        progressDuringRun = form.Gauge1->progress();
    });
    form.Button1->click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(disabledDuringRun);
    // Events pass after the first row; the count, taken aside, may not have reached the gauge yet.
    EXPECT_GE(progressDuringRun, 0) << "events are processed during the run";
    EXPECT_LE(progressDuringRun, 1) << "events are processed after the first row";
    EXPECT_EQ(form.Gauge1->maximum(), 3);
    EXPECT_EQ(form.Gauge1->text(), "100%");
    EXPECT_EQ(harness.column("Acadgprd.DB", "CODIGO"),
              (std::vector<std::string>{"000001", "000002", "000003"}));
    EXPECT_TRUE(form.Button1->isEnabled());

    form.Button1->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, TForm1::MessageKind::Error);
    // The box says where: the table, the key and the source row with its code.
    EXPECT_EQ(boxes.shown[0].text,
              "Key violation in Acadgprd: CODIGO 000001 is already there (source row 1, group "
              "1)");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_EQ(harness.read("Acadgprd.DB").records.size(), 3u);
}

}  // namespace
