// The plain wave types (sine, pulse, saws, triangle, noise, silent): table
// choice, the interpolating table readers, the renderers, their block-rate
// values as modulation sources, and the engine's random generator.
//
// Phase is an unsigned 31-bit fraction of a cycle; every update masks it to
// 0x7FFFFFFF. Readers ramp the amplitude linearly across the block from the
// start value to the end value and add ((w >> 9) x (amp >> 11)) >> 3, where
// w is the interpolated table value at 2^23 scale.
#include "engine.h"

namespace {

constexpr uint32_t kPhaseMask = 0x7FFFFFFF;
// Renderer amplitudes stay where ((w >> 9) x (amp >> 11)) fits in 32 bits.
constexpr float kAmpLimit = 16.0f;

uint64_t random_state;

inline int32_t amp_fx(float a) { return s823_limited(a, kAmpLimit); }

inline uint32_t uabs(int32_t x) { return x < 0 ? 0u - (uint32_t)x : (uint32_t)x; }

inline int32_t peak_of(uint32_t m) { return m > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)m; }

// The largest absolute value of a block (a loop the compiler vectorises).
inline int32_t block_peak(const int32_t* block) {
  uint32_t m = 0;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t a = uabs(block[k]);
    m = a > m ? a : m;
  }
  return peak_of(m);
}

inline float osc_freq(const osc_mod_state* m) { return logfreq_to_freq(m->logfreq); }

// The table for this note: chosen at the first render after a note-on.
const lut* note_table(osc_state* o, const osc_mod_state* m, const lut* set) {
  if (!o->wave_table) {
    float f = osc_freq(m);
    o->wave_table = lut_choose(f > 0 ? 44100.0f / f : INFINITY, set);
  }
  return o->wave_table;
}

// Four-point third-order Lagrange interpolation through v[i-1] .. v[i+2].
inline int32_t cubic_at(const int16_t* v, uint32_t mask, uint32_t i, int32_t f) {
  int32_t a = v[(i - 1) & mask], b = v[i], c = v[(i + 1) & mask], e = v[(i + 2) & mask];
  int32_t d = c - b;
  int32_t inner = e + (int32_t)(((int64_t)(e - a - 3 * d) * f) >> 16) + 2 * a - 3 * b;
  // (1 - x) / 6 at 2^16 scale
  int32_t omx6 = ((((1 << 23) - (f << 7)) >> 8) * 10922) >> 15;
  int32_t t = (int32_t)(((int64_t)inner * omx6) >> 16);
  return b * 256 + (int32_t)(((int64_t)(d - t) * f) >> 8);
}

}  // namespace

uint32_t phase_inc_per_sample(float freq_hz) {
  float x = freq_hz / 44100.0f * 2147483648.0f;
  if (!(x > 0)) return 0;
  return x >= 2147483648.0f ? kPhaseMask : (uint32_t)x;
}

uint32_t phase_inc_per_block(float freq_hz) {
  float x = freq_hz / 689.0625f * 2147483648.0f;
  if (!(x > 0)) return 0;
  return x >= 2147483648.0f ? kPhaseMask : (uint32_t)x;
}

const lut* lut_choose(float period, const lut* set) {
  if (!set || set[0].table_size == 0) return nullptr;
  const lut* t = set;
  for (; t->table_size; t++)
    if (2.0f * (float)t->highest_harmonic / period < 0.9f) return t;
  return t - 1;
}

UVO_HOT_LOOP uint32_t lut_read_linear(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                         const lut* t, int32_t* peak) {
  if (!t) return phase;
  const int16_t* v = t->samples;
  const int L = t->log2_size;
  const uint32_t mask = (uint32_t)t->table_size - 1;
  int32_t amp = a0, step = (a1 - a0) >> 6;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t i = (2 * phase) >> (32 - L);
    int32_t f = (int32_t)((phase << (L + 1)) >> 16);
    int32_t w = v[i] * 256 + (((v[(i + 1) & mask] - v[i]) * f) >> 8);
    block[k] += ((w >> 9) * (amp >> 11)) >> 3;
    amp += step;
    phase = (phase + inc) & kPhaseMask;
  }
  *peak = block_peak(block);
  return phase;
}

UVO_HOT_LOOP uint32_t lut_read_cubic(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                        const lut* t, int32_t* peak) {
  if (!t) return phase;
  const int16_t* v = t->samples;
  const int L = t->log2_size;
  const uint32_t mask = (uint32_t)t->table_size - 1;
  int32_t amp = a0, step = (a1 - a0) >> 6;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t i = (2 * phase) >> (32 - L);
    int32_t f = (int32_t)((phase << (L + 1)) >> 16);
    int32_t w = cubic_at(v, mask, i, f);
    block[k] += ((w >> 9) * (amp >> 11)) >> 3;
    amp += step;
    phase = (phase + inc) & kPhaseMask;
  }
  *peak = block_peak(block);
  return phase;
}

UVO_HOT_LOOP uint32_t lut_read_sine(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                       const lut* t, int32_t* peak) {
  if (!t) return phase;
  const int16_t* v = sine_table;  // always the 256-entry table with its guard entry
  uint32_t q = 2 * phase, dq = 2 * inc;
  int32_t amp = a0, step = (a1 - a0) >> 6;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t i = q >> 24;
    int32_t f = (int32_t)((q >> 8) & 0xFFFF);
    int32_t w = v[i] * 256 + (((v[i + 1] - v[i]) * f) >> 8);
    block[k] += ((w >> 9) * (amp >> 11)) >> 3;
    amp += step;
    q += dq;
  }
  *peak = block_peak(block);
  return q >> 1;
}

// ---------------------------------------------------------------------------
// Renderers

int32_t render_sine(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, sine_lutset);
  int32_t peak = 0;
  o->phase_acc = lut_read_sine(block, o->phase_acc, phase_inc_per_sample(osc_freq(m)),
                               amp_fx(m->last_amp), amp_fx(m->amp), t, &peak);
  m->last_amp = m->amp;
  return peak;
}

int32_t render_saw(int32_t* block, uint16_t osc, int sign) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, saw_lutset);
  int32_t peak = 0;
  o->phase_acc = lut_read_cubic(block, o->phase_acc, phase_inc_per_sample(osc_freq(m)),
                                sign * amp_fx(m->last_amp), sign * amp_fx(m->amp), t, &peak);
  m->last_amp = m->amp;
  return peak;
}

// saw(p) - saw(p + duty): the second saw starts at the old duty and glides to the new.
int32_t render_pulse(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, saw_lutset);
  uint32_t inc = phase_inc_per_sample(osc_freq(m));
  int32_t a0 = amp_fx(m->last_amp), a1 = amp_fx(m->amp);
  float duty = fminf(fmaxf(std::isnan(m->duty) ? 0.5f : m->duty, 0.01f), 0.99f);
  float last = m->last_duty;
  uint32_t p = o->phase_acc;
  int32_t peak = 0;
  o->phase_acc = lut_read_cubic(block, p, inc, a0, a1, t, &peak);
  uint32_t p2 = (p + (uint32_t)(int32_t)(last * 2147483648.0f)) & kPhaseMask;
  uint32_t inc2 = inc + (uint32_t)(int32_t)((duty - last) / 64.0f * 2147483648.0f);
  lut_read_cubic(block, p2, inc2, -a0, -a1, t, &peak);
  m->last_duty = duty;
  m->last_amp = m->amp;
  return peak;
}

int32_t render_triangle(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, triangle_lutset);
  int32_t peak = 0;
  o->phase_acc = lut_read_linear(block, o->phase_acc, phase_inc_per_sample(osc_freq(m)),
                                 amp_fx(m->last_amp), amp_fx(m->amp), t, &peak);
  m->last_amp = m->amp;
  return peak;
}

// Uniform noise through (1 + z^-1)^2; this block's amplitude, no ramp.
int32_t render_noise(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  int32_t a = amp_fx(uvo_engine.mods[osc]->amp) >> 11;
  int32_t r1 = o->render.hist[0], r2 = o->render.hist[1];
  uint32_t m = 0;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    int32_t r = ((uvo_random() >> 9) * a) >> 3;
    int32_t out = r + 2 * r1 + r2;
    r2 = r1;
    r1 = r;
    block[k] += out;
    uint32_t u = uabs(out);
    if (u > m) m = u;
  }
  o->render.hist[0] = r1;
  o->render.hist[1] = r2;
  return peak_of(m);
}

// Applies the amplitude ramp to what the chain added into the block.
int32_t render_silent(int32_t* block, uint16_t osc) {
  osc_mod_state* m = uvo_engine.mods[osc];
  int32_t amp = amp_fx(m->last_amp), step = (amp_fx(m->amp) - amp) >> 6;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    block[k] = ((amp >> 11) * (block[k] >> 9)) >> 3;
    amp += step;
  }
  m->last_amp = m->amp;
  return block_peak(block);
}

// ---------------------------------------------------------------------------
// Block-rate values: read at the phase, then advance the phase by one block.

namespace {

uint32_t advance_block(osc_state* o, const osc_mod_state* m) {
  uint32_t before = o->phase_acc;
  o->phase_acc = (before + phase_inc_per_block(osc_freq(m))) & kPhaseMask;
  return before;
}

}  // namespace

int32_t compute_mod_sine(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, sine_lutset);
  uint32_t p = advance_block(o, m);
  const int16_t* v = t->samples;
  uint32_t i = (2 * p) >> (32 - t->log2_size);
  int32_t f = (int32_t)((p << (t->log2_size + 1)) >> 16);
  int32_t w = v[i] * 256 + (((v[(i + 1) & (t->table_size - 1)] - v[i]) * f) >> 8);
  return ((w >> 9) * (amp_fx(m->amp) >> 11)) >> 3;
}

int32_t compute_mod_pulse(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  if (!(m->duty >= 0.001f && m->duty <= 0.999f)) m->duty = 0.5f;
  uint32_t p = advance_block(o, m);
  int32_t a = amp_fx(m->amp);
  return (float)p < m->duty * 2147483648.0f ? -a : a;
}

int32_t compute_mod_saw(uint16_t osc, int sign) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  uint32_t p = advance_block(o, m);
  return (((int32_t)(p >> 16) - 0x4000) * ((sign * amp_fx(m->amp)) >> 11)) >> 3;
}

int32_t compute_mod_triangle(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  uint32_t b = advance_block(o, m);
  int32_t q = 4 * (int32_t)(b >> 8);
  int32_t c;
  if (b <= 0x200000FF)
    c = q + 0x800000;
  else if (b < 0x60000100)
    c = 0x2000000 - (q + 0x800000);
  else
    c = q - 0x1800000;
  return (((c - 0x800000) >> 9) * (amp_fx(m->amp) >> 11)) >> 3;
}

int32_t compute_mod_noise(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  uint32_t before = advance_block(o, m);
  if (osc_freq(m) / 689.0625f > 1.0f || o->phase_acc < before)
    o->render.hist[0] = ((uvo_random() >> 9) * (amp_fx(m->amp) >> 11)) >> 3;
  return o->render.hist[0];
}

// ---------------------------------------------------------------------------

// drand48's generator: state = state x 0x5DEECE66D + 11 mod 2^48; the value is
// the low 32 bits of the new state as a signed int, shifted right by 9.
int32_t uvo_random() {
  random_state = (random_state * 0x5DEECE66DULL + 11) & 0xFFFFFFFFFFFFULL;
  return (int32_t)(uint32_t)random_state >> 9;
}

void uvo_random_seed(uint32_t seed) { random_state = ((uint64_t)seed << 32) & 0xFFFFFFFFFFFFULL; }
