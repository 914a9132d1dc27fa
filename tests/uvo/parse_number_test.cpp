// The wire's number readers: integers with their wrap rule, floats with the
// fraction and exponent rules, and the comma lists.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "parse.h"
#include "wire_recorder.h"

namespace {

// Expected result of one parse_int call. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores. The length in used counts everything the
// reader passed over, including leading spaces and the sign.
struct IntCase {
  const char* name;
  const char* text;
  int64_t value;
  size_t used;
};

class ParseInt : public testing::TestWithParam<IntCase> {};

TEST_P(ParseInt, ReadsValueAndLength) {
  // Starts at a length that no row expects, so a reader that fails to write it is caught even
  // where the right answer is 0.
  size_t used = 99;
  EXPECT_EQ(parse_int(GetParam().text, &used), GetParam().value);
  EXPECT_EQ(used, GetParam().used);
}

// A sign counts as read even without digits after it, so "-" gives length 1 while "abc" gives 0.
// In "  -7," two spaces, the sign and one digit make 4, and the comma is left for the caller.
const IntCase kIntCases[] = {
    {"plain", "42v", 42, 2},
    {"leading_space_and_sign", "  -7,", -7, 4},
    {"plus_sign", "+3", 3, 2},
    {"no_digits_is_zero", "abc", 0, 0},
    {"sign_alone_is_zero", "-", 0, 1},
    {"beyond_32_bits", "99999999999", 99999999999LL, 11},
    // 2^64 + 1: accumulates modulo 2^64, so the low bits are those of the number.
    {"beyond_64_bits_wraps", "18446744073709551617", 1, 20},
    {"stops_at_point", "12.5", 12, 2},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseInt, testing::ValuesIn(kIntCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The prefix picks the base: 0x1F is 1 * 16 + 15 = 31, and the leading zero makes 010 octal, so 8.
TEST(ParseIntC, ReadsHexOctalAndDecimal) {
  size_t used;
  EXPECT_EQ(parse_int_c("0x1F,", &used), 31);
  EXPECT_EQ(used, 4u);
  EXPECT_EQ(parse_int_c("010", &used), 8);
  EXPECT_EQ(parse_int_c("-12", &used), -12);
  EXPECT_EQ(parse_int_c("0x", &used), 0);  // no hex digits: the 0 alone
  EXPECT_EQ(used, 1u);
}

struct FloatCase {
  const char* name;
  const char* text;
  float value;
  size_t used;
};

class ParseFloat : public testing::TestWithParam<FloatCase> {};

// The comparison is exact, without tolerance, so the reader must arrive at the same float as the
// compiler does for the literal in the row.
TEST_P(ParseFloat, ReadsValueAndLength) {
  size_t used = 99;
  float v = parse_float(GetParam().text, &used);
  EXPECT_EQ(v, GetParam().value) << GetParam().text;
  EXPECT_EQ(used, GetParam().used);
}

// Digits past the seventh of the fraction are consumed but don't count, hence length 11 for
// 0.123456789. An "e" without digits after it is left unread, so that the caller can take it as a
// letter.
const FloatCase kFloatCases[] = {
    {"fraction", "60.25", 60.25f, 5},
    {"negative_below_one", "-0.5", -0.5f, 4},
    {"negative_with_integer_part", "-1.5", -1.5f, 4},
    {"no_integer_part", ".5", 0.5f, 2},
    {"negative_no_integer_part", "-.5", -0.5f, 3},
    {"integer", "7v", 7.0f, 1},
    {"first_seven_fraction_digits", "0.123456789", 0.1234567f, 11},
    {"exponent", "1e3", 1000.0f, 3},
    {"negative_exponent", "1e-05", 1e-05f, 5},
    {"exponent_after_fraction", "2.5E+2", 250.0f, 6},
    {"e_without_digits_is_a_letter", "1e", 1.0f, 1},
    {"e_without_mantissa_is_a_letter", "e5", 0.0f, 0},
    {"overflow_saturates", "1e39", FLT_MAX, 4},
    {"negative_overflow_saturates", "-1e39", -FLT_MAX, 5},
    {"long_integer_reads_as_meant", "340282346638528859811704183484516925440", FLT_MAX, 39},
    {"beyond_64_bits_reads_as_meant", "100000000000000000000", 1e20f, 21},
    // The integer part ends at the run of "-0123456789", then the fraction follows.
    {"minus_inside_integer_run", "1-2.5", 1.5f, 5},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseFloat, testing::ValuesIn(kFloatCases),
                         [](const auto& i) { return std::string(i.param.name); });

// One list read into four slots. Bit i of given is set when entry i holds a number, and run is the
// number of characters the list took up. The test indexes values from 0 to 3, so each row must
// supply four.
struct FloatListCase {
  const char* name;
  const char* text;
  std::vector<float> values;  // NaN where the default stays
  uint32_t given;
  size_t run;
};

class ParseListFloat : public testing::TestWithParam<FloatListCase> {};

TEST_P(ParseListFloat, ReadsElements) {
  const FloatListCase& c = GetParam();
  WireRecorder rec;
  float out[4];
  uint32_t given;
  EXPECT_EQ(parse_list_float(c.text, out, 4, NAN, &given), c.run);
  for (size_t i = 0; i < 4; i++) {
    // NaN never equals itself, so slots that keep the default need their own test.
    if (std::isnan(c.values[i]))
      EXPECT_TRUE(std::isnan(out[i])) << "element " << i;
    else
      EXPECT_EQ(out[i], c.values[i]) << "element " << i;
  }
  EXPECT_EQ(given, c.given);
  EXPECT_TRUE(rec.reports.empty());
}

// A trailing comma belongs to the run but gives no entry: " 1 , 2 ," is 8 characters long and sets
// two bits.
const FloatListCase kFloatListCases[] = {
    {"empty_entry_keeps_default", "0.5,,1", {0.5f, NAN, 1, NAN}, 0b101, 6},
    {"spaces_around_entries", " 1 , 2 ,", {1, 2, NAN, NAN}, 0b11, 8},
    {"leading_comma", ",3", {NAN, 3, NAN, NAN}, 0b10, 2},
    {"negative_and_fraction", "-0.25,-3", {-0.25f, -3, NAN, NAN}, 0b11, 8},
    {"exponents_inside", "1e-3,2E2,5", {0.001f, 200, 5, NAN}, 0b111, 10},
    {"ends_at_letter", "1,2v3", {1, 2, NAN, NAN}, 0b11, 3},
    {"nothing", "v", {NAN, NAN, NAN, NAN}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseListFloat, testing::ValuesIn(kFloatListCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ParseList, MoreThanMaximumWarnsAndKeepsTheFirst) {
  // The list reader takes no recorder argument, so rec has to exist before the call for the
  // warning to land in it.
  WireRecorder rec;
  float out[10];
  parse_list_float("0,1,2,3,4,5,6,7,8,9,10", out, 10, NAN, nullptr);
  EXPECT_EQ(out[9], 9.0f);
  ASSERT_EQ(rec.reports.size(), 1u);
  // The "##type" is literal text in the message, and the comparison covers the whole line with its
  // newline.
  EXPECT_EQ(rec.reports[0],
            "WARNING: parse__list_##type: More than 10 values in \"0,1,2,3,4,5,6,7,8,9,10\"\n");
}

TEST(ParseList, ExactlyMaximumWithTrailingCommaDoesNotWarn) {
  WireRecorder rec;
  uint16_t out[2];
  parse_list_uint16("4,5,", out, 2, 0xFFFF, nullptr);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_TRUE(rec.reports.empty());
}

// A minus is not part of an unsigned list, so the run is just "3," and the second slot keeps its
// default.
TEST(ParseList, UnsignedRunStopsAtMinus) {
  uint16_t out[2];
  EXPECT_EQ(parse_list_uint16("3,-4", out, 2, 0xFFFF, nullptr), 2u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 0xFFFF);
}

TEST(ParseList, SignedKeepsLowBits) {
  int16_t out[3];
  parse_list_int16("-2,70000,", out, 3, 0x7FFF, nullptr);
  EXPECT_EQ(out[0], -2);
  // 70000 - 65536 = 4464 is what remains in 16 bits.
  EXPECT_EQ(out[1], (int16_t)70000);
  EXPECT_EQ(out[2], 0x7FFF);
}

// The default here is 0, which a sender could also write, so only the mask tells the empty second
// entry from a given zero.
TEST(ParseList, Uint32ReportsGivenElements) {
  uint32_t out[3], given;
  parse_list_uint32("1,,5", out, 3, 0, &given);
  EXPECT_EQ(given, 0b101u);
  EXPECT_EQ(out[2], 5u);
}

}  // namespace
