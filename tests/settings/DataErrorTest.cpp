// An error's source row and note are data; what() shows them after the message, as every
// front end and report has shown a stopped row.
#include "settings/DataError.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Messages.h"

namespace mig {
namespace {

TEST(DataError, WhatShowsTheMessageWithItsRowAndNote) {
    struct Case {
        const char* name;
        RowPlace place;
        const char* note;
        const char* what;
    };
    const Case cases[] = {
        {"alone", {}, "", "Not a number"},
        {"row and code",
         {57, &msg::RowKindClient, "42"},
         "",
         "Not a number (source row 57, client 42)"},
        {"row without code", {3, &msg::RowKindClient, ""}, "", "Not a number (source row 3)"},
        {"row and note",
         {5, &msg::RowKindGroup, "7"},
         "Rows not kept",
         "Not a number (source row 5, group 7). Rows not kept"},
        {"note alone", {}, "Rows not kept", "Not a number. Rows not kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataError error("Not a number");
        if (c.place.row > 0) error.setPlace(c.place);
        if (*c.note != '\0') error.setNote(c.note);
        EXPECT_EQ(std::string(error.what()), c.what);
        EXPECT_STREQ(error.message(), "Not a number") << "the message stays as it was made";
        EXPECT_EQ(error.place().row, c.place.row);
        EXPECT_EQ(error.place().code, c.place.code);
    }
}

// The row is shown in the operator's language, the code as the source holds it.
TEST(DataError, TheRowIsShownInTheOperatorsLanguage) {
    base::setLanguage(base::Language::Portuguese);
    const std::string pt = rowPlaceText({2, &msg::RowKindPaymentKind, "ÁB"});
    const std::string ptNoCode = rowPlaceText({2, &msg::RowKindPaymentKind, ""});
    base::setLanguage(base::Language::English);
    EXPECT_EQ(pt, "linha 2 da origem, tipo de pagamento ÁB");
    EXPECT_EQ(ptNoCode, "linha 2 da origem");
    EXPECT_EQ(rowPlaceText({2, &msg::RowKindPaymentKind, "ÁB"}), "source row 2, payment kind ÁB");
}

}  // namespace
}  // namespace mig
