// Block rendering: prologue, oscillators, finalize; the modulation step, the
// per-oscillator render with the auto-off rule, the equal-power panner and
// the mix with its soft clip.
//
// One block holds the engine lock from start to end, so the oscillator
// table, the queue and the buses stay put while it renders. Finalize
// alternates between two output blocks: the one handed out last stays intact
// while the next is mixed. The render-load monitor and its overload guard
// close the file.
#include <array>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu_level.h"
#include "deltas.h"
#include "dsp.h"
#include "midi_layer.h"
#include "osc_render.h"
#include "pcm.h"
#include "sequencer.h"
#include "synths.h"
#ifdef UVO_AVX512_KERNELS
#include "avx512.h"
#endif

namespace {

// The soft-clip curve for x = 29491 .. 34404 (16-bit scale):
// floor(29491 + 3276 (1.5 u - 0.5 u^3)), u = (x - 29491) / 4914.
constexpr int kClipKnee = 29491;
constexpr int kClipTop = 34404;
constexpr auto make_clip_table() {
  std::array<int16_t, kClipTop - kClipKnee + 1> t{};
  for (int i = 0; i <= kClipTop - kClipKnee; i++) {
    double u = i / 4914.0;
    t[i] = (int16_t)(kClipKnee + 3276 * (1.5 * u - 0.5 * u * u * u));
  }
  return t;
}
constexpr auto clip_table = make_clip_table();

int16_t silent_block[2 * UVO_BLOCK_FRAMES];

// a + b, held at the int32 limits where it would wrap (branch-free, so the
// mixing loop stays vectorised).
inline int32_t add_saturated(int32_t a, int32_t b) {
  int32_t r = (int32_t)((uint32_t)a + (uint32_t)b);
  return ((a ^ r) & (b ^ r)) < 0 ? (a >> 31) ^ INT32_MAX : r;
}

inline float dot(const float* c, const float* in) {
  float s = 0;
  for (int i = 0; i < NUM_COMBO_COEFS; i++) s += c[i] * in[i];
  return s;
}

// dot() of the log-frequency, filter, duty and pan coefficients, one set a
// lane: each lane's products and sums are dot()'s, in its order.
struct control_dots {
  float lfr, flf, dut, pan;
};

// in[i] - in[i] is 0 for a finite input and NaN for any other. The bend and
// external inputs (6 to 8) are the engine's, checked where they are written.
inline bool finite_inputs(const float* in) {
  return uvo_engine.controls_finite && (in[1] - in[1]) + (in[2] - in[2]) == 0;
}

control_dots four_dots(const osc_state* o, const float* in) {
#if defined(__SSE2__)
  static_assert(NUM_COMBO_COEFS == 10, "the columns below are of ten coefficients");
  const float* rows[4] = {o->lfr_coefs, o->flf_coefs, o->dut_coefs, o->pan_coefs};
  __m128 s = _mm_setzero_ps();
  // A column of four zeros adds +-0, which leaves a sum that began at +0 as it
  // was while its input is finite: four steps over the columns kept where
  // the coefficients are written stand for the ten.
  if (o->dot_few && finite_inputs(in)) {
    for (int k = 0; k < 4; k++)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(o->dot_columns[k]), _mm_set1_ps(in[o->dot_inputs[k]])));
  } else {
    __m128 col[NUM_COMBO_COEFS];
    for (int j = 0; j < 8; j += 4) {
      __m128 r0 = _mm_loadu_ps(rows[0] + j), r1 = _mm_loadu_ps(rows[1] + j);
      __m128 r2 = _mm_loadu_ps(rows[2] + j), r3 = _mm_loadu_ps(rows[3] + j);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      col[j] = r0, col[j + 1] = r1, col[j + 2] = r2, col[j + 3] = r3;
    }
    // Coefficients 8 and 9: the upper halves of each set's last four.
    __m128 t0 = _mm_unpackhi_ps(_mm_loadu_ps(rows[0] + 6), _mm_loadu_ps(rows[1] + 6));
    __m128 t1 = _mm_unpackhi_ps(_mm_loadu_ps(rows[2] + 6), _mm_loadu_ps(rows[3] + 6));
    col[8] = _mm_movelh_ps(t0, t1);
    col[9] = _mm_movehl_ps(t1, t0);
    for (int i = 0; i < NUM_COMBO_COEFS; i++) s = _mm_add_ps(s, _mm_mul_ps(col[i], _mm_set1_ps(in[i])));
  }
  alignas(16) float r[4];
  _mm_store_ps(r, s);
  return {r[0], r[1], r[2], r[3]};
#else
  return {dot(o->lfr_coefs, in), dot(o->flf_coefs, in), dot(o->dut_coefs, in), dot(o->pan_coefs, in)};
#endif
}

}  // namespace

void osc_controls_written() {
  engine_state& g = uvo_engine;
  const float* e = g.ext_inputs;
  g.controls_finite = (g.pitch_bend - g.pitch_bend) + (e[0] - e[0]) + (e[1] - e[1]) == 0;
}

void osc_control_coefs_written(osc_state* o) {
  const float* rows[4] = {o->lfr_coefs, o->flf_coefs, o->dut_coefs, o->pan_coefs};
  int n = 0;
  uint16_t read = 0;
  for (int i = 0; i < NUM_COMBO_COEFS; i++) {
    bool any = false;
    for (const float* r : rows) any |= r[i] != 0;  // NaN counts
    if (!any) continue;
    read |= (uint16_t)(1u << i);
    if (n++ >= 4) continue;
    o->dot_inputs[n - 1] = (uint8_t)i;
    for (int r = 0; r < 4; r++) o->dot_columns[n - 1][r] = rows[r][i];
  }
  o->dot_few = n <= 4;
  o->dot_read = read;
  o->step_still = false;  // the held step's key leaves these coefficients out
  // 0 x input 0 (which is 1) adds +0.
  for (int k = n; k < 4; k++) {
    o->dot_inputs[k] = 0;
    for (int r = 0; r < 4; r++) o->dot_columns[k][r] = 0;
  }
}

namespace {

// The kernels' arguments: the bus's mix (left then right), the block, the
// chain's block or null, and the gains L, dL, R, dR.
using pan_kernel = void (*)(int32_t* stereo, const int32_t* block, const int32_t* chain, const int32_t* gains);

// L + k dL is the gain after k steps (wrapping alike), stepped by adds, which
// the vectorised loop makes without multiplying. Each add saturates: however
// many oscillators share a bus, the mix clips rather than wrapping into the
// opposite sign. A chain's block is added into the frame first, as its own
// pass over the block would have.
template <bool chained>
void pan_sums(int32_t* stereo, const int32_t* __restrict block, const int32_t* __restrict chain,
              const int32_t* gains) {
  int32_t* __restrict left = stereo;
  int32_t* __restrict right = stereo + UVO_BLOCK_FRAMES;
  int32_t L = gains[0], dL = gains[1], R = gains[2], dR = gains[3];
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++, L += dL, R += dR) {
    int32_t x = (chained ? (int32_t)((uint32_t)block[k] + (uint32_t)chain[k]) : block[k]) >> 11;
    left[k] = add_saturated(left[k], (L >> 12) * x);
    right[k] = add_saturated(right[k], (R >> 12) * x);
  }
}

#if defined(__x86_64__)
// add_saturated on eight sums. The add wrapped where r = a + v fell below a
// for v >= 0, or did not for v < 0: (a > r) ^ v has its sign bit set there
// (add_saturated's test, in one step fewer). The limit is picked by a's sign;
// both by blends.
__attribute__((target("avx2"), always_inline)) inline void add_saturated8(int32_t* out, __m256i v, __m256i top,
                                                                        __m256i bottom) {
  __m256i a = _mm256_loadu_si256((const __m256i*)out);
  __m256i r = _mm256_add_epi32(a, v);
  __m256i wrapped = _mm256_xor_si256(_mm256_cmpgt_epi32(a, r), v);
  __m256 limit = _mm256_blendv_ps(_mm256_castsi256_ps(top), _mm256_castsi256_ps(bottom), _mm256_castsi256_ps(a));
  __m256 s = _mm256_blendv_ps(_mm256_castsi256_ps(r), limit, _mm256_castsi256_ps(wrapped));
  _mm256_storeu_si256((__m256i*)out, _mm256_castps_si256(s));
}

// pan_sums eight frames at a time, the gain ramps stepping by 8 dL. Gains
// that hold still (a held note's pan) are shifted once, not for each eight.
template <bool chained, bool still>
__attribute__((target("avx2"))) void pan_sums_avx2(int32_t* stereo, const int32_t* block, const int32_t* chain,
                                                   const int32_t* gains) {
  int32_t* left = stereo;
  int32_t* right = stereo + UVO_BLOCK_FRAMES;
  const int32_t L = gains[0], dL = gains[1], R = gains[2], dR = gains[3];
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i gl = still ? _mm256_set1_epi32(L >> 12)
                     : _mm256_add_epi32(_mm256_set1_epi32(L), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dL)));
  __m256i gr = still ? _mm256_set1_epi32(R >> 12)
                     : _mm256_add_epi32(_mm256_set1_epi32(R), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dR)));
  const __m256i sl = _mm256_set1_epi32((int32_t)(8u * (uint32_t)dL));
  const __m256i sr = _mm256_set1_epi32((int32_t)(8u * (uint32_t)dR));
  const __m256i top = _mm256_set1_epi32(INT32_MAX), bottom = _mm256_set1_epi32(INT32_MIN);
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 8) {
    __m256i x = _mm256_loadu_si256((const __m256i*)(block + k));
    if (chained) x = _mm256_add_epi32(x, _mm256_loadu_si256((const __m256i*)(chain + k)));
    x = _mm256_srai_epi32(x, 11);
    add_saturated8(left + k, _mm256_mullo_epi32(still ? gl : _mm256_srai_epi32(gl, 12), x), top, bottom);
    add_saturated8(right + k, _mm256_mullo_epi32(still ? gr : _mm256_srai_epi32(gr, 12), x), top, bottom);
    if (!still) {
      gl = _mm256_add_epi32(gl, sl);
      gr = _mm256_add_epi32(gr, sr);
    }
  }
}
#endif

#ifdef UVO_AVX512_KERNELS
// add_saturated on sixteen sums: (a ^ r) & (v ^ r) has its sign bit set
// where the add wrapped.
UVO_AVX512 inline void add_saturated16(int32_t* out, __m512i v) {
  __m512i a = _mm512_loadu_si512(out);
  __m512i r = _mm512_add_epi32(a, v);
  __mmask16 wrapped = _mm512_cmplt_epi32_mask(_mm512_ternarylogic_epi32(a, v, r, 0x42), _mm512_setzero_si512());
  r = _mm512_mask_xor_epi32(r, wrapped, _mm512_srai_epi32(a, 31), _mm512_set1_epi32(INT32_MAX));
  _mm512_storeu_si512(out, r);
}

// The same sums sixteen frames at a time, the gain ramps stepping by 16 dL.
template <bool chained>
UVO_AVX512 void pan_sums_avx512(int32_t* stereo, const int32_t* block, const int32_t* chain, const int32_t* gains) {
  int32_t* left = stereo;
  int32_t* right = stereo + UVO_BLOCK_FRAMES;
  const int32_t L = gains[0], dL = gains[1], R = gains[2], dR = gains[3];
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i gl = _mm512_add_epi32(_mm512_set1_epi32(L), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dL)));
  __m512i gr = _mm512_add_epi32(_mm512_set1_epi32(R), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dR)));
  const __m512i sl = _mm512_set1_epi32(16 * dL), sr = _mm512_set1_epi32(16 * dR);
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 16) {
    __m512i x = _mm512_loadu_si512(block + k);
    if (chained) x = _mm512_add_epi32(x, _mm512_loadu_si512(chain + k));
    x = _mm512_srai_epi32(x, 11);
    add_saturated16(left + k, _mm512_mullo_epi32(_mm512_srai_epi32(gl, 12), x));
    add_saturated16(right + k, _mm512_mullo_epi32(_mm512_srai_epi32(gr, 12), x));
    gl = _mm512_add_epi32(gl, sl);
    gr = _mm512_add_epi32(gr, sr);
  }
}
#endif

// The kernels by [chained][gains still], chosen at load time.
struct pan_kernels {
  pan_kernel k[2][2];
};

constexpr pan_kernels baseline_pan_kernels = {{{pan_sums<false>, pan_sums<false>}, {pan_sums<true>, pan_sums<true>}}};

pan_kernels wide_pan_kernels_of() {
#if defined(__x86_64__)
  const vorpa_cpu_features& cpu = vorpa_cpu();
#ifdef UVO_AVX512_KERNELS
  if (cpu.avx512f)
    return {{{pan_sums_avx512<false>, pan_sums_avx512<false>}, {pan_sums_avx512<true>, pan_sums_avx512<true>}}};
#endif
  if (cpu.avx2)
    return {{{pan_sums_avx2<false, false>, pan_sums_avx2<false, true>},
             {pan_sums_avx2<true, false>, pan_sums_avx2<true, true>}}};
#endif
  return baseline_pan_kernels;
}

const pan_kernels wide_pan_kernels = wide_pan_kernels_of();

inline void pan_sums_of(int32_t* stereo, const int32_t* block, const int32_t* chain, const int32_t* gains,
                        const pan_kernels& kernels = wide_pan_kernels) {
  kernels.k[chain != nullptr][(gains[1] | gains[3]) == 0](stereo, block, chain, gains);
}

// The coefficients other than 0 (NaN included), as bits: most sets have one
// or two, and a loop over them alone skips the tests that mispredict.
unsigned nonzero_coefs(const float* c) {
#if defined(__SSE2__)
  static_assert(NUM_COMBO_COEFS == 10, "three overlapping loads of four");
  const __m128 zero = _mm_setzero_ps();
  unsigned lo = (unsigned)_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(c), zero));
  unsigned mid = (unsigned)_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(c + 4), zero));
  unsigned hi = (unsigned)_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(c + 6), zero));
  return lo | mid << 4 | hi << 6;
#else
  unsigned m = 0;
  for (int i = 0; i < NUM_COMBO_COEFS; i++) m |= (unsigned)(c[i] != 0) << i;
  return m;
#endif
}

// The product form: c[0] x note^c[1] x velocity^c[2] x eg0^c[3] ..., while a
// modulation source multiplies by 10^(3 x c[i] x mod).
// The terms `from` .. `to` - 1 of the product's exponent, added to `sum` in
// order; the block's two products share the terms before the envelopes.
float amp_terms(const float* c, const float* in, int from, int to, float sum) {
  for (unsigned m = nonzero_coefs(c) & ((1u << to) - 1) & ~((1u << from) - 1); m; m &= m - 1) {
    const int i = __builtin_ctz(m);
    // linear_to_log gives its floor for anything at or below it, NaN
    // included, so its argument needs no clamp at 0.
    if (i == 0)
      sum += linear_to_log(c[0]) - 1;
    else if (i == 5 || i == 9)
      sum += c[i] * in[i];
    else
      sum += c[i] * (linear_to_log(in[i]) - 1);
  }
  return sum;
}

constexpr int kFirstEnvelopeInput = 3;

// amp_terms before the envelopes: they change with the note, not the block,
// so they are made again only when a coefficient or input of theirs changed.
// The key is compared word by word: built in memory and compared as one, its
// stores of different widths stall the loads on forwarding.
inline uint32_t bits_of(float x) {
  uint32_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}

float amp_head(osc_state* o, const float* in) {
  static_assert(kFirstEnvelopeInput == 3, "the key holds coefficients 0..2 and inputs 1 and 2");
  const uint32_t key[5] = {bits_of(o->amp_coefs[0]), bits_of(o->amp_coefs[1]), bits_of(o->amp_coefs[2]),
                           bits_of(in[1]), bits_of(in[2])};
  uint32_t* kept = o->amp_head_key;
  if ((key[0] ^ kept[0]) | (key[1] ^ kept[1]) | (key[2] ^ kept[2]) | (key[3] ^ kept[3]) | (key[4] ^ kept[4])) {
    for (int i = 0; i < 5; i++) kept[i] = key[i];
    o->amp_head = amp_terms(o->amp_coefs, in, 0, kFirstEnvelopeInput, 0);
  }
  return o->amp_head;
}

#if defined(__SSE2__)
// The key of the product's whole sum: coefficients 0..3, 3..6 and 6..9, and
// the inputs of the places `read` has a bit of; input 0's place holds `first`.
struct sum_key {
  __m128 v[6];
};

inline sum_key sum_key_of(const osc_state* o, const float* in, float first, uint32_t read) {
  static_assert(NUM_COMBO_COEFS == 10, "three sets of four: 0..3, 3..6 and 6..9");
  const float* c = o->amp_coefs;
  const __m128i r = _mm_set1_epi32((int)read);
  auto lanes = [&](int a, int b, int c_, int d) {
    const __m128i bit = _mm_setr_epi32(a, b, c_, d);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(r, bit), bit));
  };
  // Inputs from their own words: a load across several stores of them would
  // wait for the stores to leave.
  return {{_mm_loadu_ps(c), _mm_loadu_ps(c + 3), _mm_loadu_ps(c + 6),
           _mm_and_ps(_mm_setr_ps(first, in[1], in[2], in[3]), lanes(1, 2, 4, 8)),
           _mm_and_ps(_mm_setr_ps(in[3], in[4], in[5], in[6]), lanes(8, 16, 32, 64)),
           _mm_and_ps(_mm_setr_ps(in[6], in[7], in[8], in[9]), lanes(64, 128, 256, 512))}};
}

inline bool sum_key_kept(const osc_state* o, const sum_key& key) {
  const uint32_t* kept = o->amp_sum_key;
  __m128i same = _mm_set1_epi32(-1);
  for (int k = 0; k < 6; k++)
    same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(key.v[k]),
                                               _mm_loadu_si128((const __m128i*)(kept + 4 * k))));
  return _mm_movemask_epi8(same) == 0xFFFF;
}

inline void keep_sum_key(osc_state* o, const sum_key& key) {
  for (int k = 0; k < 6; k++) _mm_storeu_si128((__m128i*)(o->amp_sum_key + 4 * k), _mm_castps_si128(key.v[k]));
}
#endif

// The product's whole sum at the block's end, kept for the bits it is a
// function of: a held note's inputs stay put for blocks on end, all but a
// modulation source's, whose coefficient is mostly 0 and then reads no input.
// A held step's key holds the same bits and more, so either kind of key kept
// stands for the sum.
float amp_sum(osc_state* o, const float* in) {
#if defined(__SSE2__)
  const sum_key key = sum_key_of(o, in, in[0], nonzero_coefs(o->amp_coefs));
  if (sum_key_kept(o, key)) return o->amp_sum;
  keep_sum_key(o, key);
  o->key_read = (1u << NUM_COMBO_COEFS) - 1;  // a held step's key then holds every input
  return o->amp_sum = amp_terms(o->amp_coefs, in, kFirstEnvelopeInput, NUM_COMBO_COEFS, amp_head(o, in));
#else
  return amp_terms(o->amp_coefs, in, kFirstEnvelopeInput, NUM_COMBO_COEFS, amp_head(o, in));
#endif
}

#if defined(__SSE2__)
// The modulated values from `amp` to `feedback`, which a step reads and
// writes (and `last_duty`, which it leaves), as three sets of four.
struct mod_words {
  __m128i v[3];
};
static_assert(offsetof(osc_mod_state, amp) == 0 && offsetof(osc_mod_state, feedback) == 44,
              "the modulated values a step writes are the record's first twelve words");

inline mod_words mod_words_of(const osc_mod_state* m) {
  const char* p = reinterpret_cast<const char*>(m);
  return {{_mm_loadu_si128((const __m128i*)p), _mm_loadu_si128((const __m128i*)(p + 16)),
           _mm_loadu_si128((const __m128i*)(p + 32))}};
}

inline bool mod_words_same(const mod_words& a, const __m128i* b) {
  __m128i same = _mm_and_si128(_mm_cmpeq_epi32(a.v[0], b[0]), _mm_cmpeq_epi32(a.v[1], b[1]));
  return _mm_movemask_epi8(_mm_and_si128(same, _mm_cmpeq_epi32(a.v[2], b[2]))) == 0xFFFF;
}

// The values as the last step left them, the resonance and feedback it
// copies still the oscillator's.
inline bool mod_as_kept(const osc_state* o, const osc_mod_state* m) {
  const __m128i kept[3] = {_mm_loadu_si128((const __m128i*)o->step_mod),
                           _mm_loadu_si128((const __m128i*)(o->step_mod + 4)),
                           _mm_loadu_si128((const __m128i*)(o->step_mod + 8))};
  uint64_t copied, copies;
  static_assert(offsetof(osc_state, feedback) == offsetof(osc_state, resonance) + 4 &&
                    offsetof(osc_mod_state, feedback) == offsetof(osc_mod_state, resonance) + 4,
                "resonance and feedback side by side");
  memcpy(&copied, &o->resonance, 8);
  memcpy(&copies, &m->resonance, 8);
  return copied == copies && mod_words_same(mod_words_of(m), kept);
}
#endif

// Modulated by no other oscillator (a source of its own reads as 0).
bool no_modulation_source(const osc_state* o) {
  for (uint16_t s : o->mod_source)
    if (s != NO_OSC && s != o->osc) return false;
  return true;
}

bool plain_wave(uint16_t wave) {
  switch (wave) {
    case SINE: case PULSE: case SAW_DOWN: case SAW_UP: case TRIANGLE: case NOISE: return true;
    default: return false;
  }
}

// Each source (if any) a plain wave modulated by no other: its modulation
// step then reads and writes nothing of the oscillators it modulates.
bool leaf_sources(const osc_state* o) {
  for (uint16_t s : o->mod_source) {
    if (s == NO_OSC || s == o->osc) continue;
    const osc_state* src = osc_get(s);
    if (src && !(plain_wave(src->wave) && no_modulation_source(src))) return false;
  }
  return true;
}

float amp_of(float sum) {
  float v = s823_to_float(exp2_fxpt(s823(sum * 3.0f * 3.321928f)));
  return v <= AMP_THRESH_PLUS ? 0 : v;
}

// amp_of kept for the sum it was last taken of: a held note's sum stays put
// for blocks on end, and the exponential's chain of dependent steps is long.
float amp_kept(osc_state* o, float sum) {
  const uint32_t bits = bits_of(sum);
  if (!o->amp_sum_made || bits != o->amp_sum_bits) {
    o->amp_sum_made = true;
    o->amp_sum_bits = bits;
    o->amp_sum_value = amp_of(sum);
  }
  return o->amp_sum_value;
}

// A block of zeros in plain 16-byte stores: an inlined memset of this size
// becomes a string store whose start-up costs more than the clearing.
inline void clear_block(int32_t* block) {
#if defined(__SSE2__)
  for (int k = 0; k < UVO_BLOCK_FRAMES; k += 4) _mm_storeu_si128((__m128i*)(block + k), _mm_setzero_si128());
#else
  memset(block, 0, UVO_BLOCK_FRAMES * sizeof(int32_t));
#endif
}

float osc_voice_gain(uint32_t osc) {
  const engine_state& g = uvo_engine;
  if (!g.osc_to_voice || !g.voice_gains) return 1.0f;
  uint16_t v = g.osc_to_voice[osc];
  return v < g.num_voice_gains ? g.voice_gains[v] : 1.0f;
}

// Step 3 of osc_render: the wave's renderer.
int32_t render_wave(osc_state* o, int32_t* block) {
  const engine_state& g = uvo_engine;
  switch (o->wave) {
    case NOISE: return render_noise(block, o->osc);
    case SAW_DOWN: return render_saw(block, o->osc, -1);
    case SAW_UP: return render_saw(block, o->osc, 1);
    case PULSE: return render_pulse(block, o->osc);
    case TRIANGLE: return render_triangle(block, o->osc);
    case SINE: return render_sine(block, o->osc);
    case WAVETABLE: return render_wavetable(block, o->osc);
    case AUDIO_IN0: case AUDIO_IN1: return render_audio_in(block, o->osc, g.in_block, o->wave - AUDIO_IN0);
    case AUDIO_EXT0: case AUDIO_EXT1: return render_audio_in(block, o->osc, g.ext_block, o->wave - AUDIO_EXT0);
    case KS: return g.config.ks_oscs ? render_ks(block, o->osc) : 0;
    case ALGO: return render_algo(block, o->osc);
    case PCM: case PCM_LEFT: case PCM_RIGHT: return pcm_render(block, o->osc);
    case BYO_PARTIALS: case INTERP_PARTIALS:
      return (g.config.features & UVO_FEATURE_PARTIALS) ? interp_partials_render(block, o->osc) : 0;
    default: return 0;  // waves without a renderer of their own render nothing
  }
}

// Steps 5 and 7 of osc_render: the oscillator's distortion, then its filter.
int32_t osc_effects(osc_state* o, int32_t* block, int32_t peak) {
  if (o->dist_flags) peak = osc_distortion(block, o->osc);
  if (o->filtype) {
    peak = filter_process(block, o->osc, peak);
    if (o->status != SYNTH_AUDIBLE) filter_reset(o->osc);
  }
  return peak;
}

void auto_off(osc_state* o) {
  engine_state& g = uvo_engine;
  for (uint32_t steps = 0; o && steps < g.num_entries; steps++) {
    o->status = SYNTH_INAUDIBLE;
    osc_mod_state* m = g.mods[o->osc];
    m->filter_logfreq = 0;
    m->resonance = 0.7f;
    o->phase_acc = 0;
    o = o->chained == NO_OSC ? nullptr : osc_get(o->chained);
  }
}

// Steps 1 and 3 of osc_render: the modulation step and, when it is heard,
// the wave's renderer.
int32_t osc_wave(osc_state* o, uint32_t osc, int32_t* block) {
  if (o->amp_coefs[0] == 0) return 0;
  osc_compute_mod(osc);
  const osc_mod_state* m = uvo_engine.mods[osc];
  return m->amp != 0 || m->last_amp != 0 ? render_wave(o, block) : 0;
}

void osc_auto_off_check(osc_state* o, int32_t peak) {
  if (o->note_off_clock != -1 && peak <= AUTO_OFF_PEAK && o->auto_off) auto_off(o);
}

// The hook's part of mix_panned, out of its way: the hook sees the block with
// its chain's added.
[[gnu::noinline]] bool hooked(uvo_osc_render_fn hook, uint32_t i, int32_t* __restrict block,
                              const int32_t* __restrict chain) {
  if (chain)
    for (int f = 0; f < UVO_BLOCK_FRAMES; f++) block[f] = (int32_t)((uint32_t)block[f] + (uint32_t)chain[f]);
  return hook((uint16_t)i, block, UVO_BLOCK_FRAMES);
}

// pan_mix with the gains kept for the pans and gain they were made from: a
// held note's pan stays put, and the gains are a chain of conversions.
void pan_mix_kept(osc_state* o, int32_t* stereo, const int32_t* block, const int32_t* chain, float p0, float p1,
                  float gain) {
  const uint32_t key[3] = {bits_of(p0), bits_of(p1), bits_of(gain)};
  int32_t* k = o->pan_gains;
  if (!o->pan_made || ((key[0] ^ o->pan_key[0]) | (key[1] ^ o->pan_key[1]) | (key[2] ^ o->pan_key[2]))) {
    o->pan_made = true;
    for (int j = 0; j < 3; j++) o->pan_key[j] = key[j];
    pan_gains_of(p0, p1, gain, k);
  }
  pan_sums_of(stereo, block, chain, k);
}

// The end of a top-level oscillator's block that still sounds: handed to the
// hook or mixed into its bus, panned from p0 to p1. A chain's block (or null)
// is added into it first: by the mix as it reads the block, or before the
// hook sees it. Inline, so that its callers' loops keep their values in
// registers across it.
[[gnu::always_inline]] inline void mix_panned(uint32_t i, osc_state* o, int32_t* block, const int32_t* chain,
                                              int32_t peak, int32_t* max_peak, float p0, float p1) {
  engine_state& g = uvo_engine;
  const uvo_osc_render_fn hook = g.config.osc_render_hook;
  if (!hook || !hooked(hook, i, block, chain))
    pan_mix_kept(o, g.mix + o->bus * 2 * UVO_BLOCK_FRAMES, block, hook ? nullptr : chain, p0, p1,
                 osc_voice_gain(i));
  if (peak > *max_peak) *max_peak = peak;
}

// The same with the pan of its modulated values, reset first when it stopped.
void mix_oscillator(uint32_t i, osc_state* o, int32_t* block, const int32_t* chain, int32_t peak,
                    int32_t* max_peak) {
  if (o->status != SYNTH_AUDIBLE) osc_stopped_reset(i);
  const osc_mod_state* m = uvo_engine.mods[i];
  mix_panned(i, o, block, chain, peak, max_peak, m->last_pan, m->pan);
}

// Oscillators whose filter is the 24 dB low-pass or a biquad, and the last
// step of their block, are held until up to FILTER_LANES of them are ready,
// filtered together, and then finished and mixed in their order; any other
// oscillator first lets the held ones finish. So every oscillator sees the
// engine as it would one by one, and the sums are made in the same order:
// - a lone oscillator of a plain wave modulated by no other reads nothing
//   another could change, and is held whatever its state;
// - a note held through the block (its chain's too) cannot stop at its
//   finish, so what it reads (its sources, whatever its chain reads) cannot
//   depend on whether the held ones before it have finished, as long as
//   none of those can stop there either. Its chain adds into its block
//   after its filter, so the chain must be plain waves without effects
//   (their sums then added after the filter give the same bits); behind a
//   silent head, which filters the chain's sum, the chain may be anything.
// A held oscillator that still sounds is panned as it was when held, since a
// later one may run its modulation step again as a source.
bool filter_in_lanes(uint8_t filtype) {
  switch (filtype) {
    case FILTER_LPF: case FILTER_BPF: case FILTER_HPF: case FILTER_NOTCH: case FILTER_LPF24: return true;
    default: return false;
  }
}

enum hold_kind { NOT_HELD, HELD_ALONE, HELD_NOTE };

hold_kind holdable(const osc_state* o) {
  const engine_state& g = uvo_engine;
  if (!filter_in_lanes(o->filtype) || g.config.osc_render_hook || o->render_stamp == g.sample_clock)
    return NOT_HELD;
  if (o->chained == NO_OSC && plain_wave(o->wave) && no_modulation_source(o)) return HELD_ALONE;
  if (g.debug_level || o->note_off_clock != -1 || !(plain_wave(o->wave) || o->wave == SILENT)) return NOT_HELD;
  const osc_state* c = o;
  for (uint32_t steps = 0; c->chained != NO_OSC && steps < g.num_entries; steps++) {
    c = osc_get(c->chained);
    if (!c) break;
    if (c->note_off_clock != -1) return NOT_HELD;
    if (o->wave != SILENT && (!plain_wave(c->wave) || c->dist_flags || c->filtype)) return NOT_HELD;
  }
  return HELD_NOTE;
}

struct held_oscillators {
  alignas(32) int32_t blocks[FILTER_LANES][UVO_BLOCK_FRAMES];
  alignas(32) int32_t chains[FILTER_LANES][UVO_BLOCK_FRAMES];  // what a chain adds after the filter
  uint32_t osc[FILTER_LANES];
  int8_t lane[FILTER_LANES];  // -1: the filter was idle
  bool chain_after[FILTER_LANES];
  float pan[FILTER_LANES][2];
  filter_lane lanes[FILTER_LANES];
  int n = 0, filtered = 0;
  bool unsettled = false;  // one of them may stop, or stopped, at its finish
};

// osc_render up to its filter for a holdable oscillator, the filter left due.
void hold(held_oscillators& h, uint32_t i) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[i];
  int32_t* block = h.blocks[h.n];
  clear_block(block);
  o->render_stamp = g.sample_clock;
  int32_t peak = osc_wave(o, i, block);
  if (o->wave != SILENT && o->dist_flags) peak = osc_distortion(block, i);
  bool after = false;
  if (o->chained != NO_OSC) {
    osc_state* c = osc_get(o->chained);
    if (c && c->status == SYNTH_AUDIBLE) {
      // The chain's peaks decide nothing here: none of its notes can stop.
      // Behind a sounding head it is plain waves without effects, whose
      // renderers then need not take them.
      after = o->wave != SILENT;
      int32_t* into = after ? h.chains[h.n] : block;
      if (after) clear_block(into);
      wave_peaks_wanted(!after);
      osc_render(o->chained, into);
      wave_peaks_wanted(true);
    }
  }
  if (o->wave == SILENT) {
    peak = render_silent(block, (uint16_t)i);
    if (o->dist_flags) peak = osc_distortion(block, i);
  }
  int8_t lane = -1;
  filter_lane& l = h.lanes[h.filtered];
  if (filter_lane_due((uint16_t)i, peak, &l)) {
    l.block = block;
    l.state = o->render.filter;
    lane = (int8_t)h.filtered++;
  }
  const osc_mod_state* m = g.mods[i];
  h.pan[h.n][0] = m->last_pan;
  h.pan[h.n][1] = m->pan;
  h.unsettled = h.unsettled || o->note_off_clock != -1 || o->status != SYNTH_AUDIBLE;
  h.osc[h.n] = i;
  h.chain_after[h.n] = after;
  h.lane[h.n++] = lane;
}

void finish_held(held_oscillators& h, int32_t* max_peak) {
  engine_state& g = uvo_engine;
  filter_process_lanes(h.lanes, h.filtered);
  for (int k = 0; k < h.n; k++) {
    osc_state* o = g.oscs[h.osc[k]];
    int32_t peak = h.lane[k] < 0 ? 0 : h.lanes[h.lane[k]].peak;  // an idle filter's is 0
    if (o->status != SYNTH_AUDIBLE) filter_reset((uint16_t)h.osc[k]);
    osc_auto_off_check(o, peak);
    int32_t* block = h.blocks[k];
    const int32_t* chain = h.chain_after[k] ? h.chains[k] : nullptr;
    // A stopped oscillator's modulated values are reset before its mix reads them.
    if (o->status != SYNTH_AUDIBLE)
      mix_oscillator(h.osc[k], o, block, chain, peak, max_peak);
    else
      mix_panned(h.osc[k], o, block, chain, peak, max_peak, h.pan[k][0], h.pan[k][1]);
  }
  h.n = h.filtered = 0;
  h.unsettled = false;
}

// The rest of osc_render for the algorithm oscillators in lanes, and their mix, in their order.
void finish_fm(fm_lanes& fm, int32_t* max_peak) {
  engine_state& g = uvo_engine;
  fm_lanes_run(fm);
  for (int k = 0; k < fm.n; k++) {
    uint32_t i = fm.lane[k].osc;
    osc_state* o = g.oscs[i];
    int32_t* block = g.scratch + o->bus * UVO_BLOCK_FRAMES;
    clear_block(block);
    int32_t peak = osc_effects(o, block, fm_lane_finish(fm, k, block));
    osc_auto_off_check(o, peak);
    mix_oscillator(i, o, block, nullptr, peak, max_peak);
  }
  fm.n = 0;
  memset(fm.touched, 0, sizeof fm.touched);
}

// Not null: an entry of the eight at `e`.
inline bool any_of_eight(osc_state* const* e) {
  uintptr_t bits = 0;
  for (int k = 0; k < 8; k++) bits |= (uintptr_t)e[k];
  return bits != 0;
}

void render_oscillators(int32_t* max_peak) {
  engine_state& g = uvo_engine;
  held_oscillators held;
  fm_lanes fm;
  uint64_t touches[FM_TOUCH_WORDS];
  // The table and its size are set at start; the loop's calls change only
  // its entries, so the two are read once, not again after every call.
  osc_state* const* const oscs = g.oscs;
  const uint32_t count = g.config.max_oscs;
  for (uint32_t i = 0; i < count; i++) {
    // Most of the table is empty: eight empty entries (a cache line of
    // them) are passed by one test of their bits ored together.
    if (i % 8 == 0 && i + 8 <= count && !any_of_eight(oscs + i)) {
      i += 7;
      continue;
    }
    osc_state* o = oscs[i];
    if (!o || o->status != SYNTH_AUDIBLE) continue;
    if (hold_kind kind = holdable(o)) {
      if (fm.n) finish_fm(fm, max_peak);
      if (kind == HELD_NOTE && held.unsettled) finish_held(held, max_peak);
      hold(held, i);
      if (held.n == FILTER_LANES) finish_held(held, max_peak);
      continue;
    }
    if (o->wave == ALGO && !g.config.osc_render_hook && !g.debug_level && fm_lane_fits(i, touches)) {
      if (held.n) finish_held(held, max_peak);
      if (!fm_lanes_clear_of(fm, touches)) finish_fm(fm, max_peak);
      fm_lanes_join(fm, i, touches);
      if (fm.n == FM_LANES) finish_fm(fm, max_peak);
      continue;
    }
    // A chain's later oscillators were rendered inside its head: their block
    // here is silence, and mixing silence changes nothing.
    if (o->render_stamp == g.sample_clock && !g.config.osc_render_hook) continue;
    if (held.n) finish_held(held, max_peak);
    if (fm.n) finish_fm(fm, max_peak);
    int32_t* scratch = g.scratch + o->bus * UVO_BLOCK_FRAMES;
    clear_block(scratch);
    mix_oscillator(i, o, scratch, nullptr, osc_render(i, scratch), max_peak);
  }
  if (held.n) finish_held(held, max_peak);
  if (fm.n) finish_fm(fm, max_peak);
}

// The buses' chorus LFOs, rendered once per block into their LFO blocks.
void render_chorus_oscillators() {
  engine_state& g = uvo_engine;
  for (uint32_t b = 0; b <= g.max_bus_in_use; b++) {
    uint32_t co = g.config.max_oscs + b;
    if (!ensure_osc(co)) continue;
    osc_compute_mod(co);
    bus_state& bus = g.buses[b];
    if (bus.chorus_level > 0 && bus.chorus_lfo) {
      memset(bus.chorus_lfo, 0, UVO_BLOCK_FRAMES * sizeof(int32_t));
      osc_render(co, bus.chorus_lfo);
    }
  }
}

int16_t* finalize() {
  engine_state& g = uvo_engine;
  if (g.clock_reset_pending) clock_reset();
  if (g.config.render_hook) g.config.render_hook();
  int out_index = 1 - g.last_out;
  int16_t* out = g.out_blocks[out_index];
  uint32_t buses = (uint32_t)g.max_bus_in_use + 1;
  for (uint32_t b = 0; b < buses; b++) bus_process((uint16_t)b);
  for (uint32_t b = 0; b < buses; b++) g.bus_gain[b] = bus_gain_of(g.volume[b]);
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    int64_t left = 0, right = 0;  // wide enough for every bus at full gain
    for (uint32_t b = 0; b < buses; b++) {
      const int32_t* mix = g.mix + b * 2 * UVO_BLOCK_FRAMES;
      int64_t gain = g.bus_gain[b] >> 12;
      left += gain * (mix[k] >> 11);
      right += gain * (mix[UVO_BLOCK_FRAMES + k] >> 11);
    }
    out[2 * k] = mix_clip(sat32(left));
    out[2 * k + 1] = mix_clip(sat32(right));
  }
  uint32_t blocks = g.blocks.load(std::memory_order_relaxed) + 1;
  g.blocks.store(blocks, std::memory_order_relaxed);
  g.sample_clock = blocks * UVO_BLOCK_FRAMES;
  g.seconds = (float)g.sample_clock * (1.0f / 44100.0f);
  g.last_out = out_index;
  if (g.transfer_mode == 3) transfer_capture_block(out, g.in_block);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

void osc_compute_mod(uint32_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  osc_mod_state* m = g.mods[osc];
  float in[NUM_COMBO_COEFS];
  in[0] = 1.0f;
  in[1] = std::isnan(o->midi_note) ? 0 : (o->midi_note - 69.0f) / 12.0f;
  in[2] = o->velocity;
  // Where nothing that runs in between can touch the oscillator (a
  // modulation source's step may lead back to it), each envelope's two values
  // of the block are read in one go.
  const bool paired = o->wave != PARTIAL && leaf_sources(o);
  // Two named pairs, not an array: stored one by one and read back as one
  // word, an array's values stall on store forwarding.
  auto start_values = [&](int e) {
    return paired ? envelope_values(o, e) : envelope_pair{envelope_value(o, e, 0), 0};
  };
  envelope_pair eg0 = start_values(0), eg1 = start_values(1);
  in[3] = s823_to_float(eg0.now);
  in[4] = s823_to_float(eg1.now);
  in[5] = s823_to_float(mod_source_input(o, 0));
  in[6] = g.pitch_bend;
  in[7] = g.ext_inputs[0];
  in[8] = g.ext_inputs[1];
  in[9] = s823_to_float(mod_source_input(o, 1));

#if defined(__SSE2__)
  // A held note's step: with every input it reads the same to the bit, the
  // same amplitude, portamento, resonance and feedback, the control sums'
  // coefficients unwritten (they clear step_still) and the modulated values
  // as the last step left them, having changed none, it would write them
  // again. The inputs left out of the key are finite here and read by none.
  const bool held = paired && !o->dist_flags && g.controls_finite && eg0.now == eg0.next &&
                    eg1.now == eg1.next;
  // The inputs the key kept holds stand for the amplitude's while its
  // coefficients are those kept; the key is made again where it is kept, not
  // held in registers across the step.
  bool sum_kept = false;
  mod_words before;
  if (held) {
    sum_kept = sum_key_kept(o, sum_key_of(o, in, o->portamento_alpha, o->key_read));
    if (sum_kept && o->step_still && mod_as_kept(o, m)) return;
    before = mod_words_of(m);
  }
#endif

  const control_dots c = four_dots(o, in);
  float t = c.lfr;
  float a = o->portamento_alpha;
  m->logfreq = a != 0 ? (m->last_logfreq - t) * a + t : t;
  m->last_logfreq = m->logfreq;

  // fmaxf's results inline (the library's is a call): NaN gives way to the
  // other side, and no side here is ever -0, so a tie has one set of bits.
  t = c.flf > MIN_FILTER_LOGFREQ ? c.flf : MIN_FILTER_LOGFREQ;
  if (!std::isnan(m->last_filter_logfreq)) {
    const float lowest = m->last_filter_logfreq - 3.0f / o->resonance;
    if (lowest > t) t = lowest;
  }
  m->filter_logfreq = m->last_filter_logfreq = t;

  m->duty = c.dut;
  if (o->dist_flags) {
    m->dist_drive = log_to_ratio(dot(o->dsd_coefs, in));
    m->dist_mix = fminf(fmaxf(dot(o->dsm_coefs, in), 0), 1);
  }
  m->last_pan = m->pan;
  m->pan = c.pan;
  if (o->note_on_clock == (int32_t)g.sample_clock) m->last_pan = m->pan;

  // The product at the block's start is pure arithmetic, made only where it
  // is used: for partials, and where the ramp has no start yet.
  auto amp_now = [&] {
    return amp_kept(o, amp_terms(o->amp_coefs, in, kFirstEnvelopeInput, NUM_COMBO_COEFS, amp_head(o, in)));
  };
  if (o->wave == PARTIAL) {
    m->last_amp = m->amp;
    m->amp = amp_now();
  } else {
    // A new note starts from the block's start value, except on an FM operator: it ramps over
    // the block from its current level (0 on a fresh note), as a DX7's attack does, since
    // its cosine start would make that jump a click.
    if (m->last_amp == 0 && o->role != SYNTH_IS_ALGO_SOURCE) m->last_amp = amp_now();
    if (!paired) {
      eg0.next = envelope_value(o, 0, UVO_BLOCK_FRAMES);
      eg1.next = envelope_value(o, 1, UVO_BLOCK_FRAMES);
    }
    in[3] = s823_to_float(eg0.next);
    in[4] = s823_to_float(eg1.next);
#if defined(__SSE2__)
    if (held) {
      if (!sum_kept) {
        o->key_read = (uint16_t)(nonzero_coefs(o->amp_coefs) | o->dot_read | 7u);
        keep_sum_key(o, sum_key_of(o, in, o->portamento_alpha, o->key_read));
        o->amp_sum = amp_terms(o->amp_coefs, in, kFirstEnvelopeInput, NUM_COMBO_COEFS, amp_head(o, in));
      }
      m->amp = amp_kept(o, o->amp_sum);
    } else {
      m->amp = amp_kept(o, amp_sum(o, in));
    }
#else
    m->amp = amp_kept(o, amp_sum(o, in));
#endif
  }
  m->resonance = o->resonance;
  m->feedback = o->feedback;
#if defined(__SSE2__)
  // Still: this step changed nothing, and a last level of 0 (which a step
  // may replace by the start's, as the role says) is not kept.
  bool still = false;
  if (held) {
    const mod_words after = mod_words_of(m);
    for (int k = 0; k < 3; k++) _mm_storeu_si128((__m128i*)(o->step_mod + 4 * k), after.v[k]);
    still = m->last_amp != 0 && mod_words_same(after, before.v);
  }
  o->step_still = still;
#endif
}

int32_t osc_render(uint32_t osc, int32_t* block) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  if (o->render_stamp == g.sample_clock) return 0;  // rendered already this block
  o->render_stamp = g.sample_clock;
  int32_t peak = osc_wave(o, osc, block);
  if (o->wave == CUSTOM && (g.config.features & UVO_FEATURE_CUSTOM))
    peak = custom_osc_render(block, (uint16_t)osc);
  if (o->wave != SILENT) peak = osc_effects(o, block, peak);
  if (o->chained != NO_OSC) {
    osc_state* c = osc_get(o->chained);
    if (c && c->status == SYNTH_AUDIBLE) {
      int32_t p = osc_render(o->chained, block);
      if (p > peak) peak = p;
    }
  }
  if (o->wave == SILENT) peak = osc_effects(o, block, render_silent(block, (uint16_t)osc));
  osc_auto_off_check(o, peak);
  return peak;
}

void pan_mix_sums(int32_t* stereo, const int32_t* block, const int32_t* chain, int32_t L, int32_t dL, int32_t R,
                  int32_t dR, bool wide) {
  const int32_t gains[4] = {L, dL, R, dR};
  pan_sums_of(stereo, block, chain, gains, wide ? wide_pan_kernels : baseline_pan_kernels);
}

void pan_gains_of(float p0, float p1, float gain, int32_t* L_dL_R_dR) {
  p0 = p0 > 0 ? (p0 < 1 ? p0 : 1) : 0;  // NaN goes left, as with fmaxf
  p1 = p1 > 0 ? (p1 < 1 ? p1 : 1) : 0;
  const float limit = 16.0f;  // gains the (L >> 12) x (x >> 11) products can carry
  float gl0 = fast_sqrt(1 - p0) * gain, gr0 = fast_sqrt(p0) * gain;
  float gl1 = fast_sqrt(1 - p1) * gain, gr1 = fast_sqrt(p1) * gain;
  L_dL_R_dR[0] = s823_limited(gl0, limit);
  L_dL_R_dR[1] = s823_limited(gl1 - gl0, 2 * limit) >> 6;
  L_dL_R_dR[2] = s823_limited(gr0, limit);
  L_dL_R_dR[3] = s823_limited(gr1 - gr0, 2 * limit) >> 6;
}

void pan_mix(int32_t* stereo, const int32_t* block, float p0, float p1, float gain) {
  int32_t k[4];
  pan_gains_of(p0, p1, gain, k);
  pan_mix_sums(stereo, block, nullptr, k[0], k[1], k[2], k[3], true);
}

int16_t mix_clip(int32_t sum) {
  uint32_t m = sum < 0 ? 0u - (uint32_t)sum : (uint32_t)sum;
  uint32_t x = m >> 8;
  int32_t out;
  if (m <= 7549695)
    out = (int32_t)x;
  else if (x > (uint32_t)kClipTop)
    out = 32767;
  else
    out = clip_table[x - kClipKnee];
  return (int16_t)(sum < 0 ? -out : out);
}

void clock_reset() {
  engine_state& g = uvo_engine;
  engine_lock_guard hold;
  int32_t now = (int32_t)uvo_sysclock_ms();
  for (delta* d = g.queue.head; d; d = d->next) {
    int32_t t = (int32_t)((uint32_t)d->time - (uint32_t)now);
    d->time = t > 0 ? t : 0;
  }
  // Oscillators keep their place in time: note clocks move with the zero and
  // the once-per-block stamps are cleared, so sounding notes carry on.
  int32_t shift = (int32_t)g.sample_clock;
  for (uint32_t i = 0; i < g.num_entries; i++) {
    osc_state* o = g.oscs[i];
    if (!o) continue;
    if (o->note_on_clock != -1) o->note_on_clock -= shift;
    if (o->note_off_clock != -1) o->note_off_clock -= shift;
    o->render_stamp = o->mod_stamp = 0xFFFFFFFF;
  }
  g.blocks.store(0, std::memory_order_relaxed);
  g.sample_clock = 0;
  g.seconds = 0;
  sequencer_reset_tick_count();
  sequencer_recompute_tick_at(g.tempo, 0);
  g.clock_reset_pending = false;
}

// Blocks rendered since the process began; neither a start nor a clock reset
// moves it back, so the hooks of one block can tell it from the next.
static uint32_t render_serial = 0;

int16_t* uvo_render_block() {
  uvo_render_enter();
  uvo_lock();
  engine_state& g = uvo_engine;
  int16_t* out = silent_block;
  if (g.running) {
    osc_controls_written();  // the bend may have been set from outside since the last block
    sequencer_check_tick_at(engine_clock_us());
    // A hook may read an oscillator, whose modulation step reads the inputs made so far.
    for (uint32_t ch = 0; ch < 3; ch++) {
      g.ext_inputs[ch] = g.config.uvo_external_coef_hook ? g.config.uvo_external_coef_hook(ch) : 0;
      osc_controls_written();
    }
    cv_triggers_check();
    apply_due_deltas();

    for (uint32_t b = 0; b <= g.max_bus_in_use; b++)
      memset(g.mix + b * 2 * UVO_BLOCK_FRAMES, 0, 2 * UVO_BLOCK_FRAMES * sizeof(int32_t));
    int32_t max_peak = 0;
    render_oscillators(&max_peak);
    if (g.config.features & UVO_FEATURE_CHORUS) render_chorus_oscillators();
    if (g.debug_level) {
      g.debug_level = 0;
      uint32_t m = 0;
      for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
        int32_t v = g.mix[k];
        uint32_t a = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
        if (a > m) m = a;
      }
      uvo_printf("time %u core %d bus 0 max_max=%.3f post-eq max=%.3f\n", g.sample_clock, 0,
                 s823_to_float(max_peak), (float)m * (1.0f / 8388608.0f));
    }
    out = finalize();
    render_serial++;
  }
  uvo_unlock();
  uvo_render_leave();
  return out;
}

uint32_t uvo_render_serial() { return render_serial; }

// ---------------------------------------------------------------------------
// Render-load monitor and overload guard

namespace {

uint64_t thread_cpu_us() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (uint64_t)t.tv_sec * 1000000 + (uint64_t)t.tv_nsec / 1000;
}

// Too long over the threshold: everything stops, a falling alarm on the last oscillator says
// why, and the hook is told (the synth layer restores its allocations from it).
void overload_guard() {
  engine_state& g = uvo_engine;
  uvo_printf("UVO: CPU overload (render %u us > %u threshold), resetting synth\n",
             (unsigned)g.render_smoothed_us, (unsigned)g.render_threshold_us);
  delta_queue_clear();
  uvo_event e = uvo_event_default();
  e.reset_osc = RESET_ALL_NOTES | RESET_ALL_OSCS | RESET_SEQUENCER;
  add_event(&e);
  static const float alarm[4] = {880.0f, 659.26f, 523.25f, 440.0f};
  uint32_t now = uvo_sysclock_ms();
  for (int k = 0; k < 4; k++) {
    e = uvo_event_default();
    e.osc = (uint16_t)(g.config.max_oscs - 1);
    e.wave = SINE;
    e.freq_coefs[COEF_CONST] = alarm[k];
    e.velocity = 1;
    e.time = now + 50 + 160 * (uint32_t)k;
    add_event(&e);
    e = uvo_event_default();
    e.osc = (uint16_t)(g.config.max_oscs - 1);
    e.velocity = 0;
    e.time = now + 50 + 160 * (uint32_t)k + 110;
    add_event(&e);
  }
  if (g.config.overload_hook) g.config.overload_hook(uvo_render_load());
  g.overload_count = 0;
  g.render_smoothed_us = 0;
}

}  // namespace

void uvo_note_render_time(uint32_t us) {
  uvo_render_enter();  // what the guard prints waits for another thread
  uvo_lock();
  engine_state& g = uvo_engine;
  if (g.running) {
    int32_t t = us > INT32_MAX ? INT32_MAX : (int32_t)us;
    g.render_smoothed_us += (t - g.render_smoothed_us) >> 5;
    if (g.render_threshold_us) {
      g.overload_count = (uint32_t)g.render_smoothed_us >= g.render_threshold_us ? g.overload_count + 1 : 0;
      if (g.overload_count > g.overload_hold_blocks) overload_guard();
    }
  }
  uvo_unlock();
  uvo_render_leave();
}

int16_t* uvo_render_block_timed() {
  uint64_t t0 = thread_cpu_us();
  int16_t* out = uvo_render_block();
  uvo_note_render_time((uint32_t)(thread_cpu_us() - t0));
  return out;
}

void uvo_set_external_audio(const int16_t* frames) {
  engine_lock_guard hold;
  if (uvo_engine.ext_block) memcpy(uvo_engine.ext_block, frames, 2 * UVO_BLOCK_FRAMES * sizeof(int16_t));
}

uint32_t uvo_sysclock_ms() {
  return (uint32_t)((uint64_t)uvo_engine.blocks.load(std::memory_order_relaxed) * 64000 / 44100);
}

uint32_t uvo_blocks() { return uvo_engine.blocks.load(std::memory_order_relaxed); }

int16_t* uvo_audio_in_block() { return uvo_engine.in_block; }

const int16_t* uvo_last_output_block() {
  const engine_state& g = uvo_engine;
  return g.running ? g.out_blocks[g.last_out] : nullptr;
}
