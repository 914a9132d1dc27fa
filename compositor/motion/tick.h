// The frame: one call per frame, in this order, runs the deferred destroy
// callbacks, routes the queued touches, steps kinetic scrolling, filmstrips
// and tweens, renders and presents the damage, then paces the frame.
//
// Pacing is a divisor: one frame per n display refresh ticks, 0 for none.
// Init and deinit clear it.
#pragma once

#include <cstdint>

// Largest frame divisor: its budget of n x 16667 microseconds still fits 32
// bits (one frame in about 36 minutes at 60 Hz).
constexpr int32_t SURF_FRAME_DIVISOR_MAX = 128846;

// One frame (see above); nothing before init.
void surf_tick();
// Stores the divisor: negative values as 0, large ones as SURF_FRAME_DIVISOR_MAX.
void surf_set_frame_divisor(int32_t n);
int32_t surf_frame_divisor();
// The display's refresh rate, or 60.0 without a display or refresh_hz slot.
float surf_refresh_rate();
// Sets the divisor for a requested rate and returns the rate it gives:
// refresh / max(1, floor(refresh / fps + 0.5)). A rate of 0 or less (or not
// a number) switches pacing off and returns the refresh rate.
double surf_frame_rate(double fps);
