// The reads of source fields as a table of cases over the fixture rows (tests/fixtures/rows.sql),
// shared by the embedded tests (tests/source) and the server tests (tests/server): the same reads
// must give the same values both ways.
#pragma once

#include <string>
#include <vector>

#include "source/SourceQuery.h"

namespace mig::test {

enum class Read { AsString, AsInteger, AsFloat, AsDateTime };

struct ReadCase {
    std::string what;  // why the case is here
    std::string sql;   // one row, one column named V
    SourceKind kind;   // the declared field
    Read read;
    std::string text;  // expected AsString
    double number;     // expected AsInteger, AsFloat or AsDateTime
};

// Regional formats the cases expect: dd/MM/yyyy, "/", hh:mm:ss, ",".
Regional readCaseRegional();
const std::vector<ReadCase>& readCases();

// Runs every case on the connection, reporting each failure with the case's description.
void checkReadCases(SqlConnection& connection);

}  // namespace mig::test
