#include <gtest/gtest.h>

#include "base/AsciiText.h"

namespace {

// Only A-Z and a-z change case: an accented letter in Windows-1252 or a byte of UTF-8 stays as
// it is, so "SÃO" and "são" are not one name.
TEST(AsciiText, ChangesTheCaseOfAsciiLettersOnly) {
    EXPECT_EQ(base::asciiLowered("PDOXUSRS.LCK"), "pdoxusrs.lck");
    EXPECT_EQ(base::asciiUppered("clientes.db"), "CLIENTES.DB");
    EXPECT_EQ(base::asciiLowered("S\xC3O @[`{"), "s\xC3o @[`{");
    EXPECT_EQ(base::asciiUppered("s\xE3o"), "S\xE3O");
    EXPECT_TRUE(base::equalsIgnoringAsciiCase("ReadCommitted", "READCOMMITTED"));
    EXPECT_FALSE(base::equalsIgnoringAsciiCase("S\xC3O", "s\xE3o"));
    EXPECT_FALSE(base::equalsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(base::equalsIgnoringAsciiCase("@", "`")) << "0x40 and 0x60 are no letters";
}

}  // namespace
