// The damage-driven renderer (see render.h).
#include "render.h"

#include <algorithm>

#include "damage.h"
#include "image.h"
#include "node.h"

// Redraws the damaged rectangles of the node tree. For each one the tree is walked front to back
// into the shared SURF.render_list, stopping early at a node that hides the whole rectangle; the
// list is then drawn backwards so that nearer nodes land on top. Each entry carries its absolute
// position and a clip already cut to the damage, which the draw functions pass on to the
// operations in SURF.ops. Labels, edits and grids go through this table and draw nothing while
// their slot is null.
static surf_render_fn kind_renderers[SURF_KIND_COUNT];

void surf_render_set_kind(int32_t kind, surf_render_fn fn) {
  // Other kinds are ignored without notice. A null fn switches the drawing of a kind off again, as
  // draw_entry tests the slot.
  if (kind == SURF_LABEL || kind == SURF_EDIT || kind == SURF_GRID) kind_renderers[kind] = fn;
}

void surf_blit_auto(const surf_image* img, surf_rect src, surf_point dst, uint8_t opacity) {
  if (!img || !img->pixels) return;
  // The plain copy ignores ARGB8888 alpha and takes no opacity, so both conditions must hold
  // before it can replace the blend.
  if (img->opaque && opacity == 255) {
    SURF.ops->blit(img, src, dst);
  } else {
    SURF.ops->blit_alpha(img, src, dst, opacity);
  }
}

// Whether a nine-patch paints every pixel of its rectangle: an empty centre
// slice stretched over a wider (or taller) centre area leaves it unpainted.
static bool ninepatch_whole(const surf_node* n) {
  const surf_image* img = n->nine.image;
  // With an image 20 wide and borders of 10 and 10, cx is 0: a node 20 wide still counts as whole,
  // while one 30 wide has 10 middle columns with no source pixels.
  int32_t cx = img->w - n->nine.left - n->nine.right, cy = img->h - n->nine.top - n->nine.bottom;
  bool cols = cx > 0 || n->w <= n->nine.left + n->nine.right;
  bool rows = cy > 0 || n->h <= n->nine.top + n->nine.bottom;
  return cols && rows;
}

// Whether a node at full opacity hides everything below its rectangle.
static bool is_opaque(const surf_node* n) {
  switch (n->kind) {
    case SURF_RECT:
    // A grid's registered renderer must paint its whole clip, because nodes behind it may not be
    // collected at all.
    case SURF_GRID:
      return true;
    case SURF_NINEPATCH:
      return n->nine.image && n->nine.image->pixels && n->nine.image->opaque && ninepatch_whole(n);
    case SURF_SPRITE:
    case SURF_FILMSTRIP:
    case SURF_LAYER: {
      const surf_image* img = surf_node_image(n);
      return img && img->pixels && img->opaque;
    }
    default:
      return false;
  }
}

// True means an opaque node covers all of d; it passes straight up through the callers, so nothing
// further back is collected. c shrinks at clipping groups while d stays the full damage rectangle,
// so a node cut short by a clip cannot claim to cover it.
bool surf_render_collect(surf_node* n, int32_t ox, int32_t oy, surf_rect c, surf_rect d) {
  if (n->flags & SURF_HIDDEN) return false;
  int32_t ax = ox + n->x, ay = oy + n->y;
  surf_rect e = surf_rect_make(ax, ay, n->w, n->h);
  if (n->kind == SURF_GROUP || n->kind == SURF_SCROLLVIEW) {
    if (n->kind == SURF_SCROLLVIEW || (n->flags & SURF_CLIP)) {
      // Only clipping containers are tested against their own rectangle; children of a plain group
      // may lie outside it and are still visited.
      c = surf_rect_intersect(c, e);
      if (c == 0) return false;
    }
    if (n->kind == SURF_SCROLLVIEW) {
      // Scroll positions have 16 fraction bits, which the shift drops: 2.5 moves the children by 2
      // pixels. This comes after e is computed, so the view's own window stays in place.
      ax -= n->scroll.scroll_x >> 16;
      ay -= n->scroll.scroll_y >> 16;
    }
    for (surf_node* k = n->last; k; k = k->prev) {
      if (surf_render_collect(k, ax, ay, c, d)) return true;
    }
    return false;
  }
  surf_rect f = surf_rect_intersect(e, c);
  if (f == 0 || n->opacity == 0) return false;
  // The list has one entry per pool node and is restarted for each damage rectangle, so a walk
  // that meets a node once cannot overrun it.
  SURF.render_list[surf_render_list_len++] = surf_render_entry{n, (int16_t)ax, (int16_t)ay, f};
  return n->opacity == 255 && is_opaque(n) && surf_rect_contains(f, d);
}

// ---------------------------------------------------------------------------
// Drawing one entry per kind
// ---------------------------------------------------------------------------

static void draw_sprite(const surf_render_entry* e) {
  const surf_node* n = e->node;
  surf_rect src = n->sprite.src;
  if (!n->sprite.image || surf_rect_is_empty(src)) return;
  surf_rect f = e->clip;
  if (n->sprite.scale == SURF_ONE && n->sprite.turns == 0 && n->sprite.mirror == 0) {
    // Moves the clip into image coordinates: a sprite at x 10 with source x 4, clipped from x 13,
    // reads from column 4 + 13 - 10 = 7.
    surf_rect part = surf_rect_make(surf_rect_x(src) + surf_rect_x(f) - e->x,
                                    surf_rect_y(src) + surf_rect_y(f) - e->y, surf_rect_w(f),
                                    surf_rect_h(f));
    surf_blit_auto(n->sprite.image, part, surf_point_make(surf_rect_x(f), surf_rect_y(f)), n->opacity);
    return;
  }
  // surf_blit_auto makes this test itself, but the transform goes directly to the display
  // operation.
  if (!n->sprite.image->pixels) return;
  SURF.ops->blit_transform(n->sprite.image, src, surf_rect_make(e->x, e->y, n->w, n->h), f,
                           n->sprite.turns, n->sprite.mirror, n->opacity);
}

static void draw_filmstrip(const surf_render_entry* e) {
  const surf_node* n = e->node;
  const surf_filmstrip_fields& m = n->film;
  if (!m.image || !m.image->pixels || m.frames_per_row <= 0) return;
  // Frames run row by row: frame 7 with 3 per row is column 1 of row 2. The check above keeps the
  // divisor positive.
  int32_t fx = (m.frame % m.frames_per_row) * m.frame_w, fy = (m.frame / m.frames_per_row) * m.frame_h;
  surf_rect f = e->clip;
  if (m.scale == SURF_ONE && m.turns == 0 && m.mirror == 0) {
    surf_rect part = surf_rect_make(fx + surf_rect_x(f) - e->x, fy + surf_rect_y(f) - e->y,
                                    surf_rect_w(f), surf_rect_h(f));
    surf_blit_auto(m.image, part, surf_point_make(surf_rect_x(f), surf_rect_y(f)), n->opacity);
    return;
  }
  // Frame and node rectangle are passed uncut, with f only as the clip, since trimming either
  // would change the scaling.
  SURF.ops->blit_transform(m.image, surf_rect_make(fx, fy, m.frame_w, m.frame_h),
                           surf_rect_make(e->x, e->y, n->w, n->h), f, m.turns, m.mirror, n->opacity);
}

// Tiles one slice over an area at its own size, clipped to f.
static void tile_slice(const surf_image* img, surf_rect slice, surf_rect area, surf_rect f, uint8_t a) {
  int32_t sw = surf_rect_w(slice), sh = surf_rect_h(slice);
  surf_rect need = surf_rect_intersect(area, f);
  if (need == 0) return;
  // Only the tiles that meet f: start at the first tile row and column inside it.
  int32_t x0 = surf_rect_x(area), y0 = surf_rect_y(area);
  // Neither side of the slice may be 0 here; draw_ninepatch skips empty slices. With tiles 8 wide
  // from x 0 and a clip from x 20, the first column is 2, so drawing starts at tile x 16 and uses
  // its columns from 4 on.
  int32_t first_col = (surf_rect_x(need) - x0) / sw, first_row = (surf_rect_y(need) - y0) / sh;
  for (int32_t ty = y0 + first_row * sh; ty < surf_rect_bottom(need); ty += sh) {
    for (int32_t tx = x0 + first_col * sw; tx < surf_rect_right(need); tx += sw) {
      surf_rect tile = surf_rect_intersect(surf_rect_make(tx, ty, sw, sh), need);
      if (tile == 0) continue;
      surf_rect part = surf_rect_make(surf_rect_x(slice) + surf_rect_x(tile) - tx,
                                      surf_rect_y(slice) + surf_rect_y(tile) - ty,
                                      surf_rect_w(tile), surf_rect_h(tile));
      surf_blit_auto(img, part, surf_point_make(surf_rect_x(tile), surf_rect_y(tile)), a);
    }
  }
}

static void draw_ninepatch(const surf_render_entry* e) {
  const surf_node* n = e->node;
  const surf_image* img = n->nine.image;
  if (!img || !img->pixels) return;
  surf_rect slices[9];
  surf_ninepatch_slices(n, slices);
  // Borders keep their size and the middle takes the rest: width 50 with borders of 10 gives edges
  // 0, 10, 40, 50. At width 15 they are 0, 10, 5, 15, and the negative middle is skipped below.
  int32_t cols[4] = {e->x, e->x + n->nine.left, e->x + n->w - n->nine.right, e->x + n->w};
  int32_t rows[4] = {e->y, e->y + n->nine.top, e->y + n->h - n->nine.bottom, e->y + n->h};
  for (int32_t i = 0; i < 9; i++) {
    int32_t c = i % 3, r = i / 3;
    int32_t aw = cols[c + 1] - cols[c], ah = rows[r + 1] - rows[r];
    if (aw <= 0 || ah <= 0) continue;
    surf_rect area = surf_rect_make(cols[c], rows[r], aw, ah);
    // A fill takes no opacity, so a faded node has to tile and blend even its solid slices.
    if (n->nine.solid[i] && n->opacity == 255) {
      surf_rect part = surf_rect_intersect(area, e->clip);
      if (part != 0) SURF.ops->fill(part, n->nine.solid_color[i]);
      continue;
    }
    if (surf_rect_is_empty(slices[i])) continue;
    tile_slice(img, slices[i], area, e->clip, n->opacity);
  }
}

static void draw_layer(const surf_render_entry* e) {
  const surf_node* n = e->node;
  const surf_image* img = n->layer.image;
  if (!img || !img->pixels) return;
  surf_rect f = e->clip;
  int32_t iw = img->w;
  int32_t sx = ((n->layer.offset >> 16) + surf_rect_x(f) - e->x) % iw;
  // The remainder keeps the sign of a negative offset: -3 in an image 100 wide becomes column 97.
  if (sx < 0) sx += iw;
  int32_t remaining = surf_rect_w(f), dx = surf_rect_x(f);
  while (remaining > 0) {
    // Each run stops at the image's right edge and the next restarts at column 0: from column 90
    // of 100, a clip 250 wide is drawn as 10, 100, 100 and 40.
    int32_t k = std::min(remaining, iw - sx);
    surf_blit_auto(img, surf_rect_make(sx, surf_rect_y(f) - e->y, k, surf_rect_h(f)),
                   surf_point_make(dx, surf_rect_y(f)), n->opacity);
    remaining -= k;
    dx += k;
    sx = 0;
  }
}

static void draw_entry(const surf_render_entry* e) {
  const surf_node* n = e->node;
  switch (n->kind) {
    case SURF_RECT: SURF.ops->fill(e->clip, n->rect.color); break;
    case SURF_SPRITE: draw_sprite(e); break;
    case SURF_FILMSTRIP: draw_filmstrip(e); break;
    case SURF_NINEPATCH: draw_ninepatch(e); break;
    case SURF_LAYER: draw_layer(e); break;
    case SURF_LABEL:
    case SURF_EDIT:
    case SURF_GRID:
      if (kind_renderers[n->kind]) kind_renderers[n->kind](e);
      break;
    default: break;
  }
}

void surf_render() {
  if (!SURF.ops || !SURF.root || SURF.damage.count == 0) return;
  // Damage added while drawing is held back for the next frame: merged into
  // a rectangle already drawn, it would be lost.
  surf_damage_hold();
  for (int32_t i = 0; i < SURF.damage.count; i++) {
    surf_render_list_len = 0;
    surf_rect d = SURF.damage.rects[i];
    // The background is needed only when no single opaque node covers d, and it must go down
    // before the entries.
    if (!surf_render_collect(SURF.root, 0, 0, d, d)) SURF.ops->fill(d, SURF.background);
    for (int32_t k = surf_render_list_len - 1; k >= 0; k--) draw_entry(&SURF.render_list[k]);
  }
  SURF.ops->present(SURF.damage.rects, SURF.damage.count);
  // The drawn damage is cleared before the hold ends, so that the reset cannot wipe out what was
  // held back for the next frame.
  surf_damage_reset(surf_rect_make(0, 0, SURF.screen_w, SURF.screen_h));
  surf_damage_release();
}
