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
    LegacyError stop = error;
    stop.setPlace({2, &msg::RowKindPaymentKind, "AB"});
    findings.jobFailed(stop);

    ASSERT_EQ(sink.findings.size(), 1u);
    EXPECT_EQ(sink.findings[0].sourceRow, 2);
    EXPECT_EQ(sink.findings[0].kind, FindingKind::BadNumber);
    EXPECT_FALSE(sink.findings[0].skipped);
    EXPECT_EQ(findings.failedRows(), 1);
    EXPECT_EQ(findings.count(FindingKind::BadNumber), 1);
    EXPECT_EQ(findings.listedFailures().size(), 1u);
}

// A run stopped by an error its observer was not asked about (a table refused, a value the
// mapping could not convert): the row goes in the finding's columns, and the detail is the
// message without it; when a failed commit's note follows the row, the text stays whole.
TEST(Findings, ARunsStopIsRecordedWithItsRowAsData) {
    struct Case {
        const char* name;
        bool legacy;
        LegacyErrorKind legacyKind;
        const char* note;
        FindingKind kind;
        const char* detail;
    };
    const Case cases[] = {
        {"other error", false, LegacyErrorKind::BadValue, "", FindingKind::Error, "It failed"},
        {"refused table", true, LegacyErrorKind::TableRefused, "", FindingKind::RefusedTable,
         "It failed"},
        {"with a note", false, LegacyErrorKind::BadValue, "Rows not kept", FindingKind::Error,
         "It failed (source row 4, product 789). Rows not kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptFindings sink;
        Findings findings(false, &sink);
        findings.startJob("produtos");
        SourceRow row;
        row.noun = &msg::RowKindProduct;
        findings.runStarted(row);
        row.number = 4;
        findings.runEnded(row, RunSummary{3, 3, 0});
        const auto fail = [&](DataError&& error) {
            error.setPlace({4, &msg::RowKindProduct, "789"});
            if (*c.note != '\0') error.setNote(c.note);
            findings.jobFailed(error);
        };
        if (c.legacy)
            fail(LegacyError(c.legacyKind, "It failed", "Aprdtrib", {}));
        else
            fail(DataError("It failed"));

        ASSERT_EQ(sink.findings.size(), 1u);
        const Finding& f = sink.findings[0];
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.detail, c.detail);
        EXPECT_EQ(f.sourceRow, 4);
        EXPECT_EQ(f.sourceKey, "789") << "the error's own row";
        EXPECT_EQ(rowPlaceText(f.place()), "source row 4, product 789");
    }
}

}  // namespace
}  // namespace mig
