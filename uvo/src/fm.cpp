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
#elif defined(__SSE2__)
#include <emmintrin.h>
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

// A block copied, or cleared where from is null, in plain 16-byte moves: an
// inlined memset or memcpy of this size becomes a string move whose start-up
// costs more than the moving.
inline void copy_block(int32_t* to, const int32_t* from) {
#if defined(__SSE2__)
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 4)
    _mm_storeu_si128((__m128i*)(to + k), from ? _mm_loadu_si128((const __m128i*)(from + k)) : _mm_setzero_si128());
#else
  if (from)
    memcpy(to, from, UVO_BLOCK_FRAMES * sizeof(int32_t));
  else
    memset(to, 0, UVO_BLOCK_FRAMES * sizeof(int32_t));
#endif
}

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

// table_at on the sine table at eight phases of 31 bits. The points come as
// v[i], v[i + 1] pairs; the table's guard entry equals v[0], which is what
// the masked index reads.
__attribute__((target("avx2"))) inline __m256i sine_at_avx2(__m256i p) {
  __m256i i = _mm256_srli_epi32(p, 23);
  __m256i f = _mm256_srli_epi32(_mm256_slli_epi32(p, 9), 16);
  __m256i pair = _mm256_i32gather_epi32((const int*)sine_table, i, 2);
  __m256i lo = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16), hi = _mm256_srai_epi32(pair, 16);
  return _mm256_add_epi32(_mm256_slli_epi32(lo, 8),
                          _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), f), 8));
}

// The reader's sample of w at level amp.
__attribute__((target("avx2"))) inline __m256i at_level_avx2(__m256i w, __m256i amp) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(w, 9), _mm256_srai_epi32(amp, 11)), 3);
}

// read_modulated of a modulated operator without feedback on the sine table,
// eight frames at a time: each frame's phase is its own (the start plus its
// frames' increments plus its modulation), so the frames need no order.
// Returns the block's peak as block_peak gives it (the unsigned size of
// INT32_MIN held at INT32_MAX).
__attribute__((target("avx2"))) int32_t sine_mod_avx2(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0,
                                                      int32_t step, const int32_t* mod) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i ph = _mm256_add_epi32(_mm256_set1_epi32((int32_t)phase), _mm256_mullo_epi32(lanes, _mm256_set1_epi32((int32_t)inc)));
  __m256i amp = _mm256_add_epi32(_mm256_set1_epi32(a0), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
  const __m256i inc8 = _mm256_set1_epi32((int32_t)(8 * inc)), step8 = _mm256_set1_epi32((int32_t)(8 * (uint32_t)step));
  const __m256i mask = _mm256_set1_epi32((int32_t)kPhaseMask);
  __m256i peak = _mm256_setzero_si256();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 8) {
    __m256i m = _mm256_slli_epi32(_mm256_loadu_si256((const __m256i*)(mod + k)), 8);
    __m256i s = at_level_avx2(sine_at_avx2(_mm256_and_si256(_mm256_add_epi32(ph, m), mask)), amp);
    __m256i* out = (__m256i*)(block + k);
    __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(out), s);
    _mm256_storeu_si256(out, sum);
    peak = _mm256_max_epu32(peak, _mm256_abs_epi32(sum));
    ph = _mm256_add_epi32(ph, inc8);
    amp = _mm256_add_epi32(amp, step8);
  }
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  uint32_t top = (uint32_t)_mm_cvtsi128_si32(m);
  return top > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)top;
}
#endif

// The reader behind the three FM variants; mod may be null and fb 0, and
// peak null where nobody reads it.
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
    int32_t p = sine_mod_avx2(block, phase, inc, a0, step, mod);
    if (peak) *peak = p;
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
  if (peak) *peak = block_peak(block);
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

namespace {

// An operator's levels at the block's ends and its increment, its table chosen.
struct operator_ramp {
  int32_t a0, a1;
  uint32_t inc;
};
operator_ramp ramp_of(uint16_t op, int32_t gain, float base_logfreq) {
  osc_state* o = uvo_engine.oscs[op];
  osc_mod_state* m = uvo_engine.mods[op];
  if (!std::isnan(o->logratio)) m->logfreq = o->logratio + base_logfreq;
  if (!o->wave_table) o->wave_table = lut_choose(1, sine_lutset);
  const int32_t scale = gain >> 11;
  return {scale * (render_amp(m->last_amp) >> 12), scale * (render_amp(m->amp) >> 12),
          phase_inc_per_sample(logfreq_to_freq(m->logfreq))};
}

}  // namespace

int32_t render_fm_operator(int32_t* out, uint16_t op, const int32_t* mod, int32_t fb, int32_t gain,
                           float base_logfreq, bool peak_wanted) {
  osc_state* o = uvo_engine.oscs[op];
  osc_mod_state* m = uvo_engine.mods[op];
  const auto [a0, a1, inc] = ramp_of(op, gain, base_logfreq);
  int32_t peak = 0;
  if (mod || fb > 0)
    o->phase_acc = read_modulated(out, o->phase_acc, inc, a0, a1, o->wave_table, mod,
                                  fb > 0 ? fb : 0, fb > 0 ? o->render.hist : nullptr,
                                  peak_wanted ? &peak : nullptr);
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

namespace {

// The algorithm's slots; where `lanes` is given, the feedback operator's
// samples come from the oscillator's lane (`lane`), its modulation step and
// reader having run there.
int32_t render_slots(int32_t* block, uint16_t osc, const fm_lanes* lanes = nullptr, int lane = 0) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  const osc_mod_state* m = g.mods[osc];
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
    if (!(f & ADD)) copy_block(out, nullptr);
    int32_t p = 0;
    if (lanes && (f & TAKES_FEEDBACK)) {
      for (int k = 0; k < UVO_BLOCK_FRAMES; k++) out[k] += lanes->frames[k][lane];
      if (out == block && lanes->lane[lane].t) p = block_peak(block);  // without a table the reader gives 0
    } else {
      int16_t s = o->algo_source[i];
      osc_state* op = s == NO_ALGO_SOURCE ? nullptr : osc_get((uint32_t)(uint16_t)s);
      // NOTE: an operator at level 0 is silent, as osc_render keeps any
      // oscillator whose amp_coefs[0] is 0; the product form alone would skip
      // that coefficient and play it at full level.
      if (op && op->role == SYNTH_IS_ALGO_SOURCE && op->amp_coefs[COEF_CONST] != 0) {
        osc_compute_mod((uint16_t)s);
        if (op->wave == SINE)
          p = render_fm_operator(out, (uint16_t)s, in, (f & TAKES_FEEDBACK) ? fb : 0, gain, m->logfreq,
                                 out == block);
      }
    }
    if (out == temp) copy_block(bus1, temp);
    if (out == block && p > peak) peak = p;
  }
  return peak;
}

inline void touch(uint64_t* t, uint32_t osc) { t[(osc >> 6) % FM_TOUCH_WORDS] |= 1ull << (osc & 63); }

// A modulation source whose step reads nothing but its own state.
bool plain_source(const osc_state* s) {
  for (uint16_t x : s->mod_source)
    if (x != NO_OSC && x != s->osc) return false;
  switch (s->wave) {
    case SINE: case PULSE: case SAW_DOWN: case SAW_UP: case TRIANGLE: return true;
    default: return false;  // noise draws from a generator the others share
  }
}

// Adds the oscillator's modulation sources to t; false if one is not plain.
// `last` is the source found plain last (a voice's operators share theirs).
bool touch_sources(uint64_t* t, const osc_state* o, uint16_t* last) {
  for (uint16_t x : o->mod_source) {
    if (x == NO_OSC || x == o->osc || x == *last) continue;
    const osc_state* s = osc_get(x);
    if (!s) continue;
    if (!plain_source(s)) return false;
    touch(t, x);
    *last = x;
  }
  return true;
}

// The slot of an algorithm that can join lanes: its feedback operator's,
// which no other slot modulates; else -1.
int feedback_slot(const osc_state* o) {
  const uint8_t* row = fm_algorithms[o->algo < FM_ALGORITHMS ? o->algo : 1];
  for (int i = 0; i < UVO_FM_OPERATORS; i++)
    if (row[i] & TAKES_FEEDBACK) return row[i] & (FROM_BUS1 | FROM_BUS2) ? -1 : i;
  return -1;
}

// The feedback reader of read_modulated for the sounding lanes, a frame of
// every lane at a time: the lanes' chains from sample to sample overlap.
void feedback_lanes(fm_lanes& b) {
  int at[FM_LANES], n = 0;
  uint32_t phase[FM_LANES];
  int32_t amp[FM_LANES], step[FM_LANES], w1[FM_LANES], w2[FM_LANES];
  for (int j = 0; j < b.n; j++) {
    const fm_lane& l = b.lane[j];
    if (!l.sounds) continue;
    if (!l.t) {  // the reader writes nothing without a table
      for (int k = 0; k < UVO_BLOCK_FRAMES; k++) b.frames[k][j] = 0;
      continue;
    }
    at[n] = j;
    phase[n] = l.phase;
    amp[n] = l.a0;
    step[n] = (l.a1 - l.a0) >> 6;
    w1[n] = l.hist[0];
    w2[n] = l.hist[1];
    n++;
  }
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    for (int q = 0; q < n; q++) {
      const fm_lane& l = b.lane[at[q]];
      const lut* t = l.t;
      uint32_t p = phase[q] + feedback_offset(l.fb, w1[q], w2[q]);
      int32_t w = table_at(t->samples, t->log2_size, (uint32_t)t->table_size - 1, p & kPhaseMask);
      w2[q] = w1[q];
      w1[q] = w;
      b.frames[k][at[q]] = ((w >> 9) * (amp[q] >> 11)) >> 3;
      amp[q] += step[q];
      phase[q] = (phase[q] + l.inc) & kPhaseMask;
    }
  }
  for (int q = 0; q < n; q++) {
    b.lane[at[q]].hist[0] = w1[q];
    b.lane[at[q]].hist[1] = w2[q];
  }
}

#if defined(__x86_64__)
// The same for the lanes on the sine table, eight to a vector. With the table's
// values below 2^23 the sum of the last two fits 32 bits, and the feedback
// offset keeps only bits 4..27 of its product, which the low 32 bits of the
// product hold.
bool feedback_lanes_fit_avx2(const fm_lanes& b) {
  for (int j = 0; j < b.n; j++) {
    const fm_lane& l = b.lane[j];
    if (!l.sounds) continue;
    if (!l.t || l.t->samples != sine_table || l.t->log2_size != 8) return false;
    for (int h = 0; h < 2; h++)
      if (l.hist[h] >= (1 << 29) || l.hist[h] <= -(1 << 29)) return false;
  }
  return true;
}

// V vectors of eight lanes, interleaved so that one's chain runs while the
// other's waits.
template <int V>
__attribute__((target("avx2"))) void feedback_lanes_avx2(fm_lanes& b) {
  alignas(32) int32_t words[7][FM_LANES] = {};  // phase, inc, amp, step, fb >> 10, w1, w2
  for (int j = 0; j < b.n; j++) {
    const fm_lane& l = b.lane[j];
    if (!l.sounds) continue;
    words[0][j] = (int32_t)l.phase;
    words[1][j] = (int32_t)l.inc;
    words[2][j] = l.a0;
    words[3][j] = (l.a1 - l.a0) >> 6;
    words[4][j] = l.fb >> 10;
    words[5][j] = l.hist[0];
    words[6][j] = l.hist[1];
  }
  const __m256i mask = _mm256_set1_epi32((int32_t)kPhaseMask);
  __m256i ph[V], inc[V], amp[V], step[V], fb[V], w1[V], w2[V];
  for (int v = 0; v < V; v++) {
    ph[v] = _mm256_load_si256((const __m256i*)(words[0] + 8 * v));
    inc[v] = _mm256_load_si256((const __m256i*)(words[1] + 8 * v));
    amp[v] = _mm256_load_si256((const __m256i*)(words[2] + 8 * v));
    step[v] = _mm256_load_si256((const __m256i*)(words[3] + 8 * v));
    fb[v] = _mm256_load_si256((const __m256i*)(words[4] + 8 * v));
    w1[v] = _mm256_load_si256((const __m256i*)(words[5] + 8 * v));
    w2[v] = _mm256_load_si256((const __m256i*)(words[6] + 8 * v));
  }
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    for (int v = 0; v < V; v++) {
      __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(w1[v], w2[v]), 10);
      __m256i off = _mm256_slli_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(fb[v], sum), 4), 8);
      __m256i w = sine_at_avx2(_mm256_and_si256(_mm256_add_epi32(ph[v], off), mask));
      w2[v] = w1[v];
      w1[v] = w;
      _mm256_store_si256((__m256i*)(b.frames[k] + 8 * v), at_level_avx2(w, amp[v]));
      amp[v] = _mm256_add_epi32(amp[v], step[v]);
      ph[v] = _mm256_and_si256(_mm256_add_epi32(ph[v], inc[v]), mask);
    }
  }
  for (int v = 0; v < V; v++) {
    _mm256_store_si256((__m256i*)(words[5] + 8 * v), w1[v]);
    _mm256_store_si256((__m256i*)(words[6] + 8 * v), w2[v]);
  }
  for (int j = 0; j < b.n; j++) {
    if (!b.lane[j].sounds) continue;
    b.lane[j].hist[0] = words[5][j];
    b.lane[j].hist[1] = words[6][j];
  }
}
#endif

}  // namespace

int32_t render_algo(int32_t* block, uint16_t osc) {
  if (!scratch) return 0;
  return render_slots(block, osc);
}

bool fm_lane_fits(uint32_t osc, uint64_t* touches) {
  const engine_state& g = uvo_engine;
  const osc_state* o = g.oscs[osc];
  if (!scratch || o->wave != ALGO || o->render_stamp == g.sample_clock || o->amp_coefs[0] == 0 ||
      o->chained != NO_OSC || s823(o->feedback) <= 0)
    return false;
  const int k = feedback_slot(o);
  if (k < 0) return false;
  const int16_t fo = o->algo_source[k];
  const osc_state* op = fo == NO_ALGO_SOURCE ? nullptr : osc_get((uint32_t)(uint16_t)fo);
  if (!op || op->role != SYNTH_IS_ALGO_SOURCE || op->amp_coefs[COEF_CONST] == 0 || op->wave != SINE) return false;
  memset(touches, 0, FM_TOUCH_WORDS * sizeof(uint64_t));
  touch(touches, osc);
  uint16_t last = NO_OSC;
  if (!touch_sources(touches, o, &last)) return false;
  for (int i = 0; i < UVO_FM_OPERATORS; i++) {
    const int16_t s = o->algo_source[i];
    const osc_state* x = s == NO_ALGO_SOURCE ? nullptr : osc_get((uint32_t)(uint16_t)s);
    if (!x) continue;
    // The feedback operator's step runs before the slots ahead of it: no
    // other slot may be it, nor read it as a source.
    if ((i != k && s == fo) || x->mod_source[0] == (uint16_t)fo || x->mod_source[1] == (uint16_t)fo) return false;
    touch(touches, (uint32_t)(uint16_t)s);
    if (!touch_sources(touches, x, &last)) return false;
  }
  return o->mod_source[0] != (uint16_t)fo && o->mod_source[1] != (uint16_t)fo;
}

bool fm_lanes_clear_of(const fm_lanes& b, const uint64_t* touches) {
  uint64_t shared = 0;
  for (int w = 0; w < FM_TOUCH_WORDS; w++) shared |= b.touched[w] & touches[w];
  return shared == 0;
}

void fm_lanes_join(fm_lanes& b, uint32_t osc, const uint64_t* touches) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  for (int w = 0; w < FM_TOUCH_WORDS; w++) b.touched[w] |= touches[w];
  fm_lane& l = b.lane[b.n++];
  l.osc = osc;
  // osc_render up to the wave: an algorithm at level 0 renders nothing.
  o->render_stamp = g.sample_clock;
  osc_compute_mod(osc);
  const osc_mod_state* m = g.mods[osc];
  l.sounds = m->amp != 0 || m->last_amp != 0;
  if (!l.sounds) return;
  // The feedback operator's slot of render_slots, its reader left for the lanes.
  const int k = feedback_slot(o);
  const uint16_t s = (uint16_t)o->algo_source[k];
  osc_compute_mod(s);
  osc_state* op = g.oscs[s];
  osc_mod_state* om = g.mods[s];
  const bool to_bus = fm_algorithms[o->algo < FM_ALGORITHMS ? o->algo : 1][k] & (TO_BUS1 | TO_BUS2);
  const operator_ramp r = ramp_of(s, to_bus ? S823_ONE : render_amp(m->amp) >> 2, m->logfreq);
  l.a0 = r.a0;
  l.a1 = r.a1;
  l.inc = r.inc;
  l.phase = op->phase_acc;
  l.fb = s823(o->feedback);
  l.hist = op->render.hist;
  l.t = op->wave_table;
  if (l.t) op->phase_acc = (l.phase + UVO_BLOCK_FRAMES * l.inc) & kPhaseMask;  // as the reader leaves it
  om->last_amp = om->amp;
}

void fm_lanes_run(fm_lanes& b, bool wide) {
#if defined(__x86_64__)
  if (wide && use_avx2 && feedback_lanes_fit_avx2(b)) {
    if (b.n > 8)
      feedback_lanes_avx2<2>(b);
    else
      feedback_lanes_avx2<1>(b);
    return;
  }
#endif
  feedback_lanes(b);
}

int32_t fm_lane_finish(fm_lanes& b, int k, int32_t* block) {
  const fm_lane& l = b.lane[k];
  return l.sounds ? render_slots(block, (uint16_t)l.osc, &b, k) : 0;
}
