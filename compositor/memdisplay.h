// The memory display: a surf_display_ops table over a plain RGB565 buffer,
// for tests and benchmarks. It draws with the same pixel operations as the
// SDL2 window, keeps a clock the caller sets, hands out scripted touches and
// keeps a record of every present.
//
// There is one memory display at a time (the operations take no context).
// Its table is writable, so a test can null a slot or put its own function
// in one to see how the compositor copes.
#pragma once

#include <cstdint>
#include <vector>

#include "display.h"
#include "pixels.h"
#include "rect.h"

struct surf_memdisplay {
  surf_display_ops ops;       // the table handed to surf_init
  surf_pixbuf fb;             // the framebuffer (stride 2 w: rows end exactly)
  uint64_t clock_us;          // what clock_us returns
  std::vector<surf_touch_event> touch_queue;   // popped from the front
  std::vector<surf_touch_point> touch_points;  // what touches reports
  std::vector<std::vector<surf_rect>> presents;  // rectangles of every present
  bool record_presents;       // false: count presents only (benchmarks)
  int32_t present_count;
  std::vector<int32_t> waits;  // divisor of every wait_frame
  surf_pacer pacer;            // wait_frame paces against clock_us
  int32_t alloc_fail_after;    // as surf_mem_fail_after, for pixel memory
  int64_t live_blocks;         // alloc minus free
  surf_rect moved;             // bounding box of move_region and scroll_v since the last present
};

// Opens the memory display with a zeroed w x h framebuffer; returns its
// table. Reopening replaces the previous one.
surf_display_ops* surf_memdisplay_open(int32_t w, int32_t h);
// Frees the framebuffer and clears the record.
void surf_memdisplay_close();
// The open memory display (its fields may be changed freely).
surf_memdisplay* surf_memdisplay_get();
// Draws into another buffer of the same size from now on (null: the display's own).
void surf_memdisplay_set_target(uint16_t* px);
// Pixel (x, y) of the current framebuffer.
uint16_t surf_memdisplay_pixel(int32_t x, int32_t y);
