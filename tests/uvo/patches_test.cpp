// Patches and synth routing through wire text: memory patches, loading a
// patch into a synth's voices, routing notes and pedals to voices, the
// set-up export and the built-in patch table.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "deltas.h"
#include "message.h"
#include "serialize.h"
#include "synths.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// The expected numbers below depend on these limits. Six synths of 32 voices use up exactly 192
// voices, and half of 1024 oscillators is 512, the base that a first voice gets.
void desktop_sizes(uvo_config& c) {
  c.max_oscs = 1024;
  c.max_voices = 192;
  c.max_buses = 16;
}

// SetUp starts the engine before each test, so oscillator and voice numbers can be checked as
// exact values.
class Patches : public Engine {
 protected:
  void SetUp() override { start(desktop_sizes); }

  // Only hands the text over. The deltas it makes wait in the engine's queue until blocks are
  // rendered, so a test can look at them with queued() before it calls settle().
  static void wire(const std::string& text) { uvo_add_message(text.c_str()); }

  // The main queue's deltas of one code, as (oscillator, value) pairs in order.
  static std::vector<std::pair<uint16_t, float>> queued(uint32_t code) {
    std::vector<std::pair<uint16_t, float>> out;
    // Walks the linked list without taking anything off it, so the deltas still act when the next
    // block is rendered.
    for (const delta* d = uvo_engine.queue.head; d; d = d->next)
      if (d->code == code) out.push_back({d->osc, delta_float(d)});
    return out;
  }

  // The first oscillator of each voice of the synth, in the order the synth lists its voices. The
  // 32 slots match the limit that a synth's voice count is clamped to.
  static std::vector<uint16_t> bases(int synth) {
    uint16_t v[32];
    int n = instrument_get_num_voices(synth, v);
    std::vector<uint16_t> out;
    for (int i = 0; i < n; i++) out.push_back(voice_base(v[i]));
    return out;
  }

  static std::vector<std::string> exported(int synth, bool include_fx) {
    std::vector<std::string> out;
    std::string text;
    // Each call returns the step to pass to the next one, and 0 at the end, which is why the loop
    // has no increment of its own. A step may give an empty text, which is left out of the result.
    for (int i = 0; (i = uvo_get_synth_commands(synth, text, include_fx, i)) != 0;)
      if (!text.empty()) out.push_back(text);
    return out;
  }

  // Renders until the queue is empty.
  static void settle() {
    // The limit of eight rounds keeps a delta that never leaves the queue from hanging the test.
    for (int i = 0; i < 8 && uvo_engine.queue.head; i++) render();
  }
};

// ---------------------------------------------------------------------------
// Memory patches

TEST_F(Patches, NumberedAndAllottedMemoryPatches) {
  // Only oscillators 0 and 2 are named, yet the count is 3: it is the highest number used plus
  // one.
  wire("K1030uv0w1Zv2w3Z");
  EXPECT_EQ(memory_patch_oscs(1030), 3);
  wire("K1030uv0w0Z");
  EXPECT_EQ(memory_patch_oscs(1030), 1) << "storing into a slot replaces what it held";
  wire("uv0w2Zv1w3Z");
  EXPECT_EQ(memory_patch_oscs(1024), 2) << "u alone takes the first empty slot";
  EXPECT_EQ(diagnostics(), "");
  wire("i1K1024");
  EXPECT_EQ(instrument_get_oscs_per_voice(1), 2);
  EXPECT_EQ(instrument_get_patch(1), NO_PATCH) << "an allotted patch is recorded as none";
  EXPECT_EQ(memory_patch_oscs(1024), 0) << "used once";
  // Loading a numbered patch leaves it stored, so several synths can load the same number. The
  // allotted one above was emptied by its first load.
  wire("i2K1030");
  EXPECT_EQ(memory_patch_oscs(1030), 1) << "a numbered patch stays";
  EXPECT_EQ(instrument_get_patch(2), 1030);
}

TEST_F(Patches, MemoryPatchRefusals) {
  struct Case {
    const char* text;
    const char* said;
  } cases[] = {
      {"K1056uv0w1Z", "patch number 1056 is out of range (1024 .. 1056)\n"},
      {"K2000uv0w1Z", "patch number 2000 is out of range (1024 .. 1056)\n"},
      {"i1K2000", "load patch_number 2000 is out of range (1024 .. 1055) (synth 1), ignored\n"},
      {"i1K1040", "patch_number 1040 has 0 num_deltas 0 (synth 1 num_voices 65535), ignored\n"},
      {"i1K300", "patch_number 300 is not a defined built-in patch (synth 1), ignored\n"},
      {"i1K391", "patch_number 391 is not a defined built-in patch (synth 1), ignored\n"},
      {"S524288K2000", "reset patch number 2000 is out of range (1024 .. 1056)\n"},
  };
  // diagnostics() hands over what was said since it was last called, so each text is compared with
  // its own case alone. The 65535 in one of them is the voice count of a message that gave none.
  for (const Case& c : cases) {
    wire(c.text);
    EXPECT_EQ(diagnostics(), c.said) << c.text;
    EXPECT_FALSE(instrument_is_defined(1, nullptr)) << c.text;
  }
}

// A refused load is checked before anything is queued: the synth keeps its
// voices, its patch and its oscillators' settings (no reset to bare sines).
TEST_F(Patches, ARefusedLoadLeavesTheSynthAsItWas) {
  wire("i1iv2K0");
  settle();
  // Drops what the set-up said, so that the checks in the loop see only the refusals.
  diagnostics();
  std::vector<uint16_t> before = bases(1);
  // The voice's second oscillator is the probe: its wave came from the patch, so it shows whether
  // a refused load has reset the oscillators.
  uint16_t wave = osc(before[0] + 1)->wave;
  // The last text also asks for four voices. The bases must still be the two from before, so the
  // count may not be applied ahead of the patch check.
  for (const char* text : {"i1K2000", "i1K1040", "i1K300", "i1iv4K391"}) {
    wire(text);
    EXPECT_NE(diagnostics(), "") << text;
    EXPECT_EQ(uvo_engine.queue.head, nullptr) << text << ": nothing queued";
    // Rendering here gives a wrongly applied change the chance to show in the three checks that
    // follow.
    settle();
    EXPECT_EQ(bases(1), before) << text;
    EXPECT_EQ(instrument_get_patch(1), 0) << text;
    EXPECT_EQ(osc(before[0] + 1)->wave, wave) << text;
  }
  wire("i1iv0");
  EXPECT_EQ(diagnostics(), "") << "removing a synth needs no patch";
  EXPECT_FALSE(instrument_is_defined(1, nullptr));
}

// A patch text only sets parameters: a reset of the engine or of the events
// inside one must not act (a restart freed the patch list being filled).
TEST_F(Patches, CommandsInsideAStoredPatchDoNotAct) {
  // There is no settle() after this note: the check on the queue further down needs its deltas to
  // be still waiting.
  wire("v5w1f440l1Z");
  wire("K1030uv0S32768Zv1w1S65536Zv2w3Z");
  EXPECT_TRUE(uvo_engine.running);
  EXPECT_EQ(memory_patch_oscs(1030), 3);
  EXPECT_NE(uvo_engine.queue.head, nullptr) << "the note queued before stays queued";
  // Loading the patch shows that the text after each reset command was stored too: the voice has
  // all three oscillators, 0 to 2.
  wire("i1K1030");
  EXPECT_EQ(instrument_get_oscs_per_voice(1), 3);
}

TEST_F(Patches, RefusedSynthMessagesChangeNothingElse) {
  wire("i1iv2K0");
  wire("K1031uv0w1c5Z");  // a chain reference outside a one-oscillator voice
  settle();
  diagnostics();
  struct Case {
    const char* text;
    const char* said;
  } cases[] = {
      {"i64iv2K0", "instrument_number 64 is out of range 0..63 (add_new)\n"},
      {"i1it70", "instrument_number 70 is out of range 0..63 (change:new)\n"},
      {"i2it5", ""},
      {"i1v7w1", "addressed osc 7 is outside this voice's 6 oscs, ignored\n"
                 "addressed osc 7 is outside this voice's 6 oscs, ignored\n"},
      {"i3K1031", "stored reference osc 5 is outside this voice's 1 osc, ignored\n"},
  };
  for (const Case& c : cases) {
    wire(c.text);
    EXPECT_EQ(diagnostics(), c.said) << c.text;
    // Synth 1 is checked after every case. It keeps its two voices, at 512 and 0, whatever the
    // refused message asked for.
    EXPECT_EQ(bases(1), (std::vector<uint16_t>{512, 0})) << c.text;
    // Renumbering synth 2, which does not exist, is silent and must not create synth 5.
    EXPECT_FALSE(instrument_is_defined(5, nullptr)) << c.text;
  }
  uint16_t v[32];
  // Synth 1 holds voices 0 and 1, so the next free one is 2. Had the message for synth 64 taken
  // two voices before it was refused, synth 3 would have got voice 4.
  ASSERT_EQ(instrument_get_num_voices(3, v), 1);
  EXPECT_EQ(v[0], 2) << "no voice went to the refused synth number";
}

TEST_F(Patches, ResetPatchWithANumberEmptiesOnlyThatPatch) {
  wire("K1025uv0w1Z");
  wire("K1026uv0w1Zv1w1Z");
  wire("S524288K1025");
  // Nothing is rendered before this check: with a number, the reset acts as the message is read.
  // The form without a number is given a settle() before its effect is checked.
  EXPECT_EQ(memory_patch_oscs(1025), 0);
  EXPECT_EQ(memory_patch_oscs(1026), 2);
  wire("S524288");
  settle();
  EXPECT_EQ(memory_patch_oscs(1026), 0) << "without a number every patch goes";
}

TEST_F(Patches, AStoredPatchKeepsItsBusSettingsOnTheirBus) {
  wire("K1024uv0w1a0.5Zv1w0ZV0.25y3Z");
  // Three voices at different bases load the patch. Adding a base of 512 to bus 3 would give 515,
  // far beyond the 16 buses.
  wire("i1iv3K1024");
  settle();
  EXPECT_FLOAT_EQ(uvo_engine.volume[3], 0.25f) << "bus deltas are not offset by a voice's base";
  EXPECT_EQ(diagnostics(), "");
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(Patches, FourVoicesOfPatchZeroTakeRunsFromTheMiddleAndFromZero) {
  wire("i1iv4K0");
  // The search for free oscillators starts in turn at 512 and at 0. With six oscillators per
  // voice, voices 0 and 2 take 512 to 517 and 518 to 523, while voices 1 and 3 take 0 to 5 and 6
  // to 11.
  EXPECT_EQ(bases(1), (std::vector<uint16_t>{512, 0, 518, 6}));
  EXPECT_EQ(voice_osc_count(0), 6u);
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(Patches, VoiceCountsAreClampedAndZeroReleasesTheSynth) {
  wire("i1iv40K0");
  EXPECT_EQ(diagnostics(), "synth 1: num_voices 40 clamped to 32\n");
  EXPECT_EQ(instrument_get_num_voices(1, nullptr), 32);
  wire("i1iv0");
  EXPECT_FALSE(instrument_is_defined(1, nullptr));
  EXPECT_EQ(voice_base(0), NO_OSC) << "its voices are free again";
  // The note has no synth to go to any more, so it must end in a message and not reach an old
  // voice.
  wire("i1n60l1");
  EXPECT_EQ(diagnostics(), "synth 1 not defined (voice_for_event)\n");
}

TEST_F(Patches, ChangingTheVoiceCountKeepsTheSound) {
  wire("i1iv2K5");
  settle();
  std::vector<std::string> before = exported(1, false);
  wire("i1iv3");
  settle();
  EXPECT_EQ(instrument_get_num_voices(1, nullptr), 3);
  EXPECT_EQ(instrument_get_patch(1), 5);
  std::vector<std::string> after = exported(1, false);
  ASSERT_EQ(before.size(), after.size());
  // Starts at 1 because the first text is the synth's own line, which holds the voice count and so
  // has to differ. The oscillator texts must match one by one.
  for (size_t i = 1; i < before.size(); i++) EXPECT_EQ(before[i], after[i]);
  EXPECT_EQ(after[0], "iv3in6Z");
}

TEST_F(Patches, SixFullSynthsOfPatchZeroRunOutOfOscillators) {
  // Six times 32 voices is exactly the 192 there are, but at six oscillators each they would need
  // 1152 of the 1024. Each half of 512 holds 85 whole runs, so at most 170 voices can get
  // oscillators.
  for (int s = 1; s <= 6; s++) wire("i" + std::to_string(s) + "iv32K0");
  std::string d = diagnostics();
  EXPECT_NE(d.find("cannot find 6 oscs for patch 0 for voice "), std::string::npos);
  EXPECT_EQ(d.find("ran out of voices"), std::string::npos) << "192 voices are enough";
  // Voices that found no oscillators still belong to their synths. All 192 are therefore taken,
  // and even a single voice for synth 7 is refused.
  wire("i7iv1K0");
  EXPECT_NE(diagnostics().find("ran out of voices allocating 1 voices to synth 7, ignoring."),
            std::string::npos);
}

TEST_F(Patches, ResetPatchReleasesSoundingVoicesBeforeClearingTheMaps) {
  wire("i1iv2K0");
  wire("i1n60l1");
  settle();
  // The note must really have started, or the check for its release below would prove nothing.
  ASSERT_EQ(osc(512)->note_on_clock >= 0, true);
  // The release needs the map from voices to oscillators to find what is sounding. With the map
  // cleared first, the note-off would have nowhere to go and note 60 would ring on.
  wire("S524288");
  settle();
  EXPECT_EQ(osc(512)->note_on_clock, -1) << "the note was let go";
  EXPECT_NE(osc(512)->note_off_clock, -1);
  EXPECT_EQ(voice_base(0), NO_OSC);
}

// ---------------------------------------------------------------------------
// Routing

TEST_F(Patches, ANoteReachesEveryOscillatorOfOneVoiceAndAllOffReachesEveryVoice) {
  wire("i1iv4K0");
  settle();
  wire("i1n60l1");
  // Read before any block is rendered, while the note's deltas are still queued. Voice 0 has base
  // 512, so its six oscillators are 512 to 517.
  auto v = queued(VELOCITY);
  ASSERT_EQ(v.size(), 6u);
  for (int j = 0; j < 6; j++) EXPECT_EQ(v[j].first, 512 + j);
  for (int n : {62, 64, 65}) wire("i1n" + std::to_string(n) + "l1");
  settle();
  // A velocity of 0 without a note number addresses every voice of the synth.
  wire("i1l0");
  std::set<uint16_t> released;
  // Collecting the oscillators in a set counts each of them once, even if it is sent more than one
  // note-off.
  for (auto [o, f] : queued(VELOCITY)) {
    EXPECT_EQ(f, 0.0f);
    released.insert(o);
  }
  EXPECT_EQ(released.size(), 24u) << "four voices of six";
}

TEST_F(Patches, AllNotesOffAsNoteZeroSendsTheNoteOffs) {
  wire("i1iv4K0");
  wire("i2iv1in1");
  settle();
  // Two of synth 1's four voices get a note. The idle two must receive no note-off, so the
  // expected total is 12 oscillators there and one in synth 2.
  wire("i1n60l1Zi1n64l1Zi2n60l1");
  settle();
  wire("i1n0l0Zi2n0l0");
  std::set<uint16_t> released;
  for (auto [o, f] : queued(VELOCITY)) released.insert(o);
  EXPECT_EQ(released.size(), 6u * 2 + 1) << "both voices of synth 1 and synth 2's one";
}

TEST_F(Patches, IgnoredNoteOffsDoNothing) {
  wire("i1iv4K0");
  settle();
  wire("i1n60l1");
  settle();
  // The flag is set by the first message in the text and is already in force when the second one
  // brings the note-off.
  wire("i1if2Zi1n60l0");
  EXPECT_TRUE(queued(VELOCITY).empty());
}

TEST_F(Patches, AStealQueuesTheOldNotesEndBeforeTheNewNote) {
  wire("i1iv4K0");
  settle();
  for (int n : {60, 62, 64, 65}) wire("i1n" + std::to_string(n) + "l1");
  settle();
  // This fifth note finds all four voices busy and takes the one with the oldest note, 60, whose
  // base is 512.
  wire("i1n67l1");
  auto v = queued(VELOCITY);
  ASSERT_EQ(v.size(), 7u);
  // The old note's end is a single delta on the voice's base oscillator, and six starts follow it.
  // In the other order the end would silence the new note.
  EXPECT_EQ(v[0], (std::pair<uint16_t, float>{512, 0.0f}));
  for (int j = 0; j < 6; j++) EXPECT_EQ(v[1 + j], (std::pair<uint16_t, float>(512 + j, 1.0f)));
}

TEST_F(Patches, PedalHoldsNotesAndItsFlagTurnsItAround) {
  // With flag 4 the pedal's values swap: 0 holds the notes and 1 lets them go. Both rounds expect
  // the same behaviour.
  for (const char* flags : {"0", "4"}) {
    bool negate = flags[0] == '4';
    wire(std::string("i1iv2K0if") + flags);
    settle();
    wire(negate ? "i1ip0" : "i1ip1");
    wire("i1n60l1Zi1n62l1");
    settle();
    wire("i1n60l0Zi1n62l0");
    EXPECT_TRUE(queued(VELOCITY).empty()) << flags;
    wire(negate ? "i1ip1" : "i1ip0");
    // The held note-offs of both voices come out together when the pedal is let go: two voices of
    // six oscillators.
    EXPECT_EQ(queued(VELOCITY).size(), 12u) << flags;
    // Empties the queue, as the next round expects no velocity deltas while its pedal is down.
    settle();
  }
}

TEST_F(Patches, RenumberingActsBeforeTheRestOfTheMessage) {
  wire("i1iv2K0");
  settle();
  // One message both renames the synth and plays it. If the note were routed first, or by the old
  // number after the move, it would not reach synth 5's voice.
  wire("i1it5n60l1");
  EXPECT_FALSE(instrument_is_defined(1, nullptr));
  EXPECT_TRUE(instrument_is_defined(5, nullptr));
  EXPECT_EQ(queued(VELOCITY).size(), 6u);
}

TEST_F(Patches, SynthLevelFieldsAct) {
  wire("i1iv2K0");
  wire("i1iV0.5id20im0iy2");
  EXPECT_EQ(instrument_get_level(1), 0.5f);
  EXPECT_EQ(instrument_get_noteon_delay(1), 20);
  EXPECT_EQ(instrument_grab_midi(1), 0);
  EXPECT_EQ(instrument_get_bus(1), 2);
  uint16_t v[32];
  instrument_get_num_voices(1, v);
  // The level has to arrive at the voice as well as being stored with the synth, because the
  // voice's gain is what scales its sound.
  EXPECT_EQ(voice_gain(v[0]), 0.5f);
  wire("i1iV1");
  wire("i1iv2K0");
  EXPECT_EQ(instrument_get_bus(1), 2) << "a reload keeps the bus";
}

TEST_F(Patches, ASynthsLevelScalesWhatItsVoicesPlay) {
  // Starts from a reset each time, so that no voice or level of an earlier call adds to the
  // measured peak.
  auto peak_of = [&](const char* level) {
    uvo_add_message("S262144");
    settle();
    wire("i1iv2in1Zi1v0w0f440a0.5");
    wire(std::string("i1iV") + level);
    wire("i1n69l1");
    // Passes over the beginning of the note, so the peak is taken from its steady part.
    render(20);
    double peak = 0;
    for (int b = 0; b < 20; b++) {
      const int16_t* out = uvo_render_block();
      // The block holds left and right samples in turn, hence twice the frame count.
      for (int i = 0; i < 2 * UVO_BLOCK_FRAMES; i++) peak = fmax(peak, fabs((double)out[i]));
    }
    return peak;
  };
  double full = peak_of("1"), half = peak_of("0.5"), none = peak_of("0");
  EXPECT_GT(full, 500);
  // Comparing the ratio leaves the absolute loudness free to change. Only the factor of the level
  // counts.
  EXPECT_NEAR(half / full, 0.5, 0.02);
  EXPECT_EQ(none, 0);
}

// ---------------------------------------------------------------------------
// Export

TEST_F(Patches, ExportOfATwoOscillatorSynth) {
  wire("i3iv2in2Zi3v0w1a0.5Zi3v1w3f220");
  settle();
  EXPECT_EQ(exported(3, false), (std::vector<std::string>{"iv2in2Z", "v0w1a0.5Z", "v1w3f220Z"}));
  std::string text;
  // Counts the raw steps, including the one with an empty text that exported() leaves out: three
  // texts but four steps.
  int i = 0, steps = 0;
  while ((i = uvo_get_synth_commands(3, text, false, i)) != 0) steps++;
  EXPECT_EQ(steps, 4) << "synth, two oscillators, then the note output step";
  EXPECT_EQ(uvo_get_synth_commands(9, text, false, 0), 0);
  EXPECT_EQ(diagnostics(), "") << "an unused synth is no fault";
}

// A read right after the messages holds what they set, before any block ran.
TEST_F(Patches, AnExportHoldsTheMessagesAlreadySent) {
  for (int patch : {0, 130, 257}) {
    wire("i5iv2K" + std::to_string(patch));
    std::vector<std::string> now = exported(5, true);
    // Reading the export ahead of the queue must neither complain nor disturb it. The same texts
    // have to come back once the blocks have been rendered.
    EXPECT_EQ(diagnostics(), "") << patch;
    settle();
    EXPECT_EQ(now, exported(5, true)) << patch;
  }
}

TEST_F(Patches, EveryBuiltInPatchExportsAsItIsRebuilt) {
  for (int p = 0; p < NUM_BUILTIN_PATCHES; p++) {
    // A null entry is a number without a patch.
    if (!builtin_patch_texts[p]) continue;
    uvo_add_message("S262144");
    settle();
    wire("i1iv1K" + std::to_string(p));
    settle();
    std::vector<std::string> first = exported(1, true);
    // The synth's line and at least one oscillator are required. Without this, two exports that
    // are both empty would pass as equal.
    ASSERT_GE(first.size(), 2u) << p;
    // The exported texts carry no synth number, so putting "i2" in front rebuilds the same sound
    // on another synth. Nothing is loaded by patch number there, which makes the texts alone
    // responsible for the match.
    for (const std::string& t : first) wire("i2" + t);
    settle();
    EXPECT_EQ(exported(2, true), first) << "patch " << p;
  }
}

TEST_F(Patches, DeltasMapBackToTheirEvent) {
  const char* texts[] = {
      "v3w1p2n60l0.5a0.5,,1,1f220,1F1000,,,2d0.25Q0.75b0.5P0.25s0.5I2R3m10c4L5,6o4G2GC1GF1GH8,4"
      "GD2GM0.5O1,2,3A10,1,500,0B5,0.5X3Z",
      "v0y0V0.5Z",
      "v7T2Z",
  };
  for (const char* t : texts) {
    uvo_event e;
    uvo_event_clear(&e);
    // Each text goes from wire to event to deltas and back the same way. A field that either
    // direction drops or changes makes the final text differ.
    parse_message(t, &e, uvo_wire_env_in_force());
    delta_list list{};
    event_to_deltas(&e, 0, 0, &list, 100);
    uvo_event back;
    uvo_event_clear(&back);
    EXPECT_EQ(deltas_to_event(list.head, &back), nullptr) << "one event's deltas";
    // The input texts have no time and no such flags, so these fields are cleared to keep them
    // from adding anything to the text written below.
    back.time = UVO_UNSET_U32;
    back.bp_is_set[0] = back.bp_is_set[1] = UVO_UNSET_U16;
    char out[1024];
    uvo_event_to_wire(&back, out, sizeof out, 1);
    EXPECT_EQ(std::string(out), t);
    delta_list_free(&list);
  }
}

TEST_F(Patches, DumpLevelsFiveAndSevenShowVoicesThenTheSynthsTexts) {
  wire("i1iv1K0Zi2iv2in1ZK1030uv0w1Z");
  settle();
  diagnostics();
  uvo_dump_state(5);
  std::string d = diagnostics();
  // Row 512 shows the map at work: voice 0 owns 512 to 517, synth 2's second voice, number 2, owns
  // 518, and 65535 marks an oscillator without a voice.
  for (const char* line : {"voice 0 base osc 512\n", "voice 1 base osc 0\n", "osc_to_voice:\n",
                           "512: 0 0 0 0 0 0 2 65535 ", "memory_patch 1030 oscs 1 #deltas 1\n",
                           "synth 1 num_voices 1 patch_num 0 flags 0 voice #s 0\n",
                           "synth 2 num_voices 2 patch_num 65535 flags 0 voice #s 1 2\n"})
    EXPECT_NE(d.find(line), std::string::npos) << line;
  // Level 5 lists the voices and the maps. The synths' texts are left to level 7.
  EXPECT_EQ(d.find("synth 1:\n"), std::string::npos);
  uvo_dump_state(7);
  d = diagnostics();
  EXPECT_NE(d.find("synth 1:\niv1in6Z\nv0w20"), std::string::npos) << d;
  EXPECT_NE(d.find("synth 2:\niv2in1Z\nv0Z\ny0V1"), std::string::npos);
}

TEST_F(Patches, AFullResetReleasesSynthsAndMemoryPatches) {
  wire("i1iv2K0ZK1030uv0w1Z");
  settle();
  wire("S8192");
  settle();
  EXPECT_FALSE(instrument_is_defined(1, nullptr));
  EXPECT_EQ(memory_patch_oscs(1030), 0);
  EXPECT_EQ(voice_base(0), NO_OSC);
  // The same bases as on a fresh engine show that the reset gave back every oscillator and voice.
  // A leaked run would push these voices to higher numbers.
  wire("i1iv4K0");
  EXPECT_EQ(bases(1), (std::vector<uint16_t>{512, 0, 518, 6})) << "everything is free again";
}

// ---------------------------------------------------------------------------
// The built-in table

TEST_F(Patches, EveryBuiltInPatchLoadsQuietlyAndTheTonalOnesSound) {
  int defined = 0;
  for (int p = 0; p < NUM_BUILTIN_PATCHES; p++) {
    if (!builtin_patch_texts[p]) continue;
    defined++;
    uvo_add_message("S262144");
    settle();
    diagnostics();
    wire("i1iv1K" + std::to_string(p));
    settle();
    EXPECT_EQ(diagnostics(), "") << "patch " << p;
    // The other numbers must load without a message but are not played, as note 60 need not sound
    // on them. The drum kits 258 and 386 are among these.
    bool tonal = p <= 255 || p == 257;
    if (!tonal) continue;
    wire("i1n60l1");
    double peak = 0;
    // Stops as soon as the patch is heard, so only a silent one costs the full time.
    for (int b = 0; b < 138 && peak < 8; b++) {  // 200 ms
      const int16_t* out = uvo_render_block();
      for (int i = 0; i < 2 * UVO_BLOCK_FRAMES; i++) peak = fmax(peak, fabs((double)out[i]));
    }
    EXPECT_GE(peak, 8) << "patch " << p << " is silent after note 60";
  }
  // Guards the table itself: a patch that went missing would otherwise just be skipped by the loop
  // above.
  EXPECT_EQ(defined, 266);
}

// An FM note starts from silence: its first sample is small and no step of its first 32 is
// more than a quarter of its level (a jump to the operators' cosine start is a click).
TEST_F(Patches, NoFmPatchClicksAtNoteOn) {
  // Collects the numbers instead of failing at the first one, so a single run names every patch
  // that clicks.
  std::vector<int> clicking;
  for (int p = 128; p < 256; p++) {
    uvo_add_message("S262144");
    settle();
    wire("i1iv1K" + std::to_string(p));
    settle();
    wire("i1n60l1");
    std::vector<int> left;
    for (int b = 0; b < 160; b++) {  // 232 ms
      const int16_t* out = uvo_render_block();
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++) left.push_back(out[2 * i]);
    }
    // Leading zeros are skipped, since the jump to look for is at the first sample that sounds.
    size_t start = 0;
    while (start < left.size() && left[start] == 0) start++;
    // Also catches a silent patch, where the search runs to the end of the buffer, and keeps the
    // reads up to start + 32 below inside it.
    ASSERT_LT(start, 64u) << "patch " << p << " starts in its first block";
    int peak = 0, step = 0;
    for (int v : left) peak = std::max(peak, std::abs(v));
    for (size_t k = start; k < start + 32; k++) step = std::max(step, std::abs(left[k + 1] - left[k]));
    // Both limits scale with the patch's own peak. At a peak of 8000 the first sample may reach
    // 500 and a step 2000.
    if (std::abs(left[start]) > peak / 16 || step > peak / 4) clicking.push_back(p);
  }
  EXPECT_EQ(clicking, std::vector<int>{});
  diagnostics();
}

// A drum kit through MIDI channel 10: a key the kit maps plays its one sound,
// a key it does not map plays nothing (not every sample of the kit at once).
class KitKeys : public Patches, public ::testing::WithParamInterface<int> {
 protected:
  // The peak of 200 ms after the key is struck on a freshly loaded kit.
  double key_peak(int key) {
    // Each key gets a fresh engine and kit, so the tail of one key cannot be measured as the sound
    // of the next.
    uvo_add_message("S262144");
    settle();
    wire("i10K" + std::to_string(GetParam()));
    settle();
    // 0x99 is a note-on with channel 9 counted from 0, which is channel 10. Synth 10, loaded
    // above, answers it.
    uint8_t on[3] = {0x99, (uint8_t)key, 100};
    uvo_midi_message(on, 3, 0);
    double peak = 0;
    for (int b = 0; b < 138; b++) {
      const int16_t* out = uvo_render_block();
      for (int i = 0; i < 2 * UVO_BLOCK_FRAMES; i++) peak = fmax(peak, fabs((double)out[i]));
    }
    uint8_t off[3] = {0x89, (uint8_t)key, 0};
    uvo_midi_message(off, 3, 0);
    return peak;
  }
};

TEST_P(KitKeys, UnmappedKeysPlayNothing) {
  // The two kits end at different keys, and both have the same gaps inside their range.
  const int last = GetParam() == 258 ? 77 : 81;
  const std::set<int> gaps = {58, 71, 72, 73, 74};
  double loudest = 0;
  for (int key = 35; key <= last; key++)
    if (!gaps.count(key)) loudest = fmax(loudest, key_peak(key));
  // Without this check a kit that plays nothing at all would pass the silence test below.
  ASSERT_GT(loudest, 0);
  // Covers all 128 keys: those below 35, those above the last one and the gaps must give a peak of
  // exactly 0.
  for (int key = 0; key < 128; key++) {
    if (key >= 35 && key <= last && !gaps.count(key)) continue;
    EXPECT_EQ(key_peak(key), 0) << "key " << key << " (the loudest mapped key peaks at " << loudest << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Kits, KitKeys, ::testing::Values(258, 386));

}  // namespace
