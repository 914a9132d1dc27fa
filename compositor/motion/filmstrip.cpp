// Filmstrip playback (see filmstrip.h).
#include "motion/filmstrip.h"

#include <algorithm>

#include "node.h"
#include "state.h"

// Keeps the shared count SURF.playing_filmstrips in step with each filmstrip's rate and paused
// flag, and moves frames on by the clock. The rate and play setters compare the playing state
// before and after their change, add the difference to the count, and zero next_due. The next step
// takes that zero as not yet scheduled: it sets a due time one period ahead and leaves the frame
// alone.
static bool is_film(const surf_node* n) { return n && n->kind == SURF_FILMSTRIP; }

static bool film_playing(const surf_node* n) { return n->film.rate != 0 && !n->film.paused; }

void surf_filmstrip_set_frame(surf_node* n, int32_t frame) {
  if (!is_film(n)) return;
  int32_t f = std::clamp(frame, 0, std::max(0, n->film.frame_count - 1));
  if (f == n->film.frame) return;
  n->film.frame = (int16_t)f;
  surf_node_damage(n);
}

int32_t surf_filmstrip_frame(const surf_node* n) { return is_film(n) ? n->film.frame : 0; }

void surf_filmstrip_set_fps(surf_node* n, int32_t rate) {
  if (!is_film(n)) return;
  bool was = film_playing(n);
  n->film.rate = std::max(rate, 0);
  bool now = film_playing(n);
  SURF.playing_filmstrips += (int32_t)now - (int32_t)was;
  n->film.next_due = 0;
}

int32_t surf_filmstrip_fps(const surf_node* n) { return is_film(n) ? n->film.rate : 0; }

void surf_filmstrip_play(surf_node* n, bool play) {
  if (!is_film(n)) return;
  bool was = film_playing(n);
  n->film.paused = !play;
  bool now = film_playing(n);
  SURF.playing_filmstrips += (int32_t)now - (int32_t)was;
  n->film.next_due = 0;
}

bool surf_filmstrip_playing(const surf_node* n) { return is_film(n) && film_playing(n); }

// NOTE: 65 536 000 000 (a million microseconds in 16.16) needs 64 bits.
static const int64_t MICROS_16_16 = 1000000LL << 16;

static void film_advance(surf_node* n, uint64_t now) {
  surf_filmstrip_fields& f = n->film;
  // A rate of 10 frames per second is 655360, giving a period of 100000 microseconds. The step
  // skips filmstrips with rate 0, which would divide by zero here.
  uint64_t period = (uint64_t)(MICROS_16_16 / f.rate);
  if (f.next_due == 0) {
    f.next_due = now + period;
    return;
  }
  if (now < f.next_due) return;
  // With a period of 100000, being 250000 late gives 2 + 1 = 3 frames: the one due and two missed.
  uint64_t due = (now - f.next_due) / period + 1;
  if (due > (uint64_t)f.frame_count) due %= (uint64_t)f.frame_count;
  f.next_due = now + period;
  int32_t frame = (int32_t)((f.frame + due) % (uint64_t)f.frame_count);
  if (frame == f.frame) return;
  f.frame = (int16_t)frame;
  surf_node_damage(n);
}

void surf_filmstrip_step() {
  if (SURF.playing_filmstrips < 1 || !SURF.ops || !SURF.ops->clock_us) return;
  uint64_t now = SURF.ops->clock_us();
  for (int32_t i = 0; i < SURF.pool_size; i++) {
    surf_node* n = &SURF.pool[i];
    if (n->kind != SURF_FILMSTRIP || !film_playing(n) || n->film.frame_count <= 1) continue;
    film_advance(n, now);
  }
}
