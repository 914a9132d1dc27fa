// Chorus: one delay line per channel read at a delay that an LFO sweeps
// around the line's fixed delay D, D x (1 + depth_sign x mod). The left and
// right channels sweep in opposite directions.
//
// Positions are 31-bit fractions of the line (the phase arithmetic of the
// table readers), so the modulated read wraps around the ring by itself and
// never leaves it, whatever the LFO's depth.
#include "dsp.h"

void chorus_process(int32_t* block, delay_line* line, const int32_t* mod, int32_t depth_sign,
                    int32_t level, int32_t feedback) {
  const int L = line->log2_length;
  const uint32_t mask = (uint32_t)line->length - 1;
  const int32_t* v = line->samples;
  const int32_t dq = line->delay << (23 - L);       // the delay as a fraction of the line, S8.23
  const int32_t swing = ((dq >> 12) * (depth_sign >> 11)) >> 12;
  const int32_t lv = level >> 12, fb = feedback >> 12;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    int32_t x = block[k];
    int32_t tap = v[(uint32_t)(line->write - line->delay) & mask];
    // Wraps modulo 2^32 on purpose: only the position within the ring counts.
    int32_t behind = dq + (mod[k] >> 11) * swing;
    uint32_t p = ((uint32_t)line->write << (31 - L)) - 256u * (uint32_t)behind;
    uint32_t i = (2 * p) >> (32 - L);
    int32_t f = (int32_t)((p << (L + 1)) >> 20);
    int32_t a = v[i], b = v[(i + 1) & mask];
    int64_t w = a + (((int64_t)b - a) >> 12) * f;
    block[k] = sat32(x + (w >> 11) * lv);
    delay_push(line, sat32((int64_t)(tap >> 11) * fb + x));
  }
}
