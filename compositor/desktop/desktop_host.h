// The desktop host: the hooks through which the surfer module reaches the
// platform. Opening the display, resizing it, the per-frame poll (events into
// the compositor's queues, held keys, the first game controller into pad 0),
// the CPU figure, screenshots and the touch facts of the desktop.
//
// The interpreter's keyboard-interrupt request is handed in with
// surf_host_set_interrupt_hook; Ctrl-C in the window calls it.
#pragma once

#include <cstdint>

#include "display.h"

// Opens the window "Vorpa 2" with a w x h framebuffer and the game-controller
// subsystem and installs the interrupt hook; the display operations, or null.
const surf_display_ops* surf_host_display_open(int32_t w, int32_t h);
// Closes the controller and the window (a host that is done with the display).
void surf_host_display_close();
// The function Ctrl-C calls (it only requests the interrupt).
void surf_host_set_interrupt_hook(void (*fn)());
// A new framebuffer size; false leaves the old one.
bool surf_host_set_size(int32_t w, int32_t h);
// One frame's input: the event pump, the host keys into the key ring, the
// held keys, and pad 0's controller source. False when the window closed.
bool surf_host_poll();
// The process's CPU use in percent (0..100) since the previous call into
// out[0]; the count of values written (0 or 1).
int32_t surf_host_cpu_percent(float* out, int32_t capacity);
// The framebuffer as a binary PPM file.
bool surf_host_screenshot(const char* path);
// The static-data hook and the before-read hook: nothing to do on the desktop.
void surf_host_noop(const void* record);
void surf_host_noop2();
// The desktop counts as a touch display (the mouse is touch 0).
bool surf_host_has_touch();
// No touch controller to describe: false, both 0.
bool surf_host_touch_info(int32_t* a, int32_t* b);

// Process CPU time and wall-clock time, both in 100 ns units; false when
// they cannot be read. Tests replace it.
extern bool (*surf_host_read_times)(uint64_t* busy, uint64_t* wall);
