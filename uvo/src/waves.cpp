// The plain wave types (sine, pulse, saws, triangle, noise, silent): table
// choice, the interpolating table readers, the renderers, their block-rate
// values as modulation sources, and the engine's random generator.
//
// Phase is an unsigned 31-bit fraction of a cycle; every update masks it to
// 0x7FFFFFFF. Readers ramp the amplitude linearly across the block from the
// start value to the end value and add ((w >> 9) x (amp >> 11)) >> 3, where
// w is the interpolated table value at 2^23 scale.
#include "dsp.h"
#include "osc_render.h"

#ifdef UVO_AVX512_KERNELS
#include "avx512.h"  // before any other inclusion of the intrinsics
#include "cpu_level.h"
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The phase increments, made again only when the log-frequency's bits
// changed: a held note keeps its pitch, and the conversion is a long chain.
void make_incs(osc_state* o, const osc_mod_state* m) {
  uint32_t bits;
  memcpy(&bits, &m->logfreq, sizeof bits);
  if (!o->inc_made || bits != o->inc_logfreq) {
    o->inc_made = true;
    o->inc_logfreq = bits;
    const float f = osc_freq(m);
    o->inc_per_sample = phase_inc_per_sample(f);
    o->inc_per_block = phase_inc_per_block(f);
  }
}

// The readers' increment.
uint32_t sample_inc(osc_state* o, const osc_mod_state* m) {
  make_incs(o, m);
  return o->inc_per_sample;
}

// A wave's set of tables as the range of its entries, found once: the sets
// are constants, and a range is tested in two compares, not a walk.
struct lut_range {
  const lut* first;
  const lut* end;
  explicit lut_range(const lut* set) : first(set), end(set) {
    while (end->samples) end++;
  }
  bool holds(const lut* t) const {
    const uintptr_t at = (uintptr_t)t;
    return at >= (uintptr_t)first && at < (uintptr_t)end;
  }
};
const lut_range sine_tables(sine_lutset), saw_tables(saw_lutset), triangle_tables(triangle_lutset);

// The table for this note: chosen at the first render after a note-on, and
// again when the one cached belongs to another wave's set (an FM operator's
// sine, a wave changed in the middle of a note): the cubic readers need their
// own set's guard entries.
const lut* note_table(osc_state* o, const osc_mod_state* m, const lut_range& set) {
  if (!o->wave_table || !set.holds(o->wave_table)) {
    float f = osc_freq(m);
    o->wave_table = lut_choose(f > 0 ? 44100.0f / f : INFINITY, set.first);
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

// ---------------------------------------------------------------------------
// AVX2 kernels of the sine and cubic readers, chosen at start when the CPU has
// AVX2: eight frames at a time with the table points fetched as adjacent int16
// pairs. They do the readers' 32-bit arithmetic lane by lane (wrapping alike)
// and take their 64-bit products only as far as the bits kept, so they give
// the baseline's numbers to the bit.

#if defined(__x86_64__)
#define UVO_WIDE_KERNELS 1

const bool use_avx2 = vorpa_cpu().avx2;

#define UVO_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The weights (lo, hi) of a pair's low and high word, for vpmaddwd.
UVO_AVX2 __m256i weights(int16_t lo, int16_t hi) {
  return _mm256_set1_epi32((int32_t)((uint32_t)(uint16_t)lo | (uint32_t)(uint16_t)hi << 16));
}

UVO_AVX2 __m256i ramp(int32_t start, int32_t step) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_add_epi32(_mm256_set1_epi32(start), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
}

// ((w >> 9) x (amp >> 11)) >> 3
UVO_AVX2 __m256i scaled(__m256i w, __m256i amp) {
  return _mm256_srai_epi32(
      _mm256_mullo_epi32(_mm256_srai_epi32(w, 9), _mm256_srai_epi32(amp, 11)), 3);
}

// The peak of a block from the largest absolute values of its lanes.
UVO_AVX2 int32_t peak_of_lanes(__m256i m) {
  __m128i h = _mm_max_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  h = _mm_max_epu32(h, _mm_shuffle_epi32(h, 0x4E));
  h = _mm_max_epu32(h, _mm_shuffle_epi32(h, 0xB1));
  return peak_of((uint32_t)_mm_cvtsi128_si32(h));
}

UVO_AVX2 int32_t peak_avx2(const int32_t* block) {
  __m256i m = _mm256_setzero_si256();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 8)
    m = _mm256_max_epu32(m, _mm256_abs_epi32(_mm256_loadu_si256((const __m256i*)(block + k))));
  return peak_of_lanes(m);
}

// The sine table's pairs v[i] | v[i + 1] << 16 as the gathers read them,
// followed by the first 64 again: frames whose indices lie within 8 (16, 64)
// entries of the first one's find their pairs in one register (two, four).
struct sine_pair_table {
  alignas(64) int32_t p[256 + 64];
  sine_pair_table() {
    for (int j = 0; j < 256 + 64; j++) {
      int i = j & 255;
      p[j] = (int32_t)((uint32_t)(uint16_t)sine_table[i] | (uint32_t)(uint16_t)sine_table[i + 1] << 16);
    }
  }
};
const sine_pair_table sine_pairs;

// `near`: at most one entry a frame, so eight frames' pairs lie within the
// eight from the first one's, and one load and a permute fetch them. Each
// case has a loop of its own.
template <bool near>
__attribute__((target("avx2"))) int32_t sine_avx2(int32_t* block, uint32_t q, uint32_t dq,
                                                   int32_t a0, int32_t step, bool peak) {
  __m256i qv = ramp((int32_t)q, (int32_t)dq), amp = ramp(a0, step);
  const __m256i dq8 = _mm256_set1_epi32((int32_t)(8 * dq)), step8 = _mm256_set1_epi32(8 * step);
  const __m256i ffff = _mm256_set1_epi32(0xFFFF);
  uint32_t at = q;  // the phase again, for the indices, made in scalar registers as the cubic reader's
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 8) {
    __m256i f = _mm256_and_si256(_mm256_srli_epi32(qv, 8), ffff);
    __m256i pair;
    if constexpr (near) {
      const uint32_t i0 = at >> 24;
      at += 8 * dq;
      // vpermd reads the low three bits of each index: the offset from i0 mod 8.
      __m256i rel = _mm256_sub_epi32(_mm256_srli_epi32(qv, 24), _mm256_set1_epi32((int32_t)i0));
      pair = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)(sine_pairs.p + i0)), rel);
    } else {
      __m128i x[8];
      for (int j = 0; j < 8; j++, at += dq) {
        int32_t p;
        memcpy(&p, sine_table + (at >> 24), sizeof p);
        x[j] = _mm_cvtsi32_si128(p);
      }
      __m128i x03 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(x[0], x[1]), _mm_unpacklo_epi32(x[2], x[3]));
      __m128i x47 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(x[4], x[5]), _mm_unpacklo_epi32(x[6], x[7]));
      pair = _mm256_inserti128_si256(_mm256_castsi128_si256(x03), x47, 1);
    }
    // v[i] x 256 and v[i + 1] - v[i], by vpmaddwd of the pairs (exact).
    __m256i d = _mm256_madd_epi16(pair, weights(-1, 1));
    __m256i w = _mm256_add_epi32(_mm256_madd_epi16(pair, weights(256, 0)),
                                 _mm256_srai_epi32(_mm256_mullo_epi32(d, f), 8));
    __m256i* out = (__m256i*)(block + k);
    _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), scaled(w, amp)));
    qv = _mm256_add_epi32(qv, dq8);
    amp = _mm256_add_epi32(amp, step8);
  }
  return peak ? peak_avx2(block) : 0;
}

inline int32_t sine_wide(int32_t* block, uint32_t q, uint32_t dq, int32_t a0, int32_t step, bool peak) {
  return dq <= (1u << 24) ? sine_avx2<true>(block, q, dq, a0, step, peak)
                          : sine_avx2<false>(block, q, dq, a0, step, peak);
}

#ifdef UVO_AVX512_KERNELS
// sine_avx2 sixteen frames at a time, the peak taken as the frames are stored.
UVO_AVX512 int32_t sine_avx512(int32_t* block, uint32_t q, uint32_t dq, int32_t a0, int32_t step) {
  const int* pairs = (const int*)sine_table;  // v[i], v[i + 1] at byte 2i
  // Sixteen frames then span at most 15 dq / 2^24 + 1 < 64 entries.
  const bool near = dq <= (1u << 26);
  const __m512i i_mask = _mm512_set1_epi32(255), upper = _mm512_set1_epi32(32);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i qv = _mm512_add_epi32(_mm512_set1_epi32((int32_t)q), _mm512_mullo_epi32(lanes, _mm512_set1_epi32((int32_t)dq)));
  __m512i amp = _mm512_add_epi32(_mm512_set1_epi32(a0), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(step)));
  const __m512i dq16 = _mm512_set1_epi32((int32_t)(16 * dq));
  const __m512i step16 = _mm512_set1_epi32((int32_t)(16 * (uint32_t)step));
  const __m512i ffff = _mm512_set1_epi32(0xFFFF);
  __m512i top = _mm512_setzero_si512();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 16) {
    __m512i i = _mm512_srli_epi32(qv, 24);
    __m512i f = _mm512_and_si512(_mm512_srli_epi32(qv, 8), ffff);
    __m512i pair;
    if (near) {
      const int32_t i0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(i));
      const int32_t* w = sine_pairs.p + i0;
      __m512i rel = _mm512_and_si512(_mm512_sub_epi32(i, _mm512_set1_epi32(i0)), i_mask);
      __m512i below = _mm512_permutex2var_epi32(_mm512_loadu_si512(w), rel, _mm512_loadu_si512(w + 16));
      __m512i above = _mm512_permutex2var_epi32(_mm512_loadu_si512(w + 32), rel, _mm512_loadu_si512(w + 48));
      pair = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(rel, upper), below, above);
    } else {
      pair = _mm512_i32gather_epi32(i, pairs, 2);
    }
    __m512i lo = _mm512_srai_epi32(_mm512_slli_epi32(pair, 16), 16), hi = _mm512_srai_epi32(pair, 16);
    __m512i w = _mm512_add_epi32(_mm512_slli_epi32(lo, 8),
                                 _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(hi, lo), f), 8));
    __m512i s = _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(w, 9), _mm512_srai_epi32(amp, 11)), 3);
    __m512i out = _mm512_add_epi32(_mm512_loadu_si512(block + k), s);
    _mm512_storeu_si512(block + k, out);
    top = _mm512_max_epu32(top, _mm512_abs_epi32(out));
    qv = _mm512_add_epi32(qv, dq16);
    amp = _mm512_add_epi32(amp, step16);
  }
  return peak_of(_mm512_reduce_max_epu32(top));
}
#endif

// One cubic-read edge: the ramps of eight frames' phase, shifted left so
// that the fraction is its top 16 bits (the shift drops the phase's top bit,
// so it needs no mask), and amplitude.
struct edge8 {
  __m256i frac, amp, frac8, step8;
  uint32_t at, inc;  // the phase again, for the table indices, which are made in scalar registers
};

__attribute__((target("avx2"))) inline edge8 edge_start(const cubic_edge& e, int L) {
  return {ramp((int32_t)(e.phase << (L + 1)), (int32_t)(e.inc << (L + 1))), ramp(e.amp, e.step),
          _mm256_set1_epi32((int32_t)((8 * e.inc) << (L + 1))), _mm256_set1_epi32(8 * e.step), e.phase, e.inc};
}

// floor(x y / 2^16) mod 2^32 for y in 0 .. 0xFFFF: the high half of x times y
// plus the high word of its low half times y, which vpmulhuw gives where y's
// high word is 0.
UVO_AVX2 __m256i mul_u16_shift16(__m256i x, __m256i y) {
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(x, 16), y), _mm256_mulhi_epu16(x, y));
}

// The table indices of an edge's next eight frames, its phase moved on. They
// are made in scalar registers, which leaves the vector units to the arithmetic.
UVO_AVX2 void indices8(edge8& e, int L, uint32_t* i) {
  for (int k = 0; k < 8; k++, e.at += e.inc) i[k] = (e.at << 1) >> (32 - L);
}

// The four points base[i] .. base[i + 3] of eight frames at indices i as
// pairs, base[i], base[i + 1] (ab) and base[i + 2], base[i + 3] (ce): from
// base v - 1, v[i - 1] .. v[i + 2]. Each frame's points are one 8-byte load;
// plain loads beat the gathers here.
// Two frames' points, base[j] .. base[j + 3] then base[k] .. base[k + 3].
UVO_AVX2 __m128i points2(const int16_t* base, uint32_t j, uint32_t k) {
  __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(base + j)));
  return _mm_castps_si128(_mm_loadh_pi(lo, (const __m64*)(base + k)));
}

// Frames 0, 1 | 4, 5 (x) and 2, 3 | 6, 7 (y): their even words are then ab
// in order, the odd ce.
UVO_AVX2 void pairs_of(__m128i x01, __m128i x45, __m128i y23, __m128i y67, __m256i& ab, __m256i& ce) {
  __m256 x = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(x01), x45, 1));
  __m256 y = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(y23), y67, 1));
  ab = _mm256_castps_si256(_mm256_shuffle_ps(x, y, 0x88));
  ce = _mm256_castps_si256(_mm256_shuffle_ps(x, y, 0xDD));
}

UVO_AVX2 void points8(const int16_t* base, const uint32_t* i, __m256i& ab, __m256i& ce) {
  pairs_of(points2(base, i[0], i[1]), points2(base, i[4], i[5]), points2(base, i[2], i[3]),
           points2(base, i[6], i[7]), ab, ce);
}

// points8 from two bases at the same indices, each index's two loads taken
// together, so that it is done with early (the scalar registers run short).
UVO_AVX2 void points8_twice(const int16_t* base, const int16_t* other, const uint32_t* i, __m256i& ab,
                            __m256i& ce, __m256i& other_ab, __m256i& other_ce) {
  const __m128i x01 = points2(base, i[0], i[1]), o01 = points2(other, i[0], i[1]);
  const __m128i x45 = points2(base, i[4], i[5]), o45 = points2(other, i[4], i[5]);
  const __m128i y23 = points2(base, i[2], i[3]), p23 = points2(other, i[2], i[3]);
  const __m128i y67 = points2(base, i[6], i[7]), p67 = points2(other, i[6], i[7]);
  pairs_of(x01, x45, y23, y67, ab, ce);
  pairs_of(o01, o45, p23, p67, other_ab, other_ce);
}

// What cubic_at takes of eight frames' fractions f: f itself and omx6,
// (1 - x) / 6 at 2^16 scale.
struct fractions8 {
  __m256i f, omx6;
};

UVO_AVX2 fractions8 fractions_of(__m256i frac) {
  __m256i f = _mm256_srli_epi32(frac, 16);
  // g = ((1 << 23) - (f << 7)) >> 8 = 0x8000 - ((f + 1) >> 1), the halving
  // by vpavgw; (g x 10922) >> 15 as (g x 21844) >> 16, g <= 0x8000.
  __m256i g = _mm256_sub_epi32(_mm256_set1_epi32(0x8000), _mm256_avg_epu16(f, _mm256_setzero_si256()));
  return {f, _mm256_mulhi_epu16(g, _mm256_set1_epi32(21844))};
}

// The cubic_at value of eight frames of an edge from their points ab, ce (as
// points8 gives them) at fractions q, then the edge's ramps moved on.
// cubic_at's sums of the points are vpmaddwd's of their pairs (exact: the
// weights are small). f and omx6 lie in 0 .. 0xFFFF, so the products by them
// need no 64-bit halves; (d - t) f / 2^8, d - t within 2^18, is
// ((d - t) 2^8) f / 2^16.
UVO_AVX2 __m256i cubic_of(edge8& e, __m256i ab, __m256i ce, const fractions8& q) {
  __m256i cb = _mm256_blend_epi16(ce, ab, 0xAA);  // v[i + 1], v[i]
  __m256i d = _mm256_madd_epi16(cb, weights(1, -1));
  // e - a - 3 d and e + 2 a - 3 b
  __m256i u = _mm256_add_epi32(_mm256_madd_epi16(ab, weights(-1, 3)), _mm256_madd_epi16(ce, weights(-3, 1)));
  __m256i inner = _mm256_add_epi32(_mm256_madd_epi16(ab, weights(2, -3)), _mm256_srai_epi32(ce, 16));
  inner = _mm256_add_epi32(inner, mul_u16_shift16(u, q.f));
  __m256i dt = _mm256_sub_epi32(d, mul_u16_shift16(inner, q.omx6));
  __m256i w = _mm256_add_epi32(_mm256_madd_epi16(ab, weights(0, 256)),
                               mul_u16_shift16(_mm256_slli_epi32(dt, 8), q.f));
  __m256i out = scaled(w, e.amp);
  e.frac = _mm256_add_epi32(e.frac, e.frac8);
  e.amp = _mm256_add_epi32(e.amp, e.step8);
  return out;
}

// cubic_of eight frames of an edge, their points read from v, the edge moved on.
UVO_AVX2 __m256i cubic8(edge8& e, const int16_t* v, int L, const fractions8& q) {
  uint32_t i[8];
  indices8(e, L, i);
  __m256i ab, ce;
  points8(v - 1, i, ab, ce);
  return cubic_of(e, ab, ce, q);
}

#ifdef UVO_AVX512_KERNELS
// cubic8 sixteen frames at a time.
struct edge16 {
  __m512i phase, amp, inc16, step16;
};

UVO_AVX512 inline __m512i ramp16(uint32_t start, uint32_t step) {
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm512_add_epi32(_mm512_set1_epi32((int32_t)start), _mm512_mullo_epi32(lanes, _mm512_set1_epi32((int32_t)step)));
}

UVO_AVX512 inline edge16 edge16_start(uint32_t phase, uint32_t inc, int32_t a0, int32_t step) {
  return {ramp16(phase, inc), ramp16((uint32_t)a0, (uint32_t)step), _mm512_set1_epi32((int32_t)(16 * inc)),
          _mm512_set1_epi32((int32_t)(16 * (uint32_t)step))};
}

// Bits s .. s + 31 of the 64-bit products x * y, lane by lane.
UVO_AVX512 inline __m512i mul_shift16(__m512i x, __m512i y, int s) {
  const __m128i n = _mm_cvtsi32_si128(s), m = _mm_cvtsi32_si128(32 - s);
  __m512i even = _mm512_srl_epi64(_mm512_mul_epi32(x, y), n);
  __m512i odd = _mm512_sll_epi64(_mm512_mul_epi32(_mm512_srli_epi64(x, 32), _mm512_srli_epi64(y, 32)), m);
  return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

const bool use_avx512bw = vorpa_cpu().avx512bw;

#define UVO_AVX512BW __attribute__((target("avx512f,avx512bw")))

// Sixteen frames' points v[i - 1], v[i] (ab) and v[i + 1], v[i + 2] (ce) as
// the gathers read them. Where the frames' indices lie within 60 entries of
// the first one's and the table holds 64 points from there on (its guards
// included), they come from two registers of the table by word permutes.
UVO_AVX512BW inline void cubic_points(__m512i i, const int16_t* v, int size, bool near, __m512i& ab, __m512i& ce) {
  const int32_t i0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(i));
  if (near && i0 + 62 <= size + 1) {
    const int16_t* w = v + i0 - 1;
    __m512i below = _mm512_loadu_si512(w), above = _mm512_loadu_si512(w + 32);
    __m512i rel = _mm512_sub_epi32(i, _mm512_set1_epi32(i0));
    __m512i words = _mm512_add_epi32(_mm512_or_si512(rel, _mm512_slli_epi32(rel, 16)), _mm512_set1_epi32(0x10000));
    ab = _mm512_permutex2var_epi16(below, words, above);
    ce = _mm512_permutex2var_epi16(below, _mm512_add_epi32(words, _mm512_set1_epi32(0x20002)), above);
  } else {
    ab = _mm512_i32gather_epi32(i, (const int*)(v - 1), 2);
    ce = _mm512_i32gather_epi32(i, (const int*)(v + 1), 2);
  }
}

UVO_AVX512BW inline __m512i cubic16(edge16& e, const int16_t* v, int L, bool near) {
  const __m512i mask = _mm512_set1_epi32((int32_t)kPhaseMask);
  __m512i p = _mm512_and_si512(e.phase, mask);
  __m512i i = _mm512_srl_epi32(_mm512_slli_epi32(p, 1), _mm_cvtsi32_si128(32 - L));
  __m512i f = _mm512_srli_epi32(_mm512_sll_epi32(p, _mm_cvtsi32_si128(L + 1)), 16);
  __m512i ab, ce;
  cubic_points(i, v, 1 << L, near, ab, ce);
  __m512i a = _mm512_srai_epi32(_mm512_slli_epi32(ab, 16), 16), b = _mm512_srai_epi32(ab, 16);
  __m512i c = _mm512_srai_epi32(_mm512_slli_epi32(ce, 16), 16), d4 = _mm512_srai_epi32(ce, 16);
  __m512i d = _mm512_sub_epi32(c, b);
  __m512i d3 = _mm512_add_epi32(d, _mm512_add_epi32(d, d));
  __m512i u = _mm512_sub_epi32(_mm512_sub_epi32(d4, a), d3);
  __m512i inner = _mm512_add_epi32(d4, mul_shift16(u, f, 16));
  inner = _mm512_add_epi32(inner, _mm512_add_epi32(a, a));
  inner = _mm512_sub_epi32(inner, _mm512_add_epi32(b, _mm512_add_epi32(b, b)));
  __m512i omx6 = _mm512_srai_epi32(_mm512_sub_epi32(_mm512_set1_epi32(1 << 23), _mm512_slli_epi32(f, 7)), 8);
  omx6 = _mm512_srai_epi32(_mm512_mullo_epi32(omx6, _mm512_set1_epi32(10922)), 15);
  __m512i t = mul_shift16(inner, omx6, 16);
  __m512i w = _mm512_add_epi32(_mm512_slli_epi32(b, 8), mul_shift16(_mm512_sub_epi32(d, t), f, 8));
  __m512i out = _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(w, 9), _mm512_srai_epi32(e.amp, 11)), 3);
  e.phase = _mm512_add_epi32(e.phase, e.inc16);
  e.amp = _mm512_add_epi32(e.amp, e.step16);
  return out;
}

// Sixteen frames of an edge then span at most 15 inc / 2^(31 - L) + 1 <= 60
// entries.
inline bool near_points(uint32_t inc, int L) { return (uint64_t)15 * inc < ((uint64_t)60 << (31 - L)); }

// cubic_avx2 sixteen frames at a time, the peak taken as the frames are stored.
UVO_AVX512BW int32_t cubic_avx512(int32_t* block, const lut* t, uint32_t p1, uint32_t inc1, int32_t a1,
                                int32_t step1, bool second, uint32_t p2, uint32_t inc2, int32_t a2, int32_t step2) {
  const int16_t* v = t->samples;
  const int L = t->log2_size;
  edge16 e1 = edge16_start(p1, inc1, a1, step1), e2 = edge16_start(p2, inc2, a2, step2);
  const bool near1 = near_points(inc1, L), near2 = near_points(inc2, L);
  __m512i top = _mm512_setzero_si512();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 16) {
    __m512i x = _mm512_add_epi32(_mm512_loadu_si512(block + k), cubic16(e1, v, L, near1));
    if (second) x = _mm512_add_epi32(x, cubic16(e2, v, L, near2));
    _mm512_storeu_si512(block + k, x);
    top = _mm512_max_epu32(top, _mm512_abs_epi32(x));
  }
  return peak_of(_mm512_reduce_max_epu32(top));
}
#endif

// One edge (a saw) or two (a pulse: the second with its own phase, increment
// and amplitude) added into the block in one pass; returns the block's peak
// where `peak`, else 0. Each kind, with the peak or without, has a loop of
// its own, the one edge's with everything in registers; a pulse whose duty holds still (its edges' phases
// apart by a whole number of table entries, their increments alike) reads
// both edges at the same fractions, and where the table holds two cycles
// (the generated saws) at the first edge's indices moved by that number.
enum cubic_kind { ONE_EDGE, TWO_EDGES, TWO_EDGES_ALIKE, TWO_EDGES_APART };

template <cubic_kind kind, bool peak>
__attribute__((target("avx2"))) int32_t cubic_avx2(int32_t* block, const lut* t, const cubic_edge* edges) {
  const int16_t* v = t->samples;
  const int L = t->log2_size;
  edge8 e1 = edge_start(edges[0], L), e2;
  if constexpr (kind != ONE_EDGE) e2 = edge_start(edges[1], L);
  // The second edge's points: the first's moved by the entries between them,
  // which stay within the table's second cycle.
  const int16_t* apart = nullptr;
  if constexpr (kind == TWO_EDGES_APART) apart = v - 1 + (((edges[1].phase - edges[0].phase) & kPhaseMask) >> (31 - L));
  __m256i top = _mm256_setzero_si256();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 8) {
    __m256i* out = (__m256i*)(block + k);
    const fractions8 q = fractions_of(e1.frac);
    __m256i x = _mm256_loadu_si256(out);
    if constexpr (kind == TWO_EDGES_APART) {
      uint32_t i[8];
      indices8(e1, L, i);
      __m256i ab, ce, ab2, ce2;
      points8_twice(v - 1, apart, i, ab, ce, ab2, ce2);
      x = _mm256_add_epi32(x, cubic_of(e1, ab, ce, q));
      x = _mm256_add_epi32(x, cubic_of(e2, ab2, ce2, q));
    } else {
      x = _mm256_add_epi32(x, cubic8(e1, v, L, q));
      if (kind == TWO_EDGES) x = _mm256_add_epi32(x, cubic8(e2, v, L, fractions_of(e2.frac)));
      if (kind == TWO_EDGES_ALIKE) x = _mm256_add_epi32(x, cubic8(e2, v, L, q));
    }
    _mm256_storeu_si256(out, x);
    if constexpr (peak) top = _mm256_max_epu32(top, _mm256_abs_epi32(x));
  }
  return peak ? peak_of_lanes(top) : 0;
}

template <cubic_kind kind>
inline int32_t cubic_avx2(int32_t* block, const lut* t, const cubic_edge* edges, bool peak) {
  return peak ? cubic_avx2<kind, true>(block, t, edges) : cubic_avx2<kind, false>(block, t, edges);
}

// The widest cubic kernel the CPU has for edges[0], and edges[1] where
// `second`; the block's peak where `peak` (the AVX-512 kernel takes it as it
// stores, at no cost).
inline int32_t cubic_wide(int32_t* block, const lut* t, const cubic_edge* edges, bool second, bool peak) {
  const cubic_edge& a = edges[0];
#ifdef UVO_AVX512_KERNELS
  if (use_avx512bw) {
    const cubic_edge& b = second ? edges[1] : a;
    return cubic_avx512(block, t, a.phase, a.inc, a.amp, a.step, second, b.phase, b.inc, b.amp, b.step);
  }
#endif
  if (!second) return cubic_avx2<ONE_EDGE>(block, t, edges, peak);
  const cubic_edge& b = edges[1];
  if (b.inc == a.inc && ((b.phase - a.phase) << (t->log2_size + 1)) == 0)
    return saw_tables.holds(t) ? cubic_avx2<TWO_EDGES_APART>(block, t, edges, peak)
                               : cubic_avx2<TWO_EDGES_ALIKE>(block, t, edges, peak);
  return cubic_avx2<TWO_EDGES>(block, t, edges, peak);
}
#endif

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

namespace {

UVO_HOT_LOOP void cubic_edge_add(int32_t* block, const lut* t, cubic_edge e) {
  const int16_t* v = t->samples;
  const int L = t->log2_size;
  const uint32_t mask = (uint32_t)t->table_size - 1;
  uint32_t phase = e.phase;
  int32_t amp = e.amp;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t i = (2 * phase) >> (32 - L);
    int32_t f = (int32_t)((phase << (L + 1)) >> 16);
    int32_t w = cubic_at(v, mask, i, f);
    block[k] += ((w >> 9) * (amp >> 11)) >> 3;
    amp += e.step;
    phase = (phase + e.inc) & kPhaseMask;
  }
}

// lut_read_cubic_edges of edges[0], and edges[1] where `second`: inline in
// the renderers, whose blocks are short enough for the calls' set-up to count.
inline int32_t read_edges(int32_t* block, const lut* t, const cubic_edge* edges, bool second, bool peak,
                          bool wide) {
#ifdef UVO_WIDE_KERNELS
  if (wide && use_avx2) return cubic_wide(block, t, edges, second, peak);
#endif
  (void)wide;
  cubic_edge_add(block, t, edges[0]);
  if (second) cubic_edge_add(block, t, edges[1]);
  return peak ? block_peak(block) : 0;
}

}  // namespace

// Reads the generated saw tables only: the wide kernel needs their guards.
int32_t lut_read_cubic_edges(int32_t* block, const lut* t, const cubic_edge& first, const cubic_edge* second,
                             bool peak, bool wide) {
  const cubic_edge edges[2] = {first, second ? *second : first};
  return read_edges(block, t, edges, second != nullptr, peak, wide);
}

uint32_t lut_read_cubic(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1, const lut* t,
                        int32_t* peak) {
  if (!t) return phase;
  const cubic_edge edge{phase, inc, a0, (a1 - a0) >> 6};
  const int32_t top = read_edges(block, t, &edge, false, peak != nullptr, true);
  if (peak) *peak = top;
  return (phase + UVO_BLOCK_FRAMES * inc) & kPhaseMask;
}

namespace {

// The sine reader's own loop, q and dq twice the phase and its increment.
UVO_HOT_LOOP void sine_add(int32_t* block, uint32_t q, uint32_t dq, int32_t amp, int32_t step) {
  const int16_t* v = sine_table;  // always the 256-entry table with its guard entry
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    uint32_t i = q >> 24;
    int32_t f = (int32_t)((q >> 8) & 0xFFFF);
    int32_t w = v[i] * 256 + (((v[i + 1] - v[i]) * f) >> 8);
    block[k] += ((w >> 9) * (amp >> 11)) >> 3;
    amp += step;
    q += dq;
  }
}

// lut_read_sine, inline in the renderer as read_edges is.
inline uint32_t read_sine(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1, const lut* t,
                          int32_t* peak, bool wide) {
  if (!t) return phase;
  const uint32_t q = 2 * phase, dq = 2 * inc;
  const int32_t step = (a1 - a0) >> 6;
  int32_t top;
#ifdef UVO_AVX512_KERNELS
  if (wide && uvo_has_avx512)
    top = sine_avx512(block, q, dq, a0, step);
  else
#endif
#ifdef UVO_WIDE_KERNELS
  if (wide && use_avx2)
    top = sine_wide(block, q, dq, a0, step, peak != nullptr);
  else
#endif
  {
    sine_add(block, q, dq, a0, step);
    top = peak ? block_peak(block) : 0;
  }
  if (peak) *peak = top;
  return (q + UVO_BLOCK_FRAMES * dq) >> 1;
}

}  // namespace

uint32_t lut_read_sine(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1, const lut* t,
                       int32_t* peak, bool wide) {
  return read_sine(block, phase, inc, a0, a1, t, peak, wide);
}

// ---------------------------------------------------------------------------
// Renderers

namespace {
bool peaks_wanted = true;
}  // namespace

void wave_peaks_wanted(bool wanted) { peaks_wanted = wanted; }

int32_t render_sine(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, sine_tables);
  int32_t peak = 0;
  o->phase_acc = read_sine(block, o->phase_acc, sample_inc(o, m), amp_fx(m->last_amp), amp_fx(m->amp), t,
                           peaks_wanted ? &peak : nullptr, true);
  m->last_amp = m->amp;
  return peak;
}

int32_t render_saw(int32_t* block, uint16_t osc, int sign) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, saw_tables);
  int32_t peak = 0;
  o->phase_acc = lut_read_cubic(block, o->phase_acc, sample_inc(o, m),
                                sign * amp_fx(m->last_amp), sign * amp_fx(m->amp), t,
                                peaks_wanted ? &peak : nullptr);
  m->last_amp = m->amp;
  return peak;
}

// saw(p) - saw(p + duty): the second saw starts at the old duty and glides to the new.
int32_t render_pulse(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, saw_tables);
  uint32_t inc = sample_inc(o, m);
  int32_t a0 = amp_fx(m->last_amp), a1 = amp_fx(m->amp);
  float duty = std::isnan(m->duty) ? 0.5f : m->duty;
  duty = duty > 0.01f ? (duty < 0.99f ? duty : 0.99f) : 0.01f;  // fmaxf, then fminf
  float last = m->last_duty;
  uint32_t p = o->phase_acc;
  int32_t peak = 0;
  uint32_t p2 = (p + (uint32_t)(int32_t)(last * 2147483648.0f)) & kPhaseMask;
  uint32_t inc2 = inc + (uint32_t)(int32_t)((duty - last) / 64.0f * 2147483648.0f);
  if (t) {
    const cubic_edge edges[2] = {{p, inc, a0, (a1 - a0) >> 6}, {p2, inc2, -a0, (a0 - a1) >> 6}};
    peak = read_edges(block, t, edges, true, peaks_wanted, true);
    o->phase_acc = (p + UVO_BLOCK_FRAMES * inc) & kPhaseMask;
  }
  m->last_duty = duty;
  m->last_amp = m->amp;
  return peak;
}

int32_t render_triangle(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, triangle_tables);
  int32_t peak = 0;
  o->phase_acc = lut_read_linear(block, o->phase_acc, sample_inc(o, m),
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
UVO_HOT_LOOP int32_t render_silent(int32_t* block, uint16_t osc) {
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
  make_incs(o, m);
  o->phase_acc = (before + o->inc_per_block) & kPhaseMask;
  return before;
}

}  // namespace

int32_t compute_mod_sine(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const lut* t = note_table(o, m, sine_tables);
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
