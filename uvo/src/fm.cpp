// The FM algorithm oscillator (wave 8): up to six sine operators, named by
// the oscillator's algo_source slots, wired by one row of the algorithm
// table. Each operator writes to one of two scratch buses (modulation for
// later slots) or to the oscillator's own block, overwriting or adding, and
// may read a scratch bus as its phase modulation; the marked operator takes
// the oscillator's feedback.
//
// Phase modulation m (S8.23) shifts the table phase by m x 2^31: 1.0 is one
// whole cycle. Feedback shifts it by fb x (w1 + w2) / 2 cycles, w1 and w2
// being the operator's last two table values, which it keeps in its noise
// history between blocks.
#include "dsp.h"
#include "osc_render.h"

#ifdef UVO_AVX512_KERNELS
#include "avx512.h"  // before any other inclusion of the intrinsics
#endif
#if defined(__x86_64__)
#include <immintrin.h>

#include "cpu_level.h"
#endif

// Flags per slot: 0x01 out to scratch bus 1, 0x02 out to scratch bus 2, 0x04
// add to the output, 0x10 modulated by bus 1, 0x20 by bus 2, 0x40 takes the
// feedback, 0x80 marks the feedback output (not read). A slot with neither
// 0x01 nor 0x02 writes the oscillator's block.
const uint8_t fm_algorithms[FM_ALGORITHMS][UVO_FM_OPERATORS] = {
    {0xc1, 0x11, 0x11, 0x14, 0x01, 0x14}, {0xc1, 0x11, 0x11, 0x14, 0x01, 0x14},
    {0x01, 0x11, 0x11, 0x14, 0xc1, 0x14}, {0xc1, 0x11, 0x14, 0x01, 0x11, 0x14},
    {0x41, 0x11, 0x94, 0x01, 0x11, 0x14}, {0xc1, 0x14, 0x01, 0x14, 0x01, 0x14},
    {0x41, 0x94, 0x01, 0x14, 0x01, 0x14}, {0xc1, 0x11, 0x05, 0x14, 0x01, 0x14},
    {0x01, 0x11, 0xc5, 0x14, 0x01, 0x14}, {0x01, 0x11, 0x05, 0x14, 0xc1, 0x14},
    {0x01, 0x05, 0x14, 0xc1, 0x11, 0x14}, {0xc1, 0x05, 0x14, 0x01, 0x11, 0x14},
    {0x01, 0x05, 0x05, 0x14, 0xc1, 0x14}, {0xc1, 0x05, 0x05, 0x14, 0x01, 0x14},
    {0xc1, 0x05, 0x11, 0x14, 0x01, 0x14}, {0x01, 0x05, 0x11, 0x14, 0xc1, 0x14},
    {0xc1, 0x11, 0x02, 0x25, 0x05, 0x14}, {0x01, 0x11, 0x02, 0x25, 0xc5, 0x14},
    {0x01, 0x11, 0x11, 0xc5, 0x05, 0x14}, {0xc1, 0x14, 0x14, 0x01, 0x11, 0x14},
    {0x01, 0x05, 0x14, 0xc1, 0x14, 0x14}, {0x01, 0x14, 0x14, 0xc1, 0x14, 0x14},
    {0xc1, 0x14, 0x14, 0x14, 0x01, 0x14}, {0xc1, 0x14, 0x14, 0x01, 0x14, 0x04},
    {0xc1, 0x14, 0x14, 0x14, 0x04, 0x04}, {0xc1, 0x14, 0x14, 0x04, 0x04, 0x04},
    {0xc1, 0x05, 0x14, 0x01, 0x14, 0x04}, {0x01, 0x05, 0x14, 0xc1, 0x14, 0x04},
    {0x04, 0xc1, 0x11, 0x14, 0x01, 0x14}, {0xc1, 0x14, 0x01, 0x14, 0x04, 0x04},
    {0x04, 0xc1, 0x11, 0x14, 0x04, 0x04}, {0xc1, 0x14, 0x04, 0x04, 0x04, 0x04},
    {0xc4, 0x04, 0x04, 0x04, 0x04, 0x04},
};

namespace {

enum : uint8_t {
  TO_BUS1 = 0x01, TO_BUS2 = 0x02, ADD = 0x04, FROM_BUS1 = 0x10, FROM_BUS2 = 0x20, TAKES_FEEDBACK = 0x40,
};

constexpr uint32_t kPhaseMask = 0x7FFFFFFF;

int32_t* scratch;  // bus 1, bus 2, the temporary: 64 samples each

inline uint32_t uabs(int32_t x) { return x < 0 ? 0u - (uint32_t)x : (uint32_t)x; }

inline int32_t block_peak(const int32_t* block) {
  uint32_t m = 0;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) m = uabs(block[k]) > m ? uabs(block[k]) : m;
  return m > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)m;
}

// The feedback's phase offset: fb x (w1 + w2) / 2 cycles, modulo a cycle.
inline uint32_t feedback_offset(int32_t fb, int32_t w1, int32_t w2) {
  int64_t sum = ((int64_t)w1 + w2) >> 10;
  return (uint32_t)(((((int64_t)(fb >> 10) * sum) >> 4)) * 256);
}

// The linear table read at phase p: w at 2^23 scale.
inline int32_t table_at(const int16_t* v, int L, uint32_t mask, uint32_t p) {
  uint32_t i = (2 * p) >> (32 - L);
  int32_t f = (int32_t)((p << (L + 1)) >> 16);
  return v[i] * 256 + (((v[(i + 1) & mask] - v[i]) * f) >> 8);
}

#if defined(__x86_64__)
const bool use_avx2 = vorpa_cpu().avx2;

// read_modulated of a modulated operator without feedback on the sine table,
// eight frames at a time: each frame's phase is its own (the start plus its
// frames' increments plus its modulation), so the frames need no order. The
// points come as v[i], v[i + 1] pairs; the table's guard entry equals v[0],
// which is what the masked index reads.
__attribute__((target("avx2"))) void sine_mod_avx2(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0,
                                                   int32_t step, const int32_t* mod) {
  const int* pairs = (const int*)sine_table;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i ph = _mm256_add_epi32(_mm256_set1_epi32((int32_t)phase), _mm256_mullo_epi32(lanes, _mm256_set1_epi32((int32_t)inc)));
  __m256i amp = _mm256_add_epi32(_mm256_set1_epi32(a0), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
  const __m256i inc8 = _mm256_set1_epi32((int32_t)(8 * inc)), step8 = _mm256_set1_epi32((int32_t)(8 * (uint32_t)step));
  const __m256i mask = _mm256_set1_epi32((int32_t)kPhaseMask);
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 8) {
    __m256i m = _mm256_slli_epi32(_mm256_loadu_si256((const __m256i*)(mod + k)), 8);
    __m256i p = _mm256_and_si256(_mm256_add_epi32(ph, m), mask);
    __m256i i = _mm256_srli_epi32(p, 23);
    __m256i f = _mm256_srli_epi32(_mm256_slli_epi32(p, 9), 16);
    __m256i pair = _mm256_i32gather_epi32(pairs, i, 2);
    __m256i lo = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16), hi = _mm256_srai_epi32(pair, 16);
    __m256i w = _mm256_add_epi32(_mm256_slli_epi32(lo, 8),
                                 _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), f), 8));
    __m256i s = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(w, 9), _mm256_srai_epi32(amp, 11)), 3);
    __m256i* out = (__m256i*)(block + k);
    _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), s));
    ph = _mm256_add_epi32(ph, inc8);
    amp = _mm256_add_epi32(amp, step8);
  }
}
#endif

// The reader behind the three FM variants; mod may be null and fb 0.
uint32_t read_modulated(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                        const lut* t, const int32_t* mod, int32_t fb, int32_t* hist,
                        int32_t* peak) {
  if (!t) return phase;
  const int16_t* v = t->samples;
  const int L = t->log2_size;
  const uint32_t mask = (uint32_t)t->table_size - 1;
  int32_t amp = a0, step = (a1 - a0) >> 6;
#if defined(__x86_64__)
  if (use_avx2 && mod && !fb && v == sine_table && L == 8) {
    sine_mod_avx2(block, phase, inc, a0, step, mod);
    *peak = block_peak(block);
    return (phase + UVO_BLOCK_FRAMES * inc) & kPhaseMask;
  }
#endif
  int32_t w1 = hist ? hist[0] : 0, w2 = hist ? hist[1] : 0;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t p = phase;
    if (mod) p += (uint32_t)mod[k] * 256u;
    if (fb) p += feedback_offset(fb, w1, w2);
    int32_t w = table_at(v, L, mask, p & kPhaseMask);
    w2 = w1;
    w1 = w;
    block[k] += ((w >> 9) * (amp >> 11)) >> 3;
    amp += step;
    phase = (phase + inc) & kPhaseMask;
  }
  if (hist) {
    hist[0] = w1;
    hist[1] = w2;
  }
  *peak = block_peak(block);
  return phase;
}

uint32_t phase_of(float phase) {
  if (!std::isfinite(phase)) return 0;
  return (uint32_t)((phase - floorf(phase)) * 2147483648.0f) & kPhaseMask;
}

}  // namespace

uint32_t lut_read_linear_mod(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                             const lut* t, const int32_t* mod, int32_t* peak) {
  return read_modulated(block, phase, inc, a0, a1, t, mod, 0, nullptr, peak);
}

uint32_t lut_read_linear_fb(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                            const lut* t, int32_t fb, int32_t* hist, int32_t* peak) {
  return read_modulated(block, phase, inc, a0, a1, t, nullptr, fb, hist, peak);
}

uint32_t lut_read_linear_mod_fb(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0,
                                int32_t a1, const lut* t, const int32_t* mod, int32_t fb,
                                int32_t* hist, int32_t* peak) {
  return read_modulated(block, phase, inc, a0, a1, t, mod, fb, hist, peak);
}

bool fm_init() {
  scratch = (int32_t*)uvo_malloc(3 * UVO_BLOCK_FRAMES * sizeof(int32_t),
                                 uvo_engine.config.alloc_class[3]);
  if (scratch) memset(scratch, 0, 3 * UVO_BLOCK_FRAMES * sizeof(int32_t));
  return scratch != nullptr;
}

void fm_free() {
  uvo_free(scratch);
  scratch = nullptr;
}

uint8_t fm_algorithm_checked(uint32_t algorithm) {
  if (algorithm < FM_ALGORITHMS) return (uint8_t)algorithm;
  uvo_printf("algorithm %u out of range 1..%d, using algorithm 1\n", algorithm, FM_ALGORITHMS - 1);
  return 1;
}

int32_t render_fm_operator(int32_t* out, uint16_t op, const int32_t* mod, int32_t fb, int32_t gain,
                           float base_logfreq) {
  osc_state* o = uvo_engine.oscs[op];
  osc_mod_state* m = uvo_engine.mods[op];
  if (!std::isnan(o->logratio)) m->logfreq = o->logratio + base_logfreq;
  if (!o->wave_table) o->wave_table = lut_choose(1, sine_lutset);
  const int32_t scale = gain >> 11;
  const int32_t a0 = scale * (render_amp(m->last_amp) >> 12);
  const int32_t a1 = scale * (render_amp(m->amp) >> 12);
  const uint32_t inc = phase_inc_per_sample(logfreq_to_freq(m->logfreq));
  int32_t peak = 0;
  if (mod || fb > 0)
    o->phase_acc = read_modulated(out, o->phase_acc, inc, a0, a1, o->wave_table, mod,
                                  fb > 0 ? fb : 0, fb > 0 ? o->render.hist : nullptr, &peak);
  else
    o->phase_acc = lut_read_sine(out, o->phase_acc, inc, a0, a1, o->wave_table, &peak);
  m->last_amp = m->amp;
  return peak;
}

void algo_note_on(uint16_t osc, float freq_hz) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  g.mods[osc]->logfreq = freq_to_logfreq(freq_hz);
  for (int16_t s : o->algo_source) {
    osc_state* op = s == NO_ALGO_SOURCE ? nullptr : osc_get((uint32_t)(uint16_t)s);
    if (!op) continue;
    op->role = SYNTH_IS_ALGO_SOURCE;
    op->note_on_clock = (int32_t)g.sample_clock;
    if (!std::isnan(op->phase)) op->phase_acc = phase_of(op->phase);
    if (op->wave == SINE) op->wave_table = nullptr;
  }
}

void algo_note_off(uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  int32_t now = (int32_t)g.sample_clock;
  for (int16_t s : o->algo_source) {
    osc_state* op = s == NO_ALGO_SOURCE ? nullptr : osc_get((uint32_t)(uint16_t)s);
    if (!op) continue;
    op->note_on_clock = -1;
    op->note_off_clock = now;
  }
  o->note_on_clock = -1;
  o->note_off_clock = now;
}

int32_t render_algo(int32_t* block, uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  const osc_mod_state* m = g.mods[osc];
  if (!scratch) return 0;
  int32_t* bus1 = scratch;
  int32_t* bus2 = scratch + UVO_BLOCK_FRAMES;
  int32_t* temp = scratch + 2 * UVO_BLOCK_FRAMES;
  const uint8_t* row = fm_algorithms[o->algo < FM_ALGORITHMS ? o->algo : 1];
  const int32_t out_gain = render_amp(m->amp) >> 2;
  const int32_t fb = s823(o->feedback);
  int32_t peak = 0;
  for (int i = 0; i < UVO_FM_OPERATORS; i++) {
    uint8_t f = row[i];
    const int32_t* in = (f & FROM_BUS1) ? bus1 : (f & FROM_BUS2) ? bus2 : nullptr;
    int32_t* out = block;
    int32_t gain = out_gain;
    if ((f & TO_BUS1) && (f & FROM_BUS1))
      out = temp;  // reads bus 1 while it writes it
    else if (f & TO_BUS1)
      out = bus1;
    else if (f & TO_BUS2)
      out = bus2;
    if (out != block) gain = S823_ONE;
    if (!(f & ADD)) memset(out, 0, UVO_BLOCK_FRAMES * sizeof(int32_t));
    int16_t s = o->algo_source[i];
    osc_state* op = s == NO_ALGO_SOURCE ? nullptr : osc_get((uint32_t)(uint16_t)s);
    int32_t p = 0;
    // NOTE: an operator at level 0 is silent, as osc_render keeps any
    // oscillator whose amp_coefs[0] is 0; the product form alone would skip
    // that coefficient and play it at full level.
    if (op && op->role == SYNTH_IS_ALGO_SOURCE && op->amp_coefs[COEF_CONST] != 0) {
      osc_compute_mod((uint16_t)s);
      if (op->wave == SINE)
        p = render_fm_operator(out, (uint16_t)s, in, (f & TAKES_FEEDBACK) ? fb : 0, gain, m->logfreq);
    }
    if (out == temp) memcpy(bus1, temp, UVO_BLOCK_FRAMES * sizeof(int32_t));
    if (out == block && p > peak) peak = p;
  }
  return peak;
}
