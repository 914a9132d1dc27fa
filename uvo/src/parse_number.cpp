// Number readers of the wire text, and the wire layer's diagnostic channel.
//
// Integers accumulate modulo 2^64 and callers keep the low bits of their
// field, so any digit string reads the same bits every time. Floats add the
// exponent form that number formatters produce ("1e-05") to the wire's plain
// form; they accumulate in double precision and round once, so a value the
// serializer wrote reads back as the same float.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "parse.h"

static void (*report_sink)(const char* line);

void uvo_wire_set_reporter(void (*sink)(const char* line)) { report_sink = sink; }

void wire_report(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (report_sink)
    report_sink(line);
  else
    fputs(line, stderr);
}

static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of an exponent ("e5", "E-05") starting at s, or 0 when there is none.
static size_t exponent_length(const char* s) {
  if (*s != 'e' && *s != 'E') return 0;
  size_t i = 1;
  if (s[i] == '+' || s[i] == '-') i++;
  if (!is_digit(s[i])) return 0;
  while (is_digit(s[i])) i++;
  return i;
}

static int digit_value(char c, int base) {
  int d = -1;
  if (is_digit(c)) d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

static int64_t read_int(const char* s, size_t* used, bool c_notation) {
  size_t i = 0;
  while (is_space(s[i])) i++;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  int base = 10;
  if (c_notation && s[i] == '0') {
    if ((s[i + 1] == 'x' || s[i + 1] == 'X') && digit_value(s[i + 2], 16) >= 0) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint64_t v = 0;
  for (int d; (d = digit_value(s[i], base)) >= 0; i++) v = v * base + d;
  if (used) *used = i;
  return (int64_t)(neg ? 0 - v : v);
}

int64_t parse_int(const char* s, size_t* used) { return read_int(s, used, false); }
int64_t parse_int_c(const char* s, size_t* used) { return read_int(s, used, true); }

static double pow10_of(int e) {
  static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  int a = e < 0 ? -e : e;
  double p = a <= 22 ? exact[a] : pow(10.0, a);
  return e < 0 ? 1.0 / p : p;
}

// Reads the exponent at s (exponent_length(s) > 0), clamped far outside float range.
static int read_exponent(const char* s) {
  size_t i = 1;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  int v = 0;
  for (; is_digit(s[i]); i++)
    if (v < 1000) v = v * 10 + (s[i] - '0');
  return neg ? -v : v;
}

// The integer part is the digits after an optional sign; the run of
// "-0123456789" decides whether a fraction follows (so "1-2.5" is 1.5).
float parse_float(const char* s, size_t* used) {
  size_t i = 0;
  while (is_space(s[i])) i++;
  size_t start = i;
  bool neg = s[i] == '-';
  size_t j = i;
  if (s[j] == '+' || s[j] == '-') j++;
  double ip = 0;
  bool digits = is_digit(s[j]);
  for (; is_digit(s[j]); j++) ip = ip * 10 + (s[j] - '0');
  if (neg) ip = -ip;
  size_t q = start;
  while (s[q] == '-' || is_digit(s[q])) q++;
  size_t end = q > j ? q : j;
  double v = ip;
  if (s[q] == '.') {
    uint32_t f = 0;
    int k = 0;
    size_t r = q + 1;
    digits = digits || is_digit(s[r]);
    for (; is_digit(s[r]); r++)
      if (k < 7) f = f * 10 + (s[r] - '0'), k++;
    double frac = f / pow10_of(k);
    v = ip + (neg ? -frac : frac);
    end = r;
  }
  if (size_t n = digits ? exponent_length(s + end) : 0) {
    v *= pow10_of(read_exponent(s + end));
    end += n;
  }
  if (used) *used = end;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return (float)v;
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

enum list_kind { LIST_FLOAT, LIST_UNSIGNED, LIST_SIGNED };

static bool in_list_set(char c, list_kind kind) {
  if (c == ' ' || c == ',' || is_digit(c)) return true;
  if (c == '-') return kind != LIST_UNSIGNED;
  return c == '.' && kind == LIST_FLOAT;
}

// Length of the leading list run; float lists step over exponents after a number.
static size_t list_run(const char* s, list_kind kind) {
  size_t i = 0;
  for (;;) {
    if (in_list_set(s[i], kind)) {
      i++;
    } else if (kind == LIST_FLOAT && i > 0 && (is_digit(s[i - 1]) || s[i - 1] == '.') &&
               exponent_length(s + i)) {
      i += exponent_length(s + i);
    } else {
      return i;
    }
  }
}

size_t parse_float_run(const char* s) { return list_run(s, LIST_FLOAT); }

// Walks the elements of the run; `read` stores element k read at s + i.
template <class Read>
static size_t walk_list(const char* s, list_kind kind, int max, uint32_t* given, Read read) {
  size_t run = list_run(s, kind);
  uint32_t mask = 0;
  int k = 0;
  for (size_t i = 0; i < run; k++) {
    if (k == max) {
      wire_report("WARNING: parse__list_##type: More than %d values in \"%.*s\"\n", max,
                  (int)run, s);
      break;
    }
    while (i < run && s[i] == ' ') i++;
    if (i < run && s[i] != ',') {
      read(k, s + i);
      if (k < 32) mask |= 1u << k;
    }
    while (i < run && s[i] != ',') i++;
    if (i == run) break;
    i++;  // past the comma
  }
  if (given) *given = mask;
  return run;
}

template <class T>
static size_t int_list(const char* s, T* out, int max, T def, uint32_t* given, list_kind kind) {
  for (int k = 0; k < max; k++) out[k] = def;
  return walk_list(s, kind, max, given,
                   [&](int k, const char* at) { out[k] = (T)parse_int(at, nullptr); });
}

size_t parse_list_float(const char* s, float* out, int max, float def, uint32_t* given) {
  for (int k = 0; k < max; k++) out[k] = def;
  return walk_list(s, LIST_FLOAT, max, given,
                   [&](int k, const char* at) { out[k] = parse_float(at, nullptr); });
}

size_t parse_list_uint32(const char* s, uint32_t* out, int max, uint32_t def, uint32_t* given) {
  return int_list(s, out, max, def, given, LIST_UNSIGNED);
}

size_t parse_list_uint16(const char* s, uint16_t* out, int max, uint16_t def, uint32_t* given) {
  return int_list(s, out, max, def, given, LIST_UNSIGNED);
}

size_t parse_list_int16(const char* s, int16_t* out, int max, int16_t def, uint32_t* given) {
  return int_list(s, out, max, def, given, LIST_SIGNED);
}
