// Oscillator filters: low-pass, band-pass, high-pass and notch biquads, the
// 24 dB low-pass cascade and the six-stage phaser.
//
// Coefficients are the bilinear-transform forms with the sine and cosine of
// the engine's fixed-point helpers, made in float and truncated to S8.23 for
// every filtered block. The low-pass numerator is negated, so one low-pass
// section inverts the polarity and the 24 dB cascade of two does not.
//
// The biquad is y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 rearranged as
// b0 x + b1 x1 + b2 x2 + 2 y1 - y2 - (a1 + 2) y1 + (1 - a2) y2, so that the
// feedback terms near 2 and 1 are carried exactly for low cut-offs.
//
// NOTE: cut-off and resonance arrive from the modulation step and can be
// anything a patch computes (NaN, infinite, huge). They are clamped into the
// coefficient makers' ranges, the resonance also to at most FILTER_MAX_Q
// (beyond it the poles reach the unit circle at S8.23 precision and the
// filter would ring for ever), and the outputs are saturated at +-128.0, so
// the state can neither turn to garbage nor hold itself at full scale.
#include "dsp.h"
#include "osc_render.h"

namespace {

constexpr int64_t kLimit = (1 << 30) - 1;  // 128.0: what the panner's products can carry

inline int64_t limited(int64_t v) { return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v; }

// NaN takes the low end.
float clamped(float x, float lo, float hi) {
  if (!(x >= lo)) return lo;
  return x > hi ? hi : x;
}

struct trig {
  float c, s;
};

// Cosine and sine of fc cycles.
trig trig_of(float fc) {
  int32_t a = s823(fc);
  return {s823_to_float(cos_fxpt(a)), s823_to_float(sin_fxpt(a))};
}

void set_coefs(biquad_coefs* c, float b0, float b1, float b2, float a1, float a2) {
  c->b0 = s823(b0);
  c->b1 = s823(b1);
  c->b2 = s823(b2);
  c->a1 = s823(a1);
  c->a2 = s823(a2);
}

}  // namespace

void lpf_coefs(biquad_coefs* c, float fc, float q) {
  fc = clamped(fc, FILTER_LPF_MIN_FC, FILTER_MAX_FC);
  q = clamped(q, 0.51f, FILTER_MAX_Q);
  trig t = trig_of(fc);
  float alpha = t.s / (2 * q), a0 = 1 + alpha;
  float b = -((1 - t.c) / 2) / a0;
  set_coefs(c, b, 2 * b, b, -2 * t.c / a0, (1 - alpha) / a0);
}

void hpf_coefs(biquad_coefs* c, float fc, float q) {
  fc = clamped(fc, FILTER_MIN_FC, FILTER_MAX_FC);
  q = clamped(q, 0.0001f, FILTER_MAX_Q);
  trig t = trig_of(fc);
  float alpha = t.s / (2 * q), a0 = 1 + alpha;
  float b = ((1 + t.c) / 2) / a0;
  set_coefs(c, b, -(1 + t.c) / a0, b, -2 * t.c / a0, (1 - alpha) / a0);
}

void bpf_coefs(biquad_coefs* c, float fc, float q) {
  fc = clamped(fc, FILTER_MIN_FC, FILTER_MAX_FC);
  q = clamped(q, 0.0001f, FILTER_MAX_Q);
  trig t = trig_of(fc);
  float alpha = t.s / (2 * q), a0 = 1 + alpha;
  set_coefs(c, (t.s / 2) / a0, 0, -(t.s / 2) / a0, -2 * t.c / a0, (1 - alpha) / a0);
}

void notch_coefs(biquad_coefs* c, float fc, float q) {
  fc = clamped(fc, FILTER_MIN_FC, FILTER_MAX_FC);
  q = clamped(q, 0.0001f, FILTER_MAX_Q);
  trig t = trig_of(fc);
  float h = s823_to_float(sin_fxpt(s823(fc / 2)));
  float alpha = t.s / (2 * q), a0 = 1 + alpha;
  float a1 = -2 * (1 - 2 * h * h) / a0;  // cos w as 1 - 2 sin^2(w / 2): exact near 0
  set_coefs(c, 1 / a0, a1, 1 / a0, a1, (1 - alpha) / a0);
}

// The recursions run first without the output limit, keeping each output in
// full; only when one of them left the range is the block run again with the
// limit applied at every step. Where nothing reached the limit both give the
// same numbers, and the unlimited run keeps the compare out of the feedback
// path (the range is checked afterwards, over the kept outputs).
template <bool kLimited>
inline int64_t limit_step(int64_t v) {
  return kLimited ? limited(v) : v;
}

// Whether every kept output lies within the limit: both distances to the
// limits non-negative (a form that vectorises with plain 64-bit adds).
bool all_within(const int64_t* v, int n) {
  int64_t signs = 0;
  for (int k = 0; k < n; k++) signs |= (v[k] + kLimit) | (kLimit - v[k]);
  return signs >= 0;
}

// The filters' state words of one run: committed only when the run stands.
struct filter_words {
  int64_t w[6];
};

template <bool kLimited>
void biquad_run(int32_t* block, int n, const biquad_coefs* c, filter_words& s, int64_t* kept) {
  const int64_t b0 = c->b0, b1 = c->b1, b2 = c->b2;
  const int64_t fa1 = (int64_t)c->a1 + 2 * S823_ONE, fa2 = S823_ONE - (int64_t)c->a2;
  int64_t x1 = s.w[0], x2 = s.w[1], y1 = s.w[2], y2 = s.w[3];
  for (int k = 0; k < n; k++) {
    int64_t x = block[k];
    int64_t y = ((b0 * x) >> 23) + ((b1 * x1) >> 23) + ((b2 * x2) >> 23) + 2 * y1 - y2 -
                ((fa1 * y1) >> 23) + ((fa2 * y2) >> 23);
    y = limit_step<kLimited>(y);
    if (!kLimited) kept[k] = y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    block[k] = (int32_t)y;
  }
  s = {{x1, x2, y1, y2, 0, 0}};
}

void biquad_process(int32_t* block, int n, const biquad_coefs* c, int32_t* state) {
  filter_words s = {{state[0], state[1], state[2], state[3], 0, 0}};
  int32_t input[UVO_BLOCK_FRAMES];
  int64_t kept[UVO_BLOCK_FRAMES];
  bool done = false;
  if (n <= UVO_BLOCK_FRAMES) {
    memcpy(input, block, (size_t)n * sizeof(int32_t));
    filter_words t = s;
    biquad_run<false>(block, n, c, t, kept);
    done = all_within(kept, n);
    if (done)
      s = t;
    else
      memcpy(block, input, (size_t)n * sizeof(int32_t));
  }
  if (!done) biquad_run<true>(block, n, c, s, kept);
  for (int i = 0; i < 4; i++) state[i] = (int32_t)s.w[i];
}

template <bool kLimited>
void lpf24_run(int32_t* block, int n, const biquad_coefs* c, filter_words& st, int64_t* kept) {
  const int64_t b0 = c->b0;
  const int64_t fa1 = (int64_t)c->a1 + 2 * S823_ONE, fa2 = S823_ONE - (int64_t)c->a2;
  int64_t s1 = st.w[0], s2 = st.w[1], z1 = st.w[2], z2 = st.w[3], u1 = st.w[4], u2 = st.w[5];
  for (int k = 0; k < n; k++) {
    // The sums are grouped so the terms of the last output come last: the
    // feedback path is one product, a shift and two adds.
    int64_t s = (block[k] * b0) >> 23;
    int64_t u_rest = s + 2 * s1 + s2 - u2 + ((fa2 * u2) >> 23);
    int64_t u = limit_step<kLimited>(u_rest + (2 * u1 - ((fa1 * u1) >> 23)));
    int64_t z_rest = ((fa2 * z2) >> 23) - z2;
    int64_t z = limit_step<kLimited>((((2 * u1 + u + u2) * b0) >> 23) + z_rest + (2 * z1 - ((fa1 * z1) >> 23)));
    if (!kLimited) {
      kept[2 * k] = u;
      kept[2 * k + 1] = z;
    }
    s2 = s1;
    s1 = s;
    u2 = u1;
    u1 = u;
    z2 = z1;
    z1 = z;
    block[k] = (int32_t)z;
  }
  st = {{s1, s2, z1, z2, u1, u2}};
}

int32_t lpf24_process(int32_t* block, int n, const biquad_coefs* c, int32_t* state) {
  filter_words s = {{state[0], state[1], state[2], state[3], state[4], state[5]}};
  int32_t input[UVO_BLOCK_FRAMES];
  int64_t kept[2 * UVO_BLOCK_FRAMES];
  bool done = false;
  if (n <= UVO_BLOCK_FRAMES) {
    memcpy(input, block, (size_t)n * sizeof(int32_t));
    filter_words t = s;
    lpf24_run<false>(block, n, c, t, kept);
    done = all_within(kept, 2 * n);
    if (done)
      s = t;
    else
      memcpy(block, input, (size_t)n * sizeof(int32_t));
  }
  if (!done) lpf24_run<true>(block, n, c, s, kept);
  for (int i = 0; i < 6; i++) state[i] = (int32_t)s.w[i];
  uint32_t peak = 0;  // the outputs lie within +-128.0 here, so int32 holds their size
  for (int k = 0; k < n; k++) {
    uint32_t a = (uint32_t)(block[k] < 0 ? -block[k] : block[k]);
    peak = a > peak ? a : peak;
  }
  return (int32_t)peak;
}

namespace {

void filter_lane_alone(filter_lane& l) {
  if (l.sections == 2)
    l.peak = lpf24_process(l.block, UVO_BLOCK_FRAMES, &l.c, l.state);
  else
    biquad_process(l.block, UVO_BLOCK_FRAMES, &l.c, l.state);
}

}  // namespace

// ---------------------------------------------------------------------------
// Several oscillators' filters at once. The lanes' blocks are turned into
// frames of eight (one int32 per lane), filtered, and turned back; a lane
// whose outputs left the kernel's range, or whose coefficients lie beyond
// +-4.0, is not written back and runs again alone.

#if defined(__x86_64__)
#ifdef UVO_AVX512_KERNELS
#include "avx512.h"
#endif
#include <immintrin.h>

#include "cpu_level.h"

namespace {

constexpr int kLanes = FILTER_LANES;
alignas(64) const int32_t zero_block[UVO_BLOCK_FRAMES] = {};
const bool use_avx2 = vorpa_cpu().avx2;

// Rows r[0..7] of an 8 x 8 block of int32 become its columns.
__attribute__((target("avx2"))) inline void transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; i++) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 2; i++)
    for (int h = 0; h < 2; h++) {
      u[4 * i + h] = _mm256_unpacklo_epi64(t[4 * i + h], t[4 * i + 2 + h]);
      u[4 * i + 2 + h] = _mm256_unpackhi_epi64(t[4 * i + h], t[4 * i + 2 + h]);
    }
  // u[0..3] hold columns 0, 2, 1, 3 of rows 0-3 (low half) and 4, 6, 5, 7 (high half); u[4..7] the same of rows 4-7.
  const int order[4] = {0, 2, 1, 3};
  for (int c = 0; c < 4; c++) {
    r[c] = _mm256_permute2x128_si256(u[order[c]], u[4 + order[c]], 0x20);
    r[c + 4] = _mm256_permute2x128_si256(u[order[c]], u[4 + order[c]], 0x31);
  }
}

// The lanes' words for the kernels: the state (cascade: s1 s2 z1 z2 u1 u2;
// biquad: x1 x2 y1 y2), then b0, fa1, fa2, b1, b2. Returns the lanes whose
// coefficients all lie within [-4.0, 4.0) (the kernels' arithmetic relies on
// it; a filter maker's lie within about +-2.0), as bits; the others, and
// those past n, are left out with words of 0. Each lane's eight state words
// and the eight words from its coefficients on are rows turned into columns.
constexpr int kLaneWords = 6 + 5;
static_assert(offsetof(filter_lane, c) + 8 * sizeof(int32_t) <= sizeof(filter_lane),
              "eight words from a lane's coefficients lie within it");
__attribute__((target("avx2"))) unsigned lane_words(const filter_lane* lanes, int n, int32_t (*words)[kLanes]) {
  __m256i state[8], coefs[8];
  for (int j = 0; j < kLanes; j++) {
    state[j] = _mm256_loadu_si256((const __m256i*)(j < n ? lanes[j].state : zero_block));
    coefs[j] = _mm256_loadu_si256((const __m256i*)(j < n ? &lanes[j].c.b0 : zero_block));
  }
  transpose8(state);
  transpose8(coefs);  // b0, b1, b2, a1, a2 of each lane
  // Within [-4.0, 4.0): each plus 4.0 below 8.0, a power of two, so one test of them ored.
  const __m256i h = _mm256_set1_epi32(4 * S823_ONE);
  __m256i ored = _mm256_setzero_si256();
  for (int w = 0; w < 5; w++) ored = _mm256_or_si256(ored, _mm256_add_epi32(coefs[w], h));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i use = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_srli_epi32(ored, 26), _mm256_setzero_si256()),
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane));
  const __m256i out[kLaneWords] = {
      state[0], state[1], state[2], state[3], state[4], state[5], coefs[0],
      _mm256_add_epi32(coefs[3], _mm256_set1_epi32(2 * S823_ONE)),
      _mm256_sub_epi32(_mm256_set1_epi32(S823_ONE), coefs[4]), coefs[1], coefs[2]};
  for (int w = 0; w < kLaneWords; w++) _mm256_store_si256((__m256i*)words[w], _mm256_and_si256(out[w], use));
  return (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(use));
}

// The lanes' blocks as frames[k][lane]; lanes not in `use` read silence.
__attribute__((target("avx2"))) void frames_of(const filter_lane* lanes, int n, unsigned use,
                                               int32_t (*frames)[kLanes]) {
  const int32_t* from[kLanes];
  for (int j = 0; j < kLanes; j++) from[j] = j < n && (use >> j & 1) ? lanes[j].block : zero_block;
  for (int k0 = 0; k0 < UVO_BLOCK_FRAMES; k0 += 8) {
    __m256i r[8];
    for (int j = 0; j < kLanes; j++) r[j] = _mm256_loadu_si256((const __m256i*)(from[j] + k0));
    transpose8(r);
    for (int k = 0; k < 8; k++) _mm256_store_si256((__m256i*)frames[k0 + k], r[k]);
  }
}

// The frames back into the blocks of the lanes in `use` (the others' into a
// block nobody reads: the loop then tests nothing); with kPeaks, also each
// lane's largest size, taken over the frames as they are read.
template <bool kPeaks>
__attribute__((target("avx2"))) void blocks_of(filter_lane* lanes, int n, unsigned use,
                                               int32_t (*frames)[kLanes], uint32_t* peaks = nullptr) {
  alignas(32) int32_t unread[UVO_BLOCK_FRAMES];
  int32_t* to[kLanes];
  for (int j = 0; j < kLanes; j++) to[j] = j < n && (use >> j & 1) ? lanes[j].block : unread;
  __m256i top = _mm256_setzero_si256();
  for (int k0 = 0; k0 < UVO_BLOCK_FRAMES; k0 += 8) {
    __m256i r[8];
    for (int k = 0; k < 8; k++) {
      r[k] = _mm256_load_si256((const __m256i*)frames[k0 + k]);
      if (kPeaks) top = _mm256_max_epu32(top, _mm256_abs_epi32(r[k]));
    }
    transpose8(r);
    for (int j = 0; j < kLanes; j++) _mm256_storeu_si256((__m256i*)(to[j] + k0), r[j]);
  }
  if (kPeaks) _mm256_storeu_si256((__m256i*)peaks, top);
}

#define UVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// AVX2 has no 64-bit arithmetic shift. The logical one differs from it by
// 2^41 where p < 0, so each term, and every sum of them, is exact in its low
// 41 bits. That is all the kernels read: a product reads its operands' low 32
// bits, the blocks and state words keep the low 32, and the range test reads
// bits 30 to 40. With the coefficients within +-4.0 and the operands within
// 32 bits no value made here reaches 2^37 in size, so those bits say where it lies.
UVO_AVX2_INLINE __m256i shr23(__m256i p) { return _mm256_srli_epi64(p, 23); }
UVO_AVX2_INLINE __m256i mul(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
UVO_AVX2_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
UVO_AVX2_INLINE __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi64(a, b); }
UVO_AVX2_INLINE __m256i lanes4(const int32_t* v) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i*)v));
}
// The lanes' outputs tested: v + 64.0, whose bits 30 to 40 are all clear
// for every output within +-64.0 (kept below the limit, whose range is no
// power of two wide); the block's are ored together.
constexpr int64_t kLaneHalfRange = int64_t{1} << 29;
UVO_AVX2_INLINE __m256i lane_range(__m256i v) { return _mm256_add_epi64(v, _mm256_set1_epi64x(kLaneHalfRange)); }
// The lanes whose ored outputs plus 64.0 reached 128.0 or lay below 0, as bits.
UVO_AVX2_INLINE unsigned lanes_out_of_range(__m256i ored) {
  const __m256i bits = _mm256_and_si256(_mm256_srli_epi64(ored, 30), _mm256_set1_epi64x(0x7FF));
  const __m256i in = _mm256_cmpeq_epi64(bits, _mm256_setzero_si256());
  return ~(unsigned)_mm256_movemask_pd(_mm256_castsi256_pd(in)) & 0xF;
}
// The low words of v's 64-bit lanes, as four int32.
UVO_AVX2_INLINE __m128i low_words(__m256i v) {
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, pick));
}

// Each lane does its filter's arithmetic exactly, four lanes of 64 bits to a
// register: the operands of every product fit 32 bits while the outputs stay
// within +-64.0, half the limit, and the first output leaving that is still
// exact, so a lane that leaves is noticed and runs again alone. The narrower
// range is tested by one add (its outputs plus 64.0 all below 128.0: one or
// over the block), and in it the cascade's 2 u1 + u + u2 fits 32 bits and is
// one product, as lpf24_process makes it; a cascade whose kept u1 or u2 lies
// beyond it runs alone. Two sections: the 24 dB cascade of lpf24_process;
// one: the biquad of biquad_process. Returns the lanes that stood, as bits.
// The feedback terms are taken back to a1 and a2, exactly:
// 2 y - ((fa1 y) >> 23) = -((a1 y) >> 23) and ((fa2 y) >> 23) - y =
// ((-a2) y) >> 23, with fa1 = a1 + 2^24 and fa2 = 2^23 - a2; one step fewer
// on the path from one output to the next. The two halves of four lanes run
// one after the other over the block: together their state and coefficients
// outnumber the registers, and the spills cost more than the overlap gave.
template <int kSections>
__attribute__((target("avx2"))) unsigned filter_lanes_avx2(filter_lane* lanes, int n) {
  alignas(32) int32_t frames[UVO_BLOCK_FRAMES][kLanes];
  alignas(32) int32_t words[kLaneWords][kLanes];
  const unsigned fits = lane_words(lanes, n, words);
  frames_of(lanes, n, fits, frames);
  unsigned left = 0;
  for (int h = 0; h < (n > 4 ? 2 : 1); h++) {  // a half without lanes in use is left out
    __m256i v[6];
    for (int i = 0; i < 6; i++) v[i] = lanes4(words[i] + 4 * h);
    const __m256i b0 = lanes4(words[6] + 4 * h);
    // a1 and -a2, within +-4.0 as the others.
    const __m256i a1 = sub(lanes4(words[7] + 4 * h), _mm256_set1_epi64x(2 * S823_ONE));
    const __m256i na2 = sub(lanes4(words[8] + 4 * h), _mm256_set1_epi64x(S823_ONE));
    const __m256i b1 = lanes4(words[9] + 4 * h);
    const __m256i b2 = lanes4(words[10] + 4 * h);
    __m256i out = _mm256_setzero_si256();
    if (kSections == 2) out = _mm256_or_si256(lane_range(v[4]), lane_range(v[5]));
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
      __m256i x = lanes4(frames[k] + 4 * h);
      __m256i y;
      if (kSections == 2) {
        __m256i s = shr23(mul(x, b0));
        __m256i u_rest = add(add(s, add(v[0], v[0])), add(v[1], shr23(mul(na2, v[5]))));
        __m256i u = sub(u_rest, shr23(mul(a1, v[4])));
        __m256i z_rest = shr23(mul(na2, v[3]));
        __m256i feed = shr23(mul(add(add(v[4], v[4]), add(u, v[5])), b0));
        __m256i z = sub(add(feed, z_rest), shr23(mul(a1, v[2])));
        out = _mm256_or_si256(out, _mm256_or_si256(lane_range(u), lane_range(z)));
        v[1] = v[0];
        v[0] = s;
        v[5] = v[4];
        v[4] = u;
        v[3] = v[2];
        v[2] = z;
        y = z;
      } else {
        __m256i ff = add(add(shr23(mul(b0, x)), shr23(mul(b1, v[0]))), shr23(mul(b2, v[1])));
        ff = add(ff, shr23(mul(na2, v[3])));
        __m256i yk = sub(ff, shr23(mul(a1, v[2])));
        out = _mm256_or_si256(out, lane_range(yk));
        v[1] = v[0];
        v[0] = x;
        v[3] = v[2];
        v[2] = yk;
        y = yk;
      }
      _mm_store_si128((__m128i*)(frames[k] + 4 * h), low_words(y));
    }
    left |= lanes_out_of_range(out) << 4 * h;
    for (int i = 0; i < 6; i++) _mm_store_si128((__m128i*)(words[i] + 4 * h), low_words(v[i]));
  }
  const unsigned within = fits & ~left & ((1u << n) - 1);
  uint32_t peaks[kLanes];
  blocks_of<kSections == 2>(lanes, n, within, frames, peaks);
  for (int j = 0; j < n; j++)
    if (within >> j & 1) {
      for (int i = 0; i < (kSections == 2 ? 6 : 4); i++) lanes[j].state[i] = words[i][j];
      if (kSections == 2) lanes[j].peak = (int32_t)peaks[j];
    }
  return within;
}

}  // namespace
#endif

// ---------------------------------------------------------------------------
// The 24 dB low-pass of several oscillators at once, one per 64-bit lane of
// AVX-512 (chosen at start; elsewhere each lane runs lpf24_process). Each lane
// does the cascade's arithmetic exactly: the operands of every product fit 32
// bits while the outputs stay within the limit (the first output leaving it is
// still exact, so a lane that leaves is noticed), and b0 times the section's
// output is made once and reused for the next two frames. A lane that left
// the limit, or whose coefficients lie beyond +-4.0, runs again alone.

#ifdef UVO_AVX512_KERNELS
const bool uvo_has_avx512 = vorpa_cpu().avx512f;

namespace {

UVO_AVX512 inline __m512i mul_shift23(__m512i a, __m512i b) {
  return _mm512_srai_epi64(_mm512_mul_epi32(a, b), 23);
}

UVO_AVX512 inline __m512i lanes_of(const int32_t* v) {
  return _mm512_cvtepi32_epi64(_mm256_loadu_si256((const __m256i*)v));
}

// Lanes past n filter silence and are not written back. Returns the lanes
// that stayed within the limit, as bits.
UVO_AVX512 unsigned lpf24_lanes_avx512(filter_lane* lanes, int n) {
  alignas(32) int32_t frames[UVO_BLOCK_FRAMES][kLanes];
  alignas(32) int32_t words[kLaneWords][kLanes];  // state, then b0, fa1, fa2 (b1, b2 unused)
  const unsigned fits = lane_words(lanes, n, words);
  frames_of(lanes, n, fits, frames);
  const __m512i b0 = lanes_of(words[6]), fa1 = lanes_of(words[7]), fa2 = lanes_of(words[8]);
  __m512i s1 = lanes_of(words[0]), s2 = lanes_of(words[1]), z1 = lanes_of(words[2]);
  __m512i z2 = lanes_of(words[3]), u1 = lanes_of(words[4]), u2 = lanes_of(words[5]);
  __m512i pu1 = _mm512_mul_epi32(b0, u1), pu2 = _mm512_mul_epi32(b0, u2);
  __m512i top_u = _mm512_setzero_si512(), top_z = _mm512_setzero_si512();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    __m512i s = mul_shift23(lanes_of(frames[k]), b0);
    __m512i u_rest = _mm512_add_epi64(_mm512_add_epi64(s, _mm512_add_epi64(s1, s1)),
                                      _mm512_sub_epi64(_mm512_add_epi64(s2, mul_shift23(fa2, u2)), u2));
    __m512i u = _mm512_add_epi64(u_rest, _mm512_sub_epi64(_mm512_add_epi64(u1, u1), mul_shift23(fa1, u1)));
    __m512i pu = _mm512_mul_epi32(b0, u);
    __m512i z_rest = _mm512_sub_epi64(mul_shift23(fa2, z2), z2);
    __m512i feed = _mm512_srai_epi64(_mm512_add_epi64(_mm512_add_epi64(pu1, pu1), _mm512_add_epi64(pu, pu2)), 23);
    __m512i z = _mm512_add_epi64(_mm512_add_epi64(feed, z_rest),
                                 _mm512_sub_epi64(_mm512_add_epi64(z1, z1), mul_shift23(fa1, z1)));
    top_u = _mm512_max_epi64(top_u, _mm512_abs_epi64(u));
    top_z = _mm512_max_epi64(top_z, _mm512_abs_epi64(z));
    _mm256_store_si256((__m256i*)frames[k], _mm512_cvtepi64_epi32(z));
    s2 = s1;
    s1 = s;
    u2 = u1;
    u1 = u;
    pu2 = pu1;
    pu1 = pu;
    z2 = z1;
    z1 = z;
  }
  const __m512i limit = _mm512_set1_epi64(kLimit);
  const unsigned within = fits & _mm512_cmple_epi64_mask(_mm512_max_epi64(top_u, top_z), limit);
  const __m512i final_words[6] = {s1, s2, z1, z2, u1, u2};
  for (int w = 0; w < 6; w++) _mm256_store_si256((__m256i*)words[w], _mm512_cvtepi64_epi32(final_words[w]));
  alignas(32) int32_t peaks[kLanes];
  _mm256_store_si256((__m256i*)peaks, _mm512_cvtepi64_epi32(top_z));
  blocks_of<false>(lanes, n, within, frames);
  for (int j = 0; j < n; j++)
    if (within >> j & 1) {
      for (int w = 0; w < 6; w++) lanes[j].state[w] = words[w][j];
      lanes[j].peak = peaks[j];
    }
  return within;
}

}  // namespace
#endif

namespace {

// Lanes all of one kind (two sections: 0, one: 1) through their kernel; a
// lane the kernel left out runs alone.
void lanes_of_a_kind(filter_lane* lanes, int n, int c) {
  unsigned done = 0;
  (void)c;  // unused where no lane kernel is built
#ifdef UVO_AVX512_KERNELS
  if (uvo_has_avx512 && c == 0) done = lpf24_lanes_avx512(lanes, n);
#endif
#if defined(__x86_64__)
  if (use_avx2) {
    if (!uvo_has_avx512 && c == 0) done = filter_lanes_avx2<2>(lanes, n);
    if (c == 1) done = filter_lanes_avx2<1>(lanes, n);
  }
#endif
  for (unsigned rest = ~done & ((1u << n) - 1); rest; rest &= rest - 1) filter_lane_alone(lanes[__builtin_ctz(rest)]);
}

}  // namespace

void filter_process_lanes(filter_lane* lanes, int n) {
  const int m = n < FILTER_LANES ? n : FILTER_LANES;
  int twos = 0;
  for (int j = 0; j < m; j++) twos += lanes[j].sections == 2;
  if (twos == m || twos == 0) {
    // One kind, the usual case: the kernel takes the lanes where they are.
    if (m) lanes_of_a_kind(lanes, m, twos ? 0 : 1);
  } else {
    // The lanes of each kind side by side, in order, for the kernels.
    filter_lane kind[2][FILTER_LANES];
    int at[2][FILTER_LANES], count[2] = {0, 0};
    for (int j = 0; j < m; j++) {
      int c = lanes[j].sections == 2 ? 0 : 1;
      at[c][count[c]] = j;
      kind[c][count[c]++] = lanes[j];
    }
    for (int c = 0; c < 2; c++) {
      lanes_of_a_kind(kind[c], count[c], c);
      for (int i = 0; i < count[c]; i++) lanes[at[c][i]].peak = kind[c][i].peak;
    }
  }
  for (int j = FILTER_LANES; j < n; j++) filter_lane_alone(lanes[j]);
}

void phaser_process(int32_t* block, int n, float fc, float q, int32_t* state, int32_t* fb) {
  fc = clamped(fc, FILTER_MIN_FC, FILTER_MAX_FC);
  int32_t half = s823(fc / 2);  // tan(pi fc) from the helpers' sine and cosine of fc / 2 cycles
  float t = s823_to_float(sin_fxpt(half)) / s823_to_float(cos_fxpt(half));
  const int64_t c = s823((t - 1) / (t + 1));
  const int64_t k = s823(clamped((q - 0.51f) * 0.85f / 7.49f, 0, 0.85f));
  int64_t f = *fb;
  for (int i = 0; i < n; i++) {
    int64_t x = block[i];
    int64_t v = limited(x + ((k * f) >> 23));
    for (int s = 0; s < 6; s++) {
      int64_t y = limited(((v * c) >> 23) + state[s]);
      state[s] = (int32_t)limited(v - ((y * c) >> 23));
      v = y;
    }
    f = v;
    block[i] = (int32_t)((x + v) >> 1);
  }
  *fb = (int32_t)f;
}

namespace {

// Nothing in and nothing left ringing: the filter's block is silence.
bool filter_idle(const int32_t* state, int32_t input_peak) {
  if (input_peak != 0) return false;
  bool idle = true;
  for (int i = 0; i < 8; i++) idle = idle && state[i] == 0;
  return idle;
}

// The coefficients of a biquad type, the 24 dB low-pass's sections included.
void set_filter_coefs(biquad_coefs* c, uint8_t filtype, float fc, float q) {
  switch (filtype) {
    case FILTER_BPF: bpf_coefs(c, fc, q); break;
    case FILTER_HPF: hpf_coefs(c, fc, q); break;
    case FILTER_NOTCH: notch_coefs(c, fc, q); break;
    default: lpf_coefs(c, fc, q); break;
  }
}

float filter_fc(const osc_mod_state* m) {
  return clamped(logfreq_to_freq(m->filter_logfreq) / 44100.0f, FILTER_MIN_FC, INFINITY);
}

// The coefficients of an oscillator's biquad or 24 dB filter for this block,
// a function of its type, cut-off and resonance alone: made again only when
// one of them changed. The making is out of line: a held note's blocks do
// without it, and only compare the keys and copy the words.
struct coef_key {
  uint32_t logfreq, resonance;
};

inline coef_key key_of(const osc_mod_state* m) {
  coef_key k;
  memcpy(&k.logfreq, &m->filter_logfreq, sizeof k.logfreq);
  memcpy(&k.resonance, &m->resonance, sizeof k.resonance);
  return k;
}

inline bool made_for(const osc_state* o, coef_key k) {
  const auto& made = o->filter_made;
  return made.filtype == o->filtype && made.logfreq == k.logfreq && made.resonance == k.resonance;
}

__attribute__((noinline)) void make_block_coefs(osc_state* o, const osc_mod_state* m, coef_key k) {
  static_assert(sizeof o->filter_made.words == sizeof(biquad_coefs), "the words hold one set of coefficients");
  biquad_coefs c;
  set_filter_coefs(&c, o->filtype, filter_fc(m), m->resonance);
  auto& made = o->filter_made;
  made.filtype = o->filtype;
  made.logfreq = k.logfreq;
  made.resonance = k.resonance;
  memcpy(made.words, &c, sizeof c);
}

inline void block_coefs(osc_state* o, const osc_mod_state* m, biquad_coefs* c) {
  const coef_key k = key_of(m);
  if (!made_for(o, k)) make_block_coefs(o, m, k);
  memcpy(c, o->filter_made.words, sizeof *c);
}

inline bool fill_lane(const osc_state* o, int32_t input_peak, filter_lane* l) {
  memcpy(&l->c, o->filter_made.words, sizeof l->c);
  l->sections = o->filtype == FILTER_LPF24 ? 2 : 1;
  l->peak = input_peak;
  return true;
}

// Reached by a tail call, so the usual path saves no registers for it.
__attribute__((noinline)) bool fill_lane_made(osc_state* o, const osc_mod_state* m, int32_t input_peak,
                                              filter_lane* l) {
  make_block_coefs(o, m, key_of(m));
  return fill_lane(o, input_peak, l);
}

}  // namespace

bool filter_lane_due(uint16_t osc, int32_t input_peak, filter_lane* l) {
  osc_state* o = uvo_engine.oscs[osc];
  if (filter_idle(o->render.filter, input_peak)) return false;
  const osc_mod_state* m = uvo_engine.mods[osc];
  if (!made_for(o, key_of(m))) return fill_lane_made(o, m, input_peak, l);
  return fill_lane(o, input_peak, l);
}

int32_t filter_process(int32_t* block, uint16_t osc, int32_t input_peak) {
  osc_state* o = uvo_engine.oscs[osc];
  const osc_mod_state* m = uvo_engine.mods[osc];
  int32_t* state = o->render.filter;
  if (filter_idle(state, input_peak)) return 0;
  biquad_coefs c;
  switch (o->filtype) {
    case FILTER_LPF24:
      block_coefs(o, m, &c);
      return lpf24_process(block, UVO_BLOCK_FRAMES, &c, state);
    case FILTER_LPF: case FILTER_BPF: case FILTER_HPF: case FILTER_NOTCH:
      block_coefs(o, m, &c);
      break;
    case FILTER_PHASER:
      phaser_process(block, UVO_BLOCK_FRAMES, filter_fc(m), m->resonance, state, &o->render.phaser_fb);
      return input_peak;
    default:
      uvo_printf("Unrecognized filter type %d\n", o->filtype);
      return 0;
  }
  biquad_process(block, UVO_BLOCK_FRAMES, &c, state);
  return input_peak;
}

void filter_reset(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  memset(o->render.filter, 0, sizeof o->render.filter);
  o->render.phaser_fb = 0;
}
