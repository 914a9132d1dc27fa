// Numbers on the command lines of the tools: the whole argument must be the
// number, within the given range; anything else is the caller's usage error.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// Decimal, hexadecimal (0x) or octal.
inline bool arg_int(const char* s, int64_t lo, int64_t hi, int64_t* out) {
  if (!s || !*s) return false;
  errno = 0;
  char* end;
  long long v = strtoll(s, &end, 0);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

inline bool arg_number(const char* s, double lo, double hi, double* out) {
  if (!s || !*s) return false;
  errno = 0;
  char* end;
  double v = strtod(s, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}
