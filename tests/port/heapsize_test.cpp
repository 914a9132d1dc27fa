/*
 * Runs port_parse_heap_size over a table of texts, expecting a byte count for well-formed sizes
 * and -1 for malformed, negative or overflowing ones.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "port.h"

struct HeapCase {
  const char* text;
  long long bytes;  // -1: refused
};

class PortHeapSize : public testing::TestWithParam<HeapCase> {};

TEST_P(PortHeapSize, ParsesOrRefuses) {
  EXPECT_EQ(port_parse_heap_size(GetParam().text), GetParam().bytes) << GetParam().text;
}

// The suffixes multiply: in "8wM" the w doubles and the M shifts by 20, giving 16 << 20.
INSTANTIATE_TEST_SUITE_P(
    Table, PortHeapSize,
    testing::Values(HeapCase{"64m", 64ll << 20}, HeapCase{"2M", 2ll << 20}, HeapCase{"8wM", 16ll << 20},
                    HeapCase{"100", 100}, HeapCase{"3k", 3072}, HeapCase{"4w", 8},
                    HeapCase{"12q", -1}, HeapCase{"", -1}, HeapCase{"m", -1}, HeapCase{"1Mk", -1},
                    HeapCase{"-5", -1}, HeapCase{"99999999999999999999", -1}),
    [](const testing::TestParamInfo<HeapCase>& tc) {
      // Test names may hold only letters, digits and underscores; the index keeps them distinct,
      // as in "case10__5" for "-5".
      std::string name = "case" + std::to_string(tc.index) + "_";
      for (const char* p = tc.param.text; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });
