// Fixed-point sine and cosine in S8.23 (log2, exp2 and the fast square root
// are inline in fxpt.h).
#include "engine_state.h"
#include "fxpt.h"

int32_t sin_fxpt(int32_t cycles) {
  int32_t b = 4 * cycles;
  int32_t r = b & 0x7FFFFC;
  if (b & 0x800000) r = S823_ONE - r;  // odd quarter
  int32_t v = fxpt_interp(fxpt_qsin_table, r);
  return (b & 0x1000000) ? v : -v;     // the table holds -sin
}

int32_t cos_fxpt(int32_t cycles) { return sin_fxpt(cycles + 0x200000); }

