// Every sample table written by the BDE: the engine reads each record as pxlib does, and the
// checker accepts the table as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "paradox/Table.h"
#include "tests/support/Pxlib.h"
#include "tests/support/SharedDir.h"
#include "tests/support/TableFiles.h"

namespace {

using mig::test::PxValue;

// The engine's value of one field in the form the pxlib reader gives it.
PxValue engineValue(const pdx::Record& record, int field, pdx::FieldType type) {
    if (record.isNull(field)) return PxValue::null();
    switch (type) {
        case pdx::FieldType::Alpha:
            return PxValue::ofText(record.text(field));
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc:
            return PxValue::ofInteger(record.integer(field));
        case pdx::FieldType::Date:
            return PxValue::ofInteger(record.date(field));
        case pdx::FieldType::Time:
            return PxValue::ofInteger(record.time(field));
        case pdx::FieldType::Number:
        case pdx::FieldType::Money:
            return PxValue::ofNumber(record.number(field));
        case pdx::FieldType::Timestamp:
            return PxValue::ofNumber(record.timestamp(field));
        case pdx::FieldType::Logical:
            return PxValue::ofLogical(record.logical(field));
        case pdx::FieldType::Bytes: {
            const auto raw = record.raw(field);
            return PxValue::ofText(std::string(raw.begin(), raw.end()));
        }
        case pdx::FieldType::Bcd:
            return PxValue::ofText(record.bcdText(field));
        default:
            return PxValue::skipped();
    }
}

// pxlib writes a BCD with no decimals as "1." and lets nibbles that are not digits through as
// other characters; only its clean values are compared, without a trailing point.
bool comparableBcd(PxValue& pxlib) {
    if (pxlib.kind != PxValue::Kind::Text) return true;
    for (char c : pxlib.text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    if (!pxlib.text.empty() && pxlib.text.back() == '.') pxlib.text.pop_back();
    return true;
}

std::string testName(const testing::TestParamInfo<std::filesystem::path>& info) {
    std::string name =
        info.param.parent_path().filename().string() + "_" + info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class SampleTable : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(SampleTable, EngineReadsWhatPxlibReads) {
    const auto& file = GetParam();
    const auto pxlib = mig::test::readWithPxlib(file, mig::test::PxText::Windows1252);
    const auto table = pdx::Table::open(file);
    const pdx::TableInfo& info = table->info();

    ASSERT_EQ(info.fields.size(), pxlib.fields.size());
    for (std::size_t f = 0; f < info.fields.size(); ++f) {
        EXPECT_EQ(info.fields[f].name, pxlib.fields[f].name) << "field " << f + 1;
        EXPECT_EQ(static_cast<int>(info.fields[f].type), pxlib.fields[f].type)
            << info.fields[f].name;
    }
    EXPECT_EQ(info.keyFieldCount, pxlib.keyFields);
    EXPECT_EQ(info.codePage, pxlib.codePage);
    EXPECT_EQ(info.recordSize, pxlib.recordSize);
    EXPECT_EQ(table->recordCount(), static_cast<std::uint32_t>(pxlib.headerRecordCount));

    std::size_t index = 0;
    table->scan([&](const pdx::Record& record, pdx::RecordId) {
        if (index >= pxlib.records.size()) {
            ADD_FAILURE() << "the engine reads more records than pxlib";
            return false;
        }
        for (std::size_t f = 0; f < info.fields.size(); ++f) {
            PxValue expected = pxlib.records[index][f];
            const PxValue actual = engineValue(record, static_cast<int>(f), info.fields[f].type);
            if (info.fields[f].type == pdx::FieldType::Bcd && !comparableBcd(expected)) continue;
            if (expected.kind == PxValue::Kind::Skipped) {  // a memo or BLOB with a value
                EXPECT_FALSE(record.isNull(static_cast<int>(f)))
                    << "record " << index + 1 << ", field " << info.fields[f].name;
                continue;
            }
            EXPECT_EQ(actual, expected)
                << "record " << index + 1 << ", field " << info.fields[f].name;
        }
        ++index;
        return true;
    });
    EXPECT_EQ(index, pxlib.records.size());
}

TEST_P(SampleTable, CheckerAcceptsIt) {
    const pdx::CheckReport report = pdx::checkTable(GetParam());
    std::string problems;
    for (const auto& p : report.problems) problems += "\n  " + p;
    EXPECT_TRUE(report.ok()) << problems;
}

// The checker notes the files of the family that end inside their last block (the legacy
// engine leaves a few at the 1 KiB that holds their last byte in use), and no others.
TEST_P(SampleTable, CheckerNotesTheFilesShortOfTheirLastBlock) {
    std::vector<std::string> shortOfLastBlock;
    for (const auto& file : mig::test::tableFamily(GetParam()))
        if (mig::test::isBlockFile(file)) {
            const std::string bytes = mig::test::readFileBytes(file);
            if (bytes.size() < mig::test::wholeBlocksSize(bytes))
                shortOfLastBlock.push_back(file.filename().string());
        }
    std::vector<std::string> noted;
    for (const auto& note : pdx::checkTable(GetParam()).notes)
        noted.push_back(std::filesystem::path(note.substr(0, note.find(": "))).filename().string());
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, shortOfLastBlock);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleTable, testing::ValuesIn(mig::test::sampleTables()),
                         testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SampleTable);

// The list above comes from the folder; an empty list would pass without reading anything.
TEST(SampleTables, AreFoundWhenTheSharedFolderIsThere) {
    MIG_REQUIRE_SHARED_DIR(shared);
    EXPECT_FALSE(mig::test::sampleTables().empty())
        << "no *.db under " << (shared / "paradox-samples").string();
}

}  // namespace
