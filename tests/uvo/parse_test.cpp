// The wire parser: messages, letters, sub-commands and the commands that act
// on the engine while a message is read.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "parse.h"
#include "wire_recorder.h"

namespace {

using Events = std::vector<uvo_event>;

// A macro and not a function, so that a failure prints the field expression as written.
#define EXPECT_UNSET(x) EXPECT_FALSE(uvo_is_set(x)) << #x

// One text and everything that reading it may cause: events, engine calls and reports. Rows are
// filled by position, so a new field belongs at the end with a default, as features has, or all
// rows need changing.
struct MessageCase {
  const char* name;
  const char* text;
  size_t events;                                     // messages the text holds
  std::function<void(const Events&)> check;          // may be null
  // Compared as a whole, so an empty list demands that the engine is not called at all. Arguments
  // left out of the text appear with their defaults: an "ic" mapping without a second number shows
  // log -2147483648, while one with an explicit 0 shows log 0.
  std::vector<std::string> calls;                    // engine calls, in order
  // With null here the row fails on any report. With a text, one matching report is enough and
  // further ones are not checked.
  const char* report;                                // part of a report line, or null
  // Rows that set this switch letters on or off: M is read with 0x04 and ignored with 0x00, while
  // h and k are read with 0x03 and ignored with 0x04.
  uint8_t features = 0x77;
};

class ParseMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(ParseMessages, FillEventsAndCallEngine) {
  const MessageCase& c = GetParam();
  // A fresh recorder for each row keeps calls and reports of one text out of the next.
  WireRecorder rec;
  Events ev = rec.parse_all(c.text, c.features);
  // Stops the test on a wrong count, because the checks below index the events without testing the
  // size.
  ASSERT_EQ(ev.size(), c.events) << c.text;
  if (c.check) c.check(ev);
  EXPECT_EQ(rec.calls, c.calls);
  if (c.report) {
    EXPECT_TRUE(rec.reported(c.report)) << (rec.reports.empty() ? "no report" : rec.reports[0]);
  } else {
    // The streamed reports[0] is evaluated only when the expectation fails, and then the list has
    // at least one element.
    EXPECT_TRUE(rec.reports.empty()) << rec.reports[0];
  }
}

// In the reset rows, some flags act at once and are taken out of the number. S36864 is 32768 +
// 4096: the first part calls restart and 4096 stays in reset_osc as RESET_SEQUENCER. S98304 is
// 32768 + 65536, so both calls are made and nothing is left, which leaves the field unset. That
// differs from S0, which stores a real 0 for oscillator zero.
const MessageCase kMessageCases[] = {
    // Message boundaries.
    {"two_messages", "v1l1Zv2l1Z", 2,
     [](const Events& e) {
       // The Z closes the first event, so the second v goes to a new event and does not overwrite
       // the first.
       EXPECT_EQ(e[0].osc, 1);
       EXPECT_EQ(e[1].osc, 2);
       EXPECT_EQ(e[1].velocity, 1);
     },
     {}, nullptr},
    {"no_final_z", "v1l1", 1, nullptr, {}, nullptr},
    {"empty_text", "", 0, nullptr, {}, nullptr},
    {"two_z_letters_are_two_empty_events", "ZZ", 2,
     [](const Events& e) { EXPECT_FALSE(event_has_osc_params(&e[1])); }, {}, nullptr},
    {"text_starting_with_non_letters", "  12v3", 1, [](const Events& e) { EXPECT_EQ(e[0].osc, 3); },
     {}, nullptr},
    // Numbers and lists.
    {"comma_list_with_empty_entry", "a0.5,,1", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].amp_coefs[0], 0.5f);
       // An empty entry must stay unset and not turn into 0, since 0 is a valid coefficient.
       EXPECT_UNSET(e[0].amp_coefs[1]);
       EXPECT_EQ(e[0].amp_coefs[2], 1.0f);
       for (int i = 3; i < 10; i++) EXPECT_UNSET(e[0].amp_coefs[i]);
     },
     {}, nullptr},
    {"fractional_note", "n60.25", 1, [](const Events& e) { EXPECT_EQ(e[0].midi_note, 60.25f); },
     {}, nullptr},
    {"negative_fraction", "n-0.5", 1, [](const Events& e) { EXPECT_EQ(e[0].midi_note, -0.5f); },
     {}, nullptr},
    // Mended: the exponent form reads as meant and its "e" is no command.
    {"exponent_note", "n1e3v2", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].midi_note, 1000.0f);
       // Shows that the scan goes on right after the exponent, at the v.
       EXPECT_EQ(e[0].osc, 2);
     },
     {}, nullptr},
    {"exponent_in_list", "x1e-05,2E1,-3", 1,
     [](const Events& e) {
       // Both e and E introduce an exponent, and the comma still ends the entry: 2E1 gives 20.
       EXPECT_EQ(e[0].eq[0], 1e-05f);
       EXPECT_EQ(e[0].eq[1], 20.0f);
       EXPECT_EQ(e[0].eq[2], -3.0f);
     },
     {}, nullptr},
    {"eleventh_coefficient_dropped", "a0,1,2,3,4,5,6,7,8,9,10l1", 1,
     [](const Events& e) {
       // The eleventh value is dropped but still consumed, so the l1 behind the list is read as
       // usual and the row expects a warning, not a lost message.
       EXPECT_EQ(e[0].amp_coefs[9], 9.0f);
       EXPECT_EQ(e[0].velocity, 1.0f);
     },
     {}, "WARNING: parse__list_##type: More than 10 values"},
    // Mended: a long number keeps its low bits instead of overflowing.
    {"osc_beyond_32_bits", "v99999999999", 1,
     [](const Events& e) { EXPECT_EQ(e[0].osc, 99999999999LL % 1025); }, {}, nullptr},
    {"osc_wraps_at_count", "v1025", 1, [](const Events& e) { EXPECT_EQ(e[0].osc, 0); }, {},
     nullptr},
    {"integer_field_keeps_low_bits", "o300K70000", 1,
     [](const Events& e) {
       // 300 - 256 leaves 44 for the algorithm, and 70000 - 65536 leaves 4464 for the patch
       // number.
       EXPECT_EQ(e[0].algorithm, 300 & 0xFF);
       EXPECT_EQ(e[0].patch_number, 70000 & 0xFFFF);
     },
     {}, nullptr},
    // Skipped letters.
    {"time_letter_skipped", "v5t100l1", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].osc, 5);
       EXPECT_EQ(e[0].velocity, 1.0f);
       // The number after t is passed over with its letter and stored nowhere, while the letters
       // on both sides take effect.
       EXPECT_UNSET(e[0].time);
     },
     {}, nullptr},
    {"letters_without_handler", "C5E6H1,2J3U4W5Y6e7g8q9r1", 1,
     [](const Events& e) {
       // Letters without a handler take their numbers with them, lists such as "1,2" included, so
       // none of the three parameter groups gets a value and nothing is reported.
       EXPECT_FALSE(event_has_osc_params(&e[0]));
       EXPECT_FALSE(event_has_synth_params(&e[0]));
       EXPECT_FALSE(event_has_bus_params(&e[0]));
     },
     {}, nullptr},
    {"non_ascii_bytes_are_not_letters", "v1\xC3\xA9l1", 1,
     [](const Events& e) { EXPECT_EQ(e[0].velocity, 1.0f); }, {}, nullptr},
    // Two-letter forms.
    {"preset", "p5", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].preset, 5);
       // The character after p decides the field: a digit sets the preset, while o, F and S select
       // other fields and leave the preset unset.
       EXPECT_UNSET(e[0].sample_offset);
     },
     {}, nullptr},
    {"sample_offset_only", "po100", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].sample_offset, 100);
       EXPECT_UNSET(e[0].preset);
     },
     {}, nullptr},
    {"fit_and_fit_search", "pF0.5pS3", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].fit, 0.5f);
       EXPECT_EQ(e[0].fit_search, 3);
       EXPECT_UNSET(e[0].preset);
     },
     {}, nullptr},
    {"mode_only", "ww2", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].mode, 2);
       // The second w turns the command into the mode, so the wave must not receive the 2.
       EXPECT_UNSET(e[0].wave);
     },
     {}, nullptr},
    // Distortion and filter.
    {"crusher_off", "GH0", 1,
     [](const Events& e) {
       // A zero turns the crusher off and is not taken as a bit count, which is why dist_bits
       // stays unset.
       EXPECT_EQ(e[0].dist_crush, 0);
       EXPECT_UNSET(e[0].dist_bits);
     },
     {}, nullptr},
    {"crusher_bits_capped", "GH30,4", 1,
     [](const Events& e) {
       // The first number is the bit depth, limited to 24, and the second the rate. The switch
       // itself becomes 1 whatever the depth is.
       EXPECT_EQ(e[0].dist_crush, 1);
       EXPECT_EQ(e[0].dist_bits, 24);
       EXPECT_EQ(e[0].dist_rate, 4);
     },
     {}, nullptr},
    {"crusher_alone", "GH", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].dist_crush, 1);
       // Without numbers the crusher is only switched on, and depth and rate stay unset.
       EXPECT_UNSET(e[0].dist_bits);
       EXPECT_UNSET(e[0].dist_rate);
     },
     {}, nullptr},
    {"filter_type_clip_fold_lists", "G4GC1GF0GD1,2GM0.5", 1,
     [](const Events& e) {
       // A digit directly after G is the filter type. A letter selects a distortion field instead:
       // C and F take one number, D and M a list.
       EXPECT_EQ(e[0].filter_type, 4);
       EXPECT_EQ(e[0].dist_clip, 1);
       EXPECT_EQ(e[0].dist_fold, 0);
       EXPECT_EQ(e[0].dist_drive_coefs[1], 2.0f);
       EXPECT_EQ(e[0].dist_mix_coefs[0], 0.5f);
     },
     {}, nullptr},
    {"unknown_distortion_letter_swallowed", "GXv3", 1,
     [](const Events& e) { EXPECT_EQ(e[0].osc, 3); }, {}, "Unrecognized distortion command 'Xv3'"},
    // A sub-command letter is read even past the end of the text: that is an overrun.
    {"distortion_at_the_end_overruns", "v1G", 1, [](const Events& e) { EXPECT_EQ(e[0].osc, 1); }, {},
     "parse string overrun 4 3 v1G"},
    {"synth_at_the_end_overruns", "v1i", 1, [](const Events& e) { EXPECT_EQ(e[0].osc, 1); }, {},
     "parse string overrun 4 3 v1i"},
    // Breakpoints.
    {"breakpoints_dB_form", "A..10,100,500,50", 1,
     [](const Events& e) {
       // After the two dots each pair is a time and a level in dB, where 100 is full scale. The
       // value is 10^((dB - 100) / 20) - 0.001: 100 gives 1 - 0.001 = 0.999, and 50 gives
       // 0.0031623 - 0.001 = 0.0021623.
       EXPECT_EQ(e[0].eg0_times[0], 10u);
       EXPECT_FLOAT_EQ(e[0].eg0_values[0], 0.999f);
       EXPECT_EQ(e[0].eg0_times[1], 500u);
       EXPECT_NEAR(e[0].eg0_values[1], 0.0021623f, 1e-6);
       EXPECT_UNSET(e[0].eg0_times[2]);
       EXPECT_EQ(e[0].bp_is_set[0], 1);
       EXPECT_UNSET(e[0].bp_is_set[1]);
     },
     {}, nullptr},
    {"breakpoints_times_values", "B10,1,100.7,0.5,-5,0.2,,0", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].eg1_times[0], 10u);
       // Times are cut to whole numbers, so 100.7 gives 100. Values keep their fraction.
       EXPECT_EQ(e[0].eg1_times[1], 100u);
       EXPECT_EQ(e[0].eg1_times[2], 0u);  // negative times become 0
       EXPECT_UNSET(e[0].eg1_times[3]);   // missing time
       // The fourth pair has no time but does have a value, and that value is still stored in its
       // own slot.
       EXPECT_EQ(e[0].eg1_values[3], 0.0f);
       EXPECT_EQ(e[0].bp_is_set[1], 1);
     },
     {}, nullptr},
    {"breakpoints_empty_sets_flag_only", "A", 1,
     [](const Events& e) {
       // The flag tells a bare A from a message without any A, which the times alone could not do.
       EXPECT_EQ(e[0].bp_is_set[0], 1);
       EXPECT_UNSET(e[0].eg0_times[0]);
     },
     {}, nullptr},
    // Reset codes.
    {"restart_leaves_reset_unset", "S32768", 1, [](const Events& e) { EXPECT_UNSET(e[0].reset_osc); },
     {"restart"}, nullptr},
    {"clear_queue", "S65536", 1, [](const Events& e) { EXPECT_UNSET(e[0].reset_osc); },
     {"clear_events"}, nullptr},
    {"restart_keeps_other_flags", "S36864", 1,
     [](const Events& e) { EXPECT_EQ(e[0].reset_osc, RESET_SEQUENCER); }, {"restart"}, nullptr},
    {"both_immediate_flags", "S98304", 1, [](const Events& e) { EXPECT_UNSET(e[0].reset_osc); },
     {"restart", "clear_events"}, nullptr},
    {"reset_oscillator_zero", "S0", 1, [](const Events& e) { EXPECT_EQ(e[0].reset_osc, 0u); }, {},
     nullptr},
    {"debug_dump", "D3", 1, nullptr, {"dump_state 3"}, nullptr},
    // Letters ignored while their feature is off.
    {"echo_off_ignored", "M0.5,100v1", 1,
     [](const Events& e) {
       EXPECT_UNSET(e[0].echo[0]);
       // The ignored M still consumes its list, so the v1 after it is reached and read.
       EXPECT_EQ(e[0].osc, 1);
     },
     {}, nullptr, 0x00},
    {"echo_on_read", "M0.5,100", 1, [](const Events& e) { EXPECT_EQ(e[0].echo[1], 100.0f); }, {},
     nullptr, 0x04},
    {"chorus_and_reverb_off", "k1,2h3,4", 1,
     [](const Events& e) {
       EXPECT_UNSET(e[0].chorus[0]);
       EXPECT_UNSET(e[0].reverb[0]);
     },
     {}, nullptr, 0x04},
    {"chorus_and_reverb_on", "k1,2h3,4", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].chorus[1], 2.0f);
       EXPECT_EQ(e[0].reverb[1], 4.0f);
     },
     {}, nullptr, 0x03},
    // Plain letters.
    {"every_scalar_letter", "w3b0.25c4P0.5I2R0.7m50N20s0.1j120T1X2y3V0.8o7K9", 1,
     [](const Events& e) {
       // The text has no separators, so each number must end exactly where the next letter begins.
       // One reader taking a character too many would upset the fields after it.
       EXPECT_EQ(e[0].wave, 3);
       EXPECT_EQ(e[0].feedback, 0.25f);
       EXPECT_EQ(e[0].chained_osc, 4);
       EXPECT_EQ(e[0].phase, 0.5f);
       EXPECT_EQ(e[0].ratio, 2.0f);
       EXPECT_EQ(e[0].resonance, 0.7f);
       EXPECT_EQ(e[0].portamento_ms, 50);
       EXPECT_EQ(e[0].latency_ms, 20);
       EXPECT_EQ(e[0].pitch_bend, 0.1f);
       EXPECT_EQ(e[0].tempo, 120.0f);
       // T and X fill the two slots of the same array, one for each envelope.
       EXPECT_EQ(e[0].eg_type[0], 1);
       EXPECT_EQ(e[0].eg_type[1], 2);
       EXPECT_EQ(e[0].bus, 3);
       EXPECT_EQ(e[0].volume, 0.8f);
       EXPECT_EQ(e[0].algorithm, 7);
       EXPECT_EQ(e[0].patch_number, 9);
     },
     {}, nullptr},
    {"every_list_letter", "f440F1000d0.5Q0.25L,3O1,,3", 1,
     [](const Events& e) {
       EXPECT_EQ(e[0].freq_coefs[0], 440.0f);
       EXPECT_EQ(e[0].filter_freq_coefs[0], 1000.0f);
       EXPECT_EQ(e[0].duty_coefs[0], 0.5f);
       EXPECT_EQ(e[0].pan_coefs[0], 0.25f);
       // The list after L starts with a comma, so the first source stays unset and 3 lands in the
       // second slot.
       EXPECT_UNSET(e[0].mod_source[0]);
       EXPECT_EQ(e[0].mod_source[1], 3);
       EXPECT_EQ(e[0].algo_source[0], 1);
       EXPECT_UNSET(e[0].algo_source[1]);
       EXPECT_EQ(e[0].algo_source[2], 3);
     },
     {}, nullptr},
    // Synth sub-commands.
    {"synth_fields", "i3iv4in2if9iV0.5id20it5im1ip0iM2iy1", 1,
     [](const Events& e) {
       // A digit directly after i is the synth number, and a letter selects a field. The i has to
       // be repeated before every sub-command.
       EXPECT_EQ(e[0].synth, 3);
       EXPECT_EQ(e[0].num_voices, 4);
       EXPECT_EQ(e[0].oscs_per_voice, 2);
       EXPECT_EQ(e[0].synth_flags, 9u);
       EXPECT_EQ(e[0].synth_level, 0.5f);
       EXPECT_EQ(e[0].synth_delay_ms, 20);
       EXPECT_EQ(e[0].to_synth, 5);
       EXPECT_EQ(e[0].grab_midi_notes, 1);
       EXPECT_EQ(e[0].pedal, 0);
       EXPECT_EQ(e[0].note_source_channel, 2);
       // The same event field that a plain y sets, here reached through iy.
       EXPECT_EQ(e[0].bus, 1);
     },
     {}, nullptr},
    {"unknown_synth_letter", "iqv2", 1, [](const Events& e) { EXPECT_EQ(e[0].osc, 2); }, {},
     "Unrecognized synth-level command 'qv2'"},
    // The memory patch store consumes the rest of the text.
    {"memory_patch", "K1024uv0w1Zv1w2Z", 1,
     [](const Events& e) { EXPECT_EQ(e[0].patch_number, 1024); },
     {"store_patch 1024 \"v0w1Zv1w2Z\""}, nullptr},
    // MIDI mappings.
    {"mapping_with_template", "i1ic7,v0a%vZZv2l1", 2,
     [](const Events& e) { EXPECT_EQ(e[1].osc, 2); },
     {"midi_map synth 1 type 0 code 7 log -2147483648 min 0 max 0 offset 0 templ \"v0a%v\""},
     nullptr},
    {"mapping_all_fields_then_next_piece", "i1ic7,1,0.5,2,-1,v0a%vZZio60,v0l%vZZ", 1, nullptr,
     {"midi_map synth 1 type 0 code 7 log 1 min 0.5 max 2 offset -1 templ \"v0a%v\"",
      "midi_map synth 1 type 1 code 60 log -2147483648 min 0 max 0 offset 0 templ \"v0l%v\""},
     nullptr},
    {"mapping_delete", "i2io60", 1, nullptr,
     {"midi_map synth 2 type 1 code 60 log -2147483648 min 0 max 0 offset 0 templ none"}, nullptr},
    {"mapping_empty_template", "i2ic7,0,", 1, nullptr,
     {"midi_map synth 2 type 0 code 7 log 0 min 0 max 0 offset 0 templ \"\""}, nullptr},
    {"mapping_template_to_end_drops_z", "i2ic7,v0l%vZ", 1, nullptr,
     {"midi_map synth 2 type 0 code 7 log -2147483648 min 0 max 0 offset 0 templ \"v0l%v\""},
     nullptr},
    {"mapping_log_without_template", "i2ic7,3", 1, nullptr, {},
     "synth_layer: midi mapping payload didn't parse for c7,3."},
    // CV triggers.
    {"cv_trigger_with_message", "i0ig0,0.5,0.1,v0l1Z", 1, nullptr,
     {"cv_trigger cv 0 threshold 0.5 reset 0.1 pitch 255 scale 0 offset 0 message \"v0l1\""},
     nullptr},
    {"cv_trigger_pitch_scale_offset", "ig1,0.5,0.1,2,12,-3,v0n%vZv1l1", 1, nullptr,
     {"cv_trigger cv 1 threshold 0.5 reset 0.1 pitch 2 scale 12 offset -3 message "
      "\"v0n%vZv1l1\""},
     nullptr},
    {"cv_trigger_remove", "ig2", 1, nullptr,
     {"cv_trigger cv 2 threshold 0 reset 0 pitch 255 scale 0 offset 0 message none"}, nullptr},
    {"cv_trigger_without_message", "ig2,0.5", 1, nullptr, {},
     "cv_trigger: payload didn't parse for g2,0.5."},
    // Note outputs.
    {"note_output", "i4iG1,3,4", 1, nullptr, {"note_output synth 4 1 3 4"}, nullptr},
    {"note_output_needs_synth", "iG1", 1, nullptr, {},
     "note_output: iG needs a synth, as i<n>iG...\n"},
    {"note_output_mode_not_number", "i4iGx", 1, nullptr, {},
     "note_output: mode must be a number (0=OFF, 1=CV_GATE, 2=MIDI_OUT), got \"x\""},
    // Transfers and samples.
    {"unknown_transfer_letter_read_again", "zQ5", 1,
     [](const Events& e) { EXPECT_EQ(e[0].pan_coefs[0], 5.0f); }, {},
     "Unrecognized transfer-level command 'Q5'"},
    {"load_sample", "z5,1000,44100,60.5,0,999", 1, nullptr,
     {"load_sample 5 1000 44100 60.5 0 999"}, nullptr},
    {"clock_follow", "zC1", 1, nullptr, {"midi_clock_mode 1"}, nullptr},
    {"clock_send_capped", "zC5", 1, nullptr, {"midi_clock_mode 2", "sequencer_internal_clock"},
     nullptr},
    {"stream_setup", "zD", 1, nullptr, {"stream_file \"\""}, nullptr},
    {"stream_file_consumes_rest", "zDsongs/aZv1.wavZ", 1, nullptr,
     {"stream_file \"songs/aZv1.wav\""}, nullptr},
    {"disk_sample_c_notation", "zF0x10, kick.wav ,060Zv1", 2,
     [](const Events& e) { EXPECT_EQ(e[1].osc, 1); }, {"disk_sample 16 \"kick.wav\" 48"}, nullptr},
    {"disk_sample_empty_name", "zF3,,60", 1, nullptr, {}, nullptr},
    {"stop_sampling", "zO", 1, nullptr, {"stop_sampling"}, nullptr},
    {"text_command", "zPhello worldZ", 1, nullptr, {"text_cmd \"hello world\" 11"}, nullptr},
    {"start_sample", "zS1,2,1000,60,0,0", 1, nullptr, {"start_sample 1 2 1000 60 0 0"}, nullptr},
    {"transfer_that_cannot_start", "zTnotes.txt,0x100", 1, nullptr,
     {"sequencer_stop", "transfer_file \"notes.txt\" 256", "sequencer_start"}, nullptr},
    {"sequencer_run_and_stop", "zY1ZzY0", 2, nullptr, {"sequencer_start", "sequencer_stop"},
     nullptr},
};

// Each row becomes a test of its own, named after its first field, so a duplicate name or one with
// a space or dash is refused by the test library.
INSTANTIATE_TEST_SUITE_P(Wire, ParseMessages, testing::ValuesIn(kMessageCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ParseMessage, ReturnsCharactersConsumed) {
  WireRecorder rec;
  uvo_wire_env env = rec.env();
  uvo_event e = uvo_event_default();
  // The closing Z counts as consumed, so the result is the index where the next message starts.
  EXPECT_EQ(parse_message("v1l1Zv2", &e, &env), 5u);
  // The event is set back to its defaults before it is used again, so that nothing from the
  // previous text stays in it.
  e = uvo_event_default();
  EXPECT_EQ(parse_message("v1l1", &e, &env), 4u);
  e = uvo_event_default();
  // The result is a position in the whole text, not a length from the start given: "v2" is 2
  // characters long, yet 5 comes back.
  EXPECT_EQ(parse_message_at("v1Zv2", &e, 3, &env), 5u);
  // Starting at the end gives 0 and not 5, so a caller can loop on the returned position until it
  // is 0.
  EXPECT_EQ(parse_message_at("v1Zv2", &e, 5, &env), 0u);
}

TEST(ParseMessage, RunsWithoutEngine) {
  // No environment: nothing acts, M/h/k are off and v wraps at 1.
  uvo_event e = uvo_event_default();
  WireRecorder rec;
  // S32768, D1 and zY1 would each call the engine if there were one. The l1 comes last to show
  // that the scan gets past all of them.
  parse_message("S32768D1M1k1v5zY1l1", &e, nullptr);
  // With a count of 1 the remainder of 5 is 0, so the field is set, but to oscillator 0.
  EXPECT_EQ(e.osc, 0);
  EXPECT_EQ(e.velocity, 1.0f);
  EXPECT_UNSET(e.echo[0]);
  EXPECT_TRUE(rec.calls.empty());
}

TEST(ParseBreakpoints, LongListCutAtWholeElement) {
  // Mended: more than the 255 characters of the work buffer are not copied;
  // the list is cut after the last whole element and the rest is reported.
  std::string list;
  // Each pair takes 14 characters, for example "1000,0.123456,", so 24 pairs make 336. At most 18
  // whole pairs, 252 characters, fit into 255.
  for (int i = 0; i < 24; i++) list += std::to_string(1000 + i) + ",0.123456,";
  // Guards the test's own input: a shorter list would never reach the cut.
  ASSERT_GT(list.size(), 255u);
  WireRecorder rec;
  Events ev = rec.parse_all("A" + list + "v7");
  ASSERT_EQ(ev.size(), 1u);
  const uvo_event& e = ev[0];
  // Counts the times set from the front. The bound of 24 in the loop keeps it to the pairs that
  // were sent.
  int kept = 0;
  while (kept < 24 && uvo_is_set(e.eg0_times[kept])) kept++;
  // The limits are loose on purpose of the check: above 10 shows that the list was not thrown
  // away, below 24 that it really was cut, and the exact place stays free.
  EXPECT_GT(kept, 10);
  EXPECT_LT(kept, 24);
  for (int i = 0; i < kept; i++) {
    EXPECT_EQ(e.eg0_times[i], 1000u + i);
    EXPECT_EQ(e.eg0_values[i], 0.123456f) << i;  // no value cut mid-digit
  }
  EXPECT_EQ(e.osc, 7);  // the scan resumes after the whole list
  EXPECT_TRUE(rec.reported("breakpoints: more than 255 characters"));
}

}  // namespace
