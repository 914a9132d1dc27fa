// Every wave, filter and bus effect under extreme parameters (huge,
// negative, NaN, infinite). Run under AddressSanitizer and
// UndefinedBehaviorSanitizer (make test-sanitize), these find indexing out of
// range, overflowing conversions and shifts; in any build a full reset must
// then leave silence behind.
#include <cmath>
#include <string>

#include "deltas.h"
#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// Drives the engine with out-of-range parameters and checks that it can still be silenced. Values
// go in as hand-built deltas through apply_delta, either as float bits or as saturated integers.
// One suite crosses wave numbers with the extremes and walks the filter types inside each test;
// the other sets up a sounding note with bus effects, then disturbs one bus parameter. Both finish
// with the fixture's reset and silence check.
struct Extreme {
  const char* name;
  float v;
};

// The -3 stays within integer range, so as_int gives 0xFFFFFFFD for it rather than a saturated
// limit.
const Extreme kValues[] = {{"huge", 1e30f},      {"huge_negative", -1e30f}, {"nan", NAN},
                           {"infinite", INFINITY}, {"minus_infinite", -INFINITY}, {"small_negative", -3}};

// The extreme as the integer a wire number would give (saturated, NaN as 0).
uint32_t as_int(float v) {
  // NaN is the one value unequal to itself. It would fail both range tests below and reach the
  // cast, which is undefined for it.
  if (!(v == v)) return 0;
  // The float constant rounds to 2^31, so the comparison must include equality; the next float
  // below, 2147483520, still fits.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return (uint32_t)INT32_MIN;
  // Going through int32_t keeps negatives defined, since casting a negative float such as -3
  // straight to unsigned is not.
  return (uint32_t)(int32_t)v;
}

void set(uint32_t code, uint16_t target, float v) {
  // The delta's value is an integer word, so a float travels as its bit pattern, NaN and
  // infinities included.
  delta d{float_bits(v), code, 0, target, nullptr};
  apply_delta(&d);
}
void set_int(uint32_t code, uint16_t target, uint32_t v) {
  delta d{v, code, 0, target, nullptr};
  apply_delta(&d);
}

class Extremes : public Engine {
 protected:
  void SetUp() override {
    start([](uvo_config& c) { c.features = 0x67; });  // chorus, reverb, echo, partials, custom
  }
  void expect_silence_after_reset() {
    uvo_reset_all();
    // The samples checked come from the block after these two, and must be exactly zero, not
    // merely quiet.
    render(2);
    const int16_t* out = uvo_render_block();
    for (int i = 0; i < 128; i++) ASSERT_EQ(out[i], 0) << i;
  }
};

// ---------------------------------------------------------------------------

class ExtremeWave : public Extremes,
                    public ::testing::WithParamInterface<std::tuple<uint16_t, Extreme>> {};

TEST_P(ExtremeWave, EveryFilterTypeRendersWithoutFault) {
  uint16_t wave = std::get<0>(GetParam());
  float v = std::get<1>(GetParam()).v;
  // There is no reset between passes, so each type inherits the state the previous extremes left.
  // Type 9 is one the engine does not recognize.
  for (uint8_t type : {0, 1, 2, 3, 4, 5, 6, 9}) {
    set_int(WAVE, 0, wave);
    set_int(WAVE, 1, SINE);
    set_int(WAVE, 2, TRIANGLE);
    set_int(CHAINED_OSC, 0, 1);
    set_int(MOD_SOURCE, 0, 2);
    // The six algorithm sources alternate between oscillators 3 and 4, which are given sine waves
    // below.
    for (int k = 0; k < 6; k++) set_int(ALGO_SOURCE + k, 0, 3 + k % 2);
    set_int(WAVE, 3, SINE);
    set_int(WAVE, 4, SINE);
    // Spreads the passes over different algorithms: 0, 37, 74 and so on to 222, then 333 for type
    // 9.
    set_int(ALGORITHM, 0, (uint32_t)(type * 37));
    set_int(FILTER_TYPE, 0, type);
    set_int(DIST_CLIP_CODE, 0, 1);
    set_int(DIST_FOLD_CODE, 0, 1);
    set_int(DIST_CRUSH_CODE, 0, 1);
    set_int(DIST_BITS, 0, as_int(v));
    set_int(DIST_RATE, 0, as_int(v));
    // The chained, modulating and source oscillators get the extremes too, so bad values also
    // reach oscillator 0 through its inputs.
    for (uint16_t o : {0, 1, 2, 3, 4}) {
      const uint32_t codes[] = {AMP, AMP + 5, FREQ, FREQ + 5, DUTY, PAN, FILTER_FREQ,
                                DIST_DRIVE, DIST_MIX};  // + 5: the modulation input's coefficient
      for (uint32_t code : codes) set(code, o, v);
      set(FEEDBACK, o, v);
      set(RESONANCE, o, v);
      set(RATIO, o, v);
      set(PHASE, o, v);
    }
    set(VELOCITY, 0, 1);
    // Renders the sounding note first, then its release after velocity 0, so both phases run under
    // the extremes.
    render(6);
    set(VELOCITY, 0, 0);
    render(4);
  }
  diagnostics();
  expect_silence_after_reset();
}

INSTANTIATE_TEST_SUITE_P(
    WavesAndValues, ExtremeWave,
    ::testing::Combine(::testing::Range<uint16_t>(0, 23), ::testing::ValuesIn(kValues)),
    [](const auto& info) {
      return "wave" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------

struct BusCode {
  const char* name;
  uint32_t code;
};

class ExtremeBus : public Extremes,
                   public ::testing::WithParamInterface<std::tuple<BusCode, Extreme>> {};

TEST_P(ExtremeBus, EffectsRenderWithoutFault) {
  uvo_event e = uvo_event_default();
  e.echo[0] = 0.5f;
  e.echo[1] = 100;
  e.echo[3] = 0.5f;
  e.chorus[0] = 0.5f;
  e.reverb[0] = 0.5f;
  e.eq[0] = 3;
  // This event names no oscillator, so the distortion switches apply to the bus.
  e.dist_clip = e.dist_fold = e.dist_crush = 1;
  send(e);
  e = osc_event(0);
  e.wave = SAW_UP;
  e.freq_coefs[0] = 220;
  e.amp_coefs[0] = 8;
  e.velocity = 1;
  send(e);
  // The note and effects are already running when the extreme arrives, so it hits live state.
  render(2);
  uint32_t code = std::get<0>(GetParam()).code;
  float v = std::get<1>(GetParam()).v;
  // These two codes take plain integers. For 1e30 they receive INT32_MAX, while the other codes
  // receive the float's bits.
  bool integer = code == BUS_DIST_BITS || code == BUS_DIST_RATE;
  delta d{integer ? as_int(v) : float_bits(v), code, 0, 0, nullptr};
  apply_delta(&d);
  uvo_service();
  render(40);
  diagnostics();
  expect_silence_after_reset();
}

const BusCode kBusCodes[] = {
    {"echo_level", ECHO_LEVEL},       {"echo_delay", ECHO_DELAY},
    {"echo_max_delay", ECHO_MAX_DELAY}, {"echo_feedback", ECHO_FEEDBACK},
    {"echo_filter", ECHO_FILTER},     {"chorus_level", CHORUS_LEVEL},
    {"chorus_delay", CHORUS_DELAY},   {"chorus_lfo", CHORUS_LFO},
    {"chorus_depth", CHORUS_DEPTH},   {"reverb_level", REVERB_LEVEL},
    {"reverb_liveness", REVERB_LIVENESS}, {"reverb_damping", REVERB_DAMPING},
    {"reverb_xover", REVERB_XOVER},   {"eq_low", EQ_L},
    {"eq_mid", EQ_M},                 {"eq_high", EQ_H},
    {"volume", VOLUME},               {"dist_drive", BUS_DIST_DRIVE},
    {"dist_bits", BUS_DIST_BITS},     {"dist_rate", BUS_DIST_RATE},
    {"dist_mix", BUS_DIST_MIX},
};

INSTANTIATE_TEST_SUITE_P(
    CodesAndValues, ExtremeBus,
    ::testing::Combine(::testing::ValuesIn(kBusCodes), ::testing::ValuesIn(kValues)),
    [](const auto& info) {
      // Test names must be unique, so each joins the code's name and the value's, as in
      // echo_level_nan.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
