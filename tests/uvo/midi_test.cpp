// The MIDI layer: the byte stream, the channel messages the engine acts on,
// system-exclusive frames, mappings, clock, CV triggers and note output.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "deltas.h"
#include "message.h"
#include "midi_layer.h"
#include "sequencer.h"
#include "synths.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// Runs MIDI bytes and wire text through a started engine and checks two places: the hooks, which
// append to the file-level vectors here, and the delta queue, which holds the settings an input
// produced until rendering applies them. A case therefore reads queued() after an input and before
// settle(), which renders so that the next check sees new deltas alone. feed() goes through the
// stream parser, with its running status and framing, while message() hands over one complete
// message. The vectors outlive a case, so SetUp clears them.
std::vector<std::string> heard;  // midi_in_hook calls, "90 3C 64" (sysex: "sysex 7E 01")
std::vector<uint8_t> sent;       // midi_out_hook bytes
std::vector<std::pair<int, float>> cv_writes;
std::vector<int> sysex_digits;
float cv_in[3];

// Steps three characters at a time, two hex digits and one separator, so "90 3C" is read at 0 and
// 3. The separator itself is not looked at, and an empty string gives no bytes.
std::vector<uint8_t> bytes(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < h.size(); i += 3) out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return out;
}

void hear(uint8_t* b, uint16_t n, uint8_t is_sysex) {
  heard.push_back((is_sysex ? "sysex " : "") + hex(b, n));
}
void out_hook(uint8_t* b, uint16_t n) { sent.insert(sent.end(), b, b + n); }
void cv_hook(uint8_t ch, float v) { cv_writes.push_back({ch, v}); }
float cv_read(uint32_t ch) { return ch < 3 ? cv_in[ch] : 0; }
void sysex_hook(uint8_t digit, uint8_t, uint16_t) { sysex_digits.push_back(digit); }

// Larger tables than the default configuration, plus the recording hooks. midi_in_hook is left
// alone here: the case on the default control hook starts with these sizes too and expects to find
// the engine's own hook.
void desktop_sizes(uvo_config& c) {
  c.max_oscs = 1024;
  c.max_voices = 192;
  c.max_buses = 16;
  c.midi_out_hook = out_hook;
  c.cv_out_hook = cv_hook;
  c.sysex_hook = sysex_hook;
}

class Midi : public Engine {
 protected:
  void SetUp() override {
    start(desktop_sizes);
    // Set on the running configuration after the start, so it replaces whatever hook the start put
    // there.
    uvo_config_in_force()->midi_in_hook = hear;
    heard.clear();
    sent.clear();
    cv_writes.clear();
    sysex_digits.clear();
    for (float& x : cv_in) x = 0;
  }
  void TearDown() override {
    uvo_process_single_midi_byte(0xF7, 0);  // no frame left open for the next case
    // A lone status byte drops a data byte held from a half-sent message, so the next case cannot
    // complete it by accident. The temporary vector lives until the call has returned.
    midi_parse_bytes(bytes("80").data(), 1, false);
    Engine::TearDown();
  }

  static void wire(const std::string& text) { uvo_add_message(text.c_str()); }
  static void feed(const std::string& h) {
    auto b = bytes(h);
    midi_parse_bytes(b.data(), (uint32_t)b.size(), false);
  }
  static void message(const std::string& h) {
    auto b = bytes(h);
    uvo_midi_message(b.data(), (uint16_t)b.size(), 0);
  }
  // Walks the pending list in its own order and keeps the deltas of one code. It removes nothing,
  // so two calls without a render between them see the same deltas.
  static std::vector<std::pair<uint16_t, float>> queued(uint32_t code) {
    std::vector<std::pair<uint16_t, float>> out;
    for (const delta* d = uvo_engine.queue.head; d; d = d->next)
      if (d->code == code) out.push_back({d->osc, delta_float(d)});
    return out;
  }
  // Stops after eight blocks even if something is still pending, so a delta due far in the future
  // cannot hang a case.
  static void settle() {
    for (int i = 0; i < 8 && uvo_engine.queue.head; i++) render();
  }
  // A one-voice, one-oscillator synth on a channel: its notes land on one base.
  static uint16_t simple_synth(int n) {
    wire("i" + std::to_string(n) + "iv1in1");
    settle();
    uint16_t v[32];
    EXPECT_EQ(instrument_get_num_voices(n, v), 1);
    return voice_base(v[0]);
  }
  static std::vector<std::string> exported(int synth) {
    std::vector<std::string> out;
    std::string text;
    // The export is stepwise: each call takes the last return value as its position and gives the
    // next one, with 0 at the end. A step may yield no text, which is skipped.
    for (int i = 0; (i = uvo_get_synth_commands(synth, text, false, i)) != 0;)
      if (!text.empty()) out.push_back(text);
    return out;
  }
};

// ---------------------------------------------------------------------------
// The byte stream

TEST_F(Midi, ByteStreamSplitsMessages) {
  // Each row is a separate stream and the exact list of messages the hook should get. Under
  // running status "90 3C 64 3E 64" is two notes, because 3E finds no new status and reuses 90. A
  // clock byte F8 is absent from the expected output, whereas FE is passed on at once, ahead of
  // the message it interrupted.
  struct Case {
    const char* what;
    const char* in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"running status", "90 3C 64 3E 64", {"90 3C 64", "90 3E 64"}},
      {"clock tick inside a note", "90 3C F8 64", {"90 3C 64"}},
      {"other real-time inside a note", "90 3C FE 64", {"FE", "90 3C 64"}},
      {"data without status", "3C 64 01", {}},
      {"two-byte messages", "C0 05 06 D1 40", {"C0 05", "C0 06", "D1 40"}},
      {"a status drops a held data byte", "90 3C 80 3C 00", {"80 3C 00"}},
      {"running status after system common", "F2 10 20 30 40", {"F2 10 20", "F2 30 40"}},
      {"tune request alone", "F6 01 02", {"F6"}},
      {"foreign frame", "F0 7E 01 02 03 F7", {"sysex 7E 01 02 03"}},
      {"real-time inside a frame", "F0 7E 01 F8 02 FE 03 F7", {"FE", "sysex 7E 01 02 03"}},
      {"three-byte frame ignored", "F0 7E 01 02 F7", {}},
      {"data after a frame ignored", "F0 7E 01 02 03 F7 05", {"sysex 7E 01 02 03"}},
  };
  for (const Case& c : cases) {
    heard.clear();
    feed(c.in);
    // Several rows end with a live status or half a message; without the reset the first data
    // bytes of the next row would attach to it.
    midi_stream_reset();
    EXPECT_EQ(heard, c.out) << c.what;
  }
}

TEST_F(Midi, StopAfterMessageReturnsTheBytesUsed) {
  auto b = bytes("90 3C 64 3E 64");
  // With the last argument true the parser returns after one complete message and reports how many
  // bytes it took. The second call starts at 3E with no status byte, so the running status 90 has
  // to survive between calls.
  EXPECT_EQ(midi_parse_bytes(b.data(), 5, true), 3u);
  EXPECT_EQ(midi_parse_bytes(b.data() + 3, 2, true), 2u);
  EXPECT_EQ(heard, (std::vector<std::string>{"90 3C 64", "90 3E 64"}));
  auto rt = bytes("FE 90 3C");
  // A real-time byte is a complete message by itself, so the call returns after FE and leaves 90
  // 3C unread.
  EXPECT_EQ(midi_parse_bytes(rt.data(), 3, true), 1u);
}

// ---------------------------------------------------------------------------
// Channel messages

TEST_F(Midi, ProgramChangeTakesTheBankOfThePatchOrTheBankSelect) {
  struct Case {
    int patch;
    const char* before;
    int expect;
  };
  // Program 5 is added to the start of a bank. Patch 130 lies in the bank from 128, giving 133,
  // and 384 gives 389. Patch 257 does not keep a bank of its own: the result is plain 5, not 261.
  // In the last row controller 0 with value 1 selects the bank from 128 although patch 0 was
  // loaded.
  const Case cases[] = {{130, "", 133}, {257, "", 5}, {384, "", 389}, {0, "B0 00 01", 133}};
  for (const Case& c : cases) {
    wire("i1iv1K" + std::to_string(c.patch));
    settle();
    if (*c.before) message(c.before);
    message("C0 05");
    settle();
    EXPECT_EQ(instrument_get_patch(1), c.expect) << c.patch << diagnostics();
  }
}

// The General MIDI kit programs past the seven kits keep the kit loaded.
TEST_F(Midi, ADrumProgramWithNoKitKeepsTheKit) {
  wire("i10K384");
  settle();
  uint16_t v[32];
  ASSERT_EQ(instrument_get_num_voices(10, v), 1);
  uint16_t base = voice_base(v[0]);
  // C9 is a program change on channel 10; the programs are 8, 16 and 48.
  for (const char* program : {"C9 08", "C9 10", "C9 30"}) {
    message(program);
    // Checked before settle(), because a reload would show as pending oscillator resets. The patch
    // number alone could look right even if the kit had been loaded again.
    EXPECT_TRUE(queued(RESET_OSC).empty()) << program;
    settle();
    EXPECT_EQ(instrument_get_patch(10), 384) << program;
    EXPECT_EQ(voice_base(v[0]), base) << program;
  }
  diagnostics();
  // Program 1 counts from the kit bank at 384, so 385 must load.
  message("C9 01");
  settle();
  EXPECT_EQ(instrument_get_patch(10), 385) << "a defined kit loads";
}

TEST_F(Midi, BendPedalAndAllNotesOff) {
  wire("i1iv2in1");  // (one voice ignores the pedal)
  settle();
  uint16_t v[32];
  ASSERT_EQ(instrument_get_num_voices(1, v), 2);
  uint16_t base = voice_base(v[0]);
  message("E0 7F 7F");
  auto bend = queued(PITCH_BEND);
  ASSERT_FALSE(bend.empty());
  // The two data bytes form the 14-bit value 16383, and the centre 8192 is subtracted, leaving
  // 8191. Since 49152 is 6 * 8192, a full bend is just under 1/6 of an octave, or two semitones.
  EXPECT_FLOAT_EQ(bend[0].second, 8191.0f / 49152.0f);
  settle();
  message("90 3C 7F");
  message("B0 40 7F");  // pedal down holds the note past its note-off
  message("80 3C 00");
  settle();
  // A note_on_clock of -1 would mean that the note had ended; the pedal must keep it from being
  // set.
  EXPECT_NE(osc(base)->note_on_clock, -1);
  message("B0 40 00");
  auto off = queued(VELOCITY);
  // Of the two voices only the one whose note-off was held back gets a release, so there is
  // exactly one zero velocity.
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0], (std::pair<uint16_t, float>{base, 0.0f}));
  settle();
  message("90 3C 7F");
  settle();
  // Controller 123 releases what is sounding, here one voice.
  message("B0 7B 00");
  auto all_off = queued(VELOCITY);
  ASSERT_EQ(all_off.size(), 1u);
  EXPECT_EQ(all_off[0].second, 0.0f);
}

TEST_F(Midi, InactiveChannelsAreOnlyHeard) {
  // Status 93 is a note-on for channel 4, as the low digit counts from 0. With no synth there the
  // hook still gets the message but nothing is queued.
  message("93 3C 7F");
  EXPECT_EQ(queued(VELOCITY).size(), 0u);
  EXPECT_EQ(heard, (std::vector<std::string>{"93 3C 7F"}));
  uint16_t base = simple_synth(4);
  message("93 3C 7F");
  EXPECT_EQ(queued(VELOCITY), (std::vector<std::pair<uint16_t, float>>{{base, 1.0f}}));
  wire("i4iv0");  // released: inactive again
  settle();
  heard.clear();
  message("93 3C 7F");
  EXPECT_EQ(queued(VELOCITY).size(), 0u);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(Midi, StartAndStopNeedTheirChannelsAndClockMode1) {
  wire("zC1");
  // Puts the sequencer in a known state, so the next check shows that FA was ignored and not that
  // it had yet to act.
  sequencer_stop();
  message("FA");
  EXPECT_FALSE(sequencer_is_running()) << "channel 11 inactive";
  simple_synth(11);
  message("FA");
  EXPECT_TRUE(sequencer_is_running());
  message("FC");
  EXPECT_TRUE(sequencer_is_running()) << "channel 13 inactive";
  simple_synth(13);
  message("FC");
  EXPECT_FALSE(sequencer_is_running());
  // Two FA and two FC: the hook hears start and stop even when the channel rule keeps them from
  // acting.
  EXPECT_EQ(heard.size(), 4u);
}

// ---------------------------------------------------------------------------
// System-exclusive frames

std::string frame(const std::string& text) {
  // These four bytes open the frames the engine takes as its own; the text follows one byte per
  // character and F7 closes it.
  std::string h = "F0 00 03 45";
  // Room for a space, two hex digits and the terminator. The uint8_t cast below keeps a negative
  // char from printing as more than two digits.
  char t[4];
  for (char c : text) {
    snprintf(t, sizeof t, " %02X", (uint8_t)c);
    h += t;
  }
  return h + " F7";
}

TEST_F(Midi, OwnFramesCarryWireTextRepliesAndTheHook) {
  feed(frame("v0l1Z"));
  EXPECT_EQ(queued(VELOCITY), (std::vector<std::pair<uint16_t, float>>{{0, 1.0f}}));
  feed(frame("zI"));
  // The reply uses the same header around "OK" (4F 4B). The exact comparison also shows that the
  // earlier frame with v0l1Z sent no reply.
  EXPECT_EQ(sent, bytes("F0 00 03 45 4F 4B F7"));
  feed(frame("zB7") + " " + frame("zB"));
  // A digit after zB reaches the hook as given, and a missing one arrives as 0. Both frames come
  // in a single feed, so the parser must start afresh after the first F7.
  EXPECT_EQ(sysex_digits, (std::vector<int>{7, 0}));
  EXPECT_TRUE(heard.empty()) << "own frames are not passed on";
}

TEST_F(Midi, RealTimeBytesInsideAFrameKeepItsText) {
  wire("zC1");
  wire("zY1");
  // Read before the frame is fed, so the difference of 2 can come only from the F8 inside it.
  uint32_t ticks = sequencer_tick_count();
  std::string f = frame("v0l1Z");
  f.insert(15, "F8 ");  // after "F0 00 03 45 76 "
  feed(f);
  EXPECT_EQ(queued(VELOCITY), (std::vector<std::pair<uint16_t, float>>{{0, 1.0f}}));
  EXPECT_EQ(sequencer_tick_count(), ticks + 2) << "the tick counted";
}

TEST_F(Midi, FrameLengthLimit) {
  for (int len : {(int)MIDI_SYSEX_MAX, MIDI_SYSEX_MAX + 1}) {
    heard.clear();
    std::vector<uint8_t> b = {0xF0, 0x7D};
    // The limit counts the bytes between F0 and F7. The vector is sized to len + 1 to include F0,
    // and the closing F7 is added after that.
    b.resize((size_t)len + 1, 0x11);
    b.push_back(0xF7);
    midi_parse_bytes(b.data(), (uint32_t)b.size(), false);
    if (len == MIDI_SYSEX_MAX) {
      ASSERT_EQ(heard.size(), 1u);
      // The bytes print as two digits each with a space between neighbours, so len bytes take 3 *
      // len - 1 characters after the prefix.
      EXPECT_EQ(heard[0].size(), std::string("sysex ").size() + 3 * (size_t)len - 1);
    } else {
      EXPECT_TRUE(heard.empty()) << "an overlong frame is dropped whole";
    }
  }
}

// A running transfer takes what a frame carries: the flag must reach add_message.
std::vector<std::string> payloads;
bool transfer_running = false;
// The return value tells the engine whether the text was consumed. On false the same text goes on
// to be read as commands, which the second half of the case relies on.
bool take_payload(const char* text) {
  if (transfer_running) payloads.push_back(text);
  return transfer_running;
}

TEST_F(Midi, AFramesTextReachesARunningTransfer) {
  uvo_wire_link link{};
  // Starts from the environment in force and changes only the hooks below it. add_event has to be
  // filled in, as the later frame must still turn into an event.
  link.env = *uvo_wire_env_in_force();
  link.add_event = add_event;
  link.transfer_payload = take_payload;
  uvo_wire_link_install(&link);
  transfer_running = true;
  feed(frame("v0l1Z"));
  EXPECT_EQ(payloads, (std::vector<std::string>{"v0l1Z"}));
  EXPECT_TRUE(queued(VELOCITY).empty()) << "payload, not commands";
  transfer_running = false;
  feed(frame("v0l1Z"));
  EXPECT_EQ(queued(VELOCITY).size(), 1u);
}

// ---------------------------------------------------------------------------
// Mappings

TEST_F(Midi, NotesWithoutMappingsUseTheDefaultTemplate) {
  uint16_t base = simple_synth(1);
  message("90 3C 7F");
  auto notes = queued(MIDI_NOTE);
  ASSERT_EQ(notes.size(), 1u);
  // The default template plays the note number as it stands (3C is 60) and scales velocity by 127,
  // so 7F becomes 1.0.
  EXPECT_EQ(notes[0], (std::pair<uint16_t, float>{base, 60.0f}));
  EXPECT_EQ(queued(VELOCITY), (std::vector<std::pair<uint16_t, float>>{{base, 1.0f}}));
  settle();
  // The release velocity 7F is ignored: a note-off queues velocity 0 whatever its last byte is.
  message("80 3C 7F");
  EXPECT_EQ(queued(VELOCITY), (std::vector<std::pair<uint16_t, float>>{{base, 0.0f}}));
  settle();
  wire("i1im0");  // a synth that does not grab MIDI notes hears none
  message("90 3E 7F");
  EXPECT_TRUE(queued(VELOCITY).empty());
}

TEST_F(Midi, ControlMappingsScale) {
  simple_synth(1);
  // The fields are controller, logarithmic flag, minimum, maximum, offset and template. On the
  // logarithmic scale value 64 gives 20 * 400^(64/127), about 409.5, where a linear scale would
  // give over 4000.
  wire("i1ic74,1,20,8000,0,v0a%v");
  // %n puts in the controller number, 7. %V writes a whole number: value 64 scales to 2 * 64/127 =
  // 1.008, which must arrive as 1, since 1.008 is outside the tolerance of 0.003.
  wire("i1ic7,0,0,2,0,v1a%VZv2a%n");
  struct Case {
    const char* msg;
    uint16_t osc;
    float value;
  };
  const Case cases[] = {{"B0 4A 00", 0, 20},     {"B0 4A 7F", 0, 8000}, {"B0 4A 40", 0, 409.5f},
                        {"B0 07 7F", 1, 2},      {"B0 07 7F", 2, 7},    {"B0 07 40", 1, 1}};
  for (const Case& c : cases) {
    message(c.msg);
    // If no delta matches, got stays NaN and the comparison fails, so a mapping that did not run
    // cannot pass.
    float got = NAN;
    for (auto [o, v] : queued(AMP))
      if (o == c.osc) got = v;
    EXPECT_NEAR(got, c.value, c.value * 0.003f) << c.msg;
    settle();
  }
  message("B0 05 7F");
  EXPECT_TRUE(queued(AMP).empty()) << "no mapping for controller 5";
  wire("i1ic255");
  message("B0 4A 7F");
  EXPECT_TRUE(queued(AMP).empty()) << "code 255 deletes them all";
}

TEST_F(Midi, SubstituteMidiStaysInsideItsBuffer) {
  char out[256];
  // The return value is the length without the terminator: i1, n60 and l1.000 make 2 + 3 + 6 = 11.
  // %v has three decimals.
  EXPECT_EQ(substitute_midi(out, "i%in%nl%v", 1, 60, 1.0f), 11u);
  EXPECT_STREQ(out, "i1n60l1.000");
  std::string t250(250, 'a');
  // A template of 255 characters is refused outright with 0, while one of 254 is copied in full.
  EXPECT_EQ(substitute_midi(out, std::string(255, 'a').c_str(), 1, 0, 0), 0u);
  EXPECT_EQ(substitute_midi(out, std::string(254, 'a').c_str(), 1, 0, 0), 254u);
  // A huge value's text does not fit what the template leaves: the expansion stops there.
  size_t n = substitute_midi(out, (t250 + "%vZ").c_str(), 1, 0, 3e38f);
  EXPECT_EQ(n, 250u);
  EXPECT_EQ(strlen(out), n);
  // One value is a sign, 39 digits and three decimals, 44 characters in all, so ten would need
  // 440. Whatever is kept must stay terminated within 256 bytes.
  n = substitute_midi(out, "%v%v%v%v%v%v%v%v%v%v", 1, 0, -3e38f);
  EXPECT_LE(n, 255u);
  EXPECT_EQ(strlen(out), n);
  // An unknown code loses both its characters and a lone % at the end is dropped, which leaves
  // "ab".
  EXPECT_EQ(substitute_midi(out, "a%qb%", 1, 0, 0), 2u);
  EXPECT_STREQ(out, "ab");
}

TEST_F(Midi, MappingsThatAddressEachOtherStopAtTheDepthLimit) {
  simple_synth(3);
  simple_synth(4);
  wire("i3if1Zi4if1");
  // Note 60 on synth 3 plays note 60 on synth 4, whose mapping plays it on synth 3 again. Without
  // a depth limit this would recurse until the stack ran out.
  wire("i3io60,0,0,1,0,i4n60l%vZ");
  wire("i4io60,0,0,1,0,i3n60l%vZ");
  diagnostics();
  message("92 3C 7F");  // channel 3 is active, its note mapping runs
  EXPECT_NE(diagnostics().find("nested deeper than 8"), std::string::npos);
}

TEST_F(Midi, MappingsExportAndFollowTheirSynth) {
  simple_synth(1);
  // The first Z belongs to the template and the second ends the mapping. Code -1 for a note
  // mapping stands for all 128 notes, and each becomes an entry of its own.
  wire("i1ic74,1,20,8000,0,i%iv0F%vZZio-1,0,0,1,0,v1l%v");
  auto texts = exported(1);
  // Two texts with the synth's own settings, one control mapping and 128 note mappings. The export
  // adds the closing Z that the last template was entered without.
  ASSERT_EQ(texts.size(), 2u + 1 + 128);
  EXPECT_EQ(texts[2], "ic74,1,20,8000,0,i%iv0F%vZ");
  EXPECT_EQ(texts[3], "io0,0,0,1,0,v1l%vZ");
  EXPECT_EQ(texts.back(), "io127,0,0,1,0,v1l%vZ");
  wire("i1iv0");
  settle();
  midi_mapping_debug();
  EXPECT_EQ(diagnostics(), "midi_mapping_debug:\n") << "released at zero voices with its mappings";
}

TEST_F(Midi, DefaultControlHookSetsSynthOnesFilter) {
  // SetUp has already started an engine with another hook, so it is stopped and started again with
  // the default synths.
  uvo_stop();
  start([](uvo_config& c) {
    desktop_sizes(c);
    c.features |= UVO_FEATURE_DEFAULT_SYNTHS;
  });
  settle();
  ASSERT_EQ(uvo_config_in_force()->midi_in_hook, uvo_default_cc_hook);
  uint16_t v[32];
  instrument_get_num_voices(1, v);
  // The pending delta holds a log frequency, so it is turned back into Hz before the comparison.
  // The ends of controller 70 are 1 Hz and 3855 Hz, within one percent.
  for (auto [value, expect] : {std::pair<int, float>{0, 1.0f}, {127, 3855.0f}}) {
    message("B0 46 " + std::string(value ? "7F" : "00"));
    float got = NAN;
    for (auto [o, f] : queued(FILTER_FREQ))
      if (o == voice_base(v[0])) got = f;
    EXPECT_NEAR(logfreq_to_freq(got), expect, expect * 0.01f);
    settle();
  }
  message("B0 47 40");
  auto res = queued(RESONANCE);
  ASSERT_FALSE(res.empty());
  // Controller 71 at 64 gives 0.7 * 2^2 = 2.8.
  EXPECT_NEAR(res[0].second, 0.7f * exp2f(2.0f), 1e-4);
}

// ---------------------------------------------------------------------------
// MIDI clock

TEST_F(Midi, ClockOutSendsEveryOtherTickAndRestartsOnStart) {
  wire("zC2");
  for (int i = 0; i < 4; i++) sequencer_tick();
  EXPECT_EQ(sent, bytes("F8 F8"));
  sent.clear();
  // The fifth tick sends F8, so the next would be silent in turn. The start sends FA and restarts
  // the alternation, so the tick after it sends F8 again.
  sequencer_tick();
  sequencer_start_at(engine_clock_us());
  sequencer_tick();
  sequencer_stop();
  EXPECT_EQ(sent, bytes("F8 FA F8 FC"));
  sent.clear();
  // 120 BPM for one second of blocks: 48 pulses.
  wire("j120");
  settle();
  sequencer_start_at(engine_clock_us());
  sent.clear();
  // The division rounds down, so one extra block makes sure a full second is covered. Two beats a
  // second at 24 pulses a beat are 48, and the margin of 1 covers a pulse at either edge.
  render(UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES + 1);
  EXPECT_NEAR((double)std::count(sent.begin(), sent.end(), 0xF8), 48, 1);
  wire("zC0");
  sent.clear();
  sequencer_tick();
  EXPECT_TRUE(sent.empty());
}

TEST_F(Midi, ClockInAdvancesTwoTicksOnlyFromTheStream) {
  wire("zC1");
  wire("zY1");
  uint32_t t = sequencer_tick_count();
  feed("F8 F8 F8");
  EXPECT_EQ(sequencer_tick_count(), t + 6);
  message("F8");
  EXPECT_EQ(sequencer_tick_count(), t + 6) << "a whole message F8 is no tick";
  // In the stream F8 is counted and kept from the hook. Passed as a whole message it is the
  // reverse: heard but not counted.
  EXPECT_EQ(heard.back(), "F8");
  wire("zC0");
  feed("F8");
  EXPECT_EQ(sequencer_tick_count(), t + 6);
}

// ---------------------------------------------------------------------------
// CV triggers and note output

TEST_F(Midi, TriggersFireOnTheSecondBlockPastTheThreshold) {
  uvo_config_in_force()->uvo_external_coef_hook = cv_read;
  cv_in[0] = 2;
  wire("ig0,1,0.5,v10a%vZ");  // new on a high input: never fires until re-armed
  wire("ig1,1,0.5,1,1,0,v11f%vZ");
  // One input level per block. The level passes the threshold in block 2 and the trigger fires in
  // block 3; block 4 stays high and does not fire again. The 0 in block 5 re-arms it, so blocks 6
  // and 7 repeat the pattern, giving 3 and 7.
  const float steps[] = {0, 2, 2, 2, 0, 2, 2};
  const float marker = -50;
  std::vector<int> fired1;
  for (int b = 0; b < 7; b++) {
    cv_in[1] = steps[b];
    // Firing writes the same value each time, so the marker is put back before every block to make
    // a repeat visible. The oscillator does not exist until the first message creates it.
    if (osc(11)) osc(11)->lfr_coefs[0] = marker;
    render();  // the fired message is due at once: applied within the block
    if (osc(11) && osc(11)->lfr_coefs[0] != marker) {
      fired1.push_back(b + 1);
      // 2 on the pitch input with scale 1: two octaves over A440 as a note number, 93
      EXPECT_NEAR(osc(11)->lfr_coefs[0], freq_to_logfreq(12 * 2 + 69), 1e-3);
    }
  }
  EXPECT_EQ(osc(10), nullptr);
  EXPECT_EQ(fired1, (std::vector<int>{3, 7}));
  // A channel with no further fields removes the triggers on it and leaves channel 0 as it was.
  wire("ig1");
  cv_trigger_debug();
  std::string d = diagnostics();
  EXPECT_NE(d.find("cv 0 thresh 1.00"), std::string::npos);
  EXPECT_EQ(d.find("cv 1 thresh"), std::string::npos) << "removed by its channel";
}

TEST_F(Midi, CvNoteOutputFollowsHeldNotes) {
  wire("i5iG1");
  auto note = [](int n, float v) {
    uvo_event e = uvo_event_default();
    e.synth = 5;
    e.midi_note = (float)n;
    e.velocity = v;
    add_event(&e);
  };
  note(36, 1);
  // CV 0 is the pitch at one unit per octave above note 24, so 36 gives (36 - 24) / 12 = 1. CV 1
  // is the gate, 5 when on. A second note writes only the pitch, because the gate is already up.
  EXPECT_EQ(cv_writes, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 5.0f}}));
  cv_writes.clear();
  note(48, 1);
  EXPECT_EQ(cv_writes, (std::vector<std::pair<int, float>>{{0, 2.0f}}));
  cv_writes.clear();
  note(48, 0);
  note(36, 0);
  // Releasing 48 returns the pitch to 36, which is still held; the gate falls only when the last
  // note goes.
  EXPECT_EQ(cv_writes, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 0.0f}}));
  cv_writes.clear();
  // Eight notes can be held. The ninth, 48, pushes out the oldest, 40, which the checks below show
  // from both sides.
  for (int n = 0; n < 9; n++) note(40 + n, 1);
  cv_writes.clear();
  note(48, 0);  // the newest gone: the pitch goes back to 47
  EXPECT_EQ(cv_writes, (std::vector<std::pair<int, float>>{{0, (47 - 24) / 12.0f}}));
  for (int n = 41; n < 48; n++) note(n, 0);
  EXPECT_EQ(cv_writes.back(), (std::pair<int, float>{1, 0.0f})) << "41..47 held: 40 was dropped";
  cv_writes.clear();
  note(40, 0);
  EXPECT_TRUE(cv_writes.empty()) << "the dropped note is not held";
  note(60, 1);
  // midi_note keeps its default, so this release names no note and ends the held 60 as well.
  uvo_event off = uvo_event_default();
  off.synth = 5;
  off.velocity = 0;
  cv_writes.clear();
  add_event(&off);  // no note: the gate goes off
  EXPECT_EQ(cv_writes, (std::vector<std::pair<int, float>>{{1, 0.0f}}));
}

TEST_F(Midi, MidiNoteOutputAndEcho) {
  wire("i6iG2,3");
  wire("i6n60l0.5");
  // Channel 3 gives status 92, and 0.5 * 127 = 63.5 is cut down to 63, or 3F. A release goes out
  // as a note-on with velocity 0.
  EXPECT_EQ(sent, bytes("92 3C 3F"));
  sent.clear();
  wire("i6n60l0");
  EXPECT_EQ(sent, bytes("92 3C 00"));
  sent.clear();
  wire("i6iM6n60l1");  // came in by MIDI: not echoed without thru
  EXPECT_TRUE(sent.empty());
  // The third field of iG2 turns on thru, so a note marked by iM6 is now sent out too.
  wire("i6iG2,3,1Zi6iM6n60l1");
  EXPECT_EQ(sent, bytes("92 3C 7F"));
  wire("i6iG2,17");
  EXPECT_NE(diagnostics().find("midi channel 17 out of range"), std::string::npos);
}

TEST_F(Midi, NoteOutputExportReadsBack) {
  simple_synth(2);
  struct Case {
    const char* set;
    const char* text;
  };
  // The fields left out of iG1 are exported with their defaults: pitch on CV 0, gate on CV 1, no
  // velocity CV (the empty field), 12 notes per unit, base note 24 and gate level 5.
  const Case cases[] = {{"i2iG1", "i2iG1,0,1,,12,24,5"},
                        {"i2iG1,3,4,5,6,7,8", "i2iG1,3,4,5,6,7,8"},
                        {"i2iG2,9,1", "i2iG2,9,1"}};
  for (const Case& c : cases) {
    wire(c.set);
    std::string text;
    // Position 1023 is the export step for note output, so the call goes straight there and
    // returns the next position.
    EXPECT_EQ(uvo_get_synth_commands(2, text, false, 1023), 1024);
    EXPECT_EQ(text, c.text);
    // Turned off first, so that the second export can match only if the exported text itself
    // restores the setting.
    wire("i2iG0");
    wire(text);
    std::string again;
    uvo_get_synth_commands(2, again, false, 1023);
    EXPECT_EQ(again, text) << "read back";
  }
  // Without velocity CV nothing is written to CV 0 beyond the pitch.
  wire("i2iG1");
  cv_writes.clear();
  wire("i2n36l1");
  EXPECT_EQ(cv_writes, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 5.0f}}));
}

TEST_F(Midi, DumpLevelSixAndTheFullReset) {
  simple_synth(1);
  wire("i1ic74,0,0,1,0,v0a%v");
  wire("i1iG1");
  wire("ig0,1,0.5,v0l1");
  wire("zC2");
  diagnostics();
  uvo_dump_state(6);
  std::string d = diagnostics();
  // The dump is matched by parts, since each mapping line also prints an address that differs
  // between runs.
  for (const char* part : {"midi_mapping_debug:\nmapping 0x", "chan 1 type 0 code 0x4a log 0 min 0.0 max 1.0",
                           "midi_debug: clock mode 2, active channels 1", "cv_trigger_debug:\ncv_trigger: cv 0"})
    EXPECT_NE(d.find(part), std::string::npos) << part;
  uvo_reset_all();
  uvo_dump_state(6);
  d = diagnostics();
  EXPECT_EQ(d.find("mapping 0x"), std::string::npos);
  EXPECT_EQ(d.find("cv_trigger: "), std::string::npos);
  EXPECT_EQ(note_output_mode(1), 0);
  EXPECT_FALSE(midi_channel_active(1));
}

}  // namespace

namespace {

TEST_F(Midi, KitNotesPlayThroughTheKitsNoteMappings) {
  wire("i10K384");
  settle();
  uint16_t v[32];
  ASSERT_EQ(instrument_get_num_voices(10, v), 1);
  uint16_t base = voice_base(v[0]);
  // Loading a kit also installs its note mappings; the type is 1 for notes and 0 for controllers.
  ASSERT_TRUE(midi_mapping_find(10, 1, 36));
  EXPECT_TRUE(midi_channel_active(10));
  struct Case {
    const char* how;
    int osc;  // the kit's oscillator of the key
  };
  for (const Case& c : {Case{"i10n36l1", 1}, Case{"99 26 7F", 3}}) {
    if (c.how[0] == 'i')
      wire(c.how);
    else
      message(c.how);
    auto vel = queued(VELOCITY);
    // One velocity means that the mapping replaced the default template and did not play beside
    // it. Note 36 goes to oscillator 1 of the voice, and 26 hex, note 38, to oscillator 3.
    ASSERT_EQ(vel.size(), 1u) << c.how;
    EXPECT_EQ(vel[0].first, base + c.osc) << c.how;
    EXPECT_GT(vel[0].second, 0.0f);
    settle();
  }
}

}  // namespace

namespace {

TEST_F(Midi, AnOscillatorStandsInForACvInput) {
  wire("v5w0f20a1");  // a 20 Hz sine, as a modulation source from now on
  settle();
  set_cv_from_osc(1, 5);
  ASSERT_EQ(uvo_config_in_force()->uvo_external_coef_hook != nullptr, true);
  // Started at the opposite ends, so the first reading sets both and the range comes from the
  // readings alone.
  float lo = 1, hi = -1;
  for (int b = 0; b < 100; b++) {
    render();
    lo = std::min(lo, uvo_engine.ext_inputs[1]);
    hi = std::max(hi, uvo_engine.ext_inputs[1]);
    EXPECT_EQ(uvo_engine.ext_inputs[0], 0.0f) << "channel 0 is not connected";
  }
  EXPECT_LT(lo, -0.5f);
  EXPECT_GT(hi, 0.5f);
  // Oscillator -1 disconnects the channel, and after the next block it reads 0 and does not keep
  // the last sample.
  set_cv_from_osc(1, -1);
  render();
  EXPECT_EQ(uvo_engine.ext_inputs[1], 0.0f);
  set_cv_from_osc(3, 5);
  EXPECT_NE(diagnostics().find("cv channel 3 out of range"), std::string::npos);
}

TEST_F(Midi, ReplacingAnotherCoefHookIsWarnedAbout) {
  uvo_config_in_force()->uvo_external_coef_hook = cv_read;
  diagnostics();
  set_cv_from_osc(0, 5);
  EXPECT_NE(diagnostics().find("WARNING: overwriting existing uvo_external_coef_hook"), std::string::npos);
}

}  // namespace
