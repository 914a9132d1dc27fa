// Delay lines: a power-of-two ring of int32 samples with one fixed delay,
// shared by the chorus, the echo and the reverb. The header and the samples
// are one allocation; power-of-two lengths make every index a mask.
#include <cstdlib>

#include "dsp.h"

delay_line* delay_line_new(int32_t length, int32_t delay) {
  if (length <= 0 || (length & (length - 1)) != 0) {
    // Every caller passes a power of two: this is a programming error.
    uvo_printf("delay line len must be power of 2, not %d\n", (int)length);
    uvo_flush_diagnostics();
    abort();
  }
  uint32_t bytes = (uint32_t)sizeof(delay_line) + (uint32_t)length * (uint32_t)sizeof(int32_t);
  delay_line* d = (delay_line*)uvo_malloc(bytes, uvo_engine.config.alloc_class[4]);
  if (!d) {
    uvo_printf("unable to alloc delay line of %d samples\n", (int)length);
    return nullptr;
  }
  d->samples = (int32_t*)(d + 1);
  d->length = length;
  d->log2_length = 0;
  while ((1 << d->log2_length) < length) d->log2_length++;
  d->delay = delay;
  d->write = 0;
  memset(d->samples, 0, (size_t)length * sizeof(int32_t));
  return d;
}

void delay_line_free(delay_line* line) { uvo_free(line); }
