// What a run's findings record of the rows that fail: the report's kind of each error, and a row
// that stops the run recorded once.
#include "run/Findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mig {
namespace {

class KeptFindings : public FindingSink {
  public:
    void add(const Finding& finding) override { findings.push_back(finding); }
    std::vector<Finding> findings;
};

TEST(Findings, EachKindOfFailingRowHasItsKindInTheReport) {
    struct Case {
        LegacyErrorKind error;
        const char* kind;  // the report's column
    };
    const Case cases[] = {
        {LegacyErrorKind::KeyViolation, "key_violation"},
        {LegacyErrorKind::UnplaceableKey, "unplaceable_key"},
        {LegacyErrorKind::BadNumber, "bad_number"},
        {LegacyErrorKind::BadValue, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KeptFindings sink;
        Findings findings(true, &sink);
        findings.startJob("clientes");
        SourceRow row;
        findings.runStarted(row);
        row.number = 1;
        EXPECT_TRUE(findings.rowFailed(LegacyError(c.error, "it failed", "Acadclie", "CODIGO")))
            << "skipped under --keep-going";
        findings.runEnded(row, RunSummary{});
        ASSERT_EQ(sink.findings.size(), 1u);
        EXPECT_STREQ(findingKindName(sink.findings[0].kind), c.kind);
        EXPECT_TRUE(sink.findings[0].skipped);
    }
}

// Without --keep-going the row that fails stops the run: the run leaves with that row's error,
// which names the row, and the job fails with it. One finding, one failed row.
TEST(Findings, TheRowThatStopsARunIsOneFinding) {
    KeptFindings sink;
    Findings findings(false, &sink);
    findings.startJob("tipo");
    SourceRow row;
    findings.runStarted(row);
    row.number = 2;
    const LegacyError error(LegacyErrorKind::BadNumber, "Not a number in AcadTPagto", "AcadTPagto",
                            "Codigo");
    EXPECT_FALSE(findings.rowFailed(error)) << "the run stops";
    findings.runEnded(row, RunSummary{});
    findings.jobFailed(LegacyError(error.kind(), std::string(error.what()) + " (source row 2)",
                                   error.table(), error.field()));

    ASSERT_EQ(sink.findings.size(), 1u);
    EXPECT_EQ(sink.findings[0].sourceRow, 2);
    EXPECT_EQ(sink.findings[0].kind, FindingKind::BadNumber);
    EXPECT_FALSE(sink.findings[0].skipped);
    EXPECT_EQ(findings.failedRows(), 1);
    EXPECT_EQ(findings.count(FindingKind::BadNumber), 1);
    EXPECT_EQ(findings.listedFailures().size(), 1u);
}

}  // namespace
}  // namespace mig
