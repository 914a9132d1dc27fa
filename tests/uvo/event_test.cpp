// uvo_event: the cleared record and the three predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "event.h"

namespace {

// Checks which parameter classes a uvo_event reports for the fields set in it, and that clearing
// overwrites old contents. Each table row pairs a setter with the three expected answers; the
// parameterised test applies the setter to a default event, so whatever the predicates report
// comes from that setter alone. A separate test starts from a zero-filled record and compares
// cleared fields with their unset markers.
struct PredicateCase {
  const char* name;
  std::function<void(uvo_event&)> set;
  bool osc, synth, bus;
};

class EventPredicates : public testing::TestWithParam<PredicateCase> {};

TEST_P(EventPredicates, ClassifyOneField) {
  const PredicateCase& c = GetParam();
  uvo_event e = uvo_event_default();
  c.set(e);
  EXPECT_EQ(event_has_osc_params(&e), c.osc);
  EXPECT_EQ(event_has_synth_params(&e), c.synth);
  EXPECT_EQ(event_has_bus_params(&e), c.bus);
}

// Several setters store 0, as for velocity, pedal and eg0_times[5], because zero is a real value
// and must count as set. High indices such as pan_coefs[9] catch a scan that stops short.
const PredicateCase kPredicateCases[] = {
    {"nothing", [](uvo_event&) {}, false, false, false},
    {"osc_alone", [](uvo_event& e) { e.osc = 3; }, false, false, false},
    {"mode_in_no_class", [](uvo_event& e) { e.mode = 1; }, false, false, false},
    {"synth_number_alone", [](uvo_event& e) { e.synth = 1; }, false, false, false},
    {"velocity", [](uvo_event& e) { e.velocity = 0; }, true, false, false},
    {"last_pan_coef", [](uvo_event& e) { e.pan_coefs[9] = 1; }, true, false, false},
    {"last_eg1_value", [](uvo_event& e) { e.eg1_values[23] = 0; }, true, false, false},
    {"eg0_time", [](uvo_event& e) { e.eg0_times[5] = 0; }, true, false, false},
    {"ticks_period", [](uvo_event& e) { e.ticks[1] = 4; }, true, false, false},
    {"reset", [](uvo_event& e) { e.reset_osc = RESET_ALL_NOTES; }, true, false, false},
    {"bus", [](uvo_event& e) { e.bus = 2; }, true, false, false},
    {"algo_source", [](uvo_event& e) { e.algo_source[5] = 0; }, true, false, false},
    {"pedal", [](uvo_event& e) { e.pedal = 0; }, false, true, false},
    {"note_source_channel", [](uvo_event& e) { e.note_source_channel = 0; }, false, true, false},
    {"volume", [](uvo_event& e) { e.volume = 1; }, false, false, true},
    {"reverb_xover", [](uvo_event& e) { e.reverb[3] = 3000; }, false, false, true},
    {"dist_without_osc_is_bus", [](uvo_event& e) { e.dist_mix_coefs[0] = 1; }, false, false, true},
    {"dist_with_osc_is_osc",
     [](uvo_event& e) {
       // Oscillator 0 counts as set, so distortion here belongs to the oscillator and the bus
       // answer must turn false.
       e.osc = 0;
       e.dist_rate = 4;
     },
     true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Fields, EventPredicates, testing::ValuesIn(kPredicateCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(EventClear, OverwritesEveryField) {
  // Clearing a record full of zeros must leave no field looking set.
  uvo_event e;
  // Zero differs from the unset markers, so a field the clear skipped would still read as set.
  memset(&e, 0, sizeof e);
  uvo_event_clear(&e);
  EXPECT_FALSE(event_has_osc_params(&e));
  EXPECT_FALSE(event_has_synth_params(&e));
  EXPECT_FALSE(event_has_bus_params(&e));
  EXPECT_FALSE(event_has_ticks(&e));
  EXPECT_EQ(e.time, UVO_UNSET_U32);
  // The table shows that osc, mode and synth trip no predicate alone, so the checks above cannot
  // cover them.
  EXPECT_EQ(e.osc, UVO_UNSET_U16);
  EXPECT_EQ(e.mode, UVO_UNSET_U16);
  EXPECT_EQ(e.synth, UVO_UNSET_U8);
  EXPECT_EQ(e.preset, UVO_UNSET_I16);
  EXPECT_EQ(uvo_event_size(), sizeof(uvo_event));
}

}  // namespace
