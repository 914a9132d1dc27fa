// The custom-oscillator table of wave 21: when each callback runs and what
// the engine does with its results. Each test runs in a process of its own,
// so the one registration per process starts unregistered.
#include <vector>

#include "uvo_test.h"

using namespace uvo_test;

namespace {

std::vector<std::string> calls;
// The render callback reads this at each block, so a test can change the reported peak between two
// renders.
int32_t peak_to_return = 0;

// The entries are positional: init, deinit, note_on, note_off, mod_trigger, render, compute_mod.
// The lambdas capture nothing, so they log through the globals above.
const uvo_custom_osc kTable = {
    [] { calls.push_back("init"); },
    [] { calls.push_back("deinit"); },
    [](uint16_t osc, float freq) {
      // Adding 0.5 before the cast makes 439.99 read as 440, as the frequency may come back
      // slightly off.
      calls.push_back("note_on " + std::to_string(osc) + " " + std::to_string((int)(freq + 0.5f)));
    },
    [](uint16_t osc) { calls.push_back("note_off " + std::to_string(osc)); },
    [](uint16_t osc) { calls.push_back("mod_trigger " + std::to_string(osc)); },
    [](int32_t* block, uint16_t) {
      calls.push_back("render");
      block[0] = peak_to_return;
      return peak_to_return;
    },
    [](uint16_t osc, osc_state* state) {
      calls.push_back("compute_mod " + std::to_string(osc));
      // 0x400000 is 0.5 where 0x800000 is 1.0. It is returned only if the state passed in belongs
      // to the oscillator named.
      return state->osc == osc ? 0x400000 : 0;
    },
};

class Custom : public Engine {
 protected:
  // Each test starts the engine itself, after registering or not.
  void SetUp() override {
    calls.clear();
    peak_to_return = 0;
  }
  // A velocity of 0 is the note-off, so the same helper starts and releases a note.
  void note(uint16_t n, float velocity, uint16_t wave = CUSTOM) {
    uvo_event e = osc_event(n);
    e.wave = wave;
    e.freq_coefs[0] = 440;
    e.velocity = velocity;
    send(e);
  }
};

TEST_F(Custom, WithoutATableAReleasedOscillatorStopsAtTheNextBlock) {
  start();
  note(0, 1);
  render(2);
  EXPECT_EQ(osc(0)->status, SYNTH_AUDIBLE);
  note(0, 0);
  render();
  EXPECT_EQ(osc(0)->status, SYNTH_OFF);
}

TEST_F(Custom, CallbacksRunWhereTheEngineNeedsThem) {
  // The table is registered before the start, so that the start can run its init.
  ASSERT_TRUE(uvo_register_custom_osc(&kTable));
  start([](uvo_config& c) { c.features |= UVO_FEATURE_CUSTOM; });
  note(0, 1);
  render();
  note(0, 0);
  render();
  uvo_stop();
  EXPECT_EQ(calls, (std::vector<std::string>{"init", "note_on 0 440", "render", "note_off 0",
                                             "render", "deinit"}));
}

TEST_F(Custom, RenderPeakDecidesWhenAReleasedOscillatorStops) {
  ASSERT_TRUE(uvo_register_custom_osc(&kTable));
  start([](uvo_config& c) { c.features |= UVO_FEATURE_CUSTOM; });
  note(0, 1);
  render();
  // The table owns the note clocks of wave 21; its note_off released nothing,
  // so release the note the way a program would.
  osc(0)->note_off_clock = (int32_t)uvo_engine.sample_clock;
  // About a thousandth of full scale, 8388608 / 1000. That is still enough to keep the oscillator
  // audible for three blocks, while a peak of 0 stops it within one.
  peak_to_return = 8388;
  render(3);
  EXPECT_EQ(osc(0)->status, SYNTH_AUDIBLE);
  peak_to_return = 0;
  render();
  EXPECT_EQ(osc(0)->status, SYNTH_OFF);
}

TEST_F(Custom, FeatureOffKeepsOnlyNoteOffAndModTrigger) {
  ASSERT_TRUE(uvo_register_custom_osc(&kTable));
  start([](uvo_config& c) { c.features &= ~UVO_FEATURE_CUSTOM; });
  uvo_event e = osc_event(1);
  e.wave = CUSTOM;
  send(e);
  e = osc_event(0);
  e.wave = SINE;
  // Oscillator 1 serves only as a modulation source. With the feature off it is triggered, but
  // compute_mod is not called, and oscillator 2 below logs its release without a note_on or a
  // render.
  e.mod_source[0] = 1;
  e.amp_coefs[5] = 1;
  e.velocity = 1;
  send(e);
  render(2);
  note(2, 1);
  render();
  note(2, 0);
  render();
  EXPECT_EQ(calls, (std::vector<std::string>{"mod_trigger 1", "note_off 2"}));
}

TEST_F(Custom, ComputeModFeedsTheModulationInput) {
  ASSERT_TRUE(uvo_register_custom_osc(&kTable));
  start([](uvo_config& c) { c.features |= UVO_FEATURE_CUSTOM; });
  uvo_event e = osc_event(0);
  e.wave = SINE;
  e.mod_source[0] = 1;
  e.amp_coefs[5] = 1;
  e.velocity = 1;
  send(e);
  e = osc_event(1);
  e.wave = CUSTOM;
  send(e);
  render(2);
  // The 0.5 from compute_mod, weighted by the amplitude coefficient of 1, is the exponent's last
  // factor: 10^1.5 = 31.62.
  EXPECT_NEAR(mod(0)->amp, 31.62f, 0.05f) << "10^(3 x 1 x 0.5)";
}

TEST_F(Custom, ASecondRegistrationIsRefused) {
  start();
  ASSERT_TRUE(uvo_register_custom_osc(&kTable));
  // A copy has the same callbacks at another address, and it is refused all the same.
  uvo_custom_osc other = kTable;
  EXPECT_FALSE(uvo_register_custom_osc(&other));
  EXPECT_EQ(diagnostics(), "custom_osc == NULL: a custom oscillator table is registered already\n");
}

}  // namespace
