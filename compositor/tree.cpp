// The scene tree and its geometry (see node.h).
#include "damage.h"
#include "node.h"
#include "state.h"

// Links nodes into a tree of sibling lists and works out where they show on screen. Changes to the
// tree or to a position end in damage, computed by surf_node_screen_rect, which takes a node's
// bounds and carries them up through each ancestor's scroll, clip and position. That walk needs an
// intact parent chain up to SURF.root, so adding damages after linking and detaching damages
// before unlinking.
static bool is_ancestor_or_self(const surf_node* a, const surf_node* n) {
  for (; n; n = n->parent) {
    if (n == a) return true;
  }
  return false;
}

void surf_node_add(surf_node* parent, surf_node* child) {
  // A child that already has a parent is refused, not moved; it must be detached first.
  if (!parent || !child || child->parent) return;
  if (parent->kind != SURF_GROUP && parent->kind != SURF_SCROLLVIEW) return;
  // A child may not become its own ancestor: that would make the tree a cycle.
  if (child == SURF.root || is_ancestor_or_self(child, parent)) return;
  child->prev = parent->last;
  child->next = nullptr;
  if (parent->last) {
    parent->last->next = child;
  } else {
    parent->first = child;
  }
  parent->last = child;
  child->parent = parent;
  surf_node_damage(child);
}

static void release_captures_below(const surf_node* n) {
  // A touch slot holds a bare node pointer. Clearing those inside the subtree stops a touch from
  // going on to nodes that are detached or about to be freed.
  for (surf_touch_slot& s : SURF.touches) {
    if (s.node && is_ancestor_or_self(n, s.node)) s.node = nullptr;
  }
}

void surf_node_detach(surf_node* n) {
  if (!n || !n->parent) return;
  release_captures_below(n);
  surf_node_damage(n);
  surf_node* p = n->parent;
  if (n->prev) {
    n->prev->next = n->next;
  } else {
    p->first = n->next;
  }
  if (n->next) {
    n->next->prev = n->prev;
  } else {
    p->last = n->prev;
  }
  n->parent = n->prev = n->next = nullptr;
}

// Frees the children of n, each after its own subtree.
static void free_children(surf_node* n) {
  surf_node* c = n->first;
  while (c) {
    // Read before c is freed, since the link lives in the node itself.
    surf_node* next = c->next;
    free_children(c);
    surf_node_free(c);
    c = next;
  }
  n->first = n->last = nullptr;
}

void surf_node_destroy(surf_node* n) {
  // The kind test makes a second destroy of a node already returned to the pool do nothing.
  if (!n || n == SURF.root || n->kind == SURF_FREE) return;
  // Detaching comes first, while the children still exist: a group's damage is the union of their
  // bounds, so freeing them earlier would leave their pixels on screen.
  surf_node_detach(n);
  free_children(n);
  surf_node_free(n);
}

surf_node* surf_node_parent(const surf_node* n) { return n ? n->parent : nullptr; }

bool surf_node_on_screen(const surf_node* n) {
  if (!n || !SURF.root) return false;
  while (n->parent) n = n->parent;
  return n == SURF.root;
}

bool surf_node_any_hidden(const surf_node* n) {
  for (; n; n = n->parent) {
    if (n->flags & SURF_HIDDEN) return true;
  }
  return false;
}

bool surf_node_clipped_by_ancestor(const surf_node* n) {
  for (const surf_node* a = n ? n->parent : nullptr; a; a = a->parent) {
    if (a->kind == SURF_SCROLLVIEW || (a->kind == SURF_GROUP && (a->flags & SURF_CLIP))) return true;
  }
  return false;
}

surf_point surf_node_pos(const surf_node* n) { return n ? surf_point_make(n->x, n->y) : 0; }

surf_point surf_node_size(const surf_node* n) { return n ? surf_point_make(n->w, n->h) : 0; }

void surf_node_abs_pos(const surf_node* n, int32_t* x, int32_t* y) {
  int32_t ax = 0, ay = 0;
  if (n) {
    ax = n->x;
    ay = n->y;
    for (const surf_node* a = n->parent; a; a = a->parent) {
      ax += a->x;
      ay += a->y;
      if (a->kind == SURF_SCROLLVIEW) {
        // Only ancestors' scrolling counts. A node at x 10 in a scroll view at x 20 scrolled by 5
        // pixels is at 25.
        ax -= a->scroll.scroll_x >> 16;
        ay -= a->scroll.scroll_y >> 16;
      }
    }
  }
  if (x) *x = ax;
  if (y) *y = ay;
}

surf_rect surf_node_bounds(const surf_node* n, int32_t ox, int32_t oy) {
  if (n->flags & SURF_HIDDEN) return 0;
  surf_rect own = surf_rect_make(n->x + ox, n->y + oy, n->w, n->h);
  // A group covers what its children cover, whatever its own size; other kinds, scroll views
  // included, are bounded by their own rectangle.
  if (n->kind != SURF_GROUP) return surf_rect_is_empty(own) ? 0 : own;
  surf_rect u = 0;
  for (const surf_node* c = n->first; c; c = c->next) {
    u = surf_rect_union(u, surf_node_bounds(c, ox + n->x, oy + n->y));
  }
  if (n->flags & SURF_CLIP) u = surf_rect_intersect(u, own);
  return u;
}

surf_rect surf_node_screen_rect(const surf_node* n) {
  if (!n || !surf_node_on_screen(n)) return 0;
  surf_rect r = surf_node_bounds(n, 0, 0);
  for (const surf_node* a = n->parent; a && r != 0; a = a->parent) {
    surf_rect view = surf_rect_make(0, 0, a->w, a->h);
    if (a->kind == SURF_SCROLLVIEW) {
      r = surf_rect_offset(r, -(a->scroll.scroll_x >> 16), -(a->scroll.scroll_y >> 16));
      r = surf_rect_intersect(r, view);
    } else if (a->kind == SURF_GROUP && (a->flags & SURF_CLIP)) {
      r = surf_rect_intersect(r, view);
    }
    r = surf_rect_offset(r, a->x, a->y);
  }
  return r;
}

void surf_node_damage(const surf_node* n) {
  surf_rect r = surf_node_screen_rect(n);
  if (r != 0) surf_damage_add(r);
}

void surf_node_invalidate(const surf_node* n) { surf_node_damage(n); }

void surf_node_place(surf_node* n, int32_t x, int32_t y) {
  // Compared after the cut to 16 bits, as the values are stored.
  if (!n || (n->x == (int16_t)x && n->y == (int16_t)y)) return;
  surf_rect old_r = surf_node_screen_rect(n);
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  surf_rect new_r = surf_node_screen_rect(n);
  surf_rect u = surf_rect_union(old_r, new_r);
  // A 10 x 10 node moved by 100 has s = 200 against a union of 1100, so two rectangles are
  // damaged; moved by 5, the union is 150 and is damaged as one.
  int64_t s = surf_rect_area(old_r) + surf_rect_area(new_r);
  // Two far-apart rectangles cost less to repaint than the union between them.
  if (s + s / 4 < surf_rect_area(u)) {
    if (old_r != 0) surf_damage_add(old_r);
    if (new_r != 0) surf_damage_add(new_r);
  } else if (u != 0) {
    surf_damage_add(u);
  }
}
