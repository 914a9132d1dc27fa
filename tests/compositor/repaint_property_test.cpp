// The repaint-equality property over random scenes (see repaint_oracle.h).
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "repaint_oracle.h"
#include "scene_fixture.h"

// Plays random operations on a scene and checks, after each small batch, that the partly rendered
// framebuffer equals a full repaint. Operations sit in one table, filled by static initialisers
// through add_scene_ops and drawn by weight in pick_op. They take their random choices from the
// World's generator, so a seed replays a run of the same build. World::nodes lists live nodes,
// attached or not: an operation that creates a node pushes it there, and one that destroys a node
// prunes before the next lookup. The table is local to a function so that it exists whichever
// source file's initialiser runs first.
std::vector<SceneOp>& scene_ops() {
  static std::vector<SceneOp> ops;
  return ops;
}

bool add_scene_ops(std::initializer_list<SceneOp> ops) {
  // pick_op walks the rows in this order, so adding or reordering rows changes what a given seed
  // plays.
  scene_ops().insert(scene_ops().end(), ops.begin(), ops.end());
  return true;
}

surf_node* World::node_of(std::initializer_list<int32_t> kinds) {
  std::vector<surf_node*> fit;
  for (surf_node* n : nodes) {
    if (kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), n->kind) != kinds.end()) fit.push_back(n);
  }
  // The empty case must return first: pick(0) gives 0, which would index an empty vector.
  return fit.empty() ? nullptr : fit[(size_t)pick((int32_t)fit.size())];
}

surf_node* World::container() {
  // The root is not in nodes, so it is put in by hand; it also keeps the list from being empty. A
  // detached group can be chosen too, which builds subtrees off the screen.
  std::vector<surf_node*> fit{surf_root()};
  for (surf_node* n : nodes) {
    if (n->kind == SURF_GROUP || n->kind == SURF_SCROLLVIEW) fit.push_back(n);
  }
  return fit[(size_t)pick((int32_t)fit.size())];
}

void World::prune() {
  // Reads kind through pointers to destroyed nodes, so it depends on node storage staying readable
  // and marked SURF_FREE. Checking the whole list, not one pointer, also drops descendants that
  // were freed along with a container.
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](surf_node* n) { return n->kind == SURF_FREE; }),
              nodes.end());
}

namespace {

// ---------------------------------------------------------------------------
// The operations of the spine: building, changing and tearing down nodes
// ---------------------------------------------------------------------------

void place_new(World& w, surf_node* n) {
  if (!n) return;
  w.nodes.push_back(n);
  // About one node in ten stays detached but listed, so later operations also change nodes outside
  // the tree, and reparent can bring them in.
  if (w.chance(90)) surf_node_add(w.container(), n);
}

void add_rect(World& w) {
  place_new(w, surf_rect_new(w.range(-10, 90), w.range(-10, 60), w.range(0, 40), w.range(0, 30), (uint16_t)w.rng()));
}

void add_sprite(World& w) {
  surf_node* s = surf_sprite_new(w.image(), w.range(-10, 90), w.range(-10, 60));
  if (!s) return;
  if (w.chance(30)) surf_node_set_transform(s, w.range(SURF_ONE / 3, SURF_ONE * 3), w.pick(4), w.pick(4));
  if (w.chance(40)) surf_sprite_set_fast_scroll(s, true);
  if (w.chance(30)) surf_node_set_opacity(s, w.chance(50) ? w.pick(256) : 255);
  place_new(w, s);
}

// A sprite set up for copy scrolling: opaque, untransformed, on the root,
// on screen, showing a window of its image that can move around.
void add_fast_sprite(World& w) {
  surf_image* img = w.images[0];  // opaque RGB565
  surf_node* s = surf_sprite_new(img, w.range(0, 70), w.range(0, 50));
  if (!s) return;
  // The window stays inside the 16 x 12 image: at most 6 + 10 = 16 across and 4 + 8 = 12 down.
  surf_sprite_set_src(s, surf_rect_make(w.range(0, 6), w.range(0, 4), w.range(4, 10), w.range(3, 8)));
  surf_sprite_set_fast_scroll(s, true);
  w.nodes.push_back(s);
  // Added to the root directly, not through place_new, which could choose a clipped or scrolled
  // parent. At most 70 + 10 = 80 by 50 + 8 = 58, it fits both screen sizes below.
  surf_node_add(surf_root(), s);
}

void add_fast_layer(World& w) {
  // Slot 4 holds the 24 x 16 RGB565 strip, which has no alpha channel; replace_image keeps it that
  // way.
  surf_node* l = surf_layer_new(w.images[4], w.range(0, 40), w.range(0, 40), w.range(8, 50));
  if (!l) return;
  surf_layer_set_fast_scroll(l, true);
  w.nodes.push_back(l);
  surf_node_add(surf_root(), l);
}

void add_filmstrip(World& w) {
  surf_image* img = w.image();
  surf_node* f = surf_filmstrip_new(img, w.range(1, img->w), w.range(1, img->h), w.range(-10, 90), w.range(-10, 60));
  if (!f) return;
  // The field is written directly because the node is not in the tree yet, so no picture on screen
  // has to be updated.
  f->film.frame = (int16_t)w.pick(f->film.frame_count);
  if (w.chance(40)) surf_node_set_transform(f, w.range(SURF_ONE / 2, SURF_ONE * 4), w.pick(4), w.pick(4));
  place_new(w, f);
}

void add_ninepatch(World& w) {
  surf_image* img = w.image();
  // The second inset is drawn from what the first leaves, so the two never exceed the image. For a
  // width of 13, l is 0 to 6; with l = 6, r is 0 to 7.
  int32_t l = w.pick(img->w / 2 + 1), r = w.pick(img->w - l + 1);
  int32_t t = w.pick(img->h / 2 + 1), b = w.pick(img->h - t + 1);
  surf_node* n = surf_ninepatch_new(img, w.range(-10, 80), w.range(-10, 50), w.range(0, 50), w.range(0, 40), l, t, r, b);
  if (n && w.chance(30)) surf_node_set_opacity(n, w.pick(256));
  place_new(w, n);
}

void add_layer(World& w) {
  surf_node* l = surf_layer_new(w.image(), w.range(-10, 80), w.range(-10, 55), w.range(1, 70));
  if (!l) return;
  // Offsets are 16.16 fixed point; the mask gives 0 to just under 64 pixels, fractions included.
  surf_layer_set_offset(l, (int32_t)(w.rng() & 0x3FFFFF));
  if (w.chance(50)) surf_layer_set_fast_scroll(l, true);
  place_new(w, l);
}

void add_group(World& w) {
  surf_node* g = surf_group_new(w.range(-20, 60), w.range(-20, 40));
  if (g && w.chance(50)) surf_group_set_clip(g, w.range(0, 60), w.range(0, 50));
  place_new(w, g);
}

void add_scrollview(World& w) {
  surf_node* v = surf_scrollview_new(w.range(-10, 70), w.range(-10, 40), w.range(1, 60), w.range(1, 50));
  if (!v) return;
  // Offsets are set before the view is on screen; moving them is the scroll code's business.
  v->scroll.scroll_x = w.range(0, 20) << 16;
  v->scroll.scroll_y = w.range(0, 20) << 16;
  place_new(w, v);
}

void move_node(World& w) {
  if (surf_node* n = w.node_of({})) {
    // Small steps leave the old and new places overlapping; large ones can carry a node across the
    // screen or off it.
    int32_t step = w.chance(50) ? 3 : 60;
    surf_node_move(n, n->x + w.range(-step, step), n->y + w.range(-step, step));
  }
}

void toggle_hidden(World& w) {
  if (surf_node* n = w.node_of({})) surf_node_set_hidden(n, !(n->flags & SURF_HIDDEN));
}

void set_opacity(World& w) {
  if (surf_node* n = w.node_of({SURF_SPRITE, SURF_FILMSTRIP, SURF_NINEPATCH, SURF_LAYER})) {
    // Full opacity gets its own 40 percent, since a uniform pick would hit 255 just once in 256
    // times.
    surf_node_set_opacity(n, w.chance(40) ? 255 : w.pick(256));
  }
}

void change_rect(World& w) {
  surf_node* n = w.node_of({SURF_RECT});
  if (!n) return;
  if (w.chance(50)) {
    surf_rect_set_color(n, (uint16_t)w.rng());
  } else {
    surf_rect_set_size(n, w.range(0, 40), w.range(0, 30));
  }
}

void change_transform(World& w) {
  if (surf_node* n = w.node_of({SURF_SPRITE, SURF_FILMSTRIP})) {
    // A plain transform has to come back often enough for copying to be possible again: scale
    // SURF_ONE with both other values 0 comes up in about 0.4 x 0.625 x 0.625, or 16 percent, of
    // calls.
    int32_t scale = w.chance(40) ? SURF_ONE : w.range(SURF_ONE / 4, SURF_ONE * 3);
    surf_node_set_transform(n, scale, w.chance(50) ? 0 : w.pick(4), w.chance(50) ? 0 : w.pick(4));
  }
}

// Mostly small moves of the same size, so that fast-scroll sprites copy.
void change_src(World& w) {
  surf_node* n = w.node_of({SURF_SPRITE});
  if (!n) return;
  surf_rect s = n->sprite.src;
  // Width and height are each kept 70 percent of the time, so about half the calls keep the size.
  // The lower bound of 1 holds even if the current size is 0.
  int32_t sw = std::max<int32_t>(1, w.chance(70) ? surf_rect_w(s) : w.range(1, n->sprite.image->w));
  int32_t sh = std::max<int32_t>(1, w.chance(70) ? surf_rect_h(s) : w.range(1, n->sprite.image->h));
  // The step is relative to the current source, so repeated calls can drift over the image's
  // edges, to negative positions too.
  int32_t x = surf_rect_x(s) + w.range(-3, 3), y = surf_rect_y(s) + w.range(-3, 3);
  if (w.chance(10)) x += 50;  // sometimes beyond the image
  surf_sprite_set_src(n, surf_rect_make(x, y, sw, sh));
}

void change_layer_offset(World& w) {
  if (surf_node* n = w.node_of({SURF_LAYER})) {
    // Small steps are whole pixels and keep the fraction the offset already has; the other branch
    // adds a fractional jump of under 64 pixels.
    int32_t delta = w.chance(70) ? w.range(-6, 6) << 16 : (int32_t)(w.rng() & 0x3FFFFF);
    surf_layer_set_offset(n, surf_layer_offset(n) + delta);
  }
}

void change_image(World& w) {
  if (surf_node* n = w.node_of({SURF_SPRITE, SURF_FILMSTRIP})) surf_node_set_image(n, w.image());
}

void change_clip(World& w) {
  // Unlike add_group, this also passes negative sizes.
  if (surf_node* n = w.node_of({SURF_GROUP})) surf_group_set_clip(n, w.range(-5, 60), w.range(-5, 50));
}

void resize_ninepatch(World& w) {
  if (surf_node* n = w.node_of({SURF_NINEPATCH})) surf_ninepatch_set_size(n, w.range(0, 60), w.range(0, 45));
}

void destroy_node(World& w) {
  if (surf_node* n = w.node_of({})) {
    surf_node_destroy(n);
    // Must follow the destroy at once, as the next operation of the batch reads the kind of the
    // listed nodes.
    w.prune();
  }
}

// Detach, then maybe add again elsewhere (on top, or into another container).
void reparent(World& w) {
  surf_node* n = w.node_of({});
  if (!n) return;
  surf_node_detach(n);
  // A node left out here stays in w.nodes, so a later call can attach it again.
  if (w.chance(80)) surf_node_add(w.container(), n);
}

// Destroys an image that nodes may show and puts a fresh one in its place.
void replace_image(World& w);

// The variable exists to run the registration before main. These weights add up to 97; with the 50
// of repaint_motion_ops.cpp, a move comes up 12 times in 147, about 8 percent.
const bool spine_ops = add_scene_ops({
    {"add_rect", 6, add_rect},
    {"add_sprite", 8, add_sprite},
    {"add_fast_sprite", 3, add_fast_sprite},
    {"add_fast_layer", 2, add_fast_layer},
    {"add_filmstrip", 3, add_filmstrip},
    {"add_ninepatch", 3, add_ninepatch},
    {"add_layer", 3, add_layer},
    {"add_group", 4, add_group},
    {"add_scrollview", 2, add_scrollview},
    {"move", 12, move_node},
    {"hide", 5, toggle_hidden},
    {"opacity", 5, set_opacity},
    {"rect", 4, change_rect},
    {"transform", 4, change_transform},
    {"src", 10, change_src},
    {"layer_offset", 6, change_layer_offset},
    {"image", 3, change_image},
    {"clip", 3, change_clip},
    {"ninepatch_size", 2, resize_ninepatch},
    {"destroy", 4, destroy_node},
    {"reparent", 4, reparent},
    {"replace_image", 1, replace_image},
});

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

surf_image* random_image(std::mt19937& rng, int32_t kind) {
  uint32_t seed = rng();
  switch (kind) {
    case 0:  // opaque, patterned so that every pixel can be told apart
      return image_565(16, 12, [=](int x, int y) { return (uint16_t)(seed + x * 0x0821 + y * 0x1804); });
    case 1:  // translucent ARGB with holes
      return image_argb(13, 9, [=](int x, int y) {
        // The remainder 0 to 4 times 64 gives alpha 0, 64, 128, 192 or 256, and the next line caps
        // 256 at 255. Masking the seed keeps the sum positive, and so the remainder.
        uint32_t a = (uint32_t)((x * 37 + y * 11 + (int)(seed & 15)) % 5) * 64;
        return (a > 255 ? 255 : a) << 24 | ((seed + x * 0x10203u + y * 0x304050u) & 0xFFFFFF);
      });
    case 2: {
      surf_image* img = image_a8(10, 7, [=](int x, int y) { return (uint8_t)(seed + x * 29 + y * 71); });
      img->tint = (uint16_t)seed;
      return img;
    }
    case 3:
      return image_565(1, 1, [=](int, int) { return (uint16_t)seed; });
    default:  // strip of three 8 x 8 frames over two rows
      // x / 8 + 3 * (y / 8) is the frame number, 0 to 5. Frame 5 is XORed with 5 x 0x3333 =
      // 0xFFFF, so frames differ clearly even where x + y is equal.
      return image_565(24, 16, [=](int x, int y) { return (uint16_t)(seed ^ (x / 8 + 3 * (y / 8)) * 0x3333 ^ (x + y)); });
  }
}

void replace_image(World& w) {
  size_t i = (size_t)w.pick((int32_t)w.images.size());
  surf_image_free(w.images[i]);
  // Slot i keeps its kind, i % 5, because add_fast_sprite and add_fast_layer count on what slots 0
  // and 4 hold. The slot is refilled at once, since later operations may pick it.
  w.images[i] = random_image(w.rng, (int32_t)(i % 5));
}

// ---------------------------------------------------------------------------
// The property
// ---------------------------------------------------------------------------

struct PropertyCase {
  const char* name;
  int32_t w, h;
  // Seeds run from first_seed to first_seed + seeds - 1, so the cases below play different scenes.
  uint32_t first_seed;
  int32_t seeds, steps;
};

class SurfRepaint : public Scene, public testing::WithParamInterface<PropertyCase> {};

const SceneOp& pick_op(World& w) {
  int32_t total = 0;
  for (const SceneOp& op : scene_ops()) total += op.weight;
  // r is below the total, and each row takes a stretch as long as its weight. With weights 6, 8, 3
  // and r = 9, the first row leaves 3, which is under 8, so the second is picked.
  int32_t r = w.pick(total);
  for (const SceneOp& op : scene_ops()) {
    if (r < op.weight) return op;
    r -= op.weight;
  }
  // Reached just when the weights add up to 0; otherwise the loop has returned.
  return scene_ops().back();
}

std::string tail(const std::vector<std::string>& log) {
  std::ostringstream o;
  // The comparison comes first because the sizes are unsigned: 5 - 12 would wrap to a huge index.
  // Twelve entries cover at least the last three steps.
  for (size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); i++) o << log[i] << " ";
  return o.str();
}

// The scene as text: one node per line, indented by depth.
void describe(const surf_node* n, int depth, std::ostringstream& o) {
  o << std::string((size_t)depth * 2, ' ') << "#" << surf_node_index(n) << " kind " << (int)n->kind << " at ("
    << n->x << ", " << n->y << ") " << n->w << "x" << n->h << " flags " << (int)n->flags << " opacity "
    << (int)n->opacity;
  if (n->kind == SURF_SPRITE) o << " src " << unpack(n->sprite.src) << " scale " << n->sprite.scale;
  // The shift drops the fraction and rounds down, so half a pixel above the top prints as -1.
  if (n->kind == SURF_SCROLLVIEW) o << " scroll " << (n->scroll.scroll_x >> 16) << "," << (n->scroll.scroll_y >> 16);
  if (n->kind == SURF_LAYER) o << " offset " << n->layer.offset / 65536.0;
  o << "\n";
  for (const surf_node* c = n->first; c; c = c->next) describe(c, depth + 1, o);
}

std::string scene_text() {
  std::ostringstream o;
  describe(surf_root(), 0, o);
  return o.str();
}

// Counts framebuffer moves, so that the test knows it exercised copy scrolling.
int32_t moves, scrolls;
// The display's own functions, kept at file scope because the ops table holds plain function
// pointers that cannot carry state.
void (*memory_move)(surf_rect, int32_t, int32_t);
void (*memory_scroll)(surf_rect, int32_t);
void counting_move(surf_rect r, int32_t dx, int32_t dy) {
  moves++;
  memory_move(r, dx, dy);
}
void counting_scroll(surf_rect r, int32_t dy) {
  scrolls++;
  memory_scroll(r, dy);
}

TEST_P(SurfRepaint, PartialRenderEqualsFullRepaint) {
  const PropertyCase& c = GetParam();
  moves = scrolls = 0;
  for (uint32_t seed = c.first_seed; seed < c.first_seed + (uint32_t)c.seeds; seed++) {
    // On the first pass this ends the default scene that SetUp opened.
    surf_deinit();
    open(c.w, c.h, 0x10A3, 160);
    surf_memdisplay* mem = surf_memdisplay_get();
    mem->record_presents = false;
    // Taken anew for each seed. This relies on open having restored the display's own functions:
    // saving the wrapper itself would make counting_move call itself forever.
    memory_move = mem->ops.move_region;
    mem->ops.move_region = counting_move;
    memory_scroll = mem->ops.scroll_v;
    mem->ops.scroll_v = counting_scroll;
    std::vector<uint16_t> full((size_t)c.w * c.h);
    World w;
    w.rng.seed(seed);
    // Ten images give two of each of the five kinds.
    for (int32_t k = 0; k < 10; k++) w.images.push_back(random_image(w.rng, k % 5));
    // Draws the empty scene, so that the first partial render has a complete picture to update.
    surf_render();
    for (int32_t step = 0; step < c.steps; step++) {
      // REPAINT_ONE=1 renders after every single change, to find the one that breaks.
      int32_t changes = std::getenv("REPAINT_ONE") ? 1 : w.range(1, 4);
      for (int32_t k = 0; k < changes; k++) {
        const SceneOp& op = pick_op(w);
        w.log.push_back(op.name);
        op.apply(w);
      }
      surf_render();
      // The oracle: everything repainted into a buffer full of junk.
      std::fill(full.begin(), full.end(), (uint16_t)0xDEAD);
      // The full repaint goes to a separate buffer, so the framebuffer keeps the result of partial
      // renders from step to step and a stale pixel is not painted over by the check.
      surf_memdisplay_set_target(full.data());
      surf_damage_add(surf_rect_make(0, 0, c.w, c.h));
      surf_render();
      surf_memdisplay_set_target(nullptr);
      for (int32_t y = 0; y < c.h; y++)
        for (int32_t x = 0; x < c.w; x++) {
          uint16_t partial = surf_memdisplay_pixel(x, y), want = full[(size_t)y * c.w + x];
          ASSERT_EQ(partial, want) << "seed " << seed << " step " << step << " pixel (" << x << ", " << y
                                   << ") after: " << tail(w.log) << "\n" << scene_text();
        }
    }
    // The scene goes before the images, so that no node still refers to an image being freed.
    surf_deinit();
    for (surf_image* img : w.images) surf_image_free(img);
  }
  // The limit asks for more than one copy per seed on average, 150 copies in 9000 steps. Without
  // it the property could pass while repainting everything.
  EXPECT_GT(moves, c.seeds) << "copy scrolling was hardly exercised";
  // The operations that scroll views are registered by repaint_motion_ops.cpp, so that file has to
  // be linked into the same program.
  EXPECT_GT(scrolls, c.seeds) << "scroll views hardly scrolled by copy";
}

// The odd screen matters because damage is rounded to even coordinates, which do not line up with
// a right edge at 95 or a bottom edge at 61.
INSTANTIATE_TEST_SUITE_P(Cases, SurfRepaint, testing::Values(
    PropertyCase{"even_screen", 96, 64, 1, 150, 60},
    PropertyCase{"odd_screen", 95, 61, 100000, 150, 60}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
