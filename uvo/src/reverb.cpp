// Stereo reverb: a chain of all-pass-like diffusers (lines A to D3) that
// smears the input, and a feedback network of four lines (F0 to F3) mixed
// by a 4 x 4 Hadamard matrix. Each feedback tap passes a one-pole crossover
// filter: the band below passes at half the liveness, the band above is
// further scaled by 1 - damping. The Hadamard mix doubles the level, so the
// loop gain is the liveness: below 1.0 every tail decays.
//
// Diffuser lines are written first and then tapped at their delay; the
// feedback lines are tapped first and written at the end of the sample.
#include "dsp.h"

namespace {

enum { F0, F1, F2, F3, LA, LB, LC, LD1, LD2, LD3 };

const struct {
  int32_t length, delay;
} kLines[REVERB_LINES] = {
    {4096, 2586}, {4096, 3062}, {4096, 3286}, {4096, 3798}, {4096, 3319},
    {2048, 1920}, {2048, 1138}, {1024, 855},  {1024, 722},  {1024, 602},
};

// Push, then the tap D pushes back.
inline int32_t diffuse(delay_line* d, int32_t v) {
  delay_push(d, v);
  return delay_read(d, 0);
}

inline int32_t feedback_tap(const reverb_state* r, int32_t* z, int32_t x) {
  *z = sat32(*z + mul23(r->xover, (int64_t)x - *z));
  int64_t shaped = *z + mul23(r->damping, (int64_t)x - *z);
  return sat32(mul23(r->liveness >> 1, shaped));
}

void free_lines(reverb_state* r) {
  for (delay_line*& d : r->lines) {
    delay_line_free(d);
    d = nullptr;
  }
}

}  // namespace

reverb_state* reverb_new() {
  reverb_state* r = (reverb_state*)uvo_malloc(sizeof(reverb_state), uvo_engine.config.alloc_class[4]);
  if (r) memset(r, 0, sizeof *r);
  return r;
}

bool init_stereo_reverb(reverb_state* r) {
  if (r->lines[0]) return true;
  bool whole = true;
  for (int i = 0; i < REVERB_LINES; i++) {
    r->lines[i] = delay_line_new(kLines[i].length, kLines[i].delay);
    whole = whole && r->lines[i];
  }
  if (!whole) {
    uvo_printf("init_stereo_reverb: allocation failed, reverb disabled\n");
    free_lines(r);
    return false;
  }
  r->liveness = 7130317;   // 0.85
  r->xover = 3585530;      // 3000 Hz
  r->damping = 0x400000;   // 1 - 0.5
  return true;
}

void reverb_set(reverb_state* r, float liveness, float xover_hz, float damping) {
  r->liveness = s823(liveness);
  float x = xover_hz * 6.2832f / 44100.0f;
  r->xover = x > 0 ? s823(x < 1 ? x : 1) : 0;
  r->damping = s823(1 - damping);
}

void stereo_reverb_process(reverb_state* r, const int32_t* in_l, const int32_t* in_r,
                           int32_t* out_l, int32_t* out_r, int n, int32_t level) {
  delay_line** d = r->lines;
  const int32_t lv = level >> 12;
  for (int k = 0; k < n; k++) {
    int32_t xl = in_l[k], xr = in_r ? in_r[k] : xl;
    int32_t ta = diffuse(d[LA], (xr >> 7) << 3);
    int32_t a = (xl >> 7) << 3;
    int32_t s1 = a + ta;
    int32_t tb = diffuse(d[LB], a - ta);
    int32_t s2 = s1 + tb;
    int32_t tc = diffuse(d[LC], s1 - tb);
    int32_t s3 = s2 + tc;
    int32_t td = diffuse(d[LD1], s2 - tc);
    int32_t s4 = s3 + td;
    int32_t te = diffuse(d[LD2], s3 - td);
    int32_t tf = diffuse(d[LD3], s4 - te);
    int32_t y[4];
    for (int i = 0; i < 4; i++) y[i] = feedback_tap(r, &r->filter[i], delay_read(d[F0 + i], 0));
    int32_t yl = s4 + te + y[0];
    int32_t yr = y[1] + tf;
    out_l[k] = sat32(xl + (int64_t)(yl >> 11) * lv);
    if (out_r) out_r[k] = sat32(xr + (int64_t)(yr >> 11) * lv);
    int64_t sum = (int64_t)yl + yr, diff = (int64_t)yl - yr;
    delay_push(d[F0], sat32(sum + y[2] + y[3]));
    delay_push(d[F1], sat32(diff + y[2] - y[3]));
    delay_push(d[F2], sat32(sum - y[2] - y[3]));
    delay_push(d[F3], sat32(diff - y[2] + y[3]));
  }
}

void reverb_free(reverb_state* r) {
  if (!r) return;
  free_lines(r);
  uvo_free(r);
}
