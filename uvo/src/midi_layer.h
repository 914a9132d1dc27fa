// The MIDI layer: channels, the byte stream, mappings, CV triggers and note
// outputs (midi.cpp, mappings.cpp, cv.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_state.h"

// Mapping lists, triggers and note outputs change and are read under the
// engine lock; the byte stream's state has a lock of its own, taken before
// the engine lock.

constexpr uint16_t MIDI_SYSEX_MAX = 16383;  // bytes of a frame between F0 and F7

void midi_channels_reset();
void midi_channel_set_active(int channel, bool active);
bool midi_channel_active(int channel);
void midi_stream_reset();
void midi_set_clock_mode(int mode);
int midi_clock_mode();
bool midi_clock_is_sending();
void midi_clock_tick_out(uint32_t tick);
void midi_send_start();
void midi_send_stop();
void midi_out_bytes(const uint8_t* bytes, uint16_t len);
void midi_debug();
// Active when the synth exists or has mappings, else not.
void midi_channel_update(int synth);

struct midi_mapping {
  midi_mapping* next;
  int32_t chan, type, code, log;
  float min, max, offs;
  char msg[];  // NUL-terminated template
};

bool midi_mappings_init();
void midi_mappings_free_all();
void midi_mapping_set(int synth, int type, int code, int log, float min, float max, float offs,
                      const char* templ, size_t len);
void midi_mapping_delete(int synth, int type, int code);
void midi_mappings_delete_all(int synth, int type);
midi_mapping** midi_mapping_find(int synth, int type, int code);
bool midi_mapping_has_any(int synth);
bool midi_mapping_export(int synth, int type, int code, char* text, size_t capacity);
void midi_mappings_dispatch(uint8_t status, int channel, const uint8_t* data, int n, int32_t time,
                            const uvo_event* e, delta_list* queue);
void midi_mappings_dispatch_bytes(const uint8_t* bytes, int n, int32_t time);
// Expands a template into `out` (256 bytes); returns the length written.
size_t substitute_midi(char* out, const char* templ, int channel, int code, float value);
void midi_mapping_debug();
void uvo_default_cc_hook(uint8_t* bytes, uint16_t len, uint8_t is_sysex);
// A float truncated to int, 0 for NaN and values outside int's range.
inline int midi_trunc(float x) { return x > -2147483520.0f && x < 2147483520.0f ? (int)x : 0; }

void cv_trigger_set(int cv, float thresh, float reset, int pitch, float scale, float offs,
                    const char* msg, size_t len);
void cv_triggers_remove(int cv);
void cv_triggers_clear();
void cv_triggers_free_all();
void cv_trigger_debug();
// Once per block on the audio thread, on the inputs read for this block.
void cv_triggers_check();
void note_output(int synth, int mode, const float* p, int n);
bool note_output_event(const uvo_event* e);
void note_output_all_off(int synth);
int note_output_mode(int synth);
void note_output_all_synths_off();
void note_output_free_all();
bool note_output_export(int synth, char* text, size_t capacity);
void cv_out(uint8_t channel, float value);
void set_cv_from_osc(int channel, int osc);
void cv_from_osc_reset();
