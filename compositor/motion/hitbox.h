// Hitboxes, hit masks and collisions: whether two nodes touch, at three
// levels of precision, cheapest first.
//
// - Node rectangles (absolute position and size).
// - Hit masks of images: a pixel counts when its alpha is at least one half;
//   images without a mask (RGB565, flagged opaque, no pixel below half alpha)
//   count as solid. Masks come from the image module's cache.
// - Hitboxes of sprites and filmstrips: up to 32 rectangles in source pixels
//   (relative to the sprite's source rectangle, or to one frame) that follow
//   the node's scale, quarter turns and mirroring.
//
// Only the nodes' own hidden flags count, and rectangles are not clipped by
// scroll views or groups.
#pragma once

#include <cstdint>

#include "rect.h"

struct surf_node;

constexpr int32_t SURF_HITBOX_MAX = 32;

// One node's hit mask, filled for one test.
struct surf_hit_mask {
  const uint32_t* mask;  // one bit per image pixel, least significant first
  int32_t stride;        // 32-bit words per row
  surf_rect src;         // the sprite's source rectangle or the current frame
  int32_t scale;         // 16.16
  uint8_t turns, mirror;
  int16_t image_w, image_h;  // pixels
};

// Hitboxes (sprites and filmstrips; -1, 0 or false for any other node or null).
int32_t surf_hitbox_count(const surf_node* n);
// The new index; -1 when 32 exist, w or h is 0 or less, or memory runs out.
int32_t surf_hitbox_add(surf_node* n, int32_t x, int32_t y, int32_t w, int32_t h);
// False for an index outside 0..count-1 or w or h of 0 or less.
bool surf_hitbox_set(surf_node* n, int32_t i, int32_t x, int32_t y, int32_t w, int32_t h);
bool surf_hitbox_get(const surf_node* n, int32_t i, surf_rect* out);
// Later hitboxes move down one place; removing the last one frees the list.
bool surf_hitbox_remove(surf_node* n, int32_t i);
// The hitbox on the screen, after scale, mirroring and turns; false when it
// does not exist or the source size is 0 or less.
bool surf_hitbox_screen_rect(const surf_node* n, int32_t i, surf_rect* out);

// True for a sprite or filmstrip whose image has a mask and whose source has
// a positive size.
bool surf_mask_view(const surf_node* n, surf_hit_mask* out);
// Whether the mask bit under the node's displayed local point (x, y) is set.
bool surf_mask_test(const surf_hit_mask* v, const surf_node* n, int32_t x, int32_t y);

// Bit i set for each hitbox i of a that touches b; 0 unless a is a sprite or
// filmstrip with hitboxes and neither node is hidden or off screen.
uint32_t surf_node_hits_mask(const surf_node* a, const surf_node* b);
// Whether a and b touch at all.
bool surf_node_overlaps(const surf_node* a, const surf_node* b);
