// The state record's life cycle, the node pool and the destroy hooks (see state.h).
#include <cstring>

#include "alloc.h"
#include "damage.h"
#include "image.h"
#include "motion/input.h"
#include "mesh/mesh_render.h"
#include "state.h"
#include "tween.h"

surf_state SURF;
int32_t surf_render_list_len;

// These outlive init and deinit.
static surf_node_freed_fn node_freed_hook;
static surf_destroy_hook* live_hooks;
static surf_destroy_hook* pending_hooks;

static void state_clear() {
  SURF = surf_state{};
  surf_render_list_len = 0;
}

bool surf_init(const surf_display_ops* ops, int32_t screen_w, int32_t screen_h, const surf_config* cfg) {
  if (!ops || screen_w <= 0 || screen_h <= 0) return false;
  state_clear();
  SURF.ops = ops;
  SURF.screen_w = (int16_t)screen_w;
  SURF.screen_h = (int16_t)screen_h;
  SURF.background = cfg ? cfg->background : 0;
  int32_t count = cfg && cfg->node_count > 0 ? cfg->node_count : SURF_DEFAULT_NODES;
  SURF.pool = (surf_node*)surf_mem_calloc((size_t)count, sizeof(surf_node));
  SURF.render_list = (surf_render_entry*)surf_mem_calloc((size_t)count, sizeof(surf_render_entry));
  if (!SURF.pool || !SURF.render_list) {
    surf_mem_free(SURF.pool);
    surf_mem_free(SURF.render_list);
    state_clear();
    return false;
  }
  SURF.pool_size = count;
  for (int32_t i = count - 1; i >= 0; i--) surf_node_free(&SURF.pool[i]);
  SURF.root = surf_group_new(0, 0);
  SURF.root->w = SURF.screen_w;
  SURF.root->h = SURF.screen_h;
  surf_pads_reset_all();
  surf_key_reset();
  surf_wheel_reset();
  surf_rect screen = surf_rect_make(0, 0, SURF.screen_w, SURF.screen_h);
  surf_damage_reset(screen);
  surf_damage_add(screen);
  return true;
}

// Drops what live nodes own on the heap (hitbox lists, text buffers, image
// references) without running any hook: deinit frees the pool wholesale.
static void pool_drop_owned() {
  for (int32_t i = 0; i < SURF.pool_size; i++) {
    surf_node* n = &SURF.pool[i];
    if (n->kind == SURF_FREE) continue;
    surf_node_free_owned(n);
  }
}

void surf_deinit() {
  surf_node_freed_fn hook = node_freed_hook;
  node_freed_hook = nullptr;
  // What the nodes own goes first: a hook may free memory a node still
  // points into (a widget's copy of an image header).
  pool_drop_owned();
  // The live list is newest first: reversed, it runs oldest first, then the
  // hooks that were already pending.
  while (live_hooks) {
    surf_destroy_hook* h = live_hooks;
    live_hooks = h->next;
    h->next = pending_hooks;
    pending_hooks = h;
  }
  surf_run_destroy_hooks();
  node_freed_hook = hook;
  surf_mask_cache_free();
  surf_mesh_scratch_free();
  surf_mem_free(SURF.pool);
  surf_mem_free(SURF.render_list);
  state_clear();
}

surf_node* surf_root() { return SURF.root; }

void surf_set_node_freed_hook(surf_node_freed_fn fn) { node_freed_hook = fn; }

int32_t surf_node_index(const surf_node* n) {
  if (!n || !SURF.pool || n < SURF.pool || n >= SURF.pool + SURF.pool_size) return -1;
  return (int32_t)(n - SURF.pool);
}

void surf_node_add_destroy_hook(surf_node* n, surf_destroy_hook* hook, void* data,
                                void (*callback)(void* data)) {
  if (!n || !hook) return;
  n->flags |= SURF_HAS_HOOKS;
  hook->node = n;
  hook->data = data;
  hook->callback = callback;
  hook->next = live_hooks;
  live_hooks = hook;
}

void surf_run_destroy_hooks() {
  while (pending_hooks) {
    surf_destroy_hook* h = pending_hooks;
    pending_hooks = h->next;
    h->next = nullptr;
    if (h->callback) h->callback(h->data);
  }
}

bool surf_destroy_hooks_pending() { return pending_hooks != nullptr; }

surf_node* surf_node_alloc(int32_t kind) {
  surf_node* n = SURF.free_head;
  if (!n) return nullptr;
  SURF.free_head = n->next;
  std::memset((void*)n, 0, sizeof *n);
  n->kind = (uint8_t)kind;
  n->opacity = 255;
  return n;
}

static void forget_in_touch_slots(const surf_node* n) {
  for (surf_touch_slot& s : SURF.touches) {
    if (s.node == n) s.node = nullptr;
    if (s.candidate == n) s.candidate = nullptr;
  }
}

static void forget_in_kinetic_list(const surf_node* n) {
  for (int32_t i = 0; i < SURF.kinetic_count; i++) {
    if (SURF.kinetic[i] != n) continue;
    SURF.kinetic[i] = SURF.kinetic[--SURF.kinetic_count];
    SURF.kinetic[SURF.kinetic_count] = nullptr;
    return;
  }
}

// Moves every live hook of the node, in list order, to the head of the pending list.
static void move_hooks_to_pending(const surf_node* n) {
  surf_destroy_hook** link = &live_hooks;
  while (*link) {
    surf_destroy_hook* h = *link;
    if (h->node != n) {
      link = &h->next;
      continue;
    }
    *link = h->next;
    h->next = pending_hooks;
    pending_hooks = h;
  }
}

void surf_node_free(surf_node* n) {
  if (node_freed_hook && n->kind != SURF_FREE) node_freed_hook(n, surf_node_index(n));
  forget_in_touch_slots(n);
  if (n->kind == SURF_SCROLLVIEW) forget_in_kinetic_list(n);
  if (n->kind == SURF_FILMSTRIP && n->film.rate != 0 && !n->film.paused) SURF.playing_filmstrips--;
  surf_node_free_owned(n);
  if (SURF.tween_count > 0) surf_tween_cancel(n, -1);
  if (n->flags & SURF_HAS_HOOKS) {
    move_hooks_to_pending(n);
    n->flags = 0;
  }
  n->kind = SURF_FREE;
  n->next = SURF.free_head;
  SURF.free_head = n;
}
