// The analysis taps: a short history of the engine's output or audio input,
// peak levels, a 256-point spectrum, an oscilloscope trace drawn into RGB565
// pixels, and a beat tracker on the audio input.
//
// The taps hook runs once per block inside the engine's render_hook slot,
// on the audio thread with the engine lock held; every reader here takes the
// engine lock too, so a reading never mixes two blocks. Readers run on one
// thread (the Python thread).
#pragma once

#include <cstdint>

constexpr int TAP_FRAMES = 256;          // stereo frames of history
constexpr int TAP_SOURCE_OUTPUT = 0;
constexpr int TAP_SOURCE_INPUT = 1;
constexpr int TAP_SPECTRUM_BINS = 128;   // at most, per channel
constexpr int TAP_SCOPE_COLUMNS = 4096;  // at most: a 4K screen's width
constexpr int BEAT_HISTORY = 640;        // onset-strength entries
constexpr float BEAT_ENTRY_MS = 8.707483f;  // 6 blocks of 64 frames at 44100 Hz

// The beat tracker. All zero is the reset state.
struct beat_tracker {
  int blocks;                  // 0..5: blocks summed into sum_sq
  float sum_sq;                // sum of (sample / 32768)^2 over those blocks
  float rms, prev_rms;
  float history[BEAT_HISTORY]; // onset strengths, a ring in storage order
  int write_index;
  uint32_t entries;            // entries written since the reset
  float mean;                  // running mean of the onset strength
  uint32_t last_onset_ms;
  uint32_t onsets;
  float period_ms;             // 0: no tempo
  float tempo;                 // beats per minute
  float confidence;
  float next_beat_ms;          // 0: none predicted
  uint32_t last_beat_ms;
  uint32_t beats;
};

// What c_uvo.beat reports.
struct tap_beat {
  uint32_t beats;
  float tempo;
  float confidence;
  uint32_t last_beat_ms;
  int64_t next_beat_ms;
  uint32_t onsets;
  float rms;
  uint32_t now_ms;
};

// One block (64 interleaved stereo frames) of audio at engine time `now_ms`.
void beat_tracker_block(beat_tracker* t, const int16_t* block, uint32_t now_ms);

// ---------------------------------------------------------------------------
// The taps (one set per process)
// ---------------------------------------------------------------------------

// Installs the taps hook in the running engine's render_hook slot, keeping
// the hook it finds there (called after the taps). Installing twice is harmless.
void taps_install();
// The hook itself: history update, beat tracker, then the kept hook.
void taps_hook();

// TAP_SOURCE_INPUT for a non-zero value, else TAP_SOURCE_OUTPUT; the history
// takes a block of the new source at once.
void taps_set_source(int source);
int taps_source();

// The history, oldest frame first (interleaved left, right).
void taps_history(int16_t* frames);
// The peaks since the last call, which resets them.
void taps_levels(uint16_t* left, uint16_t* right);
// n values 0..255 per channel for n = 1..128 (clamped): 10 log10 of the mean
// power of 128 / n Hann-windowed FFT bins, mapped so -80 dB is 0 and 0 dB 255.
int taps_spectrum(int n, uint8_t* left, uint8_t* right);
// Draws one channel's trace into RGB565 pixels (the caller checked that
// w > 1, h > 1, stride >= 2 min(w, 1024) and the buffer holds stride x h
// bytes), erasing the trace drawn there last time; returns the channel's
// largest absolute sample in the history.
int32_t taps_scope_draw(uint8_t* pixels, int w, int h, int stride, bool right, double gain,
                        uint16_t colour, uint16_t erase_colour, uint16_t axis_colour);
// The tracker's figures and the engine clock.
tap_beat taps_beat();
// Clears the whole tracker.
void taps_beat_reset();
// The spectrum of a history snapshot: the window, FFT and mapping above.
void tap_spectrum_of(const int16_t* frames, int n, uint8_t* left, uint8_t* right);
