// The gauge: the percentage it shows and how much of the bar it fills, its two operations
// (set maximum, advance) and reset, and that it repaints only when the percentage changes.
#include "app/qt/Gauge.h"

#include <gtest/gtest.h>
#include <QEvent>
#include <QImage>
#include <QtTest/QTest>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 369;  // as in the window
constexpr int kHeight = 25;
constexpr int kInnerWidth = kWidth - 2;

void bring(TGauge& gauge, int maximum, int progress) {
    gauge.setMaximum(maximum);
    for (int i = 0; i < progress; ++i) gauge.advance();
}

TEST(TGauge, StartsAtZeroOfAHundred) {
    TGauge gauge;
    EXPECT_EQ(gauge.minimum(), 0);
    EXPECT_EQ(gauge.maximum(), 100);
    EXPECT_EQ(gauge.progress(), 0);
    EXPECT_EQ(gauge.text(), "0%");
    EXPECT_EQ(gauge.focusPolicy(), Qt::NoFocus);
}

struct Shown {
    const char* why;
    int maximum;
    int progress;
    const char* text;
    int filled;  // pixels of the inner width
};

void PrintTo(const Shown& c, std::ostream* os) {
    *os << c.why;
}

class GaugeShows : public ::testing::TestWithParam<Shown> {};

// The percentage drops its fraction (2 of 3 is 66%, not 67%), and the filled width is that
// percentage of the inner width, not the exact ratio.
TEST_P(GaugeShows, PercentTextAndFilledWidth) {
    const Shown& c = GetParam();
    TGauge gauge;
    gauge.resize(kWidth, kHeight);
    bring(gauge, c.maximum, c.progress);
    EXPECT_EQ(gauge.text().toStdString(), c.text);
    EXPECT_EQ(gauge.filledWidth(), c.filled);

    // What is drawn: a border, then black up to the filled width and white after it. Row 2
    // is above the text.
    const QImage image = gauge.grab().toImage();
    ASSERT_EQ(image.width(), kWidth);
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::black)) << "border";
    EXPECT_EQ(QColor(image.pixel(kWidth - 1, kHeight - 1)), QColor(Qt::black)) << "border";
    if (c.filled > 0) {
        EXPECT_EQ(QColor(image.pixel(c.filled, 2)), QColor(Qt::black)) << "last filled column";
    }
    if (c.filled < kInnerWidth) {
        EXPECT_EQ(QColor(image.pixel(1 + c.filled, 2)), QColor(Qt::white)) << "first empty column";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GaugeShows,
    ::testing::Values(Shown{"empty", 100, 0, "0%", 0},
                      Shown{"maximum 0 shows 0%, not a division by zero", 0, 0, "0%", 0},
                      Shown{"a third", 3, 1, "33%", kInnerWidth * 33 / 100},
                      Shown{"two thirds is cut, not rounded", 3, 2, "66%", kInnerWidth * 66 / 100},
                      Shown{"one short of the end", 200, 199, "99%", kInnerWidth * 99 / 100},
                      Shown{"full", 10, 10, "100%", kInnerWidth},
                      Shown{"100 x progress beyond the int range", 25'000'000, 21'474'837, "85%",
                            kInnerWidth * 85 / 100}));

// The text straddles the edge of the bar at 50%: it must show white on the black part and
// black on the white part, or half of it disappears.
TEST(TGauge, TextReadsOnBothSidesOfTheEdge) {
    TGauge gauge;
    gauge.resize(kWidth, kHeight);
    bring(gauge, 2, 1);
    const QImage image = gauge.grab().toImage();
    const int edge = 1 + gauge.filledWidth();  // first white column
    bool lightOnBlack = false;
    bool darkOnWhite = false;
    for (int y = 3; y < kHeight - 3; ++y) {
        for (int x = edge - 12; x < edge; ++x)
            lightOnBlack = lightOnBlack || QColor(image.pixel(x, y)).lightness() > 128;
        for (int x = edge; x < edge + 12; ++x)
            darkOnWhite = darkOnWhite || QColor(image.pixel(x, y)).lightness() < 128;
    }
    EXPECT_TRUE(lightOnBlack) << "text over the filled part";
    EXPECT_TRUE(darkOnWhite) << "text over the empty part";
}

// A sequence of operations and where it leaves the gauge.
struct Step {
    char op;  // 'M' set maximum to n, 'A' advance n times, 'R' reset
    int n;
};

struct Sequence {
    const char* why;
    std::vector<Step> steps;
    int maximum;
    int progress;
};

void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.why;
}

class GaugeOperations : public ::testing::TestWithParam<Sequence> {};

TEST_P(GaugeOperations, LeaveMaximumAndProgress) {
    const Sequence& c = GetParam();
    TGauge gauge;
    for (const Step& step : c.steps) {
        if (step.op == 'M') gauge.setMaximum(step.n);
        if (step.op == 'A')
            for (int i = 0; i < step.n; ++i) gauge.advance();
        if (step.op == 'R') gauge.reset();
    }
    EXPECT_EQ(gauge.maximum(), c.maximum) << c.why;
    EXPECT_EQ(gauge.progress(), c.progress) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GaugeOperations,
    ::testing::Values(
        Sequence{"the same maximum changes nothing", {{'M', 10}, {'A', 10}, {'M', 10}}, 10, 10},
        Sequence{"a larger maximum keeps the progress", {{'M', 10}, {'A', 10}, {'M', 12}}, 12, 10},
        Sequence{"a smaller maximum lowers the progress", {{'M', 10}, {'A', 7}, {'M', 4}}, 4, 4},
        Sequence{"advance stops at the maximum", {{'M', 2}, {'A', 5}}, 2, 2},
        Sequence{"maximum 0 takes no progress", {{'M', 0}, {'A', 3}}, 0, 0},
        Sequence{"reset keeps the maximum", {{'M', 10}, {'A', 3}, {'R', 0}}, 10, 0},
        Sequence{"a negative count is taken as 0", {{'M', 5}, {'A', 2}, {'M', -1}}, 0, 0}));

class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A run holds the event loop, so the gauge must paint at once; and it advances once per row,
// so it must not paint when the percentage it shows stays the same.
TEST(TGauge, RepaintsAtOnceAndOnlyWhenThePercentageChanges) {
    TGauge gauge;
    gauge.resize(kWidth, kHeight);
    gauge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
    QCoreApplication::processEvents();
    PaintCounter counter;
    gauge.installEventFilter(&counter);

    gauge.setMaximum(1000);  // 0% before and after
    EXPECT_EQ(counter.paints, 0);
    for (int i = 0; i < 9; ++i) gauge.advance();  // 0.9%: still 0%
    EXPECT_EQ(counter.paints, 0);
    gauge.advance();  // 1%, painted before advance returns
    EXPECT_EQ(counter.paints, 1);
    for (int i = 0; i < 990; ++i) gauge.advance();
    EXPECT_EQ(counter.paints, 100) << "one paint per percent from 1% to 100%";
    gauge.advance();  // at the maximum already
    gauge.setMaximum(1000);
    gauge.setMaximum(500);  // progress lowered to 500: still 100%
    EXPECT_EQ(counter.paints, 100);
    gauge.reset();
    EXPECT_EQ(counter.paints, 101);
    EXPECT_EQ(gauge.text(), "0%");
}

}  // namespace
