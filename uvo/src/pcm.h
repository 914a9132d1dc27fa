// Samples: the ROM and blob preset tables, user samples (uploaded, captured
// or streamed from a WAV file), the PCM renderer, partials, transfers and
// the WAV reader. One section per source file.
#pragma once

#include "engine_state.h"
#include "fxpt.h"

// ---------------------------------------------------------------------------
// pcm.cpp
// ---------------------------------------------------------------------------

// One preset of the ROM or the blob (tables generated at build time).
struct pcm_table_entry {
  uint32_t offset, length, loop_start, loop_end;  // in samples
  uint8_t base_note;
};
constexpr int PCM_ROM_PRESETS = 24;
constexpr int PCM_BLOB_FIRST = 256;
constexpr int PCM_BLOB_PRESETS = 136;
extern const pcm_table_entry pcm_rom_table[PCM_ROM_PRESETS];
extern const pcm_table_entry pcm_blob_table[PCM_BLOB_PRESETS];
extern const int16_t pcm_rom_samples[];
extern const uint32_t pcm_rom_sample_count;
extern const uint32_t pcm_blob_sample_count;

enum : uint8_t {
  UVO_PCM_TYPE_ROM = 0, UVO_PCM_TYPE_FILE = 1, UVO_PCM_TYPE_MEMORY = 2, UVO_PCM_TYPE_KAVEL = 3,
};
enum : uint16_t {
  PCM_PLAY_STOP = 0, PCM_PLAY = 1, PCM_LOOP = 2, PCM_LOOP_STOP = 3, PCM_LOOP_FOREVER = 4,
  PCM_LOOP_ONCE_INTERNAL = 5,
};
constexpr uint32_t PCM_MAX_FRAMES = 1u << 24;   // the play position's frame field
constexpr uint32_t PCM_STREAM_FRAMES = 512;

struct pcm_sample {
  uint8_t type;
  char name[127];
  uint8_t channels;
  uint32_t file_handle;
  uint32_t remaining;      // streamed: data bytes not yet read
  int16_t* samples;        // streamed: the read buffer
  uint32_t length;         // frames
  uint32_t loop_start, loop_end;
  float base_note;
  uint32_t rate;
  float log_rate;
};

// The user sample of `preset`, else the blob or ROM preset filled into `copy`.
const pcm_sample* pcm_preset_info(int preset, pcm_sample* copy);
const int16_t* pcm_sample_data(int preset, uint32_t* length);
bool pcm_init();
// Every user sample freed (engine reset and stop).
void pcm_free_all();
void pcm_note_on(uint16_t osc);
void pcm_note_off(uint16_t osc);
int32_t pcm_render(int32_t* block, uint16_t osc);
int32_t pcm_mod_value(uint16_t osc);
// The check before a preset (from_mode false) or mode change; false refuses it.
bool pcm_change_ok(uint16_t osc, uint16_t mode, int preset, bool from_mode);
bool pcm_load_file(int preset, float midi_note, const char* name);
// A user sample with zeroed data to be filled; null when it cannot be made.
int16_t* pcm_load_memory(int preset, uint32_t frames, uint32_t rate, uint8_t channels,
                         float base_note, uint32_t loop_start, uint32_t loop_end);
void pcm_remove(int preset);
extern int16_t pcm_hann[1024];   // made by pcm_init

// ---------------------------------------------------------------------------
// partials.cpp
// ---------------------------------------------------------------------------

void byo_partials_note_on(uint16_t osc);
void interp_partials_note_on(uint16_t osc);
void partials_note_off(uint16_t osc);
int32_t interp_partials_render(int32_t* block, uint16_t osc);

// ---------------------------------------------------------------------------
// transfer.cpp, base64.cpp
// ---------------------------------------------------------------------------

// Writes 4 characters per 3 bytes and a NUL; returns the characters written.
size_t base64_encode(const uint8_t* in, size_t len, char* out);
// Decodes up to the end, a "=", or a character outside the alphabet; writes
// at most `capacity` bytes and returns how many the text held.
size_t base64_decode(const char* in, size_t len, uint8_t* out, size_t capacity);

void transfer_upload_start(int preset, int32_t frames, int32_t rate, float note, int32_t loop_start,
                           int32_t loop_end);
void transfer_capture_start(int preset, int32_t source, int32_t frames, float note,
                            int32_t loop_start, int32_t loop_end);
bool transfer_file_start(const char* name, int64_t length);
void transfer_stop();
// A payload text while a mode 1 or 2 transfer runs; false: not a payload.
bool transfer_payload(const char* text);
// The capture copy of a finished output block (audio thread).
void transfer_capture_block(const int16_t* out, const int16_t* in);
// Called when a sample's memory goes: a transfer or capture into it ends.
void transfer_forget_buffer(const void* buffer);
void transfer_stream(const char* path);

// ---------------------------------------------------------------------------
// wav.cpp
// ---------------------------------------------------------------------------

bool wav_parse_header(uint32_t handle, uint8_t* channels, uint32_t* rate, uint32_t* data_bytes);
uint32_t wav_read_frames(uint32_t handle, uint8_t channels, uint32_t* remaining, int16_t* dest,
                         uint32_t frames);
