// When a run lets the window's waiting events through: after the first row, after the last, and
// after a row that ends a millisecond or more after the last pass.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "run/EventPass.h"

namespace mig {
namespace {

using std::chrono::microseconds;

TEST(EventPass, AfterTheFirstAndTheLastRowAndThenEveryMillisecond) {
    struct Case {
        const char* why;
        std::vector<long long> endsAtMicros;  // when each row ends, from the run's start
        std::vector<bool> passes;             // the last row is the last of the list
    };
    const Case cases[] = {
        {"short rows: the first, the first row a millisecond after the last pass, the last",
         {0, 300, 999, 1000, 1500, 2100, 2200},
         {true, false, false, true, false, true, true}},
        {"rows longer than a millisecond pass at every row", {0, 1200, 2400}, {true, true, true}},
        {"the interval counts from the last pass, not from the run's start",
         {5000, 5500, 5999, 6000, 6001},
         {true, false, false, true, true}},
        {"a one-row run passes once", {0}, {true}},
        {"a clock that starts at its own zero still passes after the first row",
         {-3'600'000'000LL, -3'599'999'500LL, -3'599'999'000LL, -3'599'998'999LL},
         {true, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EventPass pass;
        const EventPass::Clock::time_point start{std::chrono::hours(1)};
        std::vector<bool> passes;
        for (std::size_t i = 0; i < c.endsAtMicros.size(); ++i)
            passes.push_back(
                pass.due(i + 1 == c.endsAtMicros.size(), start + microseconds(c.endsAtMicros[i])));
        EXPECT_EQ(passes, c.passes);
    }
}

}  // namespace
}  // namespace mig
