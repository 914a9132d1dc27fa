// The event serializer: the wire form, the debug form, and the round trip in
// which the parser and the serializer check each other.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "parse.h"
#include "serialize.h"
#include "wire_recorder.h"

namespace {

// Formats into a 4096-byte buffer and checks three lengths against each other: the returned count,
// strlen and uvo_event_text_length. The last one counts the uncut text, so a text too long for the
// buffer fails here rather than passing as a shorter string. A wire of 0 selects the debug form.
std::string wire_of(const uvo_event& e, int wire = 1) {
  char text[4096];
  size_t n = uvo_event_to_wire(&e, text, sizeof text, wire);
  EXPECT_EQ(n, strlen(text));
  EXPECT_EQ(n, uvo_event_text_length(&e, wire));
  return text;
}

// One edit of a default event and the exact text it must give. Fields that set leaves alone stay
// unset, so extra output shows up as a mismatch too.
struct WireCase {
  const char* name;
  std::function<void(uvo_event&)> set;
  const char* wire;
};

class SerializeWire : public testing::TestWithParam<WireCase> {};

TEST_P(SerializeWire, WritesFieldsInOrder) {
  uvo_event e = uvo_event_default();
  GetParam().set(e);
  EXPECT_EQ(wire_of(e), GetParam().wire);
}

const WireCase kWireCases[] = {
    {"osc_and_velocity", [](uvo_event& e) { e.osc = 3; e.velocity = 0.5f; }, "v3l0.5Z"},
    {"nothing_set_is_empty", [](uvo_event&) {}, ""},
    {"mode_has_no_wire_form", [](uvo_event& e) { e.mode = 2; }, ""},
    {"list_with_unset_inside",
     [](uvo_event& e) {
       // Index 1 stays unset and becomes an empty place between the commas, which keeps 0.5 at
       // index 2. Unset entries after the last set one are dropped, commas included.
       e.amp_coefs[0] = 1;
       e.amp_coefs[2] = 0.5f;
     },
     "a1,,0.5Z"},
    {"ratio_one_digit", [](uvo_event& e) { e.ratio = 0.1f; }, "I0.1Z"},
    {"ratio_three_digits", [](uvo_event& e) { e.ratio = 1.0f / 3; }, "I0.333Z"},
    {"ratio_large", [](uvo_event& e) { e.ratio = 1e9f; }, "I1000000000Z"},
    {"crush_off_hides_bits",
     [](uvo_event& e) {
       // A crush of 0 is written as GH0 and the 8 bits are lost, so this event would not survive a
       // round trip. EventGen avoids the combination for that reason.
       e.dist_crush = 0;
       e.dist_bits = 8;
     },
     "GH0Z"},
    {"crush_bits_rate",
     [](uvo_event& e) {
       // With crush on, the first number after GH is the bit count, not the crush flag: 1, 8, 2
       // becomes GH8,2.
       e.dist_crush = 1;
       e.dist_bits = 8;
       e.dist_rate = 2;
     },
     "GH8,2Z"},
    {"crush_rate_only",
     [](uvo_event& e) {
       // The unset bits leave their place empty before the comma, so the 2 is still read as the
       // rate.
       e.dist_crush = 1;
       e.dist_rate = 2;
     },
     "GH,2Z"},
    {"bits_without_crush_not_written", [](uvo_event& e) { e.dist_bits = 8; }, ""},
    {"second_mod_source_only", [](uvo_event& e) { e.mod_source[1] = 3; }, "L,3Z"},
    {"first_mod_source_only", [](uvo_event& e) { e.mod_source[0] = 2; }, "L2Z"},
    {"ticks_with_gap",
     [](uvo_event& e) {
       // Ticks come out ahead of osc and velocity, because the text after them is the message the
       // sequencer stores. The unset ticks[1] leaves the gap in 4,,7.
       e.ticks[0] = 4;
       e.ticks[2] = 7;
       e.osc = 0;
       e.velocity = 1;
     },
     "H4,,7v0l1Z"},
    {"ticks_beyond_31_bits", [](uvo_event& e) { e.ticks[1] = 3000000000u; }, "H,3000000000Z"},
    {"flags_above_31_bits_negative", [](uvo_event& e) { e.synth_flags = 0x80000000u; },
     "if-2147483648Z"},
    {"breakpoint_pairs_with_gaps",
     [](uvo_event& e) {
       // Times and values alternate: time 0, value 0, time 1, value 1. For A the second value is
       // unset and the list ends at 100. For B the first three places are empty and the fourth is
       // 0, which is a set value and must be written.
       e.eg0_times[0] = 10;
       e.eg0_values[0] = 1;
       e.eg0_times[1] = 100;
       e.eg1_values[1] = 0;
     },
     "A10,1,100,B,,,0Z"},
    {"operators_negative", [](uvo_event& e) { e.algo_source[0] = -1; e.algo_source[2] = 4; },
     "O-1,,4Z"},
    {"field_order",
     [](uvo_event& e) {
       // The assignments are deliberately out of wire order, so the expected text proves that the
       // serializer imposes its own order. The reset flag appears as a plain decimal number,
       // S131072.
       e.volume = 0.5f;
       e.reset_osc = RESET_ALL_NOTES;
       e.synth = 1;
       e.eg_type[1] = 2;
       e.filter_type = 1;
       e.dist_clip = 1;
       e.algorithm = 4;
       e.chained_osc = 2;
       e.sample_offset = 7;
       e.fit = 0.25f;
       e.pan_coefs[0] = 0.5f;
       e.patch_number = 3;
       e.preset = -2;
       e.wave = 1;
       e.osc = 9;
       e.eq[2] = -3;
       e.reverb[0] = 0.2f;
       e.bus = 4;
       e.num_voices = 6;
     },
     "v9w1p-2K3Q0.5po7pF0.25c2o4G1GC1X2i1iv6S131072y4V0.5x,,-3h0.2Z"},
};

// The generator turns each case name into part of the test name, so names must be unique within
// the table and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Events, SerializeWire, testing::ValuesIn(kWireCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct FloatCase {
  const char* name;
  float v;
  const char* text;
};

class FormatFloatShort : public testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloatShort, FewestDigits) {
  char buf[64];
  format_float_short(buf, sizeof buf, GetParam().v);
  EXPECT_STREQ(buf, GetParam().text);
}

// Whole numbers get no decimal point, and fractions get at most three decimals, fewer when those
// already give the value: 0.07f prints as 0.07. A value too small for three decimals, 1e-4, keeps
// its zeros as 0.000.
const FloatCase kFloatCases[] = {
    {"integer", 60, "60"},         {"half", 0.5f, "0.5"},       {"quarter", 0.25f, "0.25"},
    {"third", 1.0f / 3, "0.333"},  {"tenth", 0.1f, "0.1"},      {"eighth", -2.125f, "-2.125"},
    {"tiny_rounds", 1e-4f, "0.000"}, {"large", 1e9f, "1000000000"}, {"hundredth", 0.07f, "0.07"},
};

INSTANTIATE_TEST_SUITE_P(Values, FormatFloatShort, testing::ValuesIn(kFloatCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SerializeWire, CutsAtCapacityAndReportsWhatItWrote) {
  uvo_event e = uvo_event_default();
  e.osc = 3;
  e.velocity = 0.5f;
  // Room for four characters and the terminator, while the full text v3l0.5Z needs seven. The
  // serializer returns the 4 it wrote, not the 7 it wanted, so a caller learns the needed size
  // from uvo_event_text_length.
  char text[5];
  EXPECT_EQ(uvo_event_to_wire(&e, text, sizeof text, 1), 4u);
  EXPECT_STREQ(text, "v3l0");
  EXPECT_EQ(uvo_event_text_length(&e, 1), 7u);
  // A capacity of 1 holds nothing but the terminator: the result is 0 and an empty string.
  EXPECT_EQ(uvo_event_to_wire(&e, text, 1, 1), 0u);
  EXPECT_STREQ(text, "");
}

struct DebugCase {
  const char* name;
  std::function<void(uvo_event&)> set;
  const char* text;
};

class SerializeDebug : public testing::TestWithParam<DebugCase> {};

// Goes through wire_of with 0, so the length checks made there cover the debug form as well.
TEST_P(SerializeDebug, Describes) {
  uvo_event e = uvo_event_default();
  GetParam().set(e);
  EXPECT_EQ(wire_of(e, 0), GetParam().text);
}

// Unlike the wire form, the debug form prints its header even for an event with nothing set. Unset
// time and osc show there as 4294967295 and 65535.
const DebugCase kDebugCases[] = {
    {"osc_and_velocity", [](uvo_event& e) { e.osc = 3; e.velocity = 0.5f; },
     "uvo_event(time=4294967295, osc=3, addr_osc=1 adr_syn=0 adr_bus=0):  velocity: 0.5"},
    {"nothing", [](uvo_event&) {},
     "uvo_event(time=4294967295, osc=65535, addr_osc=0 adr_syn=0 adr_bus=0): "},
    {"amp_list_and_time",
     [](uvo_event& e) {
       e.time = 100;
       e.amp_coefs[0] = 1;
       e.amp_coefs[2] = 0.5f;
     },
     "uvo_event(time=100, osc=65535, addr_osc=1 adr_syn=0 adr_bus=0):  amp_coefs: 1,,0.5"},
    {"crusher_prints_bits_and_rate_whenever_set",
     [](uvo_event& e) {
       // Here bits and rate are printed although crush is 0, where the wire form would stop at
       // GH0. The debug text shows what the event holds, not what would be sent.
       e.dist_crush = 0;
       e.dist_bits = 8;
       e.dist_rate = 2;
     },
     "uvo_event(time=4294967295, osc=65535, addr_osc=0 adr_syn=0 adr_bus=1):  dist_crush: 0 "
     "dist_bits: 8 dist_rate: 2"},
    {"ticks_synth_bus",
     [](uvo_event& e) {
       e.ticks[0] = 1;
       e.ticks[1] = 4;
       e.synth = 2;
       e.pedal = 1;
       e.volume = 0.8f;
       e.bp_is_set[0] = 1;
     },
     "uvo_event(time=4294967295, osc=65535, addr_osc=1 adr_syn=1 adr_bus=1):  ticks: 1,4 "
     "bp_is_set: 1,65535 synth: 2 pedal: 1 volume: 0.8"},
    {"eq_and_echo_labels",
     [](uvo_event& e) {
       // Trailing unset entries are dropped as in the wire form, so eq prints just 3, while the
       // leading gap in echo stays as ",250".
       e.eq[0] = 3;
       e.echo[1] = 250;
     },
     "uvo_event(time=4294967295, osc=65535, addr_osc=0 adr_syn=0 adr_bus=1):  eq_{l,m,h}: 3 "
     "echo_{level,delay,max,fb,filt}: ,250"},
};

INSTANTIATE_TEST_SUITE_P(Events, SerializeDebug, testing::ValuesIn(kDebugCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SerializeDebug, PrintGoesToDiagnostics) {
  WireRecorder rec;
  uvo_event e = uvo_event_default();
  e.osc = 1;
  uvo_event_print(&e);
  // A null event must print nothing; the count of one report below covers both calls.
  uvo_event_print(nullptr);
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0],
            "uvo_event(time=4294967295, osc=1, addr_osc=0 adr_syn=0 adr_bus=0): \n");
}

// ---------------------------------------------------------------------------
// Round trip
// ---------------------------------------------------------------------------

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
// Integer fields land here. Float fields pick the plain overload above, which treats two NaNs as
// equal; with == alone, they would count as different.
template <class T>
bool same(T a, T b) { return a == b; }

// Every field that has a wire form (mode and bp_is_set have none; time is not written).
std::string difference(const uvo_event& a, const uvo_event& b) {
// Returns from difference() at the first mismatch with the field's name, so an empty result means
// every listed field agrees.
#define CMP(f) if (!same(a.f, b.f)) return #f;
// Same for arrays, with the index added, as in "eq[2]". The length is passed by hand and must not
// exceed the array's.
#define CMPN(f, n) for (int i = 0; i < (n); i++) if (!same(a.f[i], b.f[i])) return #f "[" + std::to_string(i) + "]";
  CMP(osc) CMP(wave) CMP(preset) CMP(midi_note) CMP(patch_number)
  CMPN(amp_coefs, 10) CMPN(freq_coefs, 10) CMPN(filter_freq_coefs, 10) CMPN(duty_coefs, 10)
  CMPN(pan_coefs, 10) CMP(feedback) CMP(velocity) CMP(phase) CMP(sample_offset) CMP(fit)
  CMP(fit_search) CMP(volume) CMP(pitch_bend) CMP(tempo) CMP(latency_ms) CMP(ratio)
  CMP(resonance) CMP(portamento_ms) CMP(chained_osc) CMPN(mod_source, 2) CMP(algorithm)
  CMP(filter_type) CMP(dist_clip) CMP(dist_fold) CMP(dist_crush) CMP(dist_bits) CMP(dist_rate)
  CMPN(dist_drive_coefs, 10) CMPN(dist_mix_coefs, 10) CMPN(eq, 3) CMPN(algo_source, 6)
  CMPN(eg0_times, 24) CMPN(eg0_values, 24) CMPN(eg1_times, 24) CMPN(eg1_values, 24)
  CMPN(eg_type, 2) CMP(synth) CMP(synth_flags) CMP(synth_level) CMP(synth_delay_ms)
  CMP(to_synth) CMP(grab_midi_notes) CMP(pedal) CMP(num_voices) CMP(oscs_per_voice)
  CMPN(ticks, 3) CMP(note_source_channel) CMP(reset_osc) CMP(bus) CMPN(echo, 5)
  CMPN(chorus, 4) CMPN(reverb, 4)
#undef CMP
#undef CMPN
  return "";
}

// Random events whose values the wire writes exactly: at most three decimals.
struct EventGen {
  // A fixed seed makes each run produce the same events. Plain modulo is used instead of the
  // standard distributions, whose results may differ between libraries.
  std::mt19937 rng{20240611};

  bool coin(int percent) { return (int)(rng() % 100) < percent; }
  // Both ends are included: range(0, 3) takes the remainder by 4 and yields 0 to 3. Needs lo <=
  // hi.
  int range(int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); }
  // Picks zero to three decimals. No result has more than six significant digits, which a float
  // can hold, so the short text reads back as the identical float.
  float value() {
    switch (rng() % 4) {
      case 0: return (float)range(-1000, 100000);
      case 1: return (float)(range(-9999, 9999) / 10.0);
      case 2: return (float)(range(-99999, 99999) / 100.0);
      default: return (float)(range(-99999, 99999) / 1000.0);
    }
  }
  // One draw decides whether the list is touched at all, then each entry is set with a 40 percent
  // chance, which leaves gaps for the empty places between commas.
  void floats(float* a, int n, int percent) {
    if (!coin(percent)) return;
    for (int i = 0; i < n; i++)
      if (coin(40)) a[i] = value();
  }
  template <class T>
  void integer(T& f, int lo, int hi, int percent = 15) {
    if (coin(percent)) f = (T)range(lo, hi);
  }
  void scalar(float& f) {
    if (coin(15)) f = value();
  }
  // Times and values are drawn separately, so a pair may lack either half or both. The flag has no
  // wire form and difference() does not compare it.
  void envelope(uint32_t* times, float* values, uint16_t& flag) {
    if (!coin(20)) return;
    flag = 1;
    int n = range(1, 8);
    for (int i = 0; i < n; i++) {
      if (coin(80)) times[i] = (uint32_t)range(0, 99999);
      if (coin(80)) values[i] = (float)(range(0, 9999) / 1000.0);
    }
  }

  // Draws share one random stream, so adding or moving a line changes the events that follow.
  // Time, mode and ticks keep their defaults: the first two are not written, and ticks would turn
  // the text into a message to store.
  uvo_event next() {
    uvo_event e = uvo_event_default();
    integer(e.osc, 0, 1024, 60);
    integer(e.wave, 0, 22);
    integer(e.preset, -100, 30000);
    scalar(e.midi_note);
    scalar(e.velocity);
    integer(e.patch_number, 0, 1055);
    floats(e.amp_coefs, 10, 20);
    floats(e.freq_coefs, 10, 20);
    floats(e.filter_freq_coefs, 10, 15);
    floats(e.duty_coefs, 10, 10);
    floats(e.pan_coefs, 10, 10);
    scalar(e.feedback);
    scalar(e.phase);
    integer(e.sample_offset, 0, 65534);
    scalar(e.fit);
    integer(e.fit_search, 0, 65534);
    scalar(e.volume);
    scalar(e.pitch_bend);
    scalar(e.tempo);
    integer(e.latency_ms, 0, 65534);
    scalar(e.ratio);
    scalar(e.resonance);
    integer(e.portamento_ms, 0, 65534);
    integer(e.chained_osc, 0, 65534);
    integer(e.mod_source[0], 0, 1024);
    integer(e.mod_source[1], 0, 1024);
    integer(e.algorithm, 0, 32);
    integer(e.filter_type, 0, 6);
    integer(e.dist_clip, 0, 1);
    integer(e.dist_fold, 0, 1);
    // Bits and rate are drawn only with crush on, since GH0 would hide them and the parsed event
    // would then differ.
    if (coin(15)) {
      e.dist_crush = (uint8_t)range(0, 1);
      if (e.dist_crush) {
        integer(e.dist_bits, 1, 24, 60);
        integer(e.dist_rate, 1, 1024, 60);
      }
    }
    floats(e.dist_drive_coefs, 10, 10);
    floats(e.dist_mix_coefs, 10, 10);
    floats(e.eq, 3, 10);
    if (coin(10))
      for (int16_t& s : e.algo_source) integer(s, -1, 1024, 50);
    envelope(e.eg0_times, e.eg0_values, e.bp_is_set[0]);
    envelope(e.eg1_times, e.eg1_values, e.bp_is_set[1]);
    integer(e.eg_type[0], 0, 3);
    integer(e.eg_type[1], 0, 3);
    integer(e.synth, 0, 63, 20);
    // Takes all 32 bits, so flags at or above 0x80000000 are covered; those are written as
    // negative numbers and must read back as the same bits.
    if (coin(10)) e.synth_flags = rng();
    scalar(e.synth_level);
    integer(e.synth_delay_ms, 0, 65534);
    integer(e.to_synth, 0, 63);
    integer(e.grab_midi_notes, 0, 1);
    integer(e.pedal, 0, 1);
    integer(e.num_voices, 0, 32);
    integer(e.oscs_per_voice, 0, 254);
    integer(e.note_source_channel, 0, 15);
    if (coin(10)) e.reset_osc = coin(50) ? (uint32_t)range(0, 1039) : RESET_ALL_NOTES | RESET_SEQUENCER;
    integer(e.bus, 0, 15);
    floats(e.echo, 5, 10);
    floats(e.chorus, 4, 10);
    floats(e.reverb, 4, 10);
    return e;
  }
};

TEST(WireRoundTrip, ParsingTheWireFormGivesTheSameEvent) {
  WireRecorder rec;
  uvo_wire_env env = rec.env(0x07);
  EventGen gen;
  for (int n = 0; n < 3000; n++) {
    uvo_event e = gen.next();
    std::string text = wire_of(e);
    uvo_event back = uvo_event_default();
    size_t used = parse_message(text.c_str(), &back, &env);
    // The parser must consume the whole text; stopping early could otherwise pass when the rest
    // held nothing that changes the event.
    ASSERT_EQ(used, text.size()) << text;
    ASSERT_EQ(difference(e, back), "") << text;
  }
  EXPECT_TRUE(rec.calls.empty());
  // The streamed rec.reports[0] is evaluated just when the check fails, so it is not reached with
  // an empty list.
  EXPECT_TRUE(rec.reports.empty()) << rec.reports[0];
}

TEST(WireRoundTrip, SecondGenerationIsStable) {
  // Whatever the parser reads, writing it, reading it back and writing it
  // again gives the same text (three-decimal rounding settles at once).
  const char* texts[] = {
      "v1n60.123456l0.9999999a1,,0.3333333",
      "x1e-05,1e5,-2.5e-3I123456.789f440.0001",
      "A0.5,0.001,10.25,1e-3,,5B..0,100,10,50",
      "GH99,0GC2GF-1GD1,2,3,4,5,6,7,8,9,10,11",
      "i70000iv33if-1iV0.12345ip300S4294901760",
      "L70000,3O-40000,1,,2v-1w99999p-99999",
  };
  WireRecorder rec;
  uvo_wire_env env = rec.env(0x07);
  for (const char* t : texts) {
    uvo_event e1 = uvo_event_default();
    parse_message(t, &e1, &env);
    // The first writing may lose digits, for example 0.3333333 becomes 0.333, so e1 is not
    // compared with the later events. From s1 on, nothing more may change.
    std::string s1 = wire_of(e1);
    uvo_event e2 = uvo_event_default();
    parse_message(s1.c_str(), &e2, &env);
    std::string s2 = wire_of(e2);
    uvo_event e3 = uvo_event_default();
    parse_message(s2.c_str(), &e3, &env);
    EXPECT_EQ(wire_of(e3), s2) << t;
    // Equal text could still hide a field the serializer leaves out, so the events are compared as
    // well.
    EXPECT_EQ(difference(e2, e3), "") << t;
  }
}

}  // namespace
