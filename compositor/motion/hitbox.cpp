// Hitboxes, hit masks and collisions (see hitbox.h).
#include "motion/hitbox.h"

#include <algorithm>

#include "alloc.h"
#include "image.h"
#include "node.h"

// The hitbox list fields of a sprite or filmstrip; false for other nodes.
static bool hitbox_fields(const surf_node* n, surf_rect** list, uint8_t** count) {
  // Past this check the node is a sprite or a filmstrip, which is why the code below treats
  // whatever is not a sprite as a filmstrip.
  if (!surf_node_is_transformable(n)) return false;
  surf_node* m = const_cast<surf_node*>(n);
  if (n->kind == SURF_SPRITE) {
    *list = m->sprite.hitboxes;
    *count = &m->sprite.hitbox_count;
  } else {
    *list = m->film.hitboxes;
    *count = &m->film.hitbox_count;
  }
  return true;
}

// Does not check the kind itself: callers must first have had the node accepted by hitbox_fields.
static void set_hitbox_list(surf_node* n, surf_rect* list) {
  if (n->kind == SURF_SPRITE) {
    n->sprite.hitboxes = list;
  } else {
    n->film.hitboxes = list;
  }
}

int32_t surf_hitbox_count(const surf_node* n) {
  surf_rect* list;
  uint8_t* count;
  return hitbox_fields(n, &list, &count) ? *count : 0;
}

int32_t surf_hitbox_add(surf_node* n, int32_t x, int32_t y, int32_t w, int32_t h) {
  surf_rect* list;
  uint8_t* count;
  if (!hitbox_fields(n, &list, &count) || *count >= SURF_HITBOX_MAX || w <= 0 || h <= 0) return -1;
  // On failure the node still has its old list and count, so nothing is lost.
  surf_rect* grown = (surf_rect*)surf_mem_realloc(list, sizeof(surf_rect) * (*count + 1));
  if (!grown) return -1;
  // The block may have moved, so the node must take the new pointer even before the count goes up.
  set_hitbox_list(n, grown);
  grown[*count] = surf_rect_make(x, y, w, h);
  return (*count)++;
}

bool surf_hitbox_set(surf_node* n, int32_t i, int32_t x, int32_t y, int32_t w, int32_t h) {
  surf_rect* list;
  uint8_t* count;
  if (!hitbox_fields(n, &list, &count) || i < 0 || i >= *count || w <= 0 || h <= 0) return false;
  list[i] = surf_rect_make(x, y, w, h);
  return true;
}

bool surf_hitbox_get(const surf_node* n, int32_t i, surf_rect* out) {
  surf_rect* list;
  uint8_t* count;
  if (!hitbox_fields(n, &list, &count) || i < 0 || i >= *count) return false;
  *out = list[i];
  return true;
}

bool surf_hitbox_remove(surf_node* n, int32_t i) {
  surf_rect* list;
  uint8_t* count;
  if (!hitbox_fields(n, &list, &count) || i < 0 || i >= *count) return false;
  // With 4 hitboxes and i = 1, entries 2 and 3 move to places 1 and 2. The ranges overlap, which a
  // forward copy allows because the destination starts first. Indices held by callers for later
  // hitboxes are then one too high.
  std::copy(list + i + 1, list + *count, list + i);
  if (--*count == 0) {
    surf_mem_free(list);
    // The pointer must be cleared with the free, because the next surf_hitbox_add hands it to the
    // reallocation.
    set_hitbox_list(n, nullptr);
  }
  return true;
}

// The source rectangle: a sprite's own, or a filmstrip's current frame.
static surf_rect source_rect(const surf_node* n) {
  if (n->kind == SURF_SPRITE) return n->sprite.src;
  const surf_filmstrip_fields& f = n->film;
  int32_t per_row = std::max<int32_t>(1, f.frames_per_row);
  // Frames run left to right, then down: frame 5 of 32 x 16 frames, 4 per row, starts at x = 5 % 4
  // * 32 = 32 and y = 5 / 4 * 16 = 16.
  return surf_rect_make(f.frame % per_row * f.frame_w, f.frame / per_row * f.frame_h, f.frame_w, f.frame_h);
}

// The node's displayed extent along the source's x and y axes.
static void source_extent(const surf_node* n, int32_t turns, int64_t* ex, int64_t* ey) {
  // After an odd number of quarter turns the source's x axis runs along the node's height.
  bool odd = turns & 1;
  *ex = odd ? n->h : n->w;
  *ey = odd ? n->w : n->h;
}

// Works in a fixed order: scale the box to the displayed extent along the source axes, mirror it
// there, turn it, then add the node's absolute position. surf_mask_test undoes the same steps in
// reverse, so the two must change together.
bool surf_hitbox_screen_rect(const surf_node* n, int32_t i, surf_rect* out) {
  surf_rect box;
  if (!surf_hitbox_get(n, i, &box)) return false;
  surf_rect src = source_rect(n);
  int64_t sw = surf_rect_w(src), sh = surf_rect_h(src), ex, ey;
  if (sw <= 0 || sh <= 0) return false;
  int32_t turns = surf_node_rot(n), mirror = surf_node_mirror(n);
  source_extent(n, turns, &ex, &ey);
  int64_t x = surf_rect_x(box), y = surf_rect_y(box), w = surf_rect_w(box), h = surf_rect_h(box);
  // Scales both edges rather than an edge and a width, so that neighbouring boxes still meet. With
  // a source 10 wide shown 25 wide, a box over 3..5 becomes 7..12 and one over 5..7 becomes
  // 12..17.
  int64_t left = ex * x / sw, right = ex * (x + w) / sw;
  int64_t top = ey * y / sh, bottom = ey * (y + h) / sh;
  // Mirroring swaps the roles of the edges: in an extent of 25, 7..12 becomes 13..18.
  if (mirror & 1) {
    int64_t l = ex - right;
    right = ex - left;
    left = l;
  }
  if (mirror & 2) {
    int64_t t = ey - bottom;
    bottom = ey - top;
    top = t;
  }
  int64_t rx, ry, rw, rh;
  switch (turns) {
    // One turn puts the source's right edge at the top, so the distance from that edge becomes y,
    // and width and height change places.
    case 1: rx = top, ry = ex - right, rw = bottom - top, rh = right - left; break;
    case 2: rx = ex - right, ry = ey - bottom, rw = right - left, rh = bottom - top; break;
    case 3: rx = ey - bottom, ry = left, rw = bottom - top, rh = right - left; break;
    default: rx = left, ry = top, rw = right - left, rh = bottom - top; break;
  }
  int32_t ax, ay;
  surf_node_abs_pos(n, &ax, &ay);
  *out = surf_rect_make((int32_t)(ax + rx), (int32_t)(ay + ry), (int32_t)rw, (int32_t)rh);
  return true;
}

// Callers in the collision code take false as "no mask, treat the whole rectangle as solid", not
// as an error.
bool surf_mask_view(const surf_node* n, surf_hit_mask* out) {
  if (!surf_node_is_transformable(n)) return false;
  const surf_image* img = surf_node_image(n);
  surf_rect src = source_rect(n);
  if (surf_rect_is_empty(src)) return false;
  int32_t words = 0;
  const uint32_t* mask = surf_mask_get(img, &words);
  if (!mask) return false;
  *out = surf_hit_mask{mask,          words, src, surf_node_scale(n), (uint8_t)surf_node_rot(n),
                       (uint8_t)surf_node_mirror(n), img->w, img->h};
  return true;
}

bool surf_mask_test(const surf_hit_mask* v, const surf_node* n, int32_t x, int32_t y) {
  int64_t ex, ey;
  source_extent(n, v->turns, &ex, &ey);
  if (ex <= 0 || ey <= 0) return false;
  int64_t u, t;
  switch (v->turns & 3) {
    case 1: u = n->h - 1 - y, t = x; break;
    case 2: u = n->w - 1 - x, t = n->h - 1 - y; break;
    case 3: u = y, t = n->w - 1 - x; break;
    default: u = x, t = y; break;
  }
  // These are pixel indices, not edges, hence the extra 1: in an extent of 25, pixel 0 mirrors to
  // 24.
  if (v->mirror & 1) u = ex - 1 - u;
  if (v->mirror & 2) t = ey - 1 - t;
  // Scales back to an image pixel: 10 source pixels shown over 25 put u = 12 at 10 * 12 / 25 = 4
  // from the source's left edge.
  int64_t sx = surf_rect_x(v->src) + surf_rect_w(v->src) * u / ex;
  int64_t sy = surf_rect_y(v->src) + t * surf_rect_h(v->src) / ey;
  // Guards the mask read below against a source rectangle that reaches outside the image.
  if (sx < 0 || sy < 0 || sx >= v->image_w || sy >= v->image_h) return false;
  // Pixel sx = 37 is bit 5 of word 1 in its row.
  return v->mask[sy * v->stride + (sx >> 5)] >> (sx & 31) & 1;
}

// ---------------------------------------------------------------------------
// Collisions
// ---------------------------------------------------------------------------

static surf_rect abs_rect(const surf_node* n) {
  int32_t x, y;
  surf_node_abs_pos(n, &x, &y);
  return surf_rect_make(x, y, n->w, n->h);
}

static bool shown(const surf_node* n) { return n && !(n->flags & SURF_HIDDEN) && surf_node_on_screen(n); }

// Whether any pixel of r (screen) lies on a set bit of b's mask.
static bool mask_hits_rect(const surf_hit_mask* m, const surf_node* b, surf_rect r) {
  int32_t bx, by;
  surf_node_abs_pos(b, &bx, &by);
  for (int32_t y = surf_rect_y(r); y < surf_rect_bottom(r); y++) {
    for (int32_t x = surf_rect_x(r); x < surf_rect_right(r); x++) {
      if (surf_mask_test(m, b, x - bx, y - by)) return true;
    }
  }
  return false;
}

// Whether hitbox rectangle r (screen) touches b.
static bool box_touches(surf_rect r, const surf_node* b) {
  int32_t nb = surf_hitbox_count(b);
  // When b has hitboxes they alone decide; its rectangle and mask are not consulted.
  if (nb > 0) {
    for (int32_t j = 0; j < nb; j++) {
      surf_rect rb;
      if (surf_hitbox_screen_rect(b, j, &rb) && surf_rect_overlaps(r, rb)) return true;
    }
    return false;
  }
  surf_rect rb = abs_rect(b);
  if (!surf_rect_overlaps(r, rb)) return false;
  surf_hit_mask m;
  if (!surf_mask_view(b, &m)) return true;
  // Only the shared area is scanned, which keeps the points passed to the mask test inside b.
  return mask_hits_rect(&m, b, surf_rect_intersect(r, rb));
}

uint32_t surf_node_hits_mask(const surf_node* a, const surf_node* b) {
  int32_t na = surf_hitbox_count(a);
  if (na == 0 || !shown(a) || !shown(b)) return 0;
  uint32_t bits = 0;
  for (int32_t i = 0; i < na; i++) {
    surf_rect r;
    // A list holds at most 32 hitboxes, so the shift stays within the 32 bits.
    if (surf_hitbox_screen_rect(a, i, &r) && box_touches(r, b)) bits |= 1u << i;
  }
  return bits;
}

bool surf_node_overlaps(const surf_node* a, const surf_node* b) {
  if (!shown(a) || !shown(b)) return false;
  if (surf_hitbox_count(a) > 0) return surf_node_hits_mask(a, b) != 0;
  // Only b has hitboxes here, so the roles are swapped; touching is the same question either way
  // round.
  if (surf_hitbox_count(b) > 0) return surf_node_hits_mask(b, a) != 0;
  surf_rect ra = abs_rect(a), rb = abs_rect(b);
  surf_rect both = surf_rect_intersect(ra, rb);
  if (both == 0) return false;
  surf_hit_mask ma, mb;
  bool has_a = surf_mask_view(a, &ma), has_b = surf_mask_view(b, &mb);
  // Two solid rectangles that intersect already touch, so no pixels need scanning.
  if (!has_a && !has_b) return true;
  for (int32_t y = surf_rect_y(both); y < surf_rect_bottom(both); y++) {
    for (int32_t x = surf_rect_x(both); x < surf_rect_right(both); x++) {
      // A pixel counts when both nodes are solid there; a node without a mask is solid everywhere.
      // Each mask takes points local to its own node, hence the different offsets.
      if (has_a && !surf_mask_test(&ma, a, x - surf_rect_x(ra), y - surf_rect_y(ra))) continue;
      if (!has_b || surf_mask_test(&mb, b, x - surf_rect_x(rb), y - surf_rect_y(rb))) return true;
    }
  }
  return false;
}
