// The reads of a column's value, without a server: each value is laid out as the client
// library's output message holds it (the value at its offset, a short NULL indicator at its own).
#include <gtest/gtest.h>

#include <ibase.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "source/ValueText.h"

namespace mig {
namespace {

using K = SourceKind;

// The ends of the 64-bit range are stored values that the text must show in full. The ends of the
// 32-bit range are also the limits within which an integer read succeeds.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// One row's message with a single column: the NULL indicator at 0, the value at 8.
class Message {
  public:
    // The offsets are fixed: the indicator takes the first two bytes, and 8 keeps the value
    // aligned for 64-bit types. As in Firebird, a scale is negative for decimals, so -2 means two
    // of them. The length matters for texts and blobs only. The buffer starts zeroed, so a new
    // message holds a zero value that is not NULL.
    Message(unsigned type, int scale = 0, unsigned length = 0) {
        column_.name = "V";
        column_.type = type;
        column_.scale = scale;
        column_.length = length;
        column_.nullOffset = 0;
        column_.offset = 8;
    }

    // Copies exactly sizeof v bytes, so the argument's type must be the column's storage type. A
    // plain int given to a BIGINT column would fill only half of it, which is why callers write
    // std::int64_t{1}. It also clears the NULL indicator.
    template <typename T>
    Message& value(T v) {
        setNull(false);
        std::memcpy(bytes() + column_.offset, &v, sizeof v);
        return *this;
    }
    // SMALLINT, INTEGER or BIGINT storage by the column's type.
    Message& scaled(std::int64_t v) {
        // The casts would silently cut a value too wide for the column, so the stored numbers in a
        // table of cases have to fit their type: up to 32767 for SMALLINT, for example.
        switch (column_.type) {
            case SQL_SHORT:
                return value(static_cast<std::int16_t>(v));
            case SQL_LONG:
                return value(static_cast<std::int32_t>(v));
            default:
                return value(v);
        }
    }
    // A VARCHAR is a two-byte length followed by its bytes, with no terminator. Bytes of an
    // earlier, longer text stay in the buffer behind a shorter one, so a read must go by the
    // length prefix.
    Message& varying(const std::string& text) {
        value(static_cast<std::uint16_t>(text.size()));
        std::memcpy(bytes() + column_.offset + 2, text.data(), text.size());
        return *this;
    }
    // A CHAR carries no length in the message: the reader takes it from the column. That is why
    // the column's length is set here from the text, blanks included.
    Message& fixed(const std::string& text) {
        column_.length = static_cast<unsigned>(text.size());
        setNull(false);
        std::memcpy(bytes() + column_.offset, text.data(), text.size());
        return *this;
    }
    // A timestamp is two four-byte parts, the day first and the time of day right after it. The
    // call to value writes the day and clears the NULL indicator.
    Message& timestamp(std::int32_t iscDate, std::uint32_t iscTime) {
        value(iscDate);
        std::memcpy(bytes() + column_.offset + 4, &iscTime, sizeof iscTime);
        return *this;
    }
    // Only the indicator changes and the value's bytes stay, so a test can leave a value under a
    // NULL. Writing a value clears the indicator again, so null has to be called last.
    Message& null() {
        setNull(true);
        return *this;
    }

    // This reference and the pointer from data lead into the message itself, so they are good only
    // while it lives.
    const ResultColumn& column() const { return column_; }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(buf_); }

  private:
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(buf_); }
    void setNull(bool null) {
        // Firebird marks NULL with -1 in a two-byte indicator; 0 means that a value is present.
        const short indicator = null ? -1 : 0;
        std::memcpy(bytes() + column_.nullOffset, &indicator, sizeof indicator);
    }

    ResultColumn column_;
    // There are 128 bytes in all. With the value at 8, a fixed text can take 120 bytes and a
    // varying one 118 after its length prefix. Nothing checks this, so a longer test text needs a
    // larger array.
    std::uint64_t buf_[16] = {};  // aligned as the client aligns its messages
};

// Fixes the formats in the test, so that the expected texts do not depend on the machine. The
// decimal comma matters in both directions: numbers are written with it, and texts are read as
// numbers by it.
Regional commaRegional() {
    Regional r;
    r.shortDateFormat = "dd/MM/yyyy";
    r.dateSeparator = '/';
    r.longTimeFormat = "hh:mm:ss";
    r.decimalSeparator = ',';
    return r;
}

// The kind is what the field was declared as, separate from the column's stored type. Numeric is
// just the default: a timestamp read with it still gives its date and time, while K::Date cuts it
// to the day.
std::string text(const Message& m, K kind = K::Numeric) {
    return valueText(m.column(), m.data(), kind, commaRegional());
}
double number(const Message& m, K kind = K::Numeric) {
    return valueFloat(m.column(), m.data(), kind, commaRegional());
}
std::int32_t integer(const Message& m, K kind = K::Numeric) {
    return valueInteger(m.column(), m.data(), kind, commaRegional());
}
// The default here is Timestamp, so the time of day is kept unless a test asks for K::Date.
TDateTime dateTime(const Message& m, K kind = K::Timestamp) {
    return valueDateTime(m.column(), m.data(), kind, commaRegional());
}

// What a read threw, or "(no error)".
template <typename Read>
std::string errorOf(Read read) {
    // Catches DataError alone; another exception escapes and fails the test.
    try {
        read();
    } catch (const DataError& e) {
        return e.what();
    }
    return "(no error)";
}

// NUMERIC/DECIMAL and the plain integers: exact text, the nearest double, the whole part.
TEST(ValueText, ScaledIntegersReadExactlyAtEveryScaleAndLimit) {
    // The column's value is stored times ten to the power of scale: 123450 with scale -2 is
    // 1234.50, shown as "1234,5".
    struct Case {
        unsigned type;
        int scale;
        std::int64_t stored;
        std::string text;
        double number;
        std::optional<std::int32_t> integer;  // none: outside the integer range
    };
    // Zeros at the end of the decimals are dropped and the separator goes with them: 100 at scale
    // -2 reads "1". Below one, the leading zero and the sign stay: -5 at scale -1 reads "-0,5".
    // The integer is cut toward zero, so -327,68 gives -327. The smallest BIGINT has no positive
    // counterpart in 64 bits, so code that simply negated it to get its digits would overflow.
    const std::vector<Case> cases = {
        // No scale: SMALLINT, INTEGER, BIGINT.
        {SQL_SHORT, 0, -32768, "-32768", -32768, -32768},
        {SQL_LONG, 0, kInt32Max, "2147483647", kInt32Max, kInt32Max},
        {SQL_INT64, 0, kInt64Max, "9223372036854775807", 9223372036854775807.0, {}},
        {SQL_INT64, 0, kInt64Min, "-9223372036854775808", -9223372036854775808.0, {}},
        {SQL_INT64, 0, 0, "0", 0, 0},
        // One decimal.
        {SQL_SHORT, -1, 125, "12,5", 12.5, 12},
        {SQL_SHORT, -1, -5, "-0,5", -0.5, 0},
        {SQL_SHORT, -1, 32767, "3276,7", 3276.7, 3276},
        {SQL_LONG, -1, kInt32Min, "-214748364,8", -214748364.8, -214748364},
        {SQL_INT64, -1, kInt64Max, "922337203685477580,7", 922337203685477580.7, {}},
        {SQL_INT64, -1, kInt64Min, "-922337203685477580,8", -922337203685477580.8, {}},
        // Two decimals: prices.
        {SQL_SHORT, -2, 100, "1", 1, 1},
        {SQL_SHORT, -2, -32768, "-327,68", -327.68, -327},
        {SQL_LONG, -2, 123450, "1234,5", 1234.5, 1234},
        {SQL_LONG, -2, 10, "0,1", 0.1, 0},
        {SQL_LONG, -2, -12345, "-123,45", -123.45, -123},
        {SQL_LONG, -2, kInt32Max, "21474836,47", 21474836.47, 21474836},
        {SQL_INT64, -2, kInt64Min, "-92233720368547758,08", -92233720368547758.08, {}},
        // Four decimals.
        {SQL_SHORT, -4, 1, "0,0001", 0.0001, 0},
        {SQL_SHORT, -4, -32768, "-3,2768", -3.2768, -3},
        {SQL_LONG, -4, 12345000, "1234,5", 1234.5, 1234},
        {SQL_LONG, -4, kInt32Min, "-214748,3648", -214748.3648, -214748},
        {SQL_INT64, -4, kInt64Max, "922337203685477,5807", 922337203685477.5807, {}},
        {SQL_INT64, -4, kInt64Min, "-922337203685477,5808", -922337203685477.5808, {}},
        // Eight decimals, as NUMERIC(15,8) holds the jobs' prices and quantities.
        {SQL_INT64, -8, 123450000000, "1234,5", 1234.5, 1234},
        {SQL_INT64, -8, 10000000, "0,1", 0.1, 0},
        {SQL_INT64, -8, 10, "0,0000001", 1e-7, 0},
        {SQL_INT64, -8, -1, "-0,00000001", -1e-8, 0},
        {SQL_INT64, -8, 0, "0", 0, 0},
        {SQL_INT64, -8, 2000000000000000000, "20000000000", 2e10, {}},
        // Eighteen decimals: every digit after the separator.
        {SQL_SHORT, -18, 1, "0,000000000000000001", 1e-18, 0},
        {SQL_LONG, -18, -1, "-0,000000000000000001", -1e-18, 0},
        {SQL_INT64, -18, kInt64Max, "9,223372036854775807", 9.223372036854775807, 9},
        {SQL_INT64, -18, kInt64Min, "-9,223372036854775808", -9.223372036854775808, -9},
        {SQL_INT64, -18, 0, "0", 0, 0},
        {SQL_INT64, -18, 100000000000000000, "0,1", 0.1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " scale " + std::to_string(c.scale) +
                     " stored " + std::to_string(c.stored));
        Message m(c.type, c.scale);
        m.scaled(c.stored);
        // Zero is among the stored values and must not be taken for NULL.
        EXPECT_FALSE(isNullValue(m.column(), m.data()));
        EXPECT_EQ(text(m), c.text);
        // Exact equality on purpose: the read must give the same double as the literal.
        // EXPECT_DOUBLE_EQ would let a difference of a few units in the last place through.
        EXPECT_EQ(number(m), c.number);
        // An empty integer means that the whole part does not fit 32 bits, and then the read must
        // throw instead of wrapping around.
        if (c.integer)
            EXPECT_EQ(integer(m), *c.integer);
        else
            EXPECT_THROW(integer(m), DataError);
    }
}

TEST(ValueText, AWholeNumberOutsideTheIntegerRangeIsRefused) {
    Message bigint(SQL_INT64);
    // Widened before the addition, as 2147483647 + 1 would overflow in 32 bits.
    bigint.value(std::int64_t{kInt32Max} + 1);
    // The expected text is built from the same message and arguments as the error, so a change of
    // wording does not break the test.
    EXPECT_EQ(errorOf([&] { integer(bigint); }),
              base::format(msg::ColumnNumberOutOfIntegerRange, {{"value", "2147483648"}}));

    Message numeric(SQL_INT64, -2);
    // The limit is scaled by 100 for the two decimals, and a further 100 takes it one whole unit
    // below. The error shows the whole part alone, without its decimals.
    numeric.value(std::int64_t{kInt32Min} * 100 - 100);  // -2147483649,00
    EXPECT_EQ(errorOf([&] { integer(numeric); }),
              base::format(msg::ColumnNumberOutOfIntegerRange, {{"value", "-2147483649"}}));

    Message dbl(SQL_DOUBLE);
    dbl.value(3e9);
    // A double out of range gets a message of its own, which does not repeat the value.
    EXPECT_EQ(errorOf([&] { integer(dbl); }), base::format(msg::ColumnValueOutOfIntegerRange));
}

// DOUBLE PRECISION and FLOAT: up to 15 significant digits, exponent form from 1E15 and below
// 1E-4 (with E and no exponent zeros); a dialect-1 NUMERIC, stored as a DOUBLE with a scale,
// rounded to its decimals.
TEST(ValueText, FloatingValuesReadInTheLegacyPlatformsShortestForm) {
    struct Case {
        unsigned type;
        int scale;
        double stored;
        std::string text;
    };
    // The edges come in pairs. 123456789012345 has 15 digits and stays plain, while 1E15 needs 16
    // and takes the exponent; 0,0001 stays plain and 1E-5 does not. A scale changes the form: 1e-7
    // reads "1E-7" without one and "0,0000001" with eight decimals. Negative zero, and -1e-9 once
    // rounded to eight decimals, both lose their sign.
    const std::vector<Case> cases = {
        {SQL_DOUBLE, 0, 1234.5, "1234,5"},
        {SQL_DOUBLE, 0, 0.1, "0,1"},
        {SQL_DOUBLE, 0, -0.1, "-0,1"},
        {SQL_DOUBLE, 0, 1e-7, "1E-7"},
        {SQL_DOUBLE, 0, 0.0001, "0,0001"},
        {SQL_DOUBLE, 0, 0.00001, "1E-5"},
        {SQL_DOUBLE, 0, 1e20, "1E20"},
        {SQL_DOUBLE, 0, -1e20, "-1E20"},
        {SQL_DOUBLE, 0, 1e15, "1E15"},
        {SQL_DOUBLE, 0, 123456789012345, "123456789012345"},
        {SQL_DOUBLE, 0, 1.0 / 3, "0,333333333333333"},
        {SQL_DOUBLE, 0, 2.0 / 3 * 1e-10, "6,66666666666667E-11"},
        {SQL_DOUBLE, 0, 1.7976931348623157e308, "1,79769313486232E308"},
        {SQL_DOUBLE, 0, 0.0, "0"},
        {SQL_DOUBLE, 0, -0.0, "0"},
        {SQL_FLOAT, 0, 1234.5, "1234,5"},
        {SQL_FLOAT, 0, 0.0, "0"},
        {SQL_FLOAT, 0, -0.0, "0"},
        {SQL_FLOAT, 0, 1e-7, "1,0000000116861E-7"},  // the float's own value, as a double
        {SQL_FLOAT, 0, 0.5, "0,5"},
        {SQL_FLOAT, 0, 1e20, "1,00000002004088E20"},
        // Dialect 1: NUMERIC(15,8) and NUMERIC(15,2) are doubles with a scale.
        {SQL_DOUBLE, -8, 1234.5, "1234,5"},
        {SQL_DOUBLE, -8, 0.1, "0,1"},
        {SQL_DOUBLE, -8, 1e-7, "0,0000001"},
        {SQL_DOUBLE, -8, 0.123456789, "0,12345679"},
        {SQL_DOUBLE, -8, -1e-9, "0"},
        {SQL_DOUBLE, -8, -0.0, "0"},
        {SQL_DOUBLE, -2, 1234.5, "1234,5"},
        {SQL_DOUBLE, -2, 2.675, "2,67"},  // the double just below 2.675
        {SQL_DOUBLE, -8, 1e20, "1E20"},   // too large for its decimals: the float form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.type == SQL_FLOAT ? "FLOAT " : "DOUBLE ") +
                     testing::PrintToString(c.stored) + " scale " + std::to_string(c.scale));
        Message m(c.type, c.scale);
        // A FLOAT column holds four bytes. Copying the double as it is would put eight bytes
        // there, and the read would take half of them for a float.
        if (c.type == SQL_FLOAT)
            m.value(static_cast<float>(c.stored));
        else
            m.value(c.stored);
        // In this table a scale marks a dialect-1 NUMERIC, so it also decides the kind that the
        // value is read under.
        EXPECT_EQ(text(m, c.scale ? K::Numeric : K::Float), c.text);
        // The number is the stored one, not the one shown: -1e-9 at scale -8 has the text "0" but
        // still reads as -1e-9. For FLOAT the expected value goes through float too, since 1e-7
        // loses digits there.
        const double expected = c.type == SQL_FLOAT ? static_cast<float>(c.stored) : c.stored;
        EXPECT_EQ(number(m, c.scale ? K::Numeric : K::Float), expected);
    }
}

TEST(ValueText, DoublesRoundToTheNearestWholeNumberAsIntegers) {
    struct Case {
        double stored;
        std::int32_t integer;
    };
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. This differs
    // from the scaled integers, which are cut: there 12,5 gives 12 and any decimals below the
    // whole part are ignored.
    for (const Case& c : std::vector<Case>{{2.4, 2}, {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-2.6, -3}}) {
        Message m(SQL_DOUBLE);
        m.value(c.stored);
        EXPECT_EQ(integer(m, K::Float), c.integer) << c.stored;
    }
}

// NULL reads as the empty text, 0 and day zero, whatever the column's type.
TEST(ValueText, NullReadsAsEmptyOrZeroInEveryType) {
    for (const unsigned type : {SQL_SHORT, SQL_LONG, SQL_INT64, SQL_FLOAT, SQL_DOUBLE, SQL_VARYING,
                                SQL_TEXT, SQL_TYPE_DATE, SQL_TIMESTAMP, SQL_TYPE_TIME}) {
        SCOPED_TRACE("type " + std::to_string(type));
        Message m(type, type == SQL_INT64 ? -8 : 0, 4);
        // The indicator has to be checked before the bytes are touched. Taken as a VARCHAR on a
        // little-endian machine, this number would start with a length of 52501, far beyond the
        // buffer.
        m.value(std::int64_t{123456789});  // a value under the NULL indicator is not read
        m.null();
        EXPECT_TRUE(isNullValue(m.column(), m.data()));
        EXPECT_EQ(text(m), "");
        EXPECT_EQ(number(m), 0);
        EXPECT_EQ(integer(m), 0);
        // Zero is also the true value of 30 December 1899, so only isNullValue can tell a NULL
        // date from that day.
        EXPECT_EQ(dateTime(m), 0);
    }
}

// ISC_DATE counts days from 17 November 1858; ISC_TIME counts 1/10000 s.
TEST(ValueText, DatesAndTimesReadByTheRegionalFormats) {
    // The distance between the two day counts: an ISC_DATE less 15018 is the day number of a
    // TDateTime.
    constexpr std::int32_t dayZero = 15018;  // 30 December 1899
    // 14:05:09 is 50709 seconds, or 507090000 units of 1/10000 s.
    constexpr std::uint32_t afternoon = (14 * 3600 + 5 * 60 + 9) * 10000;

    Message date(SQL_TYPE_DATE);
    date.value(dayZero);
    EXPECT_EQ(text(date, K::Date), "30/12/1899");
    EXPECT_EQ(dateTime(date, K::Date), 0);
    EXPECT_EQ(number(date, K::Date), 0);

    // Day 45351 is stored as 60369, and the read has to take the 15018 off again.
    date.value(dayZero + 45351);  // 29 February 2024
    EXPECT_EQ(text(date, K::Date), "29/02/2024");
    EXPECT_EQ(dateTime(date, K::Date), 45351);

    Message stamp(SQL_TIMESTAMP);
    stamp.timestamp(dayZero + 45352, afternoon);
    EXPECT_EQ(text(stamp), "01/03/2024 14:05:09");
    // The time is the fraction of the day, 50709 / 86400, about 0.5869. The sum is subject to
    // rounding, so here a tiny difference is accepted.
    EXPECT_DOUBLE_EQ(dateTime(stamp), 45352 + (14 * 3600 + 5 * 60 + 9) / 86400.0);
    // A dialect-1 DATE is a timestamp: a Date field reads its day.
    EXPECT_EQ(text(stamp, K::Date), "01/03/2024");
    EXPECT_EQ(dateTime(stamp, K::Date), 45352);

    // Midnight shows the date alone, to the millisecond.
    stamp.timestamp(dayZero + 45352, 9);
    // Nine units are 0.9 ms. They are cut to zero milliseconds, not rounded up to one, so the
    // value counts as midnight.
    EXPECT_EQ(text(stamp), "01/03/2024");
    stamp.timestamp(dayZero + 45352, 10);
    // Ten units are a full millisecond. The time is then shown, although the format has no place
    // for milliseconds and prints only zeros.
    EXPECT_EQ(text(stamp), "01/03/2024 00:00:00");

    // Before day zero the time still counts forwards within its day: noon of 29 December 1899.
    stamp.timestamp(dayZero - 1, 12 * 3600 * 10000);
    EXPECT_EQ(text(stamp), "29/12/1899 12:00:00");
    // In a TDateTime the fraction's size is the time of day whatever the sign, so noon on day -1
    // is -1 - 0.5. Adding the half day would give -0.5, which is noon on day zero.
    EXPECT_EQ(dateTime(stamp), -1.5);

    Message time(SQL_TYPE_TIME);
    time.value(afternoon);
    EXPECT_EQ(text(time, K::Time), "14:05:09");
    // A TIME column has no day, so the result is the fraction alone, on day zero.
    EXPECT_DOUBLE_EQ(dateTime(time, K::Time), (14 * 3600 + 5 * 60 + 9) / 86400.0);
}

// Texts come as stored (bytes untouched, CHAR with its blanks); read as numbers or dates they
// must hold one, blanks around aside.
TEST(ValueText, TextsReadAsStoredAndConvertOnlyWhenTheyHoldAValue) {
    Message varying(SQL_VARYING, 0, 40);
    // The blank after the byte E9 ends the escape, and it also checks that a trailing blank of a
    // VARCHAR is kept.
    varying.varying("Jos\xE9 ");
    EXPECT_EQ(text(varying, K::Text), "Jos\xE9 ");
    Message fixed(SQL_TEXT);
    fixed.fixed("SP  ");
    EXPECT_EQ(text(fixed, K::FixedText), "SP  ");
    varying.varying("");
    EXPECT_EQ(text(varying, K::Text), "");
    // An empty text and a NULL both read as "", but only the NULL one has its indicator set.
    EXPECT_FALSE(isNullValue(varying.column(), varying.data()));

    // Both results are kept as text, holding either the number or the full error; the loop finds
    // out which by what the read gives. Numbers are written with a point here because std::stod
    // reads them back.
    struct Case {
        std::string stored;
        std::string integer;  // the value, or the error
        std::string number;
    };
    const auto notInteger = [](const std::string& s) {
        return base::format(msg::ColumnNotValidInteger, {{"value", s}});
    };
    const auto notFloat = [](const std::string& s) {
        return base::format(msg::ColumnNotValidFloat, {{"value", s}});
    };
    // Text is held to stricter rules than a numeric column: "4,5" is refused as an integer, not
    // cut to 4. "2147483648" is a good number but no valid integer, and the error is the one for
    // invalid text, not the out-of-range one a BIGINT gives. Empty and blank texts are refused,
    // unlike NULL, which reads as 0.
    const std::vector<Case> cases = {
        {"42", "42", "42"},
        {"  +42 ", "42", "42"},
        {"-7", "-7", "-7"},
        {"4,5", notInteger("4,5"), "4.5"},
        {"4.5", notInteger("4.5"), notFloat("4.5")},  // '.' is no separator here
        {"1,5E3", notInteger("1,5E3"), "1500"},
        {"2147483648", notInteger("2147483648"), "2147483648"},
        {"", notInteger(""), notFloat("")},
        {"   ", notInteger("   "), notFloat("   ")},
        {"12a", notInteger("12a"), notFloat("12a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.stored + "'");
        // One message serves every case, so a short text lies over the remains of a longer one and
        // also tests that the length prefix is respected.
        varying.varying(c.stored);
        // The read runs once for its error and, if there was none, again for its value. An
        // unexpected error therefore ends up compared with the number and is shown in the failure.
        const std::string gotInteger = errorOf([&] { integer(varying, K::Text); });
        if (gotInteger == "(no error)")
            EXPECT_EQ(std::to_string(integer(varying, K::Text)), c.integer);
        else
            EXPECT_EQ(gotInteger, c.integer);
        const std::string gotNumber = errorOf([&] { number(varying, K::Text); });
        if (gotNumber == "(no error)")
            EXPECT_EQ(number(varying, K::Text), std::stod(c.number));
        else
            EXPECT_EQ(gotNumber, c.number);
    }

    varying.varying("29/02/2024");
    // The text is read by the regional day/month/year order and gives the same day number as the
    // DATE column holding 29 February 2024.
    EXPECT_EQ(dateTime(varying, K::Text), 45351);
    // A day that its month does not have is an error; it is not carried over into March.
    varying.varying("31/02/2024");
    EXPECT_EQ(errorOf([&] { dateTime(varying, K::Text); }),
              base::format(msg::ColumnNotValidDate, {{"value", "31/02/2024"}}));
}

// A read the column's type does not support names the type.
TEST(ValueText, AReadTheTypeDoesNotSupportNamesTheType) {
    Message boolean(SQL_BOOLEAN);
    // A BOOLEAN is stored in one byte, hence the cast: a plain int would write four.
    boolean.value(static_cast<unsigned char>(1));
    EXPECT_EQ(text(boolean, K::Boolean), "True");
    EXPECT_EQ(errorOf([&] { integer(boolean, K::Boolean); }),
              base::format(msg::ColumnNotInteger, {{"type", "BOOLEAN"}}));
    EXPECT_EQ(errorOf([&] { number(boolean, K::Boolean); }),
              base::format(msg::ColumnNotNumber, {{"type", "BOOLEAN"}}));

    Message numeric(SQL_INT64, -8);
    numeric.value(std::int64_t{1});
    // The type is named as SQL declares it: 64-bit storage with scale -8 becomes NUMERIC(18,8),
    // with the scale shown as a positive number.
    EXPECT_EQ(errorOf([&] { dateTime(numeric); }),
              base::format(msg::ColumnNotDate, {{"type", "NUMERIC(18,8)"}}));

    Message blob(SQL_BLOB, 0, 8);
    // The message of a BLOB column holds only its eight-byte identifier. The contents have to be
    // fetched through a connection, so the value alone cannot give a text.
    blob.value(std::uint64_t{1});
    EXPECT_EQ(errorOf([&] { text(blob, K::Blob); }),
              base::format(msg::ColumnTypeUnreadable, {{"type", "BLOB"}}));
}

}  // namespace
}  // namespace mig
