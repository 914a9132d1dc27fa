// Node constructors and the changes that alter what is drawn (see node.h).
#include <algorithm>

#include "alloc.h"
#include "damage.h"
#include "image.h"
#include "node.h"
#include "state.h"
#include "tween.h"

// Only these kinds accept surf_node_set_opacity; groups, rects and scroll views, among others, are
// refused there.
bool surf_kind_has_opacity(int32_t kind) {
  return kind == SURF_SPRITE || kind == SURF_FILMSTRIP || kind == SURF_NINEPATCH ||
         kind == SURF_LABEL || kind == SURF_LAYER;
}

// The pointer is borrowed: no reference is taken for the caller. Null covers both a null node and
// a kind without an image.
surf_image* surf_node_image(const surf_node* n) {
  if (!n) return nullptr;
  switch (n->kind) {
    case SURF_SPRITE: return n->sprite.image;
    case SURF_FILMSTRIP: return n->film.image;
    case SURF_NINEPATCH: return n->nine.image;
    case SURF_LAYER: return n->layer.image;
    default: return nullptr;
  }
}

// Swaps the image reference of a node's image field.
static void hold_image(surf_image** field, surf_image* img) {
  // The new image is referenced before the old one is released, so passing the image already held
  // cannot drop its last reference in between.
  surf_image_ref(img);
  surf_image_unref(*field);
  *field = img;
}

// Releases what the node holds according to its kind, clearing each pointer so none dangles. The
// node itself is neither unlinked nor freed here.
void surf_node_free_owned(surf_node* n) {
  switch (n->kind) {
    case SURF_SPRITE:
      surf_mem_free(n->sprite.hitboxes);
      n->sprite.hitboxes = nullptr;
      n->sprite.hitbox_count = 0;
      break;
    case SURF_FILMSTRIP:
      surf_mem_free(n->film.hitboxes);
      n->film.hitboxes = nullptr;
      n->film.hitbox_count = 0;
      break;
    case SURF_LABEL:
      surf_mem_free(n->label.text);
      n->label.text = nullptr;
      break;
    case SURF_EDIT:
      surf_mem_free(n->edit.text);
      n->edit.text = nullptr;
      break;
    case SURF_GRID:
      surf_mem_free(n->grid.cells);
      n->grid.cells = nullptr;
      break;
    default:
      break;
  }
  // The image is cleared from its field before the reference is given back, so the node never
  // points at an image that the unref may have freed. Only a layer can reach the default case,
  // since surf_node_image returned null for the other kinds.
  surf_image* img = surf_node_image(n);
  if (!img) return;
  switch (n->kind) {
    case SURF_SPRITE: n->sprite.image = nullptr; break;
    case SURF_FILMSTRIP: n->film.image = nullptr; break;
    case SURF_NINEPATCH: n->nine.image = nullptr; break;
    default: n->layer.image = nullptr; break;
  }
  surf_image_unref(img);
}

// ---------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------

surf_node* surf_group_new(int32_t x, int32_t y) {
  surf_node* n = surf_node_alloc(SURF_GROUP);
  if (!n) return nullptr;
  // Positions are kept in 16 bits, here and in the other constructors, so larger values wrap:
  // 40000 is stored as -25536.
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  return n;
}

surf_node* surf_rect_new(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color) {
  surf_node* n = surf_node_alloc(SURF_RECT);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  n->w = (int16_t)w;
  n->h = (int16_t)h;
  n->rect.color = color;
  return n;
}

surf_node* surf_sprite_new(surf_image* img, int32_t x, int32_t y) {
  if (!img) return nullptr;
  surf_node* n = surf_node_alloc(SURF_SPRITE);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  hold_image(&n->sprite.image, img);
  // The sprite starts by showing its whole image unscaled. Source and scale must both be set
  // before surf_node_fit_transform, which derives w and h from them.
  n->sprite.src = surf_rect_make(0, 0, img->w, img->h);
  n->sprite.scale = SURF_ONE;
  surf_node_fit_transform(n);
  return n;
}

// Frames per row and frame count of a filmstrip's image.
static void film_count_frames(surf_node* n, const surf_image* img) {
  // Whole frames only: a 100 x 70 image with 32 x 32 frames gives 3 per row and 2 rows, so 6
  // frames, and the leftover edge is ignored. The frame size must already be set and nonzero, as
  // it is the divisor.
  n->film.frames_per_row = (int16_t)(img->w / n->film.frame_w);
  n->film.frame_count = (int16_t)(n->film.frames_per_row * (img->h / n->film.frame_h));
}

// Guarantees at least one column and one row of frames.
static bool film_fits(const surf_image* img, int32_t frame_w, int32_t frame_h) {
  return img->w >= frame_w && img->h >= frame_h;
}

surf_node* surf_filmstrip_new(surf_image* img, int32_t frame_w, int32_t frame_h, int32_t x, int32_t y) {
  // The sizes are tested after the cut to 16 bits because that is what gets stored: a width of
  // 65536 becomes 0 and would divide by zero in film_count_frames.
  if (!img || (int16_t)frame_w <= 0 || (int16_t)frame_h <= 0) return nullptr;
  if (!film_fits(img, (int16_t)frame_w, (int16_t)frame_h)) return nullptr;
  surf_node* n = surf_node_alloc(SURF_FILMSTRIP);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  hold_image(&n->film.image, img);
  n->film.frame_w = (int16_t)frame_w;
  n->film.frame_h = (int16_t)frame_h;
  n->film.scale = SURF_ONE;
  film_count_frames(n, img);
  surf_node_fit_transform(n);
  return n;
}

// Whether every pixel of the slice equals its first one, and that colour as RGB565.
static bool slice_solid(const surf_image* img, surf_rect s, uint16_t* color) {
  int32_t x0 = surf_rect_x(s), y0 = surf_rect_y(s), w = surf_rect_w(s), h = surf_rect_h(s);
  // An empty slice, or an image without pixels, is not solid, and *color is left unwritten.
  if (w <= 0 || h <= 0 || !img->pixels) return false;
  if (img->format == SURF_RGB565) {
    uint16_t first = surf_image_row16(img, y0)[x0];
    for (int32_t y = y0; y < y0 + h; y++) {
      const uint16_t* row = surf_image_row16(img, y);
      for (int32_t x = x0; x < x0 + w; x++) {
        if (row[x] != first) return false;
      }
    }
    *color = first;
    return true;
  }
  if (img->format == SURF_ARGB8888) {
    uint32_t first = surf_image_row32(img, y0)[x0];
    // RGB565 has no alpha, so a uniform but translucent slice does not count as solid. Pixels are
    // compared in all 32 bits, before the reduction: 0xFF336699 becomes 0x3333, but a neighbour
    // that would reduce to the same value still makes the slice not solid.
    if (first >> 24 != 255) return false;
    for (int32_t y = y0; y < y0 + h; y++) {
      const uint32_t* row = surf_image_row32(img, y);
      for (int32_t x = x0; x < x0 + w; x++) {
        if (row[x] != first) return false;
      }
    }
    *color = (uint16_t)((first >> 8 & 0xF800) | (first >> 5 & 0x07E0) | (first >> 3 & 0x1F));
    return true;
  }
  return false;
}

// The nine source slices of a nine-patch, row-major.
void surf_ninepatch_slices(const surf_node* n, surf_rect out[9]) {
  const surf_image* img = n->nine.image;
  // Four cut positions bound three columns, and likewise three rows. An image 30 wide with left 8
  // and right 10 is cut at 0, 8, 20 and 30, giving widths 8, 12 and 10. A zero border gives an
  // empty slice.
  int32_t cols[4] = {0, n->nine.left, img->w - n->nine.right, img->w};
  int32_t rows[4] = {0, n->nine.top, img->h - n->nine.bottom, img->h};
  for (int32_t r = 0; r < 3; r++) {
    for (int32_t c = 0; c < 3; c++) {
      out[r * 3 + c] = surf_rect_make(cols[c], rows[r], cols[c + 1] - cols[c], rows[r + 1] - rows[r]);
    }
  }
}

surf_node* surf_ninepatch_new(surf_image* img, int32_t x, int32_t y, int32_t w, int32_t h,
                              int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!img || left < 0 || top < 0 || right < 0 || bottom < 0) return nullptr;
  // Opposite borders may meet but not overlap, so no slice gets a negative size.
  if (left + right > img->w || top + bottom > img->h) return nullptr;
  surf_node* n = surf_node_alloc(SURF_NINEPATCH);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  n->w = (int16_t)w;
  n->h = (int16_t)h;
  hold_image(&n->nine.image, img);
  n->nine.left = (int16_t)left;
  n->nine.top = (int16_t)top;
  n->nine.right = (int16_t)right;
  n->nine.bottom = (int16_t)bottom;
  surf_rect slices[9];
  // Solidity depends on the image and the borders, not on the node's size, so it is worked out
  // once here and surf_ninepatch_set_size need not repeat it.
  surf_ninepatch_slices(n, slices);
  for (int32_t i = 0; i < 9; i++) n->nine.solid[i] = slice_solid(img, slices[i], &n->nine.solid_color[i]);
  return n;
}

surf_node* surf_scrollview_new(int32_t x, int32_t y, int32_t w, int32_t h) {
  surf_node* n = surf_node_alloc(SURF_SCROLLVIEW);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  n->w = (int16_t)w;
  n->h = (int16_t)h;
  return n;
}

surf_node* surf_layer_new(surf_image* img, int32_t x, int32_t y, int32_t w) {
  // As for filmstrips, the width is tested as stored, after the cut to 16 bits.
  if (!img || (int16_t)w <= 0) return nullptr;
  surf_node* n = surf_node_alloc(SURF_LAYER);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  n->w = (int16_t)w;
  // The height comes from the image, while the width is the caller's choice and may differ from
  // the image's.
  n->h = img->h;
  hold_image(&n->layer.image, img);
  return n;
}

// ---------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------

void surf_node_move(surf_node* n, int32_t x, int32_t y) {
  if (!n) return;
  // Running position tweens are cancelled first, or their next step would overwrite the position
  // set here.
  surf_tween_cancel(n, SURF_PROP_X);
  surf_tween_cancel(n, SURF_PROP_Y);
  surf_node_place(n, x, y);
}

void surf_node_set_hidden(surf_node* n, bool hidden) {
  if (!n || hidden == ((n->flags & SURF_HIDDEN) != 0)) return;
  // Damage is requested on both sides of the change, so one of the two calls runs while this
  // node's hidden flag is clear, whichever way it flips.
  surf_node_damage(n);
  n->flags = (uint8_t)(hidden ? n->flags | SURF_HIDDEN : n->flags & ~SURF_HIDDEN);
  surf_node_damage(n);
}

bool surf_node_set_opacity(surf_node* n, int32_t value) {
  if (!n || !surf_kind_has_opacity(n->kind)) return false;
  // The tween stops even if the value turns out to be unchanged, and the result is still true:
  // false means only a null node or a kind without opacity.
  surf_tween_cancel(n, SURF_PROP_OPACITY);
  uint8_t v = (uint8_t)std::clamp(value, 0, 255);
  if (v != n->opacity) {
    // The extent stays the same, so one damage call is enough, unlike a resize.
    n->opacity = v;
    surf_node_damage(n);
  }
  return true;
}

// -1 lies outside the 0 to 255 range and so marks a null node.
int32_t surf_node_opacity(const surf_node* n) { return n ? n->opacity : -1; }

void surf_rect_set_color(surf_node* n, uint16_t color) {
  if (!n || n->kind != SURF_RECT || n->rect.color == color) return;
  n->rect.color = color;
  surf_node_damage(n);
}

// Resizes a node of the given kind, damaging before and after.
static void resize(surf_node* n, int32_t kind, int32_t w, int32_t h) {
  // The comparison uses the values as they would be stored, so 65546 against a current width of 10
  // counts as no change.
  if (!n || n->kind != kind || (n->w == (int16_t)w && n->h == (int16_t)h)) return;
  // The first call covers the old area, which a shrinking node would otherwise leave on screen;
  // the second covers the new one.
  surf_node_damage(n);
  n->w = (int16_t)w;
  n->h = (int16_t)h;
  surf_node_damage(n);
}

void surf_rect_set_size(surf_node* n, int32_t w, int32_t h) { resize(n, SURF_RECT, w, h); }

void surf_ninepatch_set_size(surf_node* n, int32_t w, int32_t h) { resize(n, SURF_NINEPATCH, w, h); }

void surf_group_set_clip(surf_node* n, int32_t w, int32_t h) {
  if (!n || n->kind != SURF_GROUP) return;
  surf_node_damage(n);
  n->w = (int16_t)w;
  n->h = (int16_t)h;
  // Clipping needs both sides positive. A size such as 0 x 50 is stored but switches clipping off,
  // so children show and take touches beyond it again.
  bool clip = n->w > 0 && n->h > 0;
  n->flags = (uint8_t)(clip ? n->flags | SURF_CLIP : n->flags & ~SURF_CLIP);
  surf_node_damage(n);
}

bool surf_node_set_image(surf_node* n, surf_image* img) {
  if (!n || !img) return false;
  if (n->kind == SURF_SPRITE) {
    // Setting the same image returns early and so keeps the current source rectangle; a different
    // image resets it to the whole image below. Scale, turns and mirror are kept either way.
    if (n->sprite.image == img) return true;
    surf_node_damage(n);
    n->sprite.copied = 0;
    hold_image(&n->sprite.image, img);
    n->sprite.src = surf_rect_make(0, 0, img->w, img->h);
    surf_node_fit_transform(n);
    surf_node_damage(n);
    return true;
  }
  if (n->kind == SURF_FILMSTRIP) {
    // The frame size is kept, so an image smaller than one frame is refused before anything has
    // changed.
    if (!film_fits(img, n->film.frame_w, n->film.frame_h)) return false;
    if (n->film.image == img) return true;
    surf_node_damage(n);
    hold_image(&n->film.image, img);
    film_count_frames(n, img);
    // The current frame is held inside the new count: at frame 9, switching to an image of 6
    // frames leaves the node on frame 5.
    n->film.frame = (int16_t)std::min<int32_t>(n->film.frame, n->film.frame_count - 1);
    surf_node_fit_transform(n);
    surf_node_damage(n);
    return true;
  }
  return false;
}

// False for null too, so the functions below need no null check of their own.
bool surf_node_is_transformable(const surf_node* n) {
  return n && (n->kind == SURF_SPRITE || n->kind == SURF_FILMSTRIP);
}

// Other kinds report the neutral transform: SURF_ONE here, and 0 for rotation and mirror.
int32_t surf_node_scale(const surf_node* n) {
  if (!surf_node_is_transformable(n)) return SURF_ONE;
  return n->kind == SURF_SPRITE ? n->sprite.scale : n->film.scale;
}

int32_t surf_node_rot(const surf_node* n) {
  if (!surf_node_is_transformable(n)) return 0;
  return n->kind == SURF_SPRITE ? n->sprite.turns : n->film.turns;
}

int32_t surf_node_mirror(const surf_node* n) {
  if (!surf_node_is_transformable(n)) return 0;
  return n->kind == SURF_SPRITE ? n->sprite.mirror : n->film.mirror;
}

// Derives w and h from the source or frame size, the scale and the turns. It damages nothing, so
// on a node already shown the caller must damage before and after.
void surf_node_fit_transform(surf_node* n) {
  if (!surf_node_is_transformable(n)) return;
  int64_t sw, sh;
  if (n->kind == SURF_SPRITE) {
    sw = surf_rect_w(n->sprite.src);
    sh = surf_rect_h(n->sprite.src);
  } else {
    sw = n->film.frame_w;
    sh = n->film.frame_h;
  }
  int64_t s = surf_node_scale(n);
  // The scale is 16.16 and the product is taken in 64 bits, then rounded down: 33 pixels at 98304
  // (1.5) give 49. The lower clamp keeps a tiny result at 1 pixel instead of 0, and the upper one
  // is the limit of the 16-bit fields.
  int32_t w = (int32_t)std::clamp<int64_t>((sw * s) >> 16, 1, 32767);
  int32_t h = (int32_t)std::clamp<int64_t>((sh * s) >> 16, 1, 32767);
  // One or three quarter turns swap width and height.
  bool odd = surf_node_rot(n) & 1;
  n->w = (int16_t)(odd ? h : w);
  n->h = (int16_t)(odd ? w : h);
}

// Does not cancel a running scale tween; surf_node_set_transform does that before calling here.
void surf_node_apply_transform(surf_node* n, int32_t scale, int32_t turns, int32_t mirror) {
  if (!surf_node_is_transformable(n) || scale <= 0) return;
  // A scale of 0 or less was refused above, while positive ones are held between 1/16 and 16.
  // Turns wrap modulo 4, so 5 becomes 1 and -1 becomes 3. The test for no change must follow, as
  // it compares these reduced values.
  scale = std::clamp(scale, SURF_ONE / 16, SURF_ONE * 16);
  uint8_t t = (uint8_t)(turns & 3), m = (uint8_t)(mirror & 3);
  if (scale == surf_node_scale(n) && t == surf_node_rot(n) && m == surf_node_mirror(n)) return;
  surf_node_damage(n);
  if (n->kind == SURF_SPRITE) {
    n->sprite.scale = scale;
    n->sprite.turns = t;
    n->sprite.mirror = m;
  } else {
    n->film.scale = scale;
    n->film.turns = t;
    n->film.mirror = m;
  }
  surf_node_fit_transform(n);
  surf_node_damage(n);
}

void surf_node_set_transform(surf_node* n, int32_t scale, int32_t turns, int32_t mirror) {
  if (!surf_node_is_transformable(n)) return;
  // The tween is cancelled even when the scale is then refused or nothing changes.
  surf_tween_cancel(n, SURF_PROP_SCALE);
  surf_node_apply_transform(n, scale, turns, mirror);
}

// A handler also changes routing: a group becomes hittable in its own right, and a scroll view
// gives up its default dragging until the handler is set back to null.
void surf_node_set_touch_handler(surf_node* n, surf_touch_fn fn, void* data) {
  if (!n) return;
  n->touch = fn;
  n->touch_data = data;
}

// touch_down reads this flag after the handler has returned, so a handler can set it during the
// down event and still keep that drag. A later change does not affect a touch already under way.
void surf_node_set_capture(surf_node* n, bool keep_drags) {
  if (!n) return;
  n->flags = (uint8_t)(keep_drags ? n->flags | SURF_KEEP_DRAGS : n->flags & ~SURF_KEEP_DRAGS);
}

void surf_sprite_set_fast_scroll(surf_node* n, bool on) {
  if (n && n->kind == SURF_SPRITE) n->sprite.fast_scroll = on;
}

void surf_layer_set_fast_scroll(surf_node* n, bool on) {
  if (n && n->kind == SURF_LAYER) n->layer.fast_scroll = on;
}

// scroll_copy reads the flag at each offset change, so switching it needs no damage.
void surf_scroll_set_fast_scroll(surf_node* n, bool on) {
  if (n && n->kind == SURF_SCROLLVIEW) n->scroll.fast_scroll = on;
}

// The 0 for null or another kind cannot be told apart from a layer at offset 0.
int32_t surf_layer_offset(const surf_node* n) {
  return n && n->kind == SURF_LAYER ? n->layer.offset : 0;
}
