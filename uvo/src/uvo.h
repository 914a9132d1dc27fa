// The synthesizer engine's public interface: configuration and hooks,
// start and stop, events, the engine lock and block rendering.
//
// The engine renders 44100 Hz stereo in blocks of 64 frames. Hosts (the audio
// glue, c_uvo, c_cc, c_nes) configure it once with a uvo_config, start it,
// feed it events (or wire text, through the parser) from their own thread and
// call uvo_render_block() from the audio thread. Everything in here is plain
// C++ without the interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "event.h"

constexpr int UVO_BLOCK_FRAMES = 64;           // frames per block
constexpr int UVO_SAMPLE_RATE = 44100;         // Hz
constexpr int UVO_BLOCK_US = 1451;             // one block in microseconds, rounded down

// ---------------------------------------------------------------------------
// Configuration (config.cpp)
// ---------------------------------------------------------------------------

// features bits
constexpr uint8_t UVO_FEATURE_CHORUS = 0x01;
constexpr uint8_t UVO_FEATURE_REVERB = 0x02;
constexpr uint8_t UVO_FEATURE_ECHO = 0x04;
constexpr uint8_t UVO_FEATURE_AUDIO_IN = 0x08;
constexpr uint8_t UVO_FEATURE_DEFAULT_SYNTHS = 0x10;
constexpr uint8_t UVO_FEATURE_PARTIALS = 0x20;
constexpr uint8_t UVO_FEATURE_CUSTOM = 0x40;
constexpr uint8_t UVO_FEATURE_STARTUP_SOUND = 0x80;

constexpr uint8_t UVO_AUDIO_DEVICE = 4;        // `audio` value: the engine runs the audio device

// The 18 hook slots. The engine calls a slot only when it is non-null.
using uvo_block_done_fn = void (*)(int16_t* block, uint32_t bytes, uintptr_t a, uintptr_t b);
using uvo_osc_render_fn = bool (*)(uint16_t osc, int32_t* block, uint16_t n);
using uvo_bus_fn = void (*)(uint16_t bus, int32_t* buffer, uint16_t n);
using uvo_external_coef_fn = float (*)(uint32_t channel);
using uvo_cv_out_fn = void (*)(uint8_t channel, float value);
using uvo_render_fn = void (*)();
using uvo_midi_in_fn = void (*)(uint8_t* bytes, uint16_t len, uint8_t is_sysex);
using uvo_midi_out_fn = void (*)(uint8_t* bytes, uint16_t len);
using uvo_sequencer_fn = void (*)(uint32_t tick);
using uvo_file_open_fn = uint32_t (*)(const char* path, const char* mode);
using uvo_file_write_fn = uint32_t (*)(uint32_t handle, const uint8_t* data, uint32_t len);
using uvo_file_read_fn = uint32_t (*)(uint32_t handle, uint8_t* buffer, uint32_t len);
using uvo_file_seek_fn = void (*)(uint32_t handle, uint32_t offset);
using uvo_file_close_fn = void (*)(uint32_t handle);
using uvo_transfer_done_fn = void (*)(const char* name);
using uvo_text_cmd_fn = void (*)(const char* text, uint16_t len);
using uvo_sysex_fn = void (*)(uint8_t digit, uint8_t kind, uint16_t len);
using uvo_overload_fn = void (*)(float load);

// The start-up record: fixes every table size, the optional features and the
// hooks. Filled by uvo_default_config, changed by the host, copied by uvo_start.
struct uvo_config {
  uint8_t features;              // UVO_FEATURE_* bits
  uint8_t reserved;              // never read
  uint8_t sysex_stream;          // non-zero: "zD" may stream back as system-exclusive
  uint8_t audio;                 // UVO_AUDIO_DEVICE: the engine opens the device
  uint16_t max_oscs;             // oscillators
  uint16_t max_buses;            // output buses; 0 is taken as 4
  uint8_t ks_oscs;               // Karplus-Strong buffers; 0 disables wave 6
  uint32_t max_sequences;        // tagged sequencer slots
  uint32_t max_voices;           // voices of all synths together
  uint32_t max_synths;           // synth numbers
  uint32_t max_memory_patches;   // memory patches, numbered from 1024

  uvo_block_done_fn block_done_hook;
  uvo_osc_render_fn osc_render_hook;      // true: the hook took the block, do not pan it
  uvo_bus_fn bus_hook;                    // after a bus's effects, before the mix
  uvo_external_coef_fn uvo_external_coef_hook;
  uvo_cv_out_fn cv_out_hook;
  uvo_render_fn render_hook;              // once per block, at the start of finalize
  uvo_midi_in_fn midi_in_hook;
  uvo_midi_out_fn midi_out_hook;
  uvo_sequencer_fn sequencer_hook;
  uvo_file_open_fn file_open_hook;
  uvo_file_write_fn file_write_hook;
  uvo_file_read_fn file_read_hook;
  uvo_file_seek_fn file_seek_hook;
  uvo_file_close_fn file_close_hook;
  uvo_transfer_done_fn transfer_done_hook;
  uvo_text_cmd_fn text_cmd_hook;
  uvo_sysex_fn sysex_hook;
  uvo_overload_fn overload_hook;

  float render_load_threshold;   // fraction of the block period
  uint16_t overload_hold_ms;     // how long the load must stay over the threshold
  uint8_t platform_pins8[8];     // device builds only: 0xFF markers, never read here
  uint16_t platform_pins16[4];   // device builds only: 0xFFFF markers, never read here
  uint32_t alloc_class[6];       // strings, transfer, tables, DSP scratch, delay lines, samples
  int8_t capture_device;         // negative: the system default
  int8_t playback_device;        // negative: the system default
};

// Fills the whole record with the defaults; returns it.
uvo_config* uvo_default_config(uvo_config* config);
// The desktop record c_uvo starts with: the defaults, features 0x77, the
// audio device, 1024 oscillators, 16 buses, 1024 sequences, 192 voices.
uvo_config* uvo_desktop_config(uvo_config* config);
// Starts the engine from a copy of the record; does nothing when it runs.
void uvo_start(const uvo_config* config);
// Called by every uvo_start once the engine runs and before its audio device
// starts, so that a host can put hooks into the new record (a start replaces
// the whole record, and with it every hook installed before). Main thread;
// registering a function again keeps one. False when the 8 places are taken.
using uvo_started_fn = void (*)();
bool uvo_on_start(uvo_started_fn fn);
// Stops a running engine and frees its tables; does nothing when stopped.
void uvo_stop();
// True between a successful uvo_start and uvo_stop.
bool uvo_is_running();
// The configuration in force (hooks installed after start go here).
uvo_config* uvo_config_in_force();
// The full reset of the sound state; the engine keeps running.
void uvo_reset_all();
// Smoothed render time over one block period (0.0 while nothing times blocks).
float uvo_render_load();
// Stores the overload threshold (a fraction of the block period).
void uvo_set_render_load_threshold(float x);
// The diagnostic dump on standard error; level 0 prints nothing.
void uvo_dump_state(uint8_t level);

// The audio device the engine runs while `audio` is UVO_AUDIO_DEVICE: the
// desktop glue registers it. uvo_start calls `start` last, uvo_stop calls
// `stop` first, both without the engine lock held (the device's callback
// takes it to render).
struct uvo_audio_driver {
  void (*start)();   // open and start the device and its keep-alive thread
  void (*stop)();    // stop and close them; no callback runs afterwards
};
// Registers the driver (copied); null removes it.
void uvo_set_audio_driver(const uvo_audio_driver* driver);

// Installs `mine` into a hook slot unless it is already there, keeping the
// previous pointer in `kept` for `mine` to call. Nothing ever uninstalls.
// Returns false when the slot already held `mine`.
template <class Fn>
bool uvo_hook_install(Fn& slot, Fn mine, Fn& kept);

// ---------------------------------------------------------------------------
// The engine lock (config.cpp)
// ---------------------------------------------------------------------------

// Enter and leave the engine's one lock (recursive). A producer holds it across
// one whole message; the audio thread holds it across one whole block.
void uvo_lock();
void uvo_unlock();

// ---------------------------------------------------------------------------
// Allocation and diagnostics (config.cpp)
// ---------------------------------------------------------------------------

// Plain allocation; every engine allocation goes through here. The class is ignored.
void* uvo_malloc(uint32_t size, uint32_t alloc_class);
void uvo_free(void* p);
// Replaces the allocator (tests make allocation fail or count it); null restores malloc.
void uvo_set_allocator(void* (*alloc)(uint32_t size, uint32_t alloc_class));

// Prints one diagnostic to standard error. On the audio thread the text is
// queued instead and printed by the next uvo_flush_diagnostics on another thread.
void uvo_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Counts one error; only the first after a start is printed.
void uvo_error_once(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Errors counted since the start.
uint32_t uvo_error_count();
// Prints the diagnostics queued on the audio thread. Call from any other thread.
void uvo_flush_diagnostics();
// Does on this thread what the audio thread left for another one: prints
// the queued diagnostics, runs a restart a sequenced message asked for and
// allocates the bus-effect state a sequenced level needs. Every event sent
// from another thread does it too.
void uvo_service();
// Diagnostics lost because the audio thread's queue was full.
uint32_t uvo_diagnostics_dropped();
// Replaces standard error as the place diagnostics go (tests); null restores it.
void uvo_set_diagnostic_sink(void (*sink)(const char* text));

// ---------------------------------------------------------------------------
// Events (event.h, deltas.cpp)
// ---------------------------------------------------------------------------

// Queues one event as time-stamped parameter changes. The one entry for every event.
void add_event(const uvo_event* e);

// ---------------------------------------------------------------------------
// Rendering (render.cpp)
// ---------------------------------------------------------------------------

// Renders one block; returns its 64 interleaved stereo int16 frames. Audio
// thread only. The block stays intact until the next call but one.
int16_t* uvo_render_block();
// uvo_render_block timed on the calling thread's CPU clock: the time feeds the render-load
// monitor and its overload guard. What the audio callback and the offline render call.
int16_t* uvo_render_block_timed();
// Feeds the monitor one block's render time in microseconds.
void uvo_note_render_time(uint32_t us);
// Copies 64 interleaved stereo frames into the external-audio block (waves 14, 15).
void uvo_set_external_audio(const int16_t* frames);
// The engine clock in milliseconds: blocks x 64000 / 44100.
uint32_t uvo_sysclock_ms();
// Blocks rendered since the start (or the last clock reset).
uint32_t uvo_blocks();
// Blocks rendered since the process began, never reset: it moves once at the
// end of each block, so everything called within one block sees one value.
// Audio thread only (a plain read).
uint32_t uvo_render_serial();

// Samples. The blob of presets 256..391 (the uvo_blob library's
// uvo_blob_samples) is handed over before start; without it those presets
// read ROM preset 0.
void pcm_set_external_blob(const int16_t* data);
// The length in frames of a preset's sample (what a note of it plays).
uint32_t pcm_len(int preset);
extern const int16_t uvo_blob_samples[];
// The audio-input block: 64 interleaved stereo frames the audio glue fills.
int16_t* uvo_audio_in_block();
// The last finished output block (zeros before the first one; null while
// stopped). Inside render_hook it is the previous block's output.
const int16_t* uvo_last_output_block();

// ---------------------------------------------------------------------------
// Synth set-up export (export.cpp)
// ---------------------------------------------------------------------------

// One step of a synth's export, from index 0: the wire text of that step
// (maybe empty: skip it) in `text`, which is sized to hold it whole.
// Returns the index of the next step, 0 when done. The texts carry no synth
// number: "i<n>" in front of each rebuilds the synth as synth n.
int uvo_get_synth_commands(int synth, std::string& text, bool include_fx, int index);
// The wire text of one bus's effect settings; returns bus + 1, or 0 past the
// highest bus any event has addressed.
int uvo_get_bus_commands(std::string& text, uint16_t bus);

// ---------------------------------------------------------------------------
// MIDI (midi.cpp)
// ---------------------------------------------------------------------------

// Handles one complete MIDI message, then calls midi_in_hook with it.
void uvo_midi_message(uint8_t* bytes, uint16_t len, uint8_t is_sysex);
// Sends bytes through midi_out_hook; nothing is sent while none is installed.
void uvo_midi_out(uint8_t* bytes, uint16_t len);
// Feeds a raw byte stream (running status, real-time bytes, system-exclusive
// frames); each complete message is handled as uvo_midi_message does. With
// `stop_after_message` it returns after the first message it dispatched.
// Returns the bytes consumed. Safe to call from any thread but the audio one.
uint32_t midi_parse_bytes(const uint8_t* bytes, uint32_t len, bool stop_after_message);
void uvo_process_single_midi_byte(uint8_t byte, uint8_t flag);

// ---------------------------------------------------------------------------
// Custom oscillator table (custom.cpp)
// ---------------------------------------------------------------------------

struct osc_state;

// The callbacks of wave 21; c_cc fills one and registers it once.
struct uvo_custom_osc {
  void (*init)();
  void (*deinit)();
  void (*note_on)(uint16_t osc, float freq_hz);
  void (*note_off)(uint16_t osc);
  void (*mod_trigger)(uint16_t osc);
  int32_t (*render)(int32_t* block, uint16_t osc);       // 64 S8.23 samples; returns the peak
  int32_t (*compute_mod)(uint16_t osc, osc_state* state); // S8.23
};

// Registers the table. Only the first registration counts: a second one is
// refused with a message and returns false.
bool uvo_register_custom_osc(const uvo_custom_osc* table);

// What a callback may read of one oscillator: its settings and this block's
// modulated values (frequencies in Hz), the note clocks and the sample clock.
struct uvo_custom_view {
  int16_t preset;
  uint16_t bus;
  float midi_note, velocity, phase, feedback;
  float amp, last_amp, duty, pan, freq_hz, filter_freq_hz, resonance;
  int32_t note_on_clock, note_off_clock;
  uint32_t sample_clock;
};
// Fills the view; false when the oscillator does not exist. Callbacks only.
bool uvo_custom_osc_view(uint16_t osc, uvo_custom_view* view);
// The note is released: note_on_clock := -1, note_off_clock := now unless set.
void uvo_custom_osc_release(uint16_t osc);
// The block's amplitude ramp is used up: last_amp := amp.
void uvo_custom_osc_amp_done(uint16_t osc);

// ---------------------------------------------------------------------------

template <class Fn>
bool uvo_hook_install(Fn& slot, Fn mine, Fn& kept) {
  uvo_lock();
  bool fresh = slot != mine;
  if (fresh) {
    kept = slot;
    slot = mine;
  }
  uvo_unlock();
  return fresh;
}
