// Compiled programs in the synthesizer: the parameter block, the oscillator
// slots and the effect slot, on a real engine without a device whose blocks
// are rendered on a second thread, as the audio thread would.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <thread>

#include "../uvo/uvo_test.h"
#include "cc.h"
#include "cc_slots.h"
#include "cc_vm.h"

using namespace uvo_test;

namespace {

// Allocations made on the rendering thread (the audio thread must make none).
thread_local bool on_audio_thread = false;
std::atomic<int> audio_allocations{0};

}  // namespace

void* operator new(size_t n) {
  if (on_audio_thread) audio_allocations++;
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined where the compiler also sees this new, its free() reads to it as
// the wrong release for memory from operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

constexpr float NaN = NAN;
constexpr float Inf = INFINITY;

// A plain sine: what the built-in sine plays, in the C subset.
const char* const kSine = R"(
int render(int *buf, int n, int *p) {
  int ph = p[P_PHASE]; int step = p[P_STEP]; int amp = p[P_AMP0]; int inc = p[P_AMP_INC];
  for (int i = 0; i < n; i++) { buf[i] = fxmul(isin(ph >> 16), amp, 15); ph += step; amp += inc; }
  return 0;
})";

// Writes what it saw into its state words; `calls` is shared by every voice.
const char* const kProbe = R"(
int calls;
int render(int *buf, int n, int *p) {
  calls++;
  p[P_STATE] = p[P_T];
  p[P_STATE + 1] = p[P_PHASE];
  p[P_STATE + 2] = p[P_OSC];
  p[P_STATE + 3] = calls;
  p[P_STATE + 4] = p[P_STATE + 4] + 1;
  p[P_STATE + 5] = p[P_PRESET];
  for (int i = 0; i < n; i++) buf[i] = 1 << 20;
  return 0;
})";

const char* const kRunaway = "int render(int *b, int n, int *p) { while (1) { } return 0; }";

// Runs a long time inside the block's budget, so a stop meets it in flight.
const char* const kSlow = R"(
int render(int *b, int n, int *p) {
  int s = 0;
  for (int i = 0; i < 100000; i++) s += i;
  for (int i = 0; i < n; i++) b[i] = s & 255;
  return 0;
})";

const char* const kZeroBus = R"(
int process(int *b, int frames, int chans) {
  for (int i = 0; i < frames * chans; i++) b[i] = 0;
  return 0;
})";

struct Program {
  cc_program p{};
  explicit Program(const char* source) {
    char err[CC_ERROR_SIZE];
    int status = cc_compile(source, &p, err);
    EXPECT_EQ(status, CC_OK) << err;
  }
  ~Program() { close(); }
  void close() {
    cc_slots_release_image(p.image);
    cc_program_free(&p);
  }
  uint32_t entry(const char* name) const { return CC_IMAGE_BASE + (uint32_t)cc_program_find(&p, name); }
  void bind(int slot, const char* name = "render") {
    ASSERT_EQ(cc_osc_slot_bind(slot, p.image, p.image_size, entry(name)), CC_BIND_OK);
  }
};

// Blocks rendered on a thread of their own; returns the last one's peak.
int render_elsewhere(int blocks) {
  int peak = 0;
  std::thread t([&] {
    on_audio_thread = true;
    for (int b = 0; b < blocks; b++) {
      const int16_t* out = uvo_render_block();
      peak = 0;
      for (int i = 0; i < 2 * UVO_BLOCK_FRAMES; i++) peak = std::max(peak, std::abs((int)out[i]));
    }
    on_audio_thread = false;
  });
  t.join();
  return peak;
}

class Slots : public Engine {
 protected:
  void TearDown() override {
    for (int s = 0; s < CC_SLOTS; s++) cc_osc_slot_stop(s);
    cc_effect_stop();
    Engine::TearDown();
  }
  void note(uint16_t osc, int16_t preset, float velocity = 1, float hz = 440, uint16_t wave = CUSTOM) {
    uvo_event e = osc_event(osc);
    e.wave = wave;
    e.preset = preset;
    e.freq_coefs[0] = hz;
    e.velocity = velocity;
    send(e);
  }
  const cc_voice& voice(uint16_t osc) {
    uint32_t n;
    return cc_voices(&n)[osc];
  }
};

// ---------------------------------------------------------------------------
// The parameter block, a row per word

struct ParamRow {
  const char* what;
  int word;
  void (*set)(uvo_custom_view&, cc_voice&);
  int32_t want;
};

uvo_custom_view plain_view() {
  uvo_custom_view v{};
  v.preset = 2;
  v.bus = 3;
  v.midi_note = 69;
  v.velocity = 1;
  v.amp = 0.5f;
  v.last_amp = 0.25f;
  v.freq_hz = 440;
  v.note_off_clock = -1;
  return v;
}

const ParamRow kParamRows[] = {
    {"osc", 0, [](uvo_custom_view&, cc_voice&) {}, 17},
    {"note-on flag", 1, [](uvo_custom_view&, cc_voice& c) { c.note_on = 1; }, 1},
    {"held", 2, [](uvo_custom_view&, cc_voice&) {}, 0},
    {"released", 2, [](uvo_custom_view& v, cc_voice&) { v.note_off_clock = 640; }, 1},
    {"time", 3, [](uvo_custom_view&, cc_voice& c) { c.time = 1280; }, 1280},
    {"rate", 4, [](uvo_custom_view&, cc_voice&) {}, 44100},
    {"step 440 Hz", 5, [](uvo_custom_view&, cc_voice&) {}, 42852281},
    {"step 30 kHz wraps", 5, [](uvo_custom_view& v, cc_voice&) { v.freq_hz = 30000; }, (int32_t)2921746459u},
    {"step NaN", 5, [](uvo_custom_view& v, cc_voice&) { v.freq_hz = NaN; }, 0},
    {"step infinite", 5, [](uvo_custom_view& v, cc_voice&) { v.freq_hz = Inf; }, (int32_t)(uint32_t)(int64_t)9.0e18},
    {"phase", 6, [](uvo_custom_view&, cc_voice& c) { c.phase = 0xC0000000u; }, (int32_t)0xC0000000u},
    {"freq", 7, [](uvo_custom_view&, cc_voice&) {}, 440 * 65536},
    {"freq huge", 7, [](uvo_custom_view& v, cc_voice&) { v.freq_hz = 1e9f; }, 32767 * 65536},
    {"freq NaN", 7, [](uvo_custom_view& v, cc_voice&) { v.freq_hz = NaN; }, 0},
    {"note", 8, [](uvo_custom_view&, cc_voice&) {}, 69 * 256},
    {"note 127.5", 8, [](uvo_custom_view& v, cc_voice&) { v.midi_note = 127.5f; }, 32640},
    {"note 128", 8, [](uvo_custom_view& v, cc_voice&) { v.midi_note = 128; }, -1},
    {"note NaN", 8, [](uvo_custom_view& v, cc_voice&) { v.midi_note = NaN; }, -1},
    {"note negative", 8, [](uvo_custom_view& v, cc_voice&) { v.midi_note = -1; }, -1},
    {"velocity", 9, [](uvo_custom_view&, cc_voice&) {}, 32768},
    {"velocity huge", 9, [](uvo_custom_view& v, cc_voice&) { v.velocity = Inf; }, 16 * 32768},
    {"velocity negative", 9, [](uvo_custom_view& v, cc_voice&) { v.velocity = -3; }, 0},
    {"amp0", 10, [](uvo_custom_view&, cc_voice&) {}, 2097152},
    {"amp", 11, [](uvo_custom_view&, cc_voice&) {}, 4194304},
    {"amp huge", 11, [](uvo_custom_view& v, cc_voice&) { v.amp = 1e30f; }, 64 * 8388608},
    {"amp NaN", 11, [](uvo_custom_view& v, cc_voice&) { v.amp = NaN; }, 0},
    {"amp increment", 12, [](uvo_custom_view&, cc_voice&) {}, 32768},
    {"amp falling", 12, [](uvo_custom_view& v, cc_voice&) { v.amp = 0.2f; }, -(2097152 - 1677721) / 64},
    {"duty", 13, [](uvo_custom_view& v, cc_voice&) { v.duty = 0.25f; }, 8192},
    {"duty above 1", 13, [](uvo_custom_view& v, cc_voice&) { v.duty = 7; }, 32768},
    {"pan", 14, [](uvo_custom_view& v, cc_voice&) { v.pan = 0.5f; }, 16384},
    {"pan NaN", 14, [](uvo_custom_view& v, cc_voice&) { v.pan = NaN; }, 0},
    {"feedback", 15, [](uvo_custom_view& v, cc_voice&) { v.feedback = 0.125f; }, 4096},
    {"filter", 16, [](uvo_custom_view& v, cc_voice&) { v.filter_freq_hz = 1234.9f; }, 1234},
    {"filter above 30 kHz", 16, [](uvo_custom_view& v, cc_voice&) { v.filter_freq_hz = 40000; }, 30000},
    {"filter unset (NaN)", 16, [](uvo_custom_view& v, cc_voice&) { v.filter_freq_hz = NaN; }, 0},
    {"resonance", 17, [](uvo_custom_view& v, cc_voice&) { v.resonance = 0.7f; }, 179},
    {"resonance huge", 17, [](uvo_custom_view& v, cc_voice&) { v.resonance = 1e6f; }, 64 * 256},
    {"preset is the slot used", 18, [](uvo_custom_view&, cc_voice&) {}, 1},
    {"bus", 19, [](uvo_custom_view&, cc_voice&) {}, 3},
    {"reserved", 20, [](uvo_custom_view&, cc_voice& c) { c.time = 99; }, 0},
    {"reserved", 23, [](uvo_custom_view&, cc_voice& c) { c.time = 99; }, 0},
    {"state 0", 24, [](uvo_custom_view&, cc_voice& c) { c.state[0] = -5; }, -5},
    {"state 7", 31, [](uvo_custom_view&, cc_voice& c) { c.state[7] = 77; }, 77},
};

TEST(CcParams, EachWordFromTheOscillator) {
  for (const ParamRow& row : kParamRows) {
    uvo_custom_view v = plain_view();
    cc_voice c{};
    row.set(v, c);
    int32_t p[CC_PARAM_WORDS];
    cc_fill_params(p, 17, 1, v, c);
    EXPECT_EQ(p[row.word], row.want) << row.what << " (word " << row.word << ")";
  }
}

// ---------------------------------------------------------------------------
// Oscillator slots

TEST_F(Slots, TwoOscillatorsOnOneSlotKeepTheirVoicesButShareGlobals) {
  Program probe(kProbe);
  probe.bind(1);
  note(4, 1);
  render_elsewhere(3);
  note(9, 1, 1, 880);
  render_elsewhere(2);
  const cc_voice& a = voice(4);
  const cc_voice& b = voice(9);
  EXPECT_EQ(a.time, 5u * 64);
  EXPECT_EQ(b.time, 2u * 64);
  EXPECT_EQ(a.state[0], 4 * 64);  // P_T at the start of its 5th block
  EXPECT_EQ(b.state[0], 64);
  EXPECT_EQ(a.state[2], 4);
  EXPECT_EQ(b.state[2], 9);
  EXPECT_EQ(a.state[4], 5);  // own state words carry over
  EXPECT_EQ(b.state[4], 2);
  EXPECT_NEAR(a.phase / 4294967296.0, std::fmod(5 * 64 * 440 / 44100.0, 1), 1e-4);
  EXPECT_NEAR(b.phase / 4294967296.0, std::fmod(2 * 64 * 880 / 44100.0, 1), 1e-4);
  // Seven runs of one program: its counter is common to both voices.
  EXPECT_EQ(std::max(a.state[3], b.state[3]), 7);
  EXPECT_EQ(a.state[5], 1);
  cc_slot_stats s = cc_osc_slot_stats(1);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.runs, 7u);
  EXPECT_EQ(s.error, nullptr);
}

TEST_F(Slots, PresetOutsideTheSlotsUsesSlotZero) {
  Program probe(kProbe);
  probe.bind(0);
  note(3, 7);
  render_elsewhere(2);
  EXPECT_EQ(cc_osc_slot_stats(0).runs, 2u);
  EXPECT_EQ(voice(3).state[5], 0);
}

TEST_F(Slots, NoteOnStartsTheVoiceAtTheOscillatorsPhase) {
  Program probe(kProbe);
  probe.bind(0);
  uvo_event e = osc_event(6);
  e.wave = CUSTOM;
  e.preset = 0;
  e.freq_coefs[0] = 100;
  e.phase = 0.25f;
  e.velocity = 1;
  send(e);
  render_elsewhere(1);
  EXPECT_EQ(voice(6).state[1], 0x40000000);
  EXPECT_EQ(voice(6).note_on, 0);
}

TEST_F(Slots, WithTheCustomFeatureClearNothingRenders) {
  start([](uvo_config& c) { c.features &= ~UVO_FEATURE_CUSTOM; });
  Program probe(kProbe);
  probe.bind(0);
  note(2, 0);
  EXPECT_EQ(render_elsewhere(4), 0);
  EXPECT_EQ(cc_osc_slot_stats(0).runs, 0u);
}

TEST_F(Slots, ARunawayStopsItsSlotAndFallsSilent) {
  Program runaway(kRunaway);
  Program probe(kProbe);
  runaway.bind(2);
  probe.bind(0);
  note(1, 2);
  note(5, 0);
  render_elsewhere(1);
  cc_slot_stats s = cc_osc_slot_stats(2);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.runs, 1u);
  EXPECT_STREQ(s.error, "ran too long (a loop that never ends?)");
  EXPECT_TRUE(cc_osc_slot_stats(0).active);  // only that slot stops
  note(5, 0, 0);
  render_elsewhere(3);
  EXPECT_EQ(render_elsewhere(2), 0);
  EXPECT_EQ(cc_osc_slot_stats(2).runs, 1u);
}

TEST_F(Slots, ProgramCallOnAHandFilledBlockEqualsTheSlotsOutput) {
  Program sine(kSine);
  sine.bind(0);
  note(8, 0);
  render_elsewhere(2);
  int32_t from_slot[UVO_BLOCK_FRAMES] = {};
  uvo_lock();
  cc_osc_table()->render(from_slot, 8);
  uvo_unlock();

  // The same run by hand: 440 Hz, two blocks in, full amplitude both ends.
  int32_t params[CC_PARAM_WORDS] = {};
  params[5] = 42852281;
  params[6] = (int32_t)(2u * 64 * 42852281u);
  params[10] = params[11] = 8388608;
  int32_t by_hand[UVO_BLOCK_FRAMES] = {};
  cc_vm vm;
  cc_vm_init(&vm, sine.p.stack, CC_CALL_STACK_SIZE, sine.p.image, sine.p.image_size);
  cc_vm_map(&vm, 0x10000000, by_hand, sizeof by_hand, true);
  cc_vm_map(&vm, 0x20000000, params, sizeof params, true);
  const int32_t args[3] = {0x10000000, 64, 0x20000000};
  cc_run(&vm, sine.entry("render"), args, 3, CC_CALL_BUDGET);
  ASSERT_EQ(vm.error, nullptr);
  for (int i = 0; i < UVO_BLOCK_FRAMES; i++) ASSERT_EQ(by_hand[i], from_slot[i]) << "sample " << i;
  EXPECT_GT(from_slot[3], 0);
}

TEST_F(Slots, AReleasedNoteRunsOutAndStops) {
  Program sine(kSine);
  sine.bind(0);
  note(8, 0);
  render_elsewhere(2);
  note(8, 0, 0);
  render_elsewhere(1);
  EXPECT_NE(osc(8)->note_off_clock, -1);
  EXPECT_EQ(osc(8)->note_on_clock, -1);
  render_elsewhere(4);
  EXPECT_EQ(osc(8)->status, SYNTH_OFF);
}

TEST(SlotsForeign, AnotherModulesTableRefusesTheBinding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing registered yet
  EXPECT_EXIT(
      {
        static const uvo_custom_osc other = {};
        uvo_register_custom_osc(&other);
        Program probe(kProbe);
        int status = cc_osc_slot_bind(1, probe.p.image, probe.p.image_size, probe.entry("render"));
        bool stopped = !cc_osc_slot_stats(1).active;
        exit(status == CC_BIND_TAKEN && stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Stopping and closing wait for a run in flight, however long it takes.
TEST_F(Slots, BindStopAndCloseWhileRendering) {
  note(0, 0);
  note(1, 1);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    on_audio_thread = true;
    while (!done) uvo_render_block();
  });
  for (int round = 0; round < 6; round++) {
    Program slow(kSlow);
    Program probe(kProbe);
    slow.bind(0);
    probe.bind(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    if (round % 2) cc_osc_slot_stop(0);
    slow.close();  // the render inside it must be over before the image goes
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  audio.join();
  EXPECT_FALSE(cc_osc_slot_stats(0).active);
  EXPECT_FALSE(cc_osc_slot_stats(1).active);
}

// ---------------------------------------------------------------------------
// The steps every run of one block shares

// A render that counts `count` loop rounds into the global `rounds` and
// fills its block; compiled from text so that the count is a constant.
std::string burner(long count) {
  return "int rounds;\nint render(int *b, int n, int *p) {\n"
         "  for (int i = 0; i < " + std::to_string(count) + "; i++) rounds++;\n"
         "  for (int i = 0; i < n; i++) b[i] = 1 << 20;\n  return 0;\n}\n";
}

// One render of `source` on this thread as the slot runs it, within `budget`
// steps: the steps it took, and its parameter block afterwards in `params`.
uint64_t render_here(const std::string& source, uint64_t budget = CC_AUDIO_BUDGET,
                     int32_t* params = nullptr) {
  cc_program p{};
  char err[CC_ERROR_SIZE];
  EXPECT_EQ(cc_compile(source.c_str(), &p, err), CC_OK) << err;
  static int32_t block[UVO_BLOCK_FRAMES], own[CC_PARAM_WORDS];
  static uint8_t stack[CC_AUDIO_STACK_SIZE];
  if (!params) params = own;
  memset(params, 0, CC_PARAM_WORDS * sizeof(int32_t));
  cc_vm vm;
  cc_vm_init(&vm, stack, sizeof stack, p.image, p.image_size);
  cc_vm_map(&vm, CC_BUFFER_BASE, block, sizeof block, true);
  cc_vm_map(&vm, 0x20000000, params, CC_PARAM_WORDS * sizeof(int32_t), true);
  const int32_t args[3] = {(int32_t)CC_BUFFER_BASE, UVO_BLOCK_FRAMES, 0x20000000};
  cc_run(&vm, CC_IMAGE_BASE + (uint32_t)cc_program_find(&p, "render"), args, 3, budget);
  cc_program_free(&p);
  return vm.steps;
}

// Loop rounds that make one render take about `share` of the block's steps.
long rounds_for(double share) {
  static const double per_round = (double)(render_here(burner(2000)) - render_here(burner(1000))) / 1000;
  static const double fixed = (double)render_here(burner(1000)) - 1000 * per_round;
  return (long)((share * (double)CC_BLOCK_BUDGET - fixed) / per_round);
}

struct BudgetRow {
  const char* what;
  double share[CC_SLOTS];  // one render of each slot's program, of the block's steps (0: unbound)
  int voices[CC_SLOTS];    // voices playing each slot, on oscillators in slot order
  bool active[CC_SLOTS];   // after three blocks
  uint32_t runs[CC_SLOTS];
};

const BudgetRow kBudgetRows[] = {
    {"a render within its own budget but past the block's", {1.5, 0, 0, 0}, {1, 0, 0, 0},
     {false, false, false, false}, {1, 0, 0, 0}},
    {"the second voice of a slot goes past", {0.6, 0, 0, 0}, {2, 0, 0, 0},
     {false, false, false, false}, {2, 0, 0, 0}},
    {"the slot that goes past stops, the one before it plays on", {0.6, 0.6, 0, 0}, {1, 1, 0, 0},
     {true, false, false, false}, {3, 1, 0, 0}},
    {"after a runaway the later slot is skipped in that block, not stopped", {1.5, 0.1, 0, 0},
     {1, 1, 0, 0}, {false, true, false, false}, {1, 2, 0, 0}},
    {"the budget is per block: four slots of a fifth each play on", {0.2, 0.2, 0.2, 0.2},
     {1, 1, 1, 1}, {true, true, true, true}, {3, 3, 3, 3}},
};

class SlotBudget : public Slots, public ::testing::WithParamInterface<BudgetRow> {};

TEST_P(SlotBudget, TheSlotThatRunsPastTheBlockStops) {
  const BudgetRow& row = GetParam();
  std::vector<std::unique_ptr<Program>> programs;
  uint16_t osc = 0;
  for (int s = 0; s < CC_SLOTS; s++) {
    if (row.share[s] == 0) continue;
    std::string source = burner(rounds_for(row.share[s]));
    programs.push_back(std::make_unique<Program>(source.c_str()));
    programs.back()->bind(s);
    for (int v = 0; v < row.voices[s]; v++) note(osc++, (int16_t)s);
  }
  render_elsewhere(3);
  for (int s = 0; s < CC_SLOTS; s++) {
    if (row.share[s] == 0) continue;
    cc_slot_stats st = cc_osc_slot_stats(s);
    EXPECT_EQ(st.active, row.active[s]) << "slot " << s;
    EXPECT_EQ(st.runs, row.runs[s]) << "slot " << s;
    if (!row.active[s]) {
      EXPECT_STREQ(st.error, "ran too long (a loop that never ends?)") << "slot " << s;
    }
    if (row.active[s]) {
      EXPECT_EQ(st.error, nullptr) << "slot " << s;
    }
  }
}

void PrintTo(const BudgetRow& row, std::ostream* os) { *os << row.what; }

INSTANTIATE_TEST_SUITE_P(Rows, SlotBudget, ::testing::ValuesIn(kBudgetRows));

// What a never-ending render gets done in one block: what the block's steps allow.
TEST_F(Slots, ARunawayTakesTheBlocksStepsAndNoMore) {
  const char* const counter = "int render(int *b, int n, int *p) { while (1) p[P_STATE]++; return 0; }";
  int32_t params[CC_PARAM_WORDS];
  render_here(counter, CC_BLOCK_BUDGET, params);
  const int32_t in_block = params[CC_P_STATE];
  render_here(counter, CC_AUDIO_BUDGET, params);
  ASSERT_LT(in_block, params[CC_P_STATE]);
  Program running(counter);
  running.bind(0);
  note(0, 0);
  render_elsewhere(2);
  EXPECT_EQ(voice(0).state[0], in_block);
  EXPECT_FALSE(cc_osc_slot_stats(0).active);
}

// Sixteen voices on one runaway slot (translated where the host has the translator): the
// first takes the block's steps, exactly as the interpreter counts them, and stops the slot;
// the other fifteen never run.
TEST_F(Slots, ARunawayOnSixteenVoicesStopsAfterTheFirst) {
  const char* const counter = "int render(int *b, int n, int *p) { while (1) p[P_STATE]++; return 0; }";
  int32_t params[CC_PARAM_WORDS];
  render_here(counter, CC_BLOCK_BUDGET, params);
  Program running(counter);
  running.bind(1);
  for (uint16_t osc = 0; osc < 16; osc++) note(osc, 1);
  EXPECT_EQ(render_elsewhere(3), 0);
  EXPECT_EQ(voice(0).state[0], params[CC_P_STATE]);
  for (uint16_t osc = 1; osc < 16; osc++) EXPECT_EQ(voice(osc).state[0], 0) << "voice " << osc;
  cc_slot_stats st = cc_osc_slot_stats(1);
  EXPECT_FALSE(st.active);
  EXPECT_EQ(st.runs, 1u);
  EXPECT_STREQ(st.error, "ran too long (a loop that never ends?)");
}

TEST_F(Slots, AnEffectAfterTheBlocksStepsAreSpentIsSkippedNotStopped) {
  Program runaway(kRunaway);
  Program zero(kZeroBus);
  runaway.bind(0);
  note(0, 0);
  note(10, 0, 1, 440, SINE);
  cc_effect_bind(0, zero.p.image, zero.p.image_size, zero.entry("process"));
  EXPECT_GT(render_elsewhere(1), 0);  // the sine passes unprocessed
  EXPECT_TRUE(cc_effect_stats().active);
  EXPECT_EQ(cc_effect_stats().runs, 0u);
  EXPECT_EQ(render_elsewhere(2), 0);  // the runaway stopped: the effect runs again
  EXPECT_EQ(cc_effect_stats().runs, 2u);
}

// ---------------------------------------------------------------------------
// The effect slot

std::atomic<int> previous_calls{0};
void counting_hook(uint16_t, int32_t*, uint16_t) { previous_calls++; }

TEST_F(Slots, TheEffectRunsAfterThePreviousHookAndNeverTwice) {
  uvo_config_in_force()->bus_hook = counting_hook;
  note(10, 0, 1, 440, SINE);
  render_elsewhere(2);
  previous_calls = 0;
  render_elsewhere(1);
  const int per_block = previous_calls;
  ASSERT_GT(per_block, 0);

  Program zero(kZeroBus);
  cc_effect_bind(0, zero.p.image, zero.p.image_size, zero.entry("process"));
  cc_effect_bind(0, zero.p.image, zero.p.image_size, zero.entry("process"));  // not chained to itself
  EXPECT_EQ(render_elsewhere(2), 0);
  previous_calls = 0;
  render_elsewhere(1);
  EXPECT_EQ(previous_calls, per_block);
  cc_slot_stats s = cc_effect_stats();
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.runs, 3u);

  cc_effect_stop();  // disabled, the hook only passes the call on
  EXPECT_GT(render_elsewhere(2), 0);
  previous_calls = 0;
  render_elsewhere(1);
  EXPECT_EQ(previous_calls, per_block);
  EXPECT_FALSE(cc_effect_stats().active);
}

// Bound while the engine runs, before a restart, or while it is stopped: the
// effect runs from the start's first block, and is reported as running (what
// will run) from its binding, as an oscillator slot is.
struct EffectStartRow {
  const char* what;
  bool bind_running;  // bind before the restart (else with the engine stopped)
};

class EffectAcrossStarts : public Slots, public ::testing::WithParamInterface<EffectStartRow> {};

TEST_P(EffectAcrossStarts, RunsFromTheFirstBlockAfterTheStart) {
  Program zero(kZeroBus);
  if (GetParam().bind_running) {
    cc_effect_bind(0, zero.p.image, zero.p.image_size, zero.entry("process"));
    EXPECT_TRUE(cc_effect_stats().active);
  }
  uvo_stop();
  if (!GetParam().bind_running) cc_effect_bind(0, zero.p.image, zero.p.image_size, zero.entry("process"));
  EXPECT_TRUE(cc_effect_stats().active) << "it runs from the start, as a bound slot does";
  Program sine(kSine);
  sine.bind(1);
  EXPECT_TRUE(cc_osc_slot_stats(1).active);
  start();
  EXPECT_TRUE(cc_effect_stats().active);
  note(10, 0, 1, 440, SINE);
  EXPECT_EQ(render_elsewhere(3), 0);
  EXPECT_EQ(cc_effect_stats().runs, 3u);
  cc_effect_stop();
  start();
  EXPECT_FALSE(cc_effect_stats().active);  // stopped stays stopped across a start
  note(10, 0, 1, 440, SINE);
  EXPECT_GT(render_elsewhere(3), 0);
}

void PrintTo(const EffectStartRow& row, std::ostream* os) { *os << row.what; }

INSTANTIATE_TEST_SUITE_P(Rows, EffectAcrossStarts,
                         ::testing::Values(EffectStartRow{"bound before a restart", true},
                                           EffectStartRow{"bound while stopped", false}));

TEST_F(Slots, AFaultingEffectStopsAndKeepsItsText) {
  Program bad(R"(int process(int *b, int f, int c) { int *q = 0; return *q; })");
  cc_effect_bind(0, bad.p.image, bad.p.image_size, bad.entry("process"));
  note(10, 0, 1, 440, SINE);
  render_elsewhere(3);
  cc_slot_stats s = cc_effect_stats();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.runs, 1u);
  EXPECT_STREQ(s.error, "bad memory read");
  EXPECT_GT(render_elsewhere(1), 0);
}

TEST_F(Slots, NoAudioThreadAllocationOverTenThousandBlocks) {
  static std::atomic<int> engine_allocations{0};
  Program sine(kSine);
  Program zero(kZeroBus);
  sine.bind(0);
  sine.bind(3);
  for (uint16_t o = 0; o < 4; o++) note(o, (int16_t)(o % 2 ? 3 : 0));
  cc_effect_bind(5, zero.p.image, zero.p.image_size, zero.entry("process"));
  render_elsewhere(4);
  audio_allocations = 0;
  uvo_set_allocator([](uint32_t size, uint32_t) -> void* {
    if (on_audio_thread) engine_allocations++;
    return malloc(size);
  });
  render_elsewhere(10000);
  EXPECT_EQ(audio_allocations, 0);
  EXPECT_EQ(engine_allocations, 0);
  EXPECT_GE(cc_osc_slot_stats(0).runs, 10000u);
}

}  // namespace
