// The bus's three-band EQ: a low-pass at 800 Hz, a band-pass at 2500 Hz and
// a high-pass at 7000 Hz over the same input, each scaled by its band gain
// and summed as low - mid + high, which is flat within 1.5 dB at unit gains;
// an EQ whose gains are all exactly 1.0 is therefore not run at all.
//
// NOTE: the low band uses the low-pass coefficients of the filters, whose
// numerator is negated; taken as they are, the sum would dip by 8 dB around
// 1 kHz at unit gains, so a hair of gain on any band would scoop the mids
// that the skipped flat EQ leaves alone. The low band's sign is turned back.
//
// Each band keeps its own output history (y1, y2 in its state), the input
// history (x1, x2) is shared and kept in the low band's state.
#include "dsp.h"

namespace {

enum { LOW, MID, HIGH };

// The three coefficient sets, the same for every bus: made once, read-only after.
const biquad_coefs* eq_coefs() {
  static const struct sets {
    biquad_coefs band[3];
    sets() {
      lpf_coefs(&band[LOW], 800.0f / 44100.0f, 0.707f);
      bpf_coefs(&band[MID], 2500.0f / 44100.0f, 1.0f);
      hpf_coefs(&band[HIGH], 7000.0f / 44100.0f, 0.707f);
    }
  } table;
  return table.band;
}

// One band: the numerator sum times b0 x gain, minus the feedback terms.
inline int32_t band_out(int64_t numerator, int64_t b0g, const biquad_coefs& c, int32_t* y) {
  int64_t v = ((numerator * b0g) >> 23) - mul23(c.a1, y[0]) - mul23(c.a2, y[1]);
  y[1] = y[0];
  y[0] = sat32(v);
  return y[0];
}

}  // namespace

void eq_init(uint16_t b) {
  bus_state& bus = uvo_engine.buses[b];
  bus.eq_coefs = eq_coefs();
  eq_reset(b);
}

void eq_reset(uint16_t b) { memset(uvo_engine.buses[b].eq_state, 0, sizeof uvo_engine.buses[b].eq_state); }

bool eq_is_active(const bus_state* bus) {
  return bus->eq_gain[0] != S823_ONE || bus->eq_gain[1] != S823_ONE || bus->eq_gain[2] != S823_ONE;
}

void eq_process(uint16_t b, int32_t* stereo) {
  bus_state& bus = uvo_engine.buses[b];
  const biquad_coefs* c = bus.eq_coefs;
  int64_t g[3];
  for (int i = 0; i < 3; i++) g[i] = mul23(c[i].b0, bus.eq_gain[i]);
  g[LOW] = -g[LOW];  // the low-pass numerator without its negation
  for (int ch = 0; ch < 2; ch++) {
    int32_t* x = stereo + ch * UVO_BLOCK_FRAMES;
    int32_t (*st)[4] = bus.eq_state[ch];
    int64_t x1 = st[LOW][0], x2 = st[LOW][1];
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
      int64_t in = x[k];
      int64_t low = band_out(in + 2 * x1 + x2, g[LOW], c[LOW], &st[LOW][2]);
      int64_t mid = band_out(in - x2, g[MID], c[MID], &st[MID][2]);
      int64_t high = band_out(in - 2 * x1 + x2, g[HIGH], c[HIGH], &st[HIGH][2]);
      x2 = x1;
      x1 = in;
      x[k] = sat32(low - mid + high);
    }
    st[LOW][0] = (int32_t)x1;
    st[LOW][1] = (int32_t)x2;
  }
}
