// Source moves of sprites and layers, with copy scrolling: when a fast-scroll
// node shows an opaque image unclipped and untransformed, a move of its
// source is carried out by moving the framebuffer pixels and damaging only
// the strip that comes into view and the nodes drawn above it.
//
// NOTE: pending damage inside the moved area is moved with the pixels
// (surf_damage_move) before they move; otherwise a not yet repainted area
// would be copied along and stay on screen as a ghost.
#include <cstdlib>

#include "damage.h"
#include "image.h"
#include "node.h"
#include "state.h"

static surf_rect screen_bounds() { return surf_rect_make(0, 0, SURF.screen_w, SURF.screen_h); }

// The node's own rectangle on the screen.
static surf_rect abs_rect(const surf_node* n) {
  int32_t x, y;
  surf_node_abs_pos(n, &x, &y);
  return surf_rect_make(x, y, n->w, n->h);
}

// What every copy needs: a display that moves pixels, an opaque image drawn
// fully opaque, and the node visible on the screen with nothing clipping it.
static bool copy_possible(const surf_node* n, uint8_t fast, const surf_image* img) {
  return fast && SURF.ops && SURF.ops->move_region && img && img->opaque && n->opacity == 255 &&
         surf_node_on_screen(n) && !surf_node_any_hidden(n) && !surf_node_clipped_by_ancestor(n) &&
         surf_rect_contains(screen_bounds(), abs_rect(n));
}

static bool sprite_untransformed(const surf_node* n) {
  return n->sprite.scale == SURF_ONE && n->sprite.turns == 0 && n->sprite.mirror == 0;
}

// Moves the pixels of R by (-dx, -dy), taking pending damage along.
static void move_pixels(surf_rect R, int32_t dx, int32_t dy) {
  surf_damage_move(R, -dx, -dy);
  SURF.ops->move_region(R, -dx, -dy);
}

// Damages the strips of R that a source move by (dx, dy) brings into view,
// columns widened to even edges.
static void damage_exposed(surf_rect R, int32_t dx, int32_t dy) {
  int32_t left = surf_rect_x(R), right = surf_rect_right(R);
  int32_t top = surf_rect_y(R), bottom = surf_rect_bottom(R);
  int32_t rest_left = left, rest_right = right;  // columns the vertical strip leaves
  if (dx > 0) {
    int32_t l = (right - dx) & ~1, r = (right + 1) & ~1;
    surf_damage_add(surf_rect_from_edges(l, top, r, bottom));
    rest_right = l;
  } else if (dx < 0) {
    int32_t l = left & ~1, r = (left - dx + 1) & ~1;
    surf_damage_add(surf_rect_from_edges(l, top, r, bottom));
    rest_left = r;
  }
  if (dy > 0) {
    surf_damage_add(surf_rect_from_edges(rest_left, bottom - dy, rest_right, bottom));
  } else if (dy < 0) {
    surf_damage_add(surf_rect_from_edges(rest_left, top, rest_right, top - dy));
  }
}

// The same source position again: a node whose last move was a copy is
// repainted once the copy conditions no longer hold.
static void settle_copied(surf_node* n, uint8_t* copied, bool still_fast) {
  if (!*copied || still_fast) return;
  *copied = 0;
  surf_node_damage(n);
}

static void sprite_set_src_plain(surf_node* n, surf_rect r) {
  surf_node_damage(n);
  n->sprite.copied = 0;
  n->sprite.src = r;
  surf_node_fit_transform(n);
  surf_node_damage(n);
}

void surf_sprite_set_src(surf_node* n, surf_rect r) {
  if (!n || n->kind != SURF_SPRITE) return;
  const surf_image* img = n->sprite.image;
  // The source never reaches outside the image.
  r = img ? surf_rect_intersect(r, surf_rect_make(0, 0, img->w, img->h)) : 0;
  surf_rect old = n->sprite.src;
  if (surf_rect_w(r) != surf_rect_w(old) || surf_rect_h(r) != surf_rect_h(old) || r == 0) {
    sprite_set_src_plain(n, r);
    return;
  }
  bool fast = copy_possible(n, n->sprite.fast_scroll, img) && sprite_untransformed(n);
  int32_t dx = surf_rect_x(r) - surf_rect_x(old), dy = surf_rect_y(r) - surf_rect_y(old);
  if (dx == 0 && dy == 0) {
    settle_copied(n, &n->sprite.copied, fast);
    return;
  }
  if (!fast || std::abs(dx) >= surf_rect_w(r) || std::abs(dy) >= surf_rect_h(r)) {
    sprite_set_src_plain(n, r);
    return;
  }
  surf_rect R = abs_rect(n);
  n->sprite.src = r;
  move_pixels(R, dx, dy);
  n->sprite.copied = 1;
  damage_exposed(R, dx, dy);
  surf_damage_after_copy(n, R, std::abs(dx), std::abs(dy));
}

void surf_layer_set_offset(surf_node* n, int32_t offset) {
  if (!n || n->kind != SURF_LAYER || !n->layer.image) return;
  const surf_image* img = n->layer.image;
  int64_t span = (int64_t)img->w << 16;
  int64_t o = offset % span;
  if (o < 0) o += span;
  int32_t old_px = n->layer.offset >> 16;
  n->layer.offset = (int32_t)o;
  int32_t a = n->layer.offset >> 16;
  bool fast = copy_possible(n, n->layer.fast_scroll, img);
  if (a == old_px) {
    settle_copied(n, &n->layer.copied, fast);
    return;
  }
  a -= old_px;
  // The shorter way round the endless strip.
  if (a > img->w / 2) a -= img->w;
  if (a < -(img->w / 2)) a += img->w;
  if (!fast || std::abs(a) >= n->w) {
    n->layer.copied = 0;
    surf_node_damage(n);
    return;
  }
  surf_rect R = abs_rect(n);
  move_pixels(R, a, 0);
  n->layer.copied = 1;
  int32_t strip_x = a > 0 ? surf_rect_right(R) - a : surf_rect_x(R);
  surf_damage_add(surf_rect_make(strip_x, surf_rect_y(R), std::abs(a), surf_rect_h(R)));
  surf_damage_after_copy(n, R, std::abs(a), 0);
}
