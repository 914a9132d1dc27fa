// Engine configuration and lifecycle: defaults, the desktop record, start,
// stop, the full reset, hook chaining, error counting, failed starts.
#include <functional>
#include <vector>

#include "deltas.h"
#include "message.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// The getter widens each member to long, so counts, flags, pointers, floats and array elements can
// share one table and be compared as whole numbers.
struct ConfigField {
  const char* name;
  std::function<long(const uvo_config&)> get;
  long default_value;
  long desktop_value;
};

// Hooks are reduced to 0 or 1, and array members are sampled at a single index. The desktop
// features differ from the default by one bit, 0x67 | 0x10 = 0x77. The load threshold is scaled by
// 100 and gets 0.5 added before the cast, because 0.98 has no exact float form and could otherwise
// truncate to 97.
const ConfigField kFields[] = {
    {"features", [](const uvo_config& c) { return (long)c.features; }, 0x67, 0x77},
    {"reserved", [](const uvo_config& c) { return (long)c.reserved; }, 3, 3},
    {"sysex_stream", [](const uvo_config& c) { return (long)c.sysex_stream; }, 0, 0},
    {"audio", [](const uvo_config& c) { return (long)c.audio; }, 0, 4},
    {"max_oscs", [](const uvo_config& c) { return (long)c.max_oscs; }, 250, 1024},
    {"max_buses", [](const uvo_config& c) { return (long)c.max_buses; }, 4, 16},
    {"ks_oscs", [](const uvo_config& c) { return (long)c.ks_oscs; }, 1, 1},
    {"max_sequences", [](const uvo_config& c) { return (long)c.max_sequences; }, 256, 1024},
    {"max_voices", [](const uvo_config& c) { return (long)c.max_voices; }, 64, 192},
    {"max_synths", [](const uvo_config& c) { return (long)c.max_synths; }, 64, 64},
    {"max_memory_patches", [](const uvo_config& c) { return (long)c.max_memory_patches; }, 32, 32},
    {"render_hook", [](const uvo_config& c) { return (long)(c.render_hook != nullptr); }, 0, 0},
    {"overload_hook", [](const uvo_config& c) { return (long)(c.overload_hook != nullptr); }, 0, 0},
    {"render_load_threshold_x100",
     [](const uvo_config& c) { return (long)(c.render_load_threshold * 100 + 0.5f); }, 98, 98},
    {"overload_hold_ms", [](const uvo_config& c) { return (long)c.overload_hold_ms; }, 250, 250},
    {"platform_pins8", [](const uvo_config& c) { return (long)c.platform_pins8[0]; }, 0xFF, 0xFF},
    {"platform_pins16", [](const uvo_config& c) { return (long)c.platform_pins16[3]; }, 0xFFFF, 0xFFFF},
    {"alloc_class", [](const uvo_config& c) { return (long)c.alloc_class[5]; }, 0, 0},
    {"capture_device", [](const uvo_config& c) { return (long)c.capture_device; }, -1, -1},
    {"playback_device", [](const uvo_config& c) { return (long)c.playback_device; }, -1, -1},
};

class ConfigDefaults : public ::testing::TestWithParam<ConfigField> {};

TEST_P(ConfigDefaults, DefaultAndDesktopValues) {
  const ConfigField& f = GetParam();
  uvo_config c;
  memset(&c, 0x5A, sizeof c);  // every field must be written
  EXPECT_EQ(f.get(*uvo_default_config(&c)), f.default_value);
  // Filled again so that a member uvo_desktop_config leaves unwritten shows the 0x5A pattern and
  // not the value the default call has just stored.
  memset(&c, 0x5A, sizeof c);
  EXPECT_EQ(f.get(*uvo_desktop_config(&c)), f.desktop_value);
}

// googletest accepts only letters, digits and underscores in these names and needs them unique, so
// a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Fields, ConfigDefaults, ::testing::ValuesIn(kFields),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------

class Lifecycle : public Engine {};

TEST_F(Lifecycle, ZeroBusesStartsWithFour) {
  start([](uvo_config& c) { c.max_buses = 0; });
  ASSERT_TRUE(uvo_is_running());
  EXPECT_EQ(uvo_config_in_force()->max_buses, 4);
  // 254 is the 250 oscillators of the default configuration plus the 4 buses, so the count follows
  // the corrected bus number and not the 0 that was asked for.
  EXPECT_EQ(uvo_engine.num_entries, 254u);
}

TEST_F(Lifecycle, StartStartsFromAClearState) {
  EXPECT_TRUE(uvo_is_running());
  EXPECT_EQ(uvo_engine.tempo, 108.0f);
  EXPECT_EQ(uvo_engine.latency_ms, 0);
  EXPECT_EQ(uvo_sysclock_ms(), 0u);
  EXPECT_EQ(uvo_engine.queue.head, nullptr);
  EXPECT_EQ(deltas_pool_blocks(), DELTA_BLOCKS_AT_START);
  for (uint32_t i = 0; i < uvo_engine.num_entries; i++) ASSERT_EQ(osc(i), nullptr) << i;
  EXPECT_EQ(uvo_render_load(), 0.0f);
}

TEST_F(Lifecycle, SecondStartKeepsTheRunningEngine) {
  // Oscillator 3 is the witness: a restart would lose its record, and the 10 asked for below would
  // replace the 250 in force.
  send(osc_event(3));
  render();
  ASSERT_NE(osc(3), nullptr);
  uvo_config c;
  uvo_default_config(&c);
  c.max_oscs = 10;
  uvo_start(&c);
  EXPECT_NE(osc(3), nullptr);
  EXPECT_EQ(uvo_config_in_force()->max_oscs, 250);
}

TEST_F(Lifecycle, StopTwiceAndRenderWhenStoppedAreHarmless) {
  uvo_stop();
  uvo_stop();
  EXPECT_FALSE(uvo_is_running());
  // A stopped engine still has to hand out a readable block. 128 samples are 64 frames for two
  // channels.
  const int16_t* out = uvo_render_block();
  for (int i = 0; i < 128; i++) ASSERT_EQ(out[i], 0);
  send(osc_event(0));  // dropped: no engine
}

TEST_F(Lifecycle, FullResetForgetsOscillatorsVolumesAndNoise) {
  uvo_event e = osc_event(5);
  e.wave = NOISE;
  e.volume = 0.25f;
  e.velocity = 1;
  send(e);
  render(3);
  ASSERT_NE(osc(5), nullptr);
  // The event named oscillator 5, yet its volume lands in the engine's bus 0 entry. 0.25 is exact
  // in binary, so plain equality is enough.
  ASSERT_EQ(uvo_engine.volume[0], 0.25f);
  uvo_reset_all();
  // Drawn right after the reset, so this is the first number of the sequence. Drawing it also
  // moves the generator on, which gives the second reset something to undo.
  int32_t first = uvo_random();
  EXPECT_EQ(osc(5), nullptr);
  EXPECT_EQ(uvo_engine.volume[0], 1.0f);
  uvo_reset_all();
  EXPECT_EQ(uvo_random(), first) << "the noise generator restarts from 517730";
}

// The records are moved up to a cache line into their allocation, which
// whatever the allocator gives must still hold every one of them.
std::vector<std::pair<uintptr_t, uint32_t>> allocations;
// Notes every block's address and size so the test can find the one that holds the records. A size
// of 0 becomes malloc(1), since malloc(0) may return null and would look like a failed allocation.
void* recording_alloc(uint32_t size, uint32_t) {
  void* p = malloc(size ? size : 1);
  allocations.push_back({(uintptr_t)p, size});
  return p;
}

TEST_F(Lifecycle, OscillatorRecordsStartCacheLinesWithinTheirAllocation) {
  allocations.clear();
  uvo_set_allocator(recording_alloc);
  // This has to bring up a new engine and not keep the running one: the list was just cleared, so
  // the records can be found in it only if they are allocated again through recording_alloc.
  start();
  ASSERT_TRUE(uvo_is_running());
  const uintptr_t first = (uintptr_t)uvo_engine.records;
  const uintptr_t end = (uintptr_t)(uvo_engine.records + uvo_engine.num_entries);
  EXPECT_EQ(first % 64, 0u);
  bool inside = false;
  // The end is one past the last record, so this covers the whole array after its shift. A block
  // at 0x1010, for example, puts the first record at 0x1040, 48 bytes in, and must therefore be at
  // least 48 bytes larger than the records.
  for (auto [at, size] : allocations) inside = inside || (first >= at && end <= at + size);
  EXPECT_TRUE(inside);
}

TEST_F(Lifecycle, RenderLoadThresholdIsStoredInMicroseconds) {
  uvo_set_render_load_threshold(0.5f);
  // A block of 64 frames at 44100 Hz lasts about 1451 us. Half of that is 725.5, cut to 725.
  EXPECT_EQ(uvo_engine.render_threshold_us, 725u);
  EXPECT_EQ(uvo_render_load(), 0.0f);
}

// Lives at namespace scope because the hook's lambda captures nothing. The test clears it first,
// since its loop takes a non-empty list as the sign that the guard has acted.
std::vector<float> overload_loads;

// The monitor smooths by 1/32; the guard acts once the smoothed time stayed at or over the
// threshold for more than the hold: it stops everything, queues the alarm and tells the hook.
TEST_F(Lifecycle, TheOverloadGuardActsAfterTheHoldAndSaysSo) {
  overload_loads.clear();
  uvo_config_in_force()->overload_hook = [](float load) { overload_loads.push_back(load); };
  // From a smoothed time of 0 this adds 3200 >> 5 = 100.
  uvo_note_render_time(3200);
  EXPECT_EQ(uvo_engine.render_smoothed_us, 100);
  // -100 / 32 is -3.125, which the shift rounds down to -4 and so gives 96. A division that
  // truncates would give 97.
  uvo_note_render_time(0);
  EXPECT_EQ(uvo_engine.render_smoothed_us, 96) << "100 + (-100 >> 5), an arithmetic shift";
  // Puts work for oscillator 3 in the queue, so that the last check has something whose absence
  // proves the emptying.
  uvo_add_message("v3w0f440l1");
  uvo_set_render_load_threshold(0.5f);  // 725 us
  int blocks = 0;
  // The cap of 1000 blocks turns a guard that never acts into a failed assertion below instead of
  // an endless loop.
  while (overload_loads.empty() && blocks < 1000) {
    // From 96 the smoothed time goes 249, 397, 540, 679, 814, so it passes 725 on the fifth block,
    // and the hold is counted from about there.
    uvo_note_render_time(5000);
    blocks++;
  }
  ASSERT_EQ(overload_loads.size(), 1u);
  uint32_t hold = uvo_engine.overload_hold_blocks;
  // 250 ms is 250000 us, and 250000 / 1451 in whole numbers is 172 blocks.
  EXPECT_EQ(hold, 250u * 1000 / 1451);
  EXPECT_GT(blocks, (int)hold);
  EXPECT_LT(blocks, (int)hold + 40) << "the smoothed time reaches the threshold in a few dozen blocks";
  EXPECT_GT(overload_loads[0], 0.5f);
  EXPECT_EQ(uvo_render_load(), 0.0f) << "the monitor starts over";
  uvo_flush_diagnostics();
  EXPECT_NE(diagnostics().find("UVO: CPU overload (render "), std::string::npos);
  // The alarm plays on the last oscillator, 249 here. Its notes must be queued after the queue is
  // emptied, or they would be thrown away with the rest.
  int alarm_notes = 0;
  for (const delta* d = uvo_engine.queue.head; d; d = d->next)
    if (d->code == VELOCITY && d->osc == uvo_engine.config.max_oscs - 1 && delta_float(d) == 1.0f)
      alarm_notes++;
  EXPECT_EQ(alarm_notes, 4);
  for (const delta* d = uvo_engine.queue.head; d; d = d->next) EXPECT_NE(d->osc, 3) << "the queue was emptied";
  uvo_config_in_force()->overload_hook = nullptr;
}

// ---------------------------------------------------------------------------
// Hooks: an installer keeps the previous hook and its own calls it.

std::vector<std::string> calls;
// uvo_hook_install stores the hook it replaces in these. Null means there was none before, so each
// hook tests its pointer before calling on.
uvo_render_fn kept_by_a = nullptr;
uvo_render_fn kept_by_b = nullptr;
void hook_a() {
  if (kept_by_a) kept_by_a();
  calls.push_back("a");
}
void hook_b() {
  calls.push_back("b");
  if (kept_by_b) kept_by_b();
}

// The log and the kept pointers are globals that outlive a test, so each test must start with them
// cleared or it could call into a chain left by another.
class Hooks : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    calls.clear();
    kept_by_a = kept_by_b = nullptr;
  }
};

TEST_F(Hooks, InstalledOnceKeepsThePreviousHookAndCallsIt) {
  // A reference into the configuration in force, so an install takes effect on the running engine
  // without a restart.
  uvo_render_fn& slot = uvo_config_in_force()->render_hook;
  EXPECT_TRUE(uvo_hook_install(slot, hook_a, kept_by_a));
  EXPECT_TRUE(uvo_hook_install(slot, hook_b, kept_by_b));
  EXPECT_FALSE(uvo_hook_install(slot, hook_b, kept_by_b)) << "already installed";
  // Were hook_b kept as its own predecessor, it would call itself without end at the next block.
  EXPECT_EQ(kept_by_b, hook_a) << "a second install must not keep the hook itself";
  EXPECT_EQ(kept_by_a, nullptr);
  // hook_b was installed last and runs first. It logs before calling on to hook_a, which finds no
  // predecessor and then logs, giving b, a for each of the two blocks.
  render(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a", "b", "a"}));
}

// Indexed by bus number without a check, so it needs an entry for each bus. 16 matches the desktop
// record's max_buses, and this test runs with 4.
uint32_t bus_calls[16];
void count_bus(uint16_t bus, int32_t*, uint16_t n) {
  EXPECT_EQ(n, 64);
  bus_calls[bus]++;
}

TEST_F(Hooks, BusHookRunsForEveryBusInUse) {
  memset(bus_calls, 0, sizeof bus_calls);
  uvo_config_in_force()->bus_hook = count_bus;
  uvo_event e = osc_event(0);
  // Only bus 2 gets an oscillator, yet the hook is expected on 0 and 1 too: a bus counts as in use
  // up to the highest one addressed, and bus 3 stays out.
  e.bus = 2;
  send(e);
  render(3);
  EXPECT_EQ(bus_calls[0], 3u);
  EXPECT_EQ(bus_calls[1], 3u);
  EXPECT_EQ(bus_calls[2], 3u);
  EXPECT_EQ(bus_calls[3], 0u);
}

// ---------------------------------------------------------------------------

class Errors : public Engine {};

TEST_F(Errors, OnlyTheFirstErrorAfterAStartIsPrinted) {
  uvo_error_once("alloc_osc: out of memory allocating osc %d\n", 7);
  uvo_error_once("sequencer fire");
  uvo_error_once("ticks_message");
  // diagnostics() gives the text gathered since its last call, so the comparison after the restart
  // sees only the new message. The errors that print nothing are still counted.
  EXPECT_EQ(diagnostics(), "alloc_osc: out of memory allocating osc 7\n");
  EXPECT_EQ(uvo_error_count(), 3u);
  // A new start sets the count back to 0, and with it the right of the next error to be printed.
  start();
  EXPECT_EQ(uvo_error_count(), 0u);
  uvo_error_once("add_event ticks");
  EXPECT_EQ(diagnostics(), "add_event ticks");
}

TEST_F(Errors, DumpLevelZeroPrintsNothingAndClearsTheDebugLevel) {
  uvo_dump_state(1);
  EXPECT_NE(diagnostics().find("deltas_queue len 0, free len 4096\n"), std::string::npos);
  uvo_dump_state(0);
  EXPECT_EQ(uvo_engine.debug_level, 0);
  EXPECT_EQ(diagnostics(), "");
  render();
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(Errors, DebugLevelPrintsOneRenderLine) {
  uvo_dump_state(1);
  // Throws away the dump's own text, so that what remains below comes from the two rendered
  // blocks, which together print a single line.
  diagnostics();
  render(2);
  EXPECT_EQ(diagnostics(), "time 0 core 0 bus 0 max_max=0.000 post-eq max=0.000\n");
}

// Text printed under the engine lock waits in a queue; it comes out whole,
// however long each piece is, in order, with nothing glued together.
TEST_F(Errors, QueuedTextComesOutWholeAtAnyLength) {
  std::string expected;
  {
    engine_lock_guard hold;
    // Each length picks a different letter, so pieces that are glued together or out of order show
    // up. 65600 lies past 65535, where a 16-bit length would wrap to 64.
    for (size_t len : {10u, 239u, 240u, 241u, 5000u, 65600u, 3u}) {
      std::string line(len, (char)('a' + len % 26));
      uvo_printf("%s\n", line.c_str());
      expected += line + "\n";
    }
    for (int i = 0; i < 300; i++) {  // more texts than the queue once had slots
      uvo_printf("line %d\n", i);
      expected += "line " + std::to_string(i) + "\n";
    }
  }
  // This text is not queued, but it must still come after everything that waited while the lock
  // was held.
  std::string long_line(3000, 'z');  // printed at once, outside the lock
  uvo_printf("%s\n", long_line.c_str());
  expected += long_line + "\n";
  EXPECT_EQ(diagnostics(), expected);
}

TEST_F(Errors, DumpLevelTwoShowsBusesAndOscillators) {
  // Oscillator 0 is left undefined on purpose, so that one dump shows both the line for a missing
  // record and the one for a live record.
  send(osc_event(1));
  render();
  uvo_dump_state(2);
  std::string d = diagnostics();
  EXPECT_NE(d.find("global: volume 1.000 1.000 1.000 1.000 bend 0.000000 bus 0 eq: 1.000000 "
                   "1.000000 1.000000 \n"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("osc 0 not defined\n"), std::string::npos);
  EXPECT_NE(d.find("osc 1: status 0 role 0 wave 0"), std::string::npos);
  EXPECT_NE(d.find("  amp_coefs: 1.000 0.000 1.000 1.000 0.000"), std::string::npos);
  EXPECT_EQ(d.find("eg0 (type"), std::string::npos) << "breakpoints only from level 4";
}

// ---------------------------------------------------------------------------
// A failed allocation at start leaves the engine stopped, never half built.

int fail_at;
int alloc_calls;
// Counts from 1 and refuses exactly one request; later ones succeed again. The start therefore has
// to give up because of that single null, not because memory stays short.
void* failing_alloc(uint32_t size, uint32_t) {
  return ++alloc_calls == fail_at ? nullptr : malloc(size ? size : 1);
}

struct FailedStart {
  const char* name;
  int fail_at;        // which allocation of the start fails
  const char* text;   // what it prints
};

// Engine already brings in the googletest base class, so only the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test.
class StartFailure : public Engine, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(StartFailure, LeavesTheEngineStoppedWithItsMessage) {
  // The engine is stopped before the counter is zeroed and the allocator swapped, so that the
  // count begins with the first allocation of the start under test.
  uvo_stop();
  alloc_calls = 0;
  fail_at = GetParam().fail_at;
  uvo_set_allocator(failing_alloc);
  start();
  EXPECT_FALSE(uvo_is_running());
  EXPECT_EQ(diagnostics(), GetParam().text);
  const int16_t* out = uvo_render_block();
  EXPECT_EQ(out[0], 0);
  // Passing null takes failing_alloc out again. The start that follows shows that the failed one
  // left nothing behind to block it.
  uvo_set_allocator(nullptr);
  start();
  EXPECT_TRUE(uvo_is_running());
}

// The numbers are positions in the order in which a start allocates with the default
// configuration. Adding, removing or moving an allocation there shifts every later row, and the
// messages carry the default counts of 4 buses and 64 synths.
INSTANTIATE_TEST_SUITE_P(
    Allocations, StartFailure,
    ::testing::Values(
        FailedStart{"volumes", 1, "unable to alloc 4 buses\n"},
        FailedStart{"bus_records", 3, "unable to alloc 4 bus states\n"},
        FailedStart{"midi_mappings", 5, "unable to alloc midi mappings for 64 channels\n"},
        FailedStart{"karplus_strong_buffers", 7, "unable to alloc 1 ks buffers\n"},
        FailedStart{"fm_scratch", 8, "unable to alloc fm scratch\n"},
        FailedStart{"oscillator_records", 9, "alloc_osc: out of memory allocating osc 0\n"},
        FailedStart{"voice_maps", 12, "unable to alloc 64 synths\n"},
        FailedStart{"synth_records", 16, "unable to alloc 64 synths\n"},
        FailedStart{"delta_pool", 27, "deltas_add_pool_block: out of memory - events will be dropped\n"},
        FailedStart{"mix_buffers", 30, "unable to alloc mix buffers for 4 buses\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
