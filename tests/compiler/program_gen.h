// Seeded generator of C-subset programs restricted to constructs where the subset and
// C (gcc -fwrapv -funsigned-char) agree: ints and char/int arrays, fully parenthesised
// expressions, divisors and shift amounts kept in range, pure helper calls, bounded
// loops. Every program defines entry(a, b, c), which returns a checksum of its state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct generated_program {
  std::string source;
  std::vector<int32_t> args; // for entry
};

generated_program generate_program(uint32_t seed);
