// Oscillator records: creation on first use, breakpoint growth, reset and
// release, range messages and the frequency conversions.
#include <functional>

#include "deltas.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// Takes oscillator records through creation, growth, reset and release, then checks the frequency
// and level conversions as plain functions. Most cases send an event and render a block, because
// an event only queues deltas and the record changes when they are applied; others call
// ensure_osc() or apply_delta() and see the effect at once. osc() and mod() give the two halves of
// a record, and several cases turn on which half survives an operation. The limits in the expected
// texts, 254 oscillators and 4 buses, are those of the configuration this fixture starts with.
class Oscs : public Engine {};

struct Growth {
  const char* name;
  int envelope;
  int index;          // breakpoint index a wire event sets
  int expected_count;
};

class BreakpointGrowth : public Engine, public ::testing::WithParamInterface<Growth> {};

// The size is the index plus one, rounded up to a multiple of eight: index 7 fits in 8, index 8
// needs 16 and index 16 needs 24.
TEST_P(BreakpointGrowth, IndexGrowsTheEnvelopeToAMultipleOfEight) {
  const Growth& g = GetParam();
  uvo_event e = osc_event(2);
  e.eg0_times[0] = 10;  // envelope 0 keeps its first breakpoint through the growth
  e.eg0_values[0] = 0.5f;
  send(e);
  render();
  // A fresh event leaves the first breakpoint out, so the value checked at the end can come only
  // from the growth having kept it.
  e = osc_event(2);
  e.bp_is_set[g.envelope] = 1;
  (g.envelope ? e.eg1_times : e.eg0_times)[g.index] = 1000;
  (g.envelope ? e.eg1_values : e.eg0_values)[g.index] = 0.25f;
  send(e);
  render();
  osc_state* o = osc(2);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->eg_count[g.envelope], g.expected_count);
  EXPECT_EQ(o->eg_count[1 - g.envelope], 8);
  // Times arrive in milliseconds and are stored in samples at 44100 Hz: 1000 ms is 44100 and 10 ms
  // is 441.
  EXPECT_EQ(o->eg_times[g.envelope][g.index], 44100u);
  EXPECT_EQ(o->eg_values[g.envelope][g.index], 0.25f);
  EXPECT_EQ(o->eg_times[0][0], 441u);
  EXPECT_EQ(o->eg_values[0][0], 0.5f);
  // Slots past the one that was set must read as unset, not as leftover or zero data. NaN is
  // unequal to itself, hence isnan.
  for (int i = g.index + 1; i < g.expected_count; i++) {
    EXPECT_EQ(o->eg_times[g.envelope][i], BP_UNSET_TIME) << i;
    EXPECT_TRUE(std::isnan(o->eg_values[g.envelope][i])) << i;
  }
  EXPECT_EQ(diagnostics(), "");
}

INSTANTIATE_TEST_SUITE_P(Indices, BreakpointGrowth,
                         ::testing::Values(Growth{"eg0_index7_stays8", 0, 7, 8},
                                           Growth{"eg0_index8_grows16", 0, 8, 16},
                                           Growth{"eg0_index15_grows16", 0, 15, 16},
                                           Growth{"eg0_index16_grows24", 0, 16, 24},
                                           Growth{"eg1_index23_grows24", 1, 23, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Oscs, GrowthBeyondTwentyFourFails) {
  ASSERT_TRUE(ensure_osc(4));
  // The last two arguments are the sizes wanted for envelopes 0 and 1, and -1 leaves one as it is.
  // A request for 25 fails and keeps the 24 slots already there.
  EXPECT_TRUE(ensure_osc(4, 24, -1));
  EXPECT_FALSE(ensure_osc(4, 25, -1));
  EXPECT_EQ(osc(4)->eg_count[0], 24);
}

TEST_F(Oscs, GrowthRestartsTheModulatedValues) {
  ASSERT_TRUE(ensure_osc(4));
  mod(4)->amp = 0.5f;
  mod(4)->pan = 0.2f;
  osc(4)->velocity = 0.7f;
  // Nine breakpoints in envelope 1 force a growth. That puts the modulated half back to its start
  // values, amp 0 and pan 0.5, so code that grows an oscillator must not count on them.
  ASSERT_TRUE(ensure_osc(4, -1, 9));
  EXPECT_EQ(mod(4)->amp, 0.0f);
  EXPECT_EQ(mod(4)->pan, 0.5f);
  EXPECT_EQ(osc(4)->velocity, 0.7f) << "osc_state fields are kept";
}

struct Range {
  const char* name;
  uint32_t osc;
  bool ok;
  const char* text;
};

class OscRange : public Engine, public ::testing::WithParamInterface<Range> {};

// An empty text means that nothing may be reported. Past the end the call returns false with one
// line and creates no record.
TEST_P(OscRange, NumbersPastTheTableAreDropped) {
  EXPECT_EQ(ensure_osc(GetParam().osc), GetParam().ok);
  EXPECT_EQ(diagnostics(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, OscRange,
    ::testing::Values(Range{"first", 0, true, ""},
                      Range{"last_chorus_osc", 253, true, ""},
                      Range{"one_past", 254, false, "osc 254 out of range 0..253, dropped\n"},
                      Range{"far", 65535, false, "osc 65535 out of range 0..253, dropped\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The event carries both a wave and a velocity, yet one line is expected: the number is reported
// once for the event and not for each setting.
TEST_F(Oscs, EventForAnOscillatorPastTheTableIsDroppedOnce) {
  uvo_event e = osc_event(300);
  e.wave = SAW_UP;
  e.velocity = 1;
  send(e);
  render();
  EXPECT_EQ(diagnostics(), "osc 300 out of range 0..253, dropped\n");
  EXPECT_EQ(uvo_engine.queue.head, nullptr);
}

// Unlike a bad oscillator number, a bad bus does not drop the event; the oscillator is created and
// plays on bus 0.
TEST_F(Oscs, BusPastTheTableUsesBusZero) {
  uvo_event e = osc_event(1);
  e.bus = 9;
  send(e);
  render();
  EXPECT_EQ(osc(1)->bus, 0);
  EXPECT_EQ(diagnostics(), "bus 9 out of range 0..3, using bus 0\n");
}

TEST_F(Oscs, VoiceRangeMessageNamesTheCount) {
  // The arguments are the oscillator and then the voice's count. A count of 0 sets no limit, and
  // otherwise the number must be below the count, so 3 of 4 passes and 6 of 6 does not.
  EXPECT_TRUE(osc_in_voice_range(3, 0, "addressed"));
  EXPECT_TRUE(osc_in_voice_range(3, 4, "addressed"));
  EXPECT_FALSE(osc_in_voice_range(1, 1, "chained_osc"));
  EXPECT_FALSE(osc_in_voice_range(6, 6, "reset"));
  EXPECT_EQ(diagnostics(),
            "chained_osc osc 1 is outside this voice's 1 osc, ignored\n"
            "reset osc 6 is outside this voice's 6 oscs, ignored\n");
}

TEST_F(Oscs, ResetOscillatorSoundsAtOnceAndStopsAtOnce) {
  uvo_event e = osc_event(0);
  e.velocity = 1;
  send(e);
  render();
  EXPECT_EQ(osc(0)->status, SYNTH_AUDIBLE);
  EXPECT_FLOAT_EQ(mod(0)->amp, 1.0f);
  EXPECT_FLOAT_EQ(mod(0)->last_amp, 1.0f) << "no fade-in: envelope 0 starts at (0, 1.0)";
  e = osc_event(0);
  e.velocity = 0;
  send(e);
  render();
  EXPECT_EQ(mod(0)->amp, 0.0f) << "(0, 0.0) releases in no time: silent by the block's end";
  // The amplitude reaches 0 in the block before, and the status is checked one block later.
  render();
  EXPECT_EQ(osc(0)->status, SYNTH_OFF);
}

TEST_F(Oscs, FreeTakesTheRecordOutAndTheNextUseStartsClean) {
  uvo_event e = osc_event(7);
  e.wave = TRIANGLE;
  e.velocity = 1;
  send(e);
  render();
  osc_state* before = osc(7);
  // Applied directly and not through the queue, so the record is gone before the next block. Both
  // table entries must be cleared, for the oscillator and for its modulated values.
  delta d{7, FREE_OSC, 0, 0, nullptr};
  apply_delta(&d);
  EXPECT_EQ(osc(7), nullptr);
  EXPECT_EQ(uvo_engine.mods[7], nullptr);
  render();  // nothing renders a freed oscillator
  ASSERT_TRUE(ensure_osc(7));
  EXPECT_EQ(osc(7), before) << "records are preallocated: free is a reset";
  // The triangle set before the release must not show through the reused memory.
  EXPECT_EQ(osc(7)->wave, SINE);
  EXPECT_EQ(osc(7)->status, SYNTH_OFF);
}

// ---------------------------------------------------------------------------

struct Conversion {
  const char* name;
  std::function<float(float)> f;
  float in;
  float expected;
  // A tolerance of 0 asks for the exact value and is used for limits and special inputs; the
  // others allow for float rounding.
  float tolerance;
};

class Conversions : public Engine, public ::testing::WithParamInterface<Conversion> {};

TEST_P(Conversions, MatchTheFloatFormula) {
  const Conversion& c = GetParam();
  EXPECT_NEAR(c.f(c.in), c.expected, c.tolerance);
}

// Log frequency counts octaves from 440 Hz, so note 60 is (60 - 69) / 12 = -0.75. Zero and
// negative frequencies give 0, the same as 440 Hz, so that conversion cannot be undone there.
// Ratios are held within 4 octaves either way: 1000 gives 4, and -9 goes back to 2^-4 = 0.0625.
// Levels map 0.001 to 0 and 1 to 1, with -10 standing for silence.
INSTANTIATE_TEST_SUITE_P(
    Formulas, Conversions,
    ::testing::Values(
        Conversion{"logfreq_to_freq_0", logfreq_to_freq, 0, 440, 1e-3f},
        Conversion{"logfreq_to_freq_octave_down", logfreq_to_freq, -1, 220, 1e-3f},
        Conversion{"logfreq_to_freq_zero_hz", logfreq_to_freq, -99, 0, 0},
        Conversion{"freq_to_logfreq_1000", freq_to_logfreq, 1000, 1.184425f, 3e-5f},
        Conversion{"freq_to_logfreq_zero", freq_to_logfreq, 0, 0, 0},
        Conversion{"freq_to_logfreq_negative", freq_to_logfreq, -5, 0, 0},
        Conversion{"midi_note_to_logfreq_60", midi_note_to_logfreq, 60, -0.75f, 1e-6f},
        Conversion{"logfreq_to_midi_note", logfreq_to_midi_note, 1, 81, 1e-6f},
        Conversion{"midi_note_to_freq_57", midi_note_to_freq, 57, 220, 1e-2f},
        Conversion{"ratio_to_log_2", ratio_to_log, 2, 1, 1e-6f},
        Conversion{"ratio_to_log_clamped", ratio_to_log, 1000, 4, 0},
        Conversion{"ratio_to_log_zero", ratio_to_log, 0, -4, 0},
        Conversion{"log_to_ratio_clamped", log_to_ratio, -9, 0.0625f, 1e-6f},
        Conversion{"linear_to_log_1", linear_to_log, 1, 1, 1e-5f},
        Conversion{"linear_to_log_0_001", linear_to_log, 0.001f, 0, 2e-5f},
        Conversion{"linear_to_log_tiny", linear_to_log, 1e-7f, -10, 0},
        Conversion{"log_to_linear_0", log_to_linear, 0, 0.001f, 2e-7f},
        Conversion{"log_to_linear_floor", log_to_linear, -10, 0, 0},
        Conversion{"portamento_alpha_to_ms", portamento_alpha_to_ms, 0.5f, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
