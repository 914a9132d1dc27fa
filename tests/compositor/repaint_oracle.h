// The compositor's main oracle: after any sequence of scene changes and a
// partial render, the framebuffer equals a full repaint of the same scene.
//
// A World holds a random scene on a memory display. Scene operations are
// rows of a table; a test file adds its own rows with
//   static const bool added = add_scene_ops({{"name", weight, fn}, ...});
// so later features extend the same property without touching this file.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image.h"
#include "node.h"

struct World {
  std::mt19937 rng;
  std::vector<surf_node*> nodes;       // live nodes made by operations (never the root)
  std::vector<surf_image*> images;     // images the operations may show
  std::vector<std::string> log;        // operations applied, for failure messages

  int32_t pick(int32_t n) { return n <= 0 ? 0 : (int32_t)(rng() % (uint32_t)n); }
  int32_t range(int32_t lo, int32_t hi) { return lo + pick(hi - lo + 1); }
  bool chance(int32_t percent) { return pick(100) < percent; }
  // A random live node of one of the kinds (any kind for an empty list), or null.
  surf_node* node_of(std::initializer_list<int32_t> kinds);
  // A random group or scroll view to add to, the root included.
  surf_node* container();
  surf_image* image() { return images[(size_t)pick((int32_t)images.size())]; }
  // Forgets nodes that are free now (after a destroy).
  void prune();
};

struct SceneOp {
  const char* name;
  int32_t weight;  // relative frequency
  void (*apply)(World& w);
};

// Adds rows to the table of operations; returns true (for static initialisers).
bool add_scene_ops(std::initializer_list<SceneOp> ops);
