// Synth records: which voice plays a note, the forgotten-note pool, the pedal,
// levels through the voice gains, renumbering and the one-voice rule.
#include <vector>

#include "synths.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// Calls the voice allocator directly, so a test sees which voice an event reaches without
// rendering. A result of -1 means that the caller has no single voice to act on. Reading
// diagnostics() also empties it, so each comparison covers just the lines added since the one
// before.
class Synths : public Engine {
 protected:
  // A synth of n voices numbered 10, 11, ...
  void make(int synth, int n, uint32_t flags = 0) {
    std::vector<uint16_t> v(n);
    for (int i = 0; i < n; i++) v[i] = (uint16_t)(10 + i);
    instrument_add_new(synth, n, v.data(), 0, 1, 0, flags);
  }
  // A key is preset * 128 + note, so a plain 60 is note 60 of preset 0 and is reported as 0/60.
  int on(int synth, uint16_t key, uint8_t* stolen = nullptr) {
    return instrument_voice_for_event(synth, key, false, stolen);
  }
  int off(int synth, uint16_t key) { return instrument_voice_for_event(synth, key, true, nullptr); }
};

// Key 65 takes voice 10 from key 60, whose note-off is still to come. The pool swallows that one
// off, and a second finds no entry and warns. Neither may release voice 10, which now plays 65.
TEST_F(Synths, AFullSynthStealsTheOldestNoteAndForgetsItsNoteOff) {
  make(1, 3);
  EXPECT_EQ(on(1, 60), 10);
  EXPECT_EQ(on(1, 62), 11);
  EXPECT_EQ(on(1, 64), 12);
  uint8_t stolen = 0;
  EXPECT_EQ(on(1, 65, &stolen), 10);
  EXPECT_EQ(stolen, 1);
  EXPECT_EQ(off(1, 60), -1);
  EXPECT_EQ(diagnostics(), "") << "the pool absorbs the stolen note's off";
  EXPECT_EQ(off(1, 60), -1);
  EXPECT_EQ(diagnostics(), "note off for 0/60 does not match note on\n");
  EXPECT_EQ(off(1, 65), 10);
}

// The repeated key restarts voice 10 instead of taking voice 11, and leaves one surplus note-off
// for the pool to absorb.
TEST_F(Synths, TheSameNoteTwiceEndsWithOneReleaseAndOneAbsorbedOff) {
  make(1, 4);
  EXPECT_EQ(on(1, 60), 10);
  EXPECT_EQ(on(1, 60), 10);
  EXPECT_EQ(off(1, 60), 10);
  EXPECT_EQ(off(1, 60), -1);
  EXPECT_EQ(diagnostics(), "");
}

// Free voices form a queue. With 10 and 11 taken, it holds 12, 13; releasing 62 and then 60
// appends 11 and 10, giving 12, 13, 11, 10.
TEST_F(Synths, FreeVoicesAreTakenOldestReleasedFirst) {
  make(1, 4);
  on(1, 60);
  on(1, 62);
  off(1, 62);
  off(1, 60);
  EXPECT_EQ(on(1, 70), 12);
  EXPECT_EQ(on(1, 71), 13);
  EXPECT_EQ(on(1, 72), 11);
  EXPECT_EQ(on(1, 73), 10);
}

TEST_F(Synths, ThePedalHoldsReleasesUntilItComesUp) {
  make(1, 4);
  uint16_t out[32];
  EXPECT_EQ(instrument_sustain(1, true, out), 0);
  on(1, 60);
  on(1, 64);
  EXPECT_EQ(off(1, 60), -1);
  EXPECT_EQ(off(1, 64), -1);
  // Lifting the pedal returns how many voices were held and writes their numbers to out, for the
  // caller to release.
  ASSERT_EQ(instrument_sustain(1, false, out), 2);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 11);
  EXPECT_EQ(instrument_all_off(1, out), 0) << "both were released";
}

TEST_F(Synths, OneVoiceSynthAnswersEveryEventWithItsVoice) {
  make(1, 1);
  uint16_t out[32];
  instrument_sustain(1, true, out);
  EXPECT_EQ(on(1, 60), 10);
  EXPECT_EQ(off(1, 60), 10) << "the pedal does not hold a one-voice synth";
  EXPECT_EQ(on(1, 0), 10) << "note 0 plays";
  EXPECT_EQ(off(1, 0), 10) << "all notes off reaches its voice";
  EXPECT_EQ(instrument_all_off(1, out), 0);
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(Synths, NoteZeroOnAPolySynthIsIgnoredWithAWarningUnlessQuiet) {
  struct Case {
    uint32_t flags;
    uint16_t key;
    const char* text;
  } cases[] = {
      {0, 0, "note-on for note 0: ignored.\n"},
      {0, 3 * 128, "note-on for note 0: ignored.\n"},
      {SYNTH_FLAGS_NO_NOTE_WARNINGS, 0, ""},
  };
  for (const Case& c : cases) {
    make(1, 2, c.flags);
    EXPECT_EQ(on(1, c.key), -1);
    EXPECT_EQ(diagnostics(), c.text) << c.key;
  }
}

TEST_F(Synths, KeyZeroNoteOffReleasesEverySoundingVoice) {
  make(1, 3);
  on(1, 60);
  on(1, 62);
  EXPECT_EQ(off(1, 0), -1);
  uint16_t out[32];
  EXPECT_EQ(instrument_all_off(1, out), 0);
  // The queue is now 12, 10, 11, as releasing all voices appends them behind the one never used.
  EXPECT_EQ(on(1, 70), 12) << "the released voices went back behind the free one";
}

TEST_F(Synths, TheHighestKeyIsANoteLikeAnyOther) {
  // This comes to 255, the largest key that fits in a byte, and must not be mistaken for a marker
  // of an empty voice.
  const uint16_t key = 1 * 128 + 127;  // preset 1, note 127
  make(1, 2);
  EXPECT_EQ(on(1, key), 10);
  EXPECT_EQ(on(1, 60), 11);
  uint16_t out[32];
  ASSERT_EQ(instrument_all_off(1, out), 2);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(on(1, key), 10);
  EXPECT_EQ(off(1, key), 10);
  EXPECT_EQ(off(1, key), -1);
  EXPECT_EQ(diagnostics(), "note off for 1/127 does not match note on\n");
}

// Wire text may carry any float as a note: one far outside an int's range is
// the top of the byte instead of an undefined conversion.
TEST_F(Synths, NotesBeyondAnIntStillFindAVoice) {
  make(1, 2);
  uvo_event e = uvo_event_default();
  e.synth = 1;
  e.midi_note = 1e38f;  // key 255
  e.velocity = 1.0f;
  send(e);
  render();
  uint16_t out[32];
  EXPECT_EQ(instrument_all_off(1, out), 1);
  EXPECT_EQ(diagnostics(), "");
}

// With 32 voices for 17 keys nothing is stolen, so each repeated key adds exactly one pool entry.
// The pool holds 16, and the entry for key 17 is dropped with the warning.
TEST_F(Synths, AFullForgottenPoolWarnsOnceAndKeepsNothing) {
  make(1, 32);
  for (uint16_t k = 1; k <= 17; k++) {
    on(1, k);
    on(1, k);
  }
  EXPECT_EQ(diagnostics(),
            "**_instrument_push_forgotten_note: forgotten pool overflow synth 1 note 0/17\n");
  // The first round of offs releases the sounding voices; only the second draws on the pool, where
  // key 17 has no entry.
  for (uint16_t k = 1; k <= 17; k++) off(1, k);
  for (uint16_t k = 1; k <= 16; k++) EXPECT_EQ(off(1, k), -1);
  EXPECT_EQ(diagnostics(), "");
  off(1, 17);
  EXPECT_EQ(diagnostics(), "note off for 0/17 does not match note on\n");
}

TEST_F(Synths, IgnoringNoteOffsKeepsThePoolEmptyAndSilent) {
  make(1, 2, SYNTH_FLAGS_IGNORE_NOTE_OFFS);
  on(1, 60);
  on(1, 60);
  EXPECT_EQ(off(1, 60), 10);
  // Without the flag, an off that matches neither a voice nor a pool entry would warn.
  EXPECT_EQ(off(1, 60), -1);
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(Synths, LevelGoesThroughTheVoiceGainsAndReleaseRestoresThem) {
  make(1, 2);
  // A negative level is clamped to 0 before it reaches the gains.
  instrument_set_level(1, -0.5f);
  EXPECT_EQ(instrument_get_level(1), 0.0f);
  EXPECT_EQ(voice_gain(10), 0.0f);
  EXPECT_EQ(voice_gain(11), 0.0f);
  instrument_release(1);
  EXPECT_EQ(voice_gain(10), 1.0f);
  EXPECT_EQ(voice_gain(11), 1.0f);
  EXPECT_EQ(voice_gain(100000), 1.0f) << "beyond the table";
}

TEST_F(Synths, RenumberingOntoASynthFreesItAndKeepsTheOldId) {
  make(1, 2);
  std::vector<uint16_t> v = {40};
  instrument_add_new(5, 1, v.data(), 7, 1, 0, 0);
  instrument_set_level(5, 0.25f);
  // The record moves from slot 1 to slot 5 with its two voices, while its id stays 1. Voice 40
  // belonged to the replaced synth, so its gain goes from 0.25 back to 1.
  instrument_change_number(1, 5);
  EXPECT_FALSE(instrument_is_defined(1, nullptr));
  ASSERT_NE(instrument_record(5), nullptr);
  EXPECT_EQ(instrument_record(5)->id, 1);
  EXPECT_EQ(instrument_get_num_voices(5, nullptr), 2);
  EXPECT_EQ(voice_gain(40), 1.0f) << "the replaced synth's voices were given back";
}

TEST_F(Synths, BadNumbersAndCountsAreRefusedWithTheirLines) {
  struct Case {
    int number, voices;
    const char* text;
  } cases[] = {
      {64, 1, "instrument_number 64 is out of range 0..63 (add_new)\n"},
      {-1, 1, "instrument_number -1 is out of range 0..63 (add_new)\n"},
      {3, 0, "num_voices 0 not within 1 .. MAX_VOICES_PER_INSTRUMENT 32\n"},
      {3, 33, "num_voices 33 not within 1 .. MAX_VOICES_PER_INSTRUMENT 32\n"},
  };
  // Forty entries, so that even the refused count of 33 has an array long enough behind it.
  uint16_t v[40] = {};
  for (const Case& c : cases) {
    instrument_add_new(c.number, c.voices, v, 0, 1, 0, 0);
    EXPECT_EQ(diagnostics(), c.text);
    // Passing null keeps this query quiet; a line from it would spoil the next exact comparison.
    EXPECT_FALSE(instrument_is_defined(c.number, nullptr));
  }
  EXPECT_EQ(instrument_get_bus(9), -1);
  EXPECT_EQ(diagnostics(), "synth 9 not defined (get_bus)\n");
}

TEST_F(Synths, AStoppedEngineHasNoSynths) {
  make(1, 2);
  uvo_stop();
  EXPECT_EQ(instruments_count(), 0u);
  EXPECT_EQ(voice_gain(10), 1.0f);
  // Even number 0 is out of range once stopped, since no slots remain.
  EXPECT_FALSE(instrument_in_range(0, nullptr));
}

}  // namespace
