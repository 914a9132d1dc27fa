// Distortion shared by oscillators and buses: a soft clip (s - s^3 / 3 of
// the driven signal, limited to +-1.0), a triangle fold of period 4.0 and a
// bit crusher with a sample hold and a leaky integrator. Each stage mixes
// its result with its own input (mix 0 dry .. 1 wet); the stages run in the
// order clip, fold, crush, each on the output of the one before.
//
// Products are formed in 64 bits where a drive of 16 or a loud block would
// leave 32; the fold's driven value wraps on purpose (its period divides 2^32).
#include "dsp.h"

namespace {

constexpr int32_t kOne = S823_ONE;

inline int64_t clamp_one(int64_t s) { return s > kOne ? kOne : s < -kOne ? -kOne : s; }

inline uint32_t abs_of(int32_t x) { return x < 0 ? 0u - (uint32_t)x : (uint32_t)x; }

struct mix_weights {
  int64_t dry, wet;  // S.13
};

// ((x >> 9) x dry >> 4) + ((y >> 9) x wet >> 4), both at 2^13 scale.
inline int32_t mixed(int32_t x, int64_t y, const mix_weights& w) {
  return sat32((((int64_t)(x >> 9) * w.dry) >> 4) + (((y >> 9) * w.wet) >> 4));
}

int32_t clip_stage(int32_t* block, int n, int64_t drive, const mix_weights& w) {
  uint32_t peak = 0;
  for (int k = 0; k < n; k++) {
    int64_t s = clamp_one(mul23(block[k], drive));
    int64_t cube = ((((s >> 9) * (s >> 10)) >> 14) * 5461) >> 4;  // s^2 / 3
    int64_t shaped = (((kOne - cube) >> 9) * (s >> 10)) >> 13;   // s - s^3 / 3, at 2^14
    block[k] = sat32((((int64_t)(block[k] >> 9) * w.dry) >> 4) + ((shaped * w.wet) >> 4));  // shaped is at 2^14
    peak = abs_of(block[k]) > peak ? abs_of(block[k]) : peak;
  }
  return (int32_t)(peak > INT32_MAX ? INT32_MAX : peak);
}

int32_t fold_stage(int32_t* block, int n, int64_t drive, const mix_weights& w) {
  uint32_t peak = 0;
  for (int k = 0; k < n; k++) {
    uint32_t u = ((uint32_t)(int32_t)mul23(block[k], drive) + kOne) & 0x1FFFFFF;
    int32_t y = kOne - std::abs((int32_t)u - (1 << 24));
    block[k] = mixed(block[k], y, w);
    peak = abs_of(block[k]) > peak ? abs_of(block[k]) : peak;
  }
  return (int32_t)(peak > INT32_MAX ? INT32_MAX : peak);
}

int32_t crush_stage(int32_t* block, int n, int64_t drive, const dist_params* p,
                    const dist_state* st, const mix_weights& w) {
  int32_t mask = -1, rounding = 0;
  if (p->bits < 24) {
    mask = -(1 << (24 - p->bits));
    rounding = 1 << (23 - p->bits);
  }
  // The integrator follows the held steps and leaks back to 0; its sum
  // telescopes, so it stays within the held values' range.
  int64_t integrator = *st->integrator;
  int32_t held = *st->held;
  uint16_t counter = *st->counter;
  uint32_t peak = 0;
  for (int k = 0; k < n; k++) {
    integrator = (integrator * 0x7FD150) >> 23;  // leaks 0.998575 a sample
    if (counter == 0) {
      counter = p->hold;
      int32_t q = ((int32_t)clamp_one(mul23(block[k], drive)) + rounding) & mask;
      integrator += (int64_t)q - held;
      held = q;
    }
    counter--;
    block[k] = mixed(block[k], integrator, w);
    peak = abs_of(block[k]) > peak ? abs_of(block[k]) : peak;
  }
  *st->integrator = (int32_t)integrator;
  *st->held = held;
  *st->counter = counter;
  return (int32_t)(peak > INT32_MAX ? INT32_MAX : peak);
}

}  // namespace

int32_t distortion(int32_t* block, int n, const dist_params* p, const dist_state* s) {
  const int64_t drive = s823(p->drive);
  float mix = p->mix >= 0 ? (p->mix <= 1 ? p->mix : 1) : 0;
  const int64_t m = s823(mix);
  const mix_weights w{(kOne - m) >> 10, m >> 10};
  int32_t peak = 0;
  if (p->flags & DIST_CLIP) peak = clip_stage(block, n, drive, w);
  if (p->flags & DIST_FOLD) peak = fold_stage(block, n, drive, w);
  if (p->flags & DIST_CRUSH) peak = crush_stage(block, n, drive, p, s, w);
  return peak;
}

int32_t osc_distortion(int32_t* block, uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  const osc_mod_state* m = uvo_engine.mods[osc];
  dist_params p{o->dist_flags, m->dist_drive, o->dist_bits, o->dist_rate, m->dist_mix};
  dist_state s{&o->render.dist_held, &o->render.dist_counter, &o->render.dist_integrator};
  return distortion(block, UVO_BLOCK_FRAMES, &p, &s);
}

void bus_distortion(uint16_t b, int32_t* stereo) {
  bus_state& bus = uvo_engine.buses[b];
  dist_params p{bus.dist_flags, bus.dist_drive, bus.dist_bits, bus.dist_rate, bus.dist_mix};
  for (int ch = 0; ch < 2; ch++) {
    int32_t* half = stereo + ch * UVO_BLOCK_FRAMES;
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++)  // just under 8.0
      half[k] = half[k] > 0x3FFFFFF ? 0x3FFFFFF : half[k] < -0x3FFFFFF ? -0x3FFFFFF : half[k];
    dist_state s{&bus.dist_held[ch], &bus.dist_counter[ch], &bus.dist_integrator[ch]};
    distortion(half, UVO_BLOCK_FRAMES, &p, &s);
  }
}
