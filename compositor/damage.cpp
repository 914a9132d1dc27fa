// The damage list (see damage.h).
#include "damage.h"

#include "state.h"

// Keeps a short list of screen rectangles to repaint, where new ones pass through one step that
// rounds, clips and merges them. While a hold is on, additions collect in a second list, and the
// release feeds them through that same step into the main list. After a pixel copy, a walk of the
// node tree in drawing order damages what lies above the moved node.
static bool holding;
static surf_damage_list held;  // damage added while rendering

// Rounds outwards to even edges: left and top down, right and bottom up.
static surf_rect round_even(surf_rect r) {
  int32_t x = surf_rect_x(r), y = surf_rect_y(r);
  // Clearing the low bit rounds down for negative values too; x = 3 with w = 4 covers 3 to 7 and
  // becomes 2 to 8.
  int32_t left = x & ~1, top = y & ~1;
  int32_t right = (x + surf_rect_w(r) + 1) & ~1, bottom = (y + surf_rect_h(r) + 1) & ~1;
  return surf_rect_from_edges(left, top, right, bottom);
}

static void list_add(surf_damage_list* list, surf_rect r) {
  if (surf_rect_is_empty(r)) return;
  r = surf_rect_intersect(round_even(r), list->bounds);
  if (r == 0) return;
  for (int32_t i = 0; i < list->count;) {
    if (!surf_rect_overlaps(list->rects[i], r)) {
      i++;
      continue;
    }
    r = surf_rect_union(r, list->rects[i]);
    list->rects[i] = list->rects[--list->count];
    // The grown rectangle may now reach entries already passed, so the search starts over; each
    // merge shortens the list, so it ends.
    i = 0;
  }
  if (list->count == SURF_DAMAGE_MAX) {
    for (int32_t i = 0; i < list->count; i++) r = surf_rect_union(r, list->rects[i]);
    list->rects[0] = r;
    list->count = 1;
    return;
  }
  list->rects[list->count++] = r;
}

void surf_damage_add(surf_rect r) {
  if (holding) {
    // A reset sets only the main list's bounds, so the held list takes them here before clipping.
    held.bounds = SURF.damage.bounds;
    list_add(&held, r);
    return;
  }
  list_add(&SURF.damage, r);
}

void surf_damage_reset(surf_rect bounds) {
  SURF.damage.count = 0;
  SURF.damage.bounds = bounds;
}

void surf_damage_hold() {
  holding = true;
  held.count = 0;
}

void surf_damage_release() {
  holding = false;
  for (int32_t i = 0; i < held.count; i++) list_add(&SURF.damage, held.rects[i]);
  held.count = 0;
}

void surf_damage_move(surf_rect r, int32_t dx, int32_t dy) {
  surf_damage_list* list = &SURF.damage;
  for (int32_t i = 0; i < list->count; i++) {
    surf_rect u = surf_rect_intersect(list->rects[i], r);
    if (u == 0) continue;
    surf_rect moved = surf_rect_intersect(surf_rect_offset(u, dx, dy), r);
    if (moved != 0) list->rects[i] = surf_rect_union(list->rects[i], moved);
  }
}

struct copy_walk {
  const surf_node* moved;  // the node whose pixels moved
  surf_rect area;          // where pixels moved
  int32_t dx, dy;
  bool above;              // the walk has passed the moved node
};

static void damage_above(copy_walk* walk, const surf_node* n, int32_t ox, int32_t oy) {
  if (n->flags & SURF_HIDDEN) return;
  if (n == walk->moved) {
    walk->above = true;
    return;
  }
  int32_t ax = ox + n->x, ay = oy + n->y;
  if (walk->above && n->w > 0 && n->h > 0) {
    // Reaches dx and dy out on both sides: ax = 100, w = 20 and dx = 5 give 95 to 125.
    surf_rect wide = surf_rect_make(ax - walk->dx, ay - walk->dy, n->w + 2 * walk->dx,
                                    n->h + 2 * walk->dy);
    surf_damage_add(surf_rect_intersect(wide, walk->area));
  }
  // Scrolling shifts the children but not the view's own rectangle, so it is applied only now.
  if (n->kind == SURF_SCROLLVIEW) {
    ax -= n->scroll.scroll_x >> 16;
    ay -= n->scroll.scroll_y >> 16;
  }
  for (const surf_node* c = n->first; c; c = c->next) damage_above(walk, c, ax, ay);
}

void surf_damage_after_copy(const surf_node* n, surf_rect r, int32_t dx, int32_t dy) {
  if (!SURF.root) return;
  copy_walk walk{n, r, dx, dy, false};
  damage_above(&walk, SURF.root, 0, 0);
}
