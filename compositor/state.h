// The compositor's one static state record, its life cycle, the node pool
// with its free list, and the hooks that run when nodes are freed.
//
// SURF is all zero while the compositor is not initialised. surf_init
// allocates the pool and the render list once; allocating and releasing a
// node then take constant time and allocate nothing. The free list hands out
// the lowest slots first after init, then the most recently freed.
//
// Destroy hooks are caller-owned records linked into the live list by
// surf_node_add_destroy_hook. When their node is freed they move to the
// pending list, whose callbacks run at the start of the next tick, never
// inside a tree operation.
#pragma once

#include <cstdint>

#include "display.h"
#include "node.h"
#include "rect.h"

constexpr int32_t SURF_TWEEN_SLOTS = 64;
constexpr int32_t SURF_TOUCH_SLOTS = 5;
constexpr int32_t SURF_KINETIC_MAX = 8;
constexpr int32_t SURF_DAMAGE_MAX = 32;
constexpr int32_t SURF_DEFAULT_NODES = 256;

// Tween properties.
enum { SURF_PROP_OPACITY = 0, SURF_PROP_X = 1, SURF_PROP_Y = 2, SURF_PROP_SCALE = 3 };

struct surf_tween {
  surf_node* node;   // null: free slot
  uint64_t start;    // microseconds of the display clock
  int64_t duration;  // microseconds (64 bits: long tweens stay what they ask for)
  int32_t from, to;  // 16.16
  uint8_t prop;      // SURF_PROP_...
  uint8_t ease;      // 0 linear, 1 in, 2 out, 3 in-out
};

struct surf_touch_slot {
  uint8_t active;
  uint8_t id;            // touch id
  surf_node* node;       // captured node
  surf_node* candidate;  // scroll view that may take the drag over
  surf_point start;      // where the touch went down
};

// Damaged screen rectangles. After every surf_damage_add no two entries
// overlap, each lies on the screen, and each added rectangle has even edges
// (copy scrolling may widen entries in place until the next render).
struct surf_damage_list {
  surf_rect rects[SURF_DAMAGE_MAX];
  int32_t count;
  surf_rect bounds;  // (0, 0, screen width, screen height)
};

// One node to draw for one damaged rectangle; also the argument of the text
// nodes' drawing routines.
struct surf_render_entry {
  surf_node* node;
  int16_t x, y;    // absolute position of the node
  surf_rect clip;  // the part of the node to paint
};

struct surf_state {
  const surf_display_ops* ops;  // null: not initialised
  int16_t screen_w, screen_h;   // pixels
  uint16_t background;          // RGB565, where no opaque node covers damage
  surf_node* pool;
  int32_t pool_size;
  int32_t playing_filmstrips;   // filmstrips with a rate that are not paused
  surf_tween tweens[SURF_TWEEN_SLOTS];
  int32_t tween_count;          // occupied slots
  surf_node* free_head;
  surf_node* root;
  surf_touch_slot touches[SURF_TOUCH_SLOTS];
  surf_node* kinetic[SURF_KINETIC_MAX];  // coasting or settling scroll views
  int32_t kinetic_count;
  surf_damage_list damage;
  int32_t frame_divisor;        // refresh ticks per frame; 0 = no pacing
  surf_render_entry* render_list;  // one entry per pool slot
};

extern surf_state SURF;
extern int32_t surf_render_list_len;

// Configuration of surf_init.
struct surf_config {
  int32_t node_count;   // 0 or less: SURF_DEFAULT_NODES
  uint16_t background;  // RGB565
};

// A caller-owned record whose callback runs at the start of the tick after
// its node was freed. The compositor links it and never frees it; the
// callback may free the memory that holds it.
struct surf_destroy_hook {
  surf_destroy_hook* next;
  surf_node* node;
  void* data;             // handler data
  void (*callback)(void* data);
};

typedef void (*surf_node_freed_fn)(surf_node* n, int32_t index);

// Allocates the pool and the root and damages the whole screen. False (and
// nothing changed) for null operations or a size of 0 or less; false with
// the state all zero when an allocation fails.
bool surf_init(const surf_display_ops* ops, int32_t screen_w, int32_t screen_h, const surf_config* cfg);
// Drops what the nodes own (text, hitbox lists, image references), runs every
// destroy hook (live ones first, oldest first; the nodes are still linked),
// frees the pool and returns the state to zero. Node-freed hooks do not run; the installed hook stays.
void surf_deinit();
surf_node* surf_root();
void surf_set_node_freed_hook(surf_node_freed_fn fn);
// Pool index of the node; -1 for null, outside the pool, or no pool.
int32_t surf_node_index(const surf_node* n);
void surf_node_add_destroy_hook(surf_node* n, surf_destroy_hook* hook, void* data,
                                void (*callback)(void* data));
// Runs the pending destroy hooks, oldest pending first; hooks added by the
// callbacks run in the same loop. The first step of the tick.
void surf_run_destroy_hooks();
// True while destroy hooks wait for the next tick.
bool surf_destroy_hooks_pending();
// Releases one node: hooks, touch slots, kinetic list, tweens, owned buffers
// and image reference; the slot goes to the head of the free list.
void surf_node_free(surf_node* n);
