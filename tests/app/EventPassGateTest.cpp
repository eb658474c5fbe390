// When a run's row lets the window's waiting events through: at the first row, then once a
// millisecond or more has gone by since the last pass.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

#include "app/FormLayout.h"

namespace {

using mig::form::EventPassGate;
using std::chrono::microseconds;

struct Rows {
    const char* why;
    std::vector<long long> endsAtMicros;  // when each row ends, from the run's start
    std::vector<bool> passes;
};

void PrintTo(const Rows& c, std::ostream* os) {
    *os << c.why;
}

class PassGate : public ::testing::TestWithParam<Rows> {};

TEST_P(PassGate, LetsEventsThroughAtTheFirstRowAndThenEveryMillisecond) {
    const Rows& c = GetParam();
    EventPassGate gate;
    const EventPassGate::Clock::time_point start{std::chrono::hours(1)};
    std::vector<bool> passes;
    for (long long at : c.endsAtMicros) passes.push_back(gate.due(start + microseconds(at)));
    EXPECT_EQ(passes, c.passes) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassGate,
    ::testing::Values(
        Rows{"short rows: the first, then the first row a millisecond after the last pass",
             {0, 300, 999, 1000, 1500, 2100},
             {true, false, false, true, false, true}},
        Rows{"rows longer than a millisecond pass at every row",
             {0, 1200, 2400, 3600},
             {true, true, true, true}},
        Rows{"the interval counts from the last pass, not from the run's start",
             {5000, 5500, 5999, 6000},
             {true, false, false, true}},
        Rows{"a clock that starts at its own zero still passes at the first row",
             {-3'600'000'000LL, -3'599'999'500LL, -3'599'999'000LL},
             {true, false, true}}));

}  // namespace
