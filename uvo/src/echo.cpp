// Echo: one delay line per channel whose tap is added to the block and fed
// back into the line. A positive filter coefficient low-passes the feedback
// path (one pole: each value pushed leans towards the one before it); a
// negative one adds the next-older tap, a comb on what is heard and fed back.
#include "dsp.h"

void echo_process(int32_t* block, delay_line* line, int32_t level, int32_t feedback,
                  int32_t filter) {
  const int32_t lv = level >> 12;
  const uint32_t mask = (uint32_t)line->length - 1;
  if (filter == 0) {
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
      int32_t x = block[k], e = delay_read(line, 0);
      delay_push(line, sat32(mul23(feedback, e) + x));
      block[k] = sat32(x + (int64_t)lv * (e >> 11));
    }
  } else if (filter > 0) {
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
      int32_t x = block[k], e = delay_read(line, 0);
      int64_t v = mul23(feedback, e) + x;
      int32_t last = line->samples[(uint32_t)(line->write - 1) & mask];
      delay_push(line, sat32(v + mul23(filter, last - v)));
      block[k] = sat32(x + (int64_t)lv * (e >> 11));
    }
  } else {
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
      int32_t x = block[k];
      int32_t e = sat32(delay_read(line, 0) + mul23(filter, delay_read(line, 1)));
      delay_push(line, sat32(mul23(feedback, e) + x));
      block[k] = sat32(x + (int64_t)lv * (e >> 11));
    }
  }
}
