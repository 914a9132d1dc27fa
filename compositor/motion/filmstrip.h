// Filmstrip playback: a filmstrip steps through the frames of its image at a
// rate in frames per second (16.16), timed by the display's microsecond clock.
//
// SURF.playing_filmstrips counts the filmstrips with a non-zero rate that are
// not paused; the step does nothing while it is 0. A filmstrip that falls
// behind (a stalled frame loop) jumps by the frames it missed, modulo its
// frame count, and is then scheduled one period after now: it never races to
// catch up. Each function is a no-op (or 0) for a node that is not a filmstrip.
#pragma once

#include <cstdint>

struct surf_node;

// Shows the frame, clamped to 0..frame count - 1; damages when it changes.
void surf_filmstrip_set_frame(surf_node* n, int32_t frame);
int32_t surf_filmstrip_frame(const surf_node* n);
// Sets the rate (16.16 frames per second; negative is 0) and reschedules.
void surf_filmstrip_set_fps(surf_node* n, int32_t rate);
int32_t surf_filmstrip_fps(const surf_node* n);
// Plays (true) or pauses (false) from the current frame; reschedules.
void surf_filmstrip_play(surf_node* n, bool play);
// True when the rate is non-zero and the filmstrip is not paused.
bool surf_filmstrip_playing(const surf_node* n);
// Advances every playing filmstrip by the clock; called by the tick.
void surf_filmstrip_step();
