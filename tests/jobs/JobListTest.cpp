// The job declarations hold together without a database: every field a mapping names is in its
// table's layout and, where the job declares its source fields, among them; names that front
// ends and migracao-cli go by are unique.
#include "jobs/JobList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace mig {
namespace {

template <typename Fields>
bool declares(const Fields& fields, std::string_view name) {
    for (const auto& field : fields)
        if (name == field.name) return true;
    return false;
}

TEST(JobList, MappingsNameDeclaredFieldsAndEveryFrontEndNameIsUnique) {
    std::set<std::string> cliNames, captions, buttons, gauges;
    for (const Job* job : jobList()) {
        SCOPED_TRACE(job->cliName);
        EXPECT_TRUE(cliNames.insert(job->cliName).second);
        EXPECT_TRUE(captions.insert(job->caption).second);
        EXPECT_TRUE(buttons.insert(job->button).second);
        EXPECT_TRUE(gauges.insert(job->gauge).second);
        EXPECT_FALSE(job->countSql.empty());
        EXPECT_NE(job->source == nullptr, job->rowSql.empty()) << "source query or row statement";
        ASSERT_FALSE(job->tables.empty());
        EXPECT_EQ(job->tables.size(), job->walk == Walk::CopyWithSecondRecord ? 2u : 1u);
        if (job->walk == Walk::UpdateFound) {
            ASSERT_NE(job->key.legacyField, nullptr);
            EXPECT_TRUE(declares(job->tables[0].table->fields, job->key.legacyField));
        }
        for (const TableWrite& write : job->tables) {
            for (const MappingStep& step : write.mapping) {
                SCOPED_TRACE(step.legacyField);
                EXPECT_TRUE(declares(write.table->fields, step.legacyField));
                if (job->source == nullptr || step.rule == Rule::Fixed) continue;
                EXPECT_TRUE(declares(job->source->fields, step.source));
                if (step.secondSource) {
                    EXPECT_TRUE(declares(job->source->fields, step.secondSource));
                }
            }
        }
    }
}

}  // namespace
}  // namespace mig
