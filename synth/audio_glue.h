// The desktop audio glue: runs the synthesizer engine from the audio
// device's data callback.
//
// The callback gathers capture frames into the engine's input block, renders
// a 64-frame block whenever 64 frames are gathered, and plays from a ring of
// 2048 samples that trails the rendering by the ring distance. The engine
// starts and stops the glue through the driver it registers
// (audio_glue_driver) while its `audio` field is UVO_AUDIO_DEVICE; c_uvo
// restarts the device for new settings.
//
// Failures: the first start of the process prints the failing step's line on
// standard output and ends the process with status 1. A later start (a
// restart of a running session) falls back to the default devices instead,
// and when those fail too prints the line and goes on without audio.
#pragma once

#include <cstdint>

#include "audio_device.h"
#include "uvo.h"

constexpr uint16_t AUDIO_RING_SAMPLES = 2048;   // 1024 interleaved stereo frames
constexpr uint32_t AUDIO_PERIOD_MS = 20;        // asked of the device
constexpr uint32_t AUDIO_PERIODS = 4;

// The lines printed when the device cannot start.
extern const char* const AUDIO_FAIL_CONTEXT;    // "Failed to setup context for device list.\n"
extern const char* const AUDIO_FAIL_LIST;       // "Failed to get device list.\n"
extern const char* const AUDIO_FAIL_INVALID;    // "invalid device\n"
extern const char* const AUDIO_FAIL_OPEN;       // "Failed to open playback device.\n"
extern const char* const AUDIO_FAIL_START;      // "Failed to start playback device.\n"
extern const char* const AUDIO_FAIL_OPEN_CAPTURE;  // "Failed to open capture device.\n"
extern const char* const AUDIO_NO_DEVICE;       // the start's line when it runs silent for want of a device

// ---------------------------------------------------------------------------
// Device and keep-alive thread (the configuration in force decides the
// devices and, by feature bit 0x08, whether capture runs beside playback)
// ---------------------------------------------------------------------------

// Opens and starts the device (failures above).
void audio_device_start();
// Closes the device and its context.
void audio_device_stop();
// audio_device_start, then the keep-alive thread.
void audio_thread_start();
// Ends the keep-alive thread (waiting at most 2000 ms), then audio_device_stop.
void audio_thread_stop();
// New settings while audio runs: the device closes and opens again, the
// keep-alive thread stays. Nothing happens while audio is stopped.
void audio_device_restart();
// True between audio_thread_start and audio_thread_stop.
bool audio_is_running();
// True while a device plays.
bool audio_device_is_open();
// True when the process found no sound device at all and runs on a silent one.
bool audio_device_silent();
// The one line that says why the start runs silent (null when it does not).
const char* audio_device_silent_line();
// True while the open device runs its capture side (audio input).
bool audio_input_running();
// The driver the engine calls at its start and stop.
const uvo_audio_driver* audio_glue_driver();

// ---------------------------------------------------------------------------
// Device lists (a private context, made on first use and kept)
// ---------------------------------------------------------------------------

// Playback or capture devices; 0 when they cannot be listed.
uint32_t audio_device_count(bool capture);
// Copies at most size - 1 bytes of the device's name and a zero; returns the
// length (0, with an empty text, for a bad index or a failed list; size 0
// writes nothing).
uint32_t audio_device_name(bool capture, uint32_t index, char* buffer, uint32_t size);

// ---------------------------------------------------------------------------
// The data callback and its ring
// ---------------------------------------------------------------------------

// For each frame: its capture samples (zeros without input) into the input
// block; a render when the block is full, copied into the ring; then the
// frame's output from the ring. Device thread only.
void uvo_audio_data_callback(adev_device* device, int16_t* output, const int16_t* input,
                             uint32_t frames);
// The ring distance in samples for a device period of `period_frames`:
// ((P + 63) / 64 + 2) x 128, or 384 when that exceeds 2047.
uint16_t audio_ring_distance(uint32_t period_frames);
// Clears the ring and the input counter, with playback `audio_ring_distance`
// samples behind rendering; returns the distance. Done by every device start.
uint16_t audio_ring_reset(uint32_t period_frames);
// The playback period of the open device in frames (0 when closed).
uint32_t audio_period_frames();
// The block rendered last (null before the first).
const int16_t* audio_last_block();
