// Engine configuration, lifecycle, the engine lock, allocation and diagnostics.
//
// uvo_start allocates every table the configuration asks for, in one go; if
// any allocation fails the engine frees what it got and stays stopped, so it
// never renders with tables missing. The audio thread is recognised by being
// inside uvo_render_block: there, diagnostics go to a fixed queue that
// another thread prints (uvo_flush_diagnostics), and nothing is allocated.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "deltas.h"
#include "dsp.h"
#include "message.h"
#include "midi_layer.h"
#include "osc_render.h"
#include "parse.h"
#include "pcm.h"
#include "sequencer.h"
#include "synths.h"

engine_state uvo_engine;

namespace {

std::recursive_mutex engine_lock;
thread_local int render_depth = 0;
thread_local int lock_depth = 0;

void* (*allocator)(uint32_t, uint32_t) = nullptr;
void (*diagnostic_sink)(const char*) = nullptr;
std::atomic<uint32_t> error_count{0};

// Diagnostics raised while the engine lock is held wait here, so no thread
// writes to standard error while the audio thread may be waiting for the
// lock. Writers hold the engine lock (so there is one at a time); readers are
// serialised by flush_lock. Printed when the outermost lock is released.
//
// The queue is a ring of whole texts, each a 4-byte length and its bytes with
// a NUL, padded to 4 bytes; a text that would not fit before the end of the
// ring leaves a skip mark there and starts again at the front. A line of the
// state dump holds a whole wire text, so the ring takes several of the longest.
constexpr uint32_t kDiagBytes = 1u << 18;
constexpr uint32_t kDiagSkip = UINT32_MAX;  // length of the mark: go on at the front
alignas(4) char diag_ring[kDiagBytes];
std::atomic<uint32_t> diag_head{0};  // bytes written so far (the ring position mod kDiagBytes)
std::atomic<uint32_t> diag_tail{0};  // bytes printed so far
std::atomic<uint32_t> diag_dropped{0};
std::mutex flush_lock;

uint32_t entry_size(uint32_t len) { return 4 + ((len + 1 + 3) & ~3u); }

// The parser's lines join the engine's diagnostics (and their queue).
void wire_line(const char* line) { uvo_printf("%s", line); }

void emit(const char* text) {
  if (diagnostic_sink)
    diagnostic_sink(text);
  else
    fputs(text, stderr);
}

void flush_queue() {
  std::lock_guard<std::mutex> hold(flush_lock);
  uint32_t tail = diag_tail.load(std::memory_order_relaxed);
  while (tail != diag_head.load(std::memory_order_acquire)) {
    uint32_t at = tail % kDiagBytes, len;
    memcpy(&len, diag_ring + at, 4);
    if (len == kDiagSkip) {
      tail += kDiagBytes - at;
    } else {
      emit(diag_ring + at + 4);
      tail += entry_size(len);
    }
    diag_tail.store(tail, std::memory_order_release);
  }
}

// False when the queue has no room for the whole text.
bool queue_diagnostic(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return true;  // nothing printable
  uint32_t len = (uint32_t)n, need = entry_size(len);
  if (need > kDiagBytes / 2) return false;
  uint32_t head = diag_head.load(std::memory_order_relaxed);
  uint32_t used = head - diag_tail.load(std::memory_order_acquire);
  uint32_t at = head % kDiagBytes, skip = need > kDiagBytes - at ? kDiagBytes - at : 0;
  if (used + skip + need > kDiagBytes) return false;
  if (skip) {
    memcpy(diag_ring + at, &kDiagSkip, 4);
    head += skip;
    at = 0;
  }
  memcpy(diag_ring + at, &len, 4);
  vsnprintf(diag_ring + at + 4, len + 1, format, args);
  diag_head.store(head + need, std::memory_order_release);
  return true;
}

void vprint(const char* format, va_list args) {
  if (lock_depth > 0 || uvo_in_render()) {
    va_list copy;
    va_copy(copy, args);
    bool queued = queue_diagnostic(format, copy);
    va_end(copy);
    if (queued) return;
    if (uvo_in_render()) {  // the audio thread never prints
      diag_dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  flush_queue();
  char text[1024];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (n < (int)sizeof text) return emit(text);
  std::string whole((size_t)n, '\0');
  vsnprintf(whole.data(), whole.size() + 1, format, args);
  emit(whole.c_str());
}

void* alloc_zeroed(uint32_t count, uint32_t size, uint32_t alloc_class) {
  uint64_t bytes = (uint64_t)count * size;
  if (bytes > UINT32_MAX) return nullptr;
  // Fresh pages come zeroed: the tables' pages are touched when used, not all at start.
  if (!allocator) return calloc(bytes ? bytes : 1, 1);
  void* p = uvo_malloc((uint32_t)bytes, alloc_class);
  if (p) memset(p, 0, bytes);
  return p;
}

template <class T>
void release(T*& p) {
  uvo_free(p);
  p = nullptr;
}

void free_tables() {
  engine_state& g = uvo_engine;
  note_output_free_all();
  cv_triggers_free_all();
  midi_mappings_free_all();
  pcm_free_all();
  buses_free();
  fm_free();
  ks_free();
  sequencer_deinit();
  deltas_pool_free();
  g.queue = {};
  g.queue_len = 0;
  release(g.scratch);
  release(g.mix);
  release(g.ext_block);
  release(g.in_block);
  release(g.out_blocks[0]);
  release(g.out_blocks[1]);
  instruments_deinit();
  patches_forget();
  release(g.link_walk);
  release(g.mods);
  release(g.oscs);
  release(g.records_block);
  g.records = nullptr;
  release(g.buses);
  release(g.bus_gain);
  release(g.volume);
}

// Start steps 4 to 8: every table. False (with the tables freed) on failure.
bool alloc_tables() {
  engine_state& g = uvo_engine;
  const uvo_config& c = g.config;
  uint32_t buses = c.max_buses;
  g.volume = (float*)alloc_zeroed(buses, sizeof(float), c.alloc_class[2]);
  g.bus_gain = (int32_t*)alloc_zeroed(buses, sizeof(int32_t), c.alloc_class[2]);
  if (!g.volume || !g.bus_gain) {
    uvo_printf("unable to alloc %d buses\n", (int)buses);
    return false;
  }
  for (uint32_t b = 0; b < buses; b++) g.volume[b] = 1.0f;
  g.buses = (bus_state*)alloc_zeroed(buses, sizeof(bus_state), c.alloc_class[2]);
  if (!g.buses) {
    uvo_printf("unable to alloc %d bus states\n", (int)buses);
    return false;
  }
  buses_reset();
  if (!midi_mappings_init()) return false;
  if (!ks_init()) {
    uvo_printf("unable to alloc %d ks buffers\n", (int)c.ks_oscs);
    return false;
  }
  pcm_init();
  if (!fm_init()) {
    uvo_printf("unable to alloc fm scratch\n");
    return false;
  }
  if (!sequencer_init(c.max_sequences)) {
    uvo_printf("unable to alloc %u sequences\n", c.max_sequences);
    return false;
  }

  g.num_entries = (uint32_t)c.max_oscs + buses;
  // Each record starts a cache line, so the fields the oscillator walk reads
  // at its head share one line (the allocator promises less).
  g.records_block = alloc_zeroed(g.num_entries + 1, sizeof(osc_record), c.alloc_class[2]);
  g.records = (osc_record*)(((uintptr_t)g.records_block + alignof(osc_record) - 1) & ~(uintptr_t)(alignof(osc_record) - 1));
  g.oscs = (osc_state**)alloc_zeroed(g.num_entries, sizeof(osc_state*), c.alloc_class[2]);
  g.mods = (osc_mod_state**)alloc_zeroed(g.num_entries, sizeof(osc_mod_state*), c.alloc_class[2]);
  if (!g.records_block || !g.oscs || !g.mods) {
    uvo_error_once("alloc_osc: out of memory allocating osc %d\n", 0);
    return false;
  }
  if (!patches_init(c.max_memory_patches) || !instruments_init(c.max_synths)) {
    uvo_printf("unable to alloc %u synths\n", c.max_synths);
    return false;
  }
  g.link_walk_size = 4u * c.max_oscs + 8;
  g.link_walk = (uint16_t*)alloc_zeroed(g.link_walk_size, sizeof(uint16_t), c.alloc_class[2]);
  if (!g.link_walk) return false;
  for (int i = 0; i < 2; i++)
    g.out_blocks[i] = (int16_t*)alloc_zeroed(2 * UVO_BLOCK_FRAMES, sizeof(int16_t), c.alloc_class[2]);
  g.in_block = (int16_t*)alloc_zeroed(2 * UVO_BLOCK_FRAMES, sizeof(int16_t), c.alloc_class[2]);
  g.ext_block = (int16_t*)alloc_zeroed(2 * UVO_BLOCK_FRAMES, sizeof(int16_t), c.alloc_class[2]);
  if (!g.out_blocks[0] || !g.out_blocks[1] || !g.in_block || !g.ext_block) return false;
  g.last_out = 1;

  uvo_reset_all();
  if (!deltas_pool_init()) return false;
  g.queue = {};
  g.queue_len = 0;

  g.scratch = (int32_t*)alloc_zeroed(buses, UVO_BLOCK_FRAMES * sizeof(int32_t), c.alloc_class[3]);
  g.mix = (int32_t*)alloc_zeroed(buses, 2 * UVO_BLOCK_FRAMES * sizeof(int32_t), c.alloc_class[3]);
  if (!g.scratch || !g.mix) {
    uvo_printf("unable to alloc mix buffers for %d buses\n", (int)buses);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The link of the wire layer: what its parser and text entries reach.

std::atomic<bool> restart_pending{false};

void restart_now() {
  uvo_config c;
  {
    engine_lock_guard hold;
    if (!uvo_engine.running) return;
    c = uvo_engine.config;
  }
  uvo_stop();
  uvo_start(&c);
}

// RESET_UVO: a message the sequencer fires on the audio thread must not stop
// the engine (and its device) from inside the render; another thread does it.
void wire_restart() {
  if (uvo_in_render())
    restart_pending = true;
  else
    restart_now();
}

void wire_clear_events() { delta_queue_clear(); }
// The parser hands over the event it is filling, which it owns.
void wire_store_patch(const uvo_event* e, const char* text) {
  store_patch(const_cast<uvo_event*>(e), text);
}
void wire_sequencer_start() { sequencer_start_at(engine_clock_us()); }
void wire_sequencer_internal_clock() { sequencer_internal_clock_at(engine_clock_us()); }
void wire_out_of_memory(const char* what) { uvo_error_once("%s: out of memory\n", what); }

void wire_midi_map(const uvo_midi_map_cmd* c) {
  if (!c->templ)
    midi_mapping_delete(c->synth, c->type, c->code);
  else
    midi_mapping_set(c->synth, c->type, c->code, c->log == UVO_MAP_NO_LOG ? 0 : c->log, c->min,
                     c->max, c->offset, c->templ, c->templ_len);
}

void wire_cv_trigger(const uvo_cv_trigger_cmd* c) {
  if (!c->message)
    cv_triggers_remove(c->cv);
  else
    cv_trigger_set(c->cv, c->threshold, c->reset, c->pitch_cv, c->scale, c->offset, c->message,
                   c->message_len);
}

void wire_note_output(uint8_t synth, const float* params, int count) {
  note_output(synth, midi_trunc(params[0]), params + 1, count - 1);
}

void wire_text_cmd(const char* text, size_t len) {
  if (uvo_engine.config.text_cmd_hook)
    uvo_engine.config.text_cmd_hook(text, (uint16_t)(len > 0xFFFF ? 0xFFFF : len));
}

void wire_load_sample(const uvo_sample_load_cmd* c) {
  transfer_upload_start(c->preset, c->length, c->sample_rate, c->midi_note, c->loop_start, c->loop_end);
}
void wire_start_sample(const uvo_sample_start_cmd* c) {
  transfer_capture_start(c->preset, c->source, c->max_frames, c->midi_note, c->loop_start, c->loop_end);
}
void wire_disk_sample(int32_t preset, const char* name, int32_t note) {
  pcm_load_file(preset, (float)note, name);
}

// Commands whose engine parts do not exist yet stay null: they only fill the event.
uvo_wire_ops make_wire_ops() {
  uvo_wire_ops o{};
  o.restart = wire_restart;
  o.clear_events = wire_clear_events;
  o.dump_state = uvo_dump_state;
  o.store_patch = wire_store_patch;
  o.text_cmd = wire_text_cmd;
  o.midi_map = wire_midi_map;
  o.cv_trigger = wire_cv_trigger;
  o.note_output = wire_note_output;
  o.midi_clock_mode = midi_set_clock_mode;
  o.load_sample = wire_load_sample;
  o.start_sample = wire_start_sample;
  o.disk_sample = wire_disk_sample;
  o.stop_sampling = transfer_stop;
  o.transfer_file = transfer_file_start;
  o.stream_file = transfer_stream;
  o.sequencer_start = wire_sequencer_start;
  o.sequencer_stop = sequencer_stop;
  o.sequencer_internal_clock = wire_sequencer_internal_clock;
  return o;
}
const uvo_wire_ops wire_ops = make_wire_ops();

void install_wire_link() {
  const uvo_config& c = uvo_engine.config;
  uvo_wire_link link{};
  link.env = {c.features, c.max_oscs, &wire_ops};
  link.add_event = add_event;
  link.transfer_payload = transfer_payload;
  link.out_of_memory = wire_out_of_memory;
  uvo_wire_link_install(&link);
}

// Start step 9: the default synths, each from a cleared event.
void add_default_synths() {
  uvo_event e = uvo_event_default();
  e.synth = 0;
  e.num_voices = 1;
  e.oscs_per_voice = 1;
  e.wave = SINE;
  add_event(&e);
  const struct { uint8_t synth; uint16_t voices; uint16_t patch; } synths[] = {
      {10, 0xFFFF, 384}, {2, 6, 128}, {1, 6, 0}};
  for (auto s : synths) {
    e = uvo_event_default();
    e.synth = s.synth;
    e.num_voices = s.voices;
    e.patch_number = s.patch;
    add_event(&e);
  }
  // A restart keeps a host's hook, which chains to this one it kept before.
  if (!uvo_engine.config.midi_in_hook) uvo_engine.config.midi_in_hook = uvo_default_cc_hook;
}

// Start step 10: three events at time 0, through synth 0 or on the last oscillator.
void queue_startup_sound(bool via_synth) {
  const float notes[] = {57, 69, 0};
  const float freqs[] = {220, 440, 0};
  const float pans[] = {0.9f, 0.1f, 0.5f};
  for (int k = 0; k < 3; k++) {
    uvo_event e = uvo_event_default();
    e.time = 150u * k;
    e.pan_coefs[0] = pans[k];
    e.velocity = k < 2 ? 1.0f : 0.0f;
    if (via_synth) {
      e.synth = 0;
      if (k < 2) e.midi_note = notes[k];
    } else {
      e.osc = uvo_engine.config.max_oscs - 1;
      e.wave = SINE;
      if (k < 2) e.freq_coefs[0] = freqs[k];
    }
    add_event(&e);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

uvo_config* uvo_default_config(uvo_config* c) {
  memset(c, 0, sizeof *c);
  c->features = 0x67;
  c->reserved = 3;
  c->max_oscs = 250;
  c->max_buses = 4;
  c->ks_oscs = 1;
  c->max_sequences = 256;
  c->max_voices = 64;
  c->max_synths = 64;
  c->max_memory_patches = 32;
  c->render_load_threshold = 0.98f;
  c->overload_hold_ms = 250;
  memset(c->platform_pins8, 0xFF, sizeof c->platform_pins8);
  memset(c->platform_pins16, 0xFF, sizeof c->platform_pins16);
  c->capture_device = -1;
  c->playback_device = -1;
  return c;
}

uvo_config* uvo_desktop_config(uvo_config* c) {
  uvo_default_config(c);
  c->features = (uint8_t)((c->features & 0x67) | UVO_FEATURE_DEFAULT_SYNTHS);
  c->audio = UVO_AUDIO_DEVICE;
  c->max_oscs = 1024;
  c->max_buses = 16;
  c->max_sequences = 1024;
  c->max_voices = 192;
  c->capture_device = -1;
  c->playback_device = -1;
  return c;
}

namespace {

uvo_audio_driver audio_driver{};

// uvo_start's steps 1 to 10; false when the engine did not start.
bool start_engine(const uvo_config* config) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (g.running) return false;
  g.config = *config;
  if (g.config.max_buses == 0) g.config.max_buses = 4;
  uvo_set_render_load_threshold(g.config.render_load_threshold);
  g.overload_hold_blocks = (uint32_t)g.config.overload_hold_ms * 1000 / UVO_BLOCK_US;

  g.queue = {};
  g.queue_len = 0;
  g.latency_ms = 0;
  g.pitch_bend = 0;
  g.tempo = 108;
  g.blocks.store(0);
  g.sample_clock = 0;
  g.seconds = 0;
  g.max_bus_in_use = 0;
  g.transfer_mode = 0;
  g.debug_level = 0;
  error_count.store(0);
  g.clock_reset_pending = false;
  g.render_smoothed_us = 0;
  g.overload_count = 0;
  memset(g.ext_inputs, 0, sizeof g.ext_inputs);
  osc_controls_written();
  midi_channels_reset();

  uvo_wire_set_reporter(wire_line);
  if (!alloc_tables()) {
    free_tables();
    return false;
  }
  g.running = true;
  sequencer_recompute_tick_at(g.tempo, 0);
  midi_set_clock_mode(0);
  install_wire_link();
  if (g.config.features & UVO_FEATURE_CUSTOM) custom_osc_init();
  if (g.config.features & UVO_FEATURE_DEFAULT_SYNTHS) add_default_synths();
  if (g.config.features & UVO_FEATURE_STARTUP_SOUND)
    queue_startup_sound(g.config.features & UVO_FEATURE_DEFAULT_SYNTHS);
  return true;
}

bool runs_audio_device() {
  return uvo_engine.config.audio == UVO_AUDIO_DEVICE && audio_driver.start && audio_driver.stop;
}

}  // namespace

void uvo_set_audio_driver(const uvo_audio_driver* driver) {
  audio_driver = driver ? *driver : uvo_audio_driver{};
}

// Step 11 runs outside the lock: the device's callback takes it to render.
namespace {
constexpr int MAX_START_LISTENERS = 8;
uvo_started_fn start_listeners[MAX_START_LISTENERS];
int start_listener_count = 0;
}  // namespace

bool uvo_on_start(uvo_started_fn fn) {
  for (int i = 0; i < start_listener_count; i++)
    if (start_listeners[i] == fn) return true;
  if (!fn || start_listener_count == MAX_START_LISTENERS) return false;
  start_listeners[start_listener_count++] = fn;
  return true;
}

void uvo_start(const uvo_config* config) {
  if (!uvo_is_running()) midi_stream_reset();  // (its lock comes before the engine's)
  if (!start_engine(config)) return;
  for (int i = 0; i < start_listener_count; i++) start_listeners[i]();
  if (runs_audio_device()) audio_driver.start();
}

// The device stops first, outside the lock, so no callback renders while the
// tables go.
void uvo_stop() {
  if (!uvo_is_running()) return;
  if (runs_audio_device()) audio_driver.stop();
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (!g.running) return;
  g.running = false;
  restart_pending = false;
  uvo_wire_link_install(nullptr);
  if (g.config.features & UVO_FEATURE_CUSTOM) custom_osc_deinit();
  free_tables();
  uvo_flush_diagnostics();
}

bool uvo_is_running() {
  engine_lock_guard hold;
  return uvo_engine.running;
}

uvo_config* uvo_config_in_force() { return &uvo_engine.config; }

void uvo_reset_all() {
  engine_state& g = uvo_engine;
  srand(517730);
  for (uint32_t i = 0; i < g.num_entries; i++) free_osc(i);
  for (uint32_t b = 0; b < g.config.max_buses; b++) g.volume[b] = 1.0f;
  uvo_random_seed(517730);
  buses_reset();
  pcm_free_all();
  patches_reset_all();
  instruments_release_all();
  midi_mappings_init();
  midi_channels_reset();
  cv_triggers_free_all();
  note_output_free_all();
  cv_from_osc_reset();
}

float uvo_render_load() {
  return (float)uvo_engine.render_smoothed_us / (float)UVO_BLOCK_US;
}

void uvo_set_render_load_threshold(float x) {
  uvo_engine.config.render_load_threshold = x;
  float us = x * UVO_BLOCK_US;
  uvo_engine.render_threshold_us = us > 0 && us < 4e9f ? (uint32_t)us : 0;
}

// ---------------------------------------------------------------------------

void uvo_lock() {
  engine_lock.lock();
  lock_depth++;
}

void uvo_unlock() {
  bool outermost = --lock_depth == 0;
  engine_lock.unlock();
  if (outermost) uvo_flush_diagnostics();
}

// Only where no engine lock is held: a caller inside one may be walking the tables.
void run_deferred_work() {
  if (uvo_in_render() || lock_depth > 0) return;
  if (restart_pending.exchange(false)) restart_now();
  bus_effects_service();
}

void uvo_service() {
  run_deferred_work();
  uvo_flush_diagnostics();
}

bool uvo_in_render() { return render_depth > 0; }
void uvo_render_enter() { render_depth++; }
void uvo_render_leave() { render_depth--; }

void* uvo_malloc(uint32_t size, uint32_t alloc_class) {
  if (allocator) return allocator(size, alloc_class);
  return malloc(size ? size : 1);
}

void uvo_free(void* p) { free(p); }

void uvo_set_allocator(void* (*alloc)(uint32_t, uint32_t)) { allocator = alloc; }

void uvo_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void uvo_error_once(const char* format, ...) {
  if (error_count.fetch_add(1) != 0) return;
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

uint32_t uvo_error_count() { return error_count.load(); }

void uvo_flush_diagnostics() {
  if (uvo_in_render() || lock_depth > 0) return;
  flush_queue();
}

uint32_t uvo_diagnostics_dropped() { return diag_dropped.load(); }

void uvo_set_diagnostic_sink(void (*sink)(const char*)) { diagnostic_sink = sink; }

// ---------------------------------------------------------------------------

void uvo_dump_state(uint8_t level) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  g.debug_level = level;
  if (level == 0 || !g.running) return;
  deltas_dump(25);
  sequencer_dump();
  if (level < 2) return;
  uvo_printf("global: volume");
  for (uint32_t b = 0; b < g.config.max_buses; b++) uvo_printf(" %.3f", g.volume[b]);
  const bus_state& b0 = g.buses[0];
  uvo_printf(" bend %f bus 0 eq: %f %f %f \n", g.pitch_bend, s823_to_float(b0.eq_gain[0]),
             s823_to_float(b0.eq_gain[1]), s823_to_float(b0.eq_gain[2]));
  for (uint32_t i = 0; i < 10; i++) osc_dump(i, level >= 4);
  if (level >= 5) patches_debug();
  if (level >= 6) {
    midi_mapping_debug();
    midi_debug();
    cv_trigger_debug();
  }
  if (level >= 7) synths_dump();
  uvo_printf("\n");
}
