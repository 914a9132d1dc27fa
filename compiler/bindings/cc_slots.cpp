// Oscillator slots, voice states, the parameter block and the effect slot.
#include "cc_slots.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"

namespace {

constexpr uint32_t PARAM_BASE = 0x20000000;
constexpr uint32_t BLOCK_BASE = CC_BUFFER_BASE;

struct cc_slot {
  std::atomic<int> active{0};
  uint8_t* image = nullptr;
  uint32_t image_size = 0;
  uint32_t entry = 0;
  cc_jit* jit = nullptr;  // made at bind, on the control thread; null runs interpreted
  std::atomic<uint32_t> renders{0};
  std::atomic<const char*> error{nullptr};
};

struct cc_effect_slot {
  std::atomic<int> enabled{0};
  std::atomic<int> in_flight{0};
  uint16_t bus = 0;
  uint8_t* image = nullptr;
  uint32_t image_size = 0;
  uint32_t entry = 0;
  cc_jit* jit = nullptr;
  std::atomic<uint32_t> runs{0};
  std::atomic<const char*> error{nullptr};
  uvo_bus_fn previous = nullptr;  // read and written under the engine lock
};

cc_slot slots[CC_SLOTS];
cc_effect_slot effect;
std::atomic<int> in_flight{0};
std::atomic<cc_voice*> voices{nullptr};
std::atomic<uint32_t> voice_count{0};
bool table_registered = false;

// Every audio-thread run uses this stack, one run at a time.
alignas(16) uint8_t audio_stack[CC_AUDIO_STACK_SIZE];

// The steps left to the block the engine is rendering, shared by every
// oscillator and effect run in it. Audio thread only.
struct block_budget {
  uint32_t block = UINT32_MAX;
  uint64_t left = 0;
};
block_budget budget;

uint64_t budget_left() {
  uint32_t now = uvo_render_serial();
  if (now != budget.block) {
    budget.block = now;
    budget.left = CC_BLOCK_BUDGET;
  }
  return std::min(budget.left, CC_AUDIO_BUDGET);
}

// Runs the entry within what the block has left, and charges the steps to it.
// The run that uses up the block fails as a runaway, like one past its own budget.
void run_in_block(cc_vm* vm, uint32_t entry, const int32_t* args) {
  cc_run(vm, entry, args, 3, budget_left());
  budget.left -= std::min(budget.left, vm->steps);
}

void wait_until(const std::atomic<int>& counter) {
  // Runs share a step budget per block, so this ends within a block.
  while (counter.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// float -> int: clamp to lo..hi (NaN to lo), scale, truncate toward zero.
int32_t fixed(float x, double lo, double hi, double scale) {
  double v = x;
  if (!(v >= lo)) v = lo;
  if (v > hi) v = hi;
  return (int32_t)(v * scale);
}

// Phase step per sample, wrapped to 32 bits; computed in 64 so that steps
// above half the sample rate wrap instead of overflowing.
uint32_t phase_step(float hz) {
  double v = (double)hz * 97391.54866213152;
  if (!(v >= 0)) return 0;
  if (v > 9.0e18) v = 9.0e18;
  return (uint32_t)(uint64_t)(int64_t)v;
}

void cc_osc_init() {}
void cc_osc_mod_trigger(uint16_t) {}
int32_t cc_osc_compute_mod(uint16_t, osc_state*) { return 0; }

void cc_osc_note_on(uint16_t osc, float) {
  cc_voice* v = voices.load(std::memory_order_acquire);
  if (!v || osc >= voice_count.load(std::memory_order_acquire)) return;
  uvo_custom_view view;
  if (!uvo_custom_osc_view(osc, &view)) return;
  cc_voice& voice = v[osc];
  voice.phase = view.phase > 0 && view.phase < 1 ? (uint32_t)((double)view.phase * 4294967296.0) : 0;
  voice.time = 0;
  voice.note_on = 1;
  memset(voice.state, 0, sizeof voice.state);
}

void cc_osc_note_off(uint16_t osc) { uvo_custom_osc_release(osc); }

int32_t cc_osc_render(int32_t* block, uint16_t osc) {
  uvo_custom_view view;
  bool known = uvo_custom_osc_view(osc, &view);
  int slot_no = known && view.preset >= 0 && view.preset < CC_SLOTS ? view.preset : 0;
  in_flight.fetch_add(1);
  int32_t peak = 0;
  cc_slot& slot = slots[slot_no];
  cc_voice* all = voices.load(std::memory_order_acquire);
  if (known && slot.active.load() && all && osc < voice_count.load(std::memory_order_acquire) &&
      (view.amp != 0 || view.last_amp != 0)) {
    cc_voice& voice = all[osc];
    int32_t params[CC_PARAM_WORDS];
    cc_fill_params(params, osc, slot_no, view, voice);
    if (budget_left() == 0) {
      // An earlier run used up this block: this voice is silent for it, its slot keeps running.
      memset(block, 0, UVO_BLOCK_FRAMES * sizeof(int32_t));
    } else {
      cc_vm vm;
      cc_vm_init(&vm, audio_stack, sizeof audio_stack, slot.image, slot.image_size);
      vm.jit = slot.jit;
      cc_vm_map(&vm, BLOCK_BASE, block, UVO_BLOCK_FRAMES * 4, true);
      cc_vm_map(&vm, PARAM_BASE, params, sizeof params, true);
      const int32_t args[3] = {(int32_t)BLOCK_BASE, UVO_BLOCK_FRAMES, (int32_t)PARAM_BASE};
      run_in_block(&vm, slot.entry, args);
      if (vm.error) {
        slot.error.store(vm.error, std::memory_order_relaxed);
        slot.active.exchange(0);
        memset(block, 0, UVO_BLOCK_FRAMES * sizeof(int32_t));
      }
      slot.renders.fetch_add(1, std::memory_order_relaxed);
    }
    memcpy(voice.state, params + CC_P_STATE, sizeof voice.state);
    voice.phase += (uint32_t)params[5] * UVO_BLOCK_FRAMES;
    voice.time += UVO_BLOCK_FRAMES;
    voice.note_on = 0;
    int64_t top = 0;
    for (int i = 0; i < UVO_BLOCK_FRAMES; i++) top = std::max(top, std::abs((int64_t)block[i]));
    peak = (int32_t)std::min<int64_t>(top, INT32_MAX);
  }
  if (known) uvo_custom_osc_amp_done(osc);
  in_flight.fetch_sub(1);
  return peak;
}

const uvo_custom_osc table = {
    cc_osc_init,        cc_osc_init,        cc_osc_note_on,     cc_osc_note_off,
    cc_osc_mod_trigger, cc_osc_render,      cc_osc_compute_mod,
};

bool ensure_voices() {
  if (voices.load()) return true;
  uvo_config desktop;
  // Before the engine starts, the count it will start with.
  uint32_t n = uvo_is_running() ? uvo_config_in_force()->max_oscs : uvo_desktop_config(&desktop)->max_oscs;
  if (n < 1) n = 1;
  auto* v = static_cast<cc_voice*>(calloc(n, sizeof(cc_voice)));
  if (!v) return false;
  voice_count.store(n, std::memory_order_release);
  voices.store(v, std::memory_order_release);
  return true;
}

// A start copies a whole new record, so a hook put into a stopped engine is
// lost: install only into a running one, again whenever it went missing, and
// at every start (an effect bound before the engine starts runs from its first block).
void ensure_effect_hook() {
  if (!effect.enabled.load() || !uvo_is_running()) return;
  uvo_hook_install(uvo_config_in_force()->bus_hook, cc_effect_hook, effect.previous);
}

}  // namespace

void cc_fill_params(int32_t* p, uint16_t osc, int slot, const uvo_custom_view& v, const cc_voice& voice) {
  memset(p, 0, CC_PARAM_WORDS * sizeof(int32_t));
  p[0] = osc;
  p[1] = voice.note_on;
  p[2] = v.note_off_clock != -1;
  p[3] = (int32_t)voice.time;
  p[4] = UVO_SAMPLE_RATE;
  p[5] = (int32_t)phase_step(v.freq_hz);
  p[6] = (int32_t)voice.phase;
  p[7] = fixed(v.freq_hz, 0, 32767, 65536);
  p[8] = v.midi_note >= 0 && v.midi_note < 128 ? (int32_t)(v.midi_note * 256) : -1;
  p[9] = fixed(v.velocity, 0, 16, 32768);
  p[10] = fixed(v.last_amp, 0, 64, 8388608);
  p[11] = fixed(v.amp, 0, 64, 8388608);
  p[12] = (p[11] - p[10]) / 64;
  p[13] = fixed(v.duty, 0, 1, 32768);
  p[14] = fixed(v.pan, 0, 1, 32768);
  p[15] = fixed(v.feedback, 0, 16, 32768);
  p[16] = fixed(v.filter_freq_hz, 0, 30000, 1);
  p[17] = fixed(v.resonance, 0, 64, 256);
  p[18] = slot;
  p[19] = v.bus;
  memcpy(p + CC_P_STATE, voice.state, sizeof voice.state);
}

void cc_osc_slot_stop(int slot) {
  cc_slot& s = slots[slot];
  s.active.exchange(0);
  wait_until(in_flight);
  s.image = nullptr;
  cc_jit_free(s.jit);
  s.jit = nullptr;
}

int cc_osc_slot_bind(int slot, uint8_t* image, uint32_t image_size, uint32_t entry) {
  cc_osc_slot_stop(slot);
  if (!ensure_voices()) return CC_BIND_NOMEM;
  if (!table_registered) {
    if (!uvo_register_custom_osc(&table)) return CC_BIND_TAKEN;
    table_registered = true;
  }
  cc_slot& s = slots[slot];
  s.image_size = image_size;
  s.renders.store(0, std::memory_order_relaxed);
  s.entry = entry;
  s.image = image;
  s.jit = cc_jit_create(image, image_size, &entry, 1);  // the audio thread never translates
  s.error.store(nullptr, std::memory_order_relaxed);
  s.active.exchange(1);
  ensure_effect_hook();
  return CC_BIND_OK;
}

cc_slot_stats cc_osc_slot_stats(int slot) {
  const cc_slot& s = slots[slot];
  return {s.active.load() != 0, s.renders.load(std::memory_order_relaxed),
          s.error.load(std::memory_order_relaxed)};
}

void cc_effect_stop() {
  effect.enabled.exchange(0);
  wait_until(effect.in_flight);
  effect.image = nullptr;
  cc_jit_free(effect.jit);
  effect.jit = nullptr;
}

void cc_effect_bind(uint16_t bus, uint8_t* image, uint32_t image_size, uint32_t entry) {
  cc_effect_stop();
  effect.entry = entry;
  effect.image_size = image_size;
  effect.bus = bus;
  effect.runs.store(0, std::memory_order_relaxed);
  effect.error.store(nullptr, std::memory_order_relaxed);
  effect.image = image;
  effect.jit = cc_jit_create(image, image_size, &entry, 1);
  effect.enabled.exchange(1);
  uvo_on_start(ensure_effect_hook);
  ensure_effect_hook();
}

// What will run, as for a slot: an effect bound before the start counts, since the start
// installs its hook; on a running engine, only while the hook is in place.
cc_slot_stats cc_effect_stats() {
  bool on = effect.enabled.load() != 0;
  if (on) {
    uvo_lock();
    on = !uvo_is_running() || uvo_config_in_force()->bus_hook == cc_effect_hook;
    uvo_unlock();
  }
  return {on, effect.runs.load(std::memory_order_relaxed), effect.error.load(std::memory_order_relaxed)};
}

void cc_slots_release_image(const uint8_t* image) {
  if (!image) return;
  if (effect.image == image) cc_effect_stop();
  for (int i = 0; i < CC_SLOTS; i++)
    if (slots[i].image == image) cc_osc_slot_stop(i);
}

cc_voice* cc_voices(uint32_t* count) {
  cc_voice* v = voices.load(std::memory_order_acquire);
  *count = v ? voice_count.load(std::memory_order_acquire) : 0;
  return v;
}

const uvo_custom_osc* cc_osc_table() { return &table; }

void cc_effect_hook(uint16_t bus, int32_t* buffer, uint16_t frames) {
  if (effect.previous) effect.previous(bus, buffer, frames);
  effect.in_flight.exchange(1);
  if (effect.enabled.load() && bus == effect.bus && budget_left() > 0) {
    cc_vm vm;
    cc_vm_init(&vm, audio_stack, sizeof audio_stack, effect.image, effect.image_size);
    vm.jit = effect.jit;
    cc_vm_map(&vm, BLOCK_BASE, buffer, (uint32_t)frames * 8, true);
    const int32_t args[3] = {(int32_t)BLOCK_BASE, frames, 2};
    run_in_block(&vm, effect.entry, args);
    if (vm.error) {
      effect.error.store(vm.error, std::memory_order_relaxed);
      effect.enabled.exchange(0);
    }
    effect.runs.fetch_add(1, std::memory_order_relaxed);
  }
  effect.in_flight.exchange(0);
}
