// The state record's life cycle, the pool's allocation order and the hooks
// that run when nodes are freed.
#include <algorithm>

#include "scene_fixture.h"

namespace {

class SurfPool : public Scene {};

TEST_F(SurfPool, NullConfigurationGives256Slots) {
  surf_deinit();
  surf_display_ops* ops = surf_memdisplay_get() ? &surf_memdisplay_get()->ops : nullptr;
  ASSERT_TRUE(surf_init(ops, W, H, nullptr));
  EXPECT_EQ(SURF.pool_size, 256);
  EXPECT_EQ(SURF.background, 0);
}

// surf_init takes slot 0 for the root, so on a fresh pool the caller's first two nodes get indices
// 1 and 2.
TEST_F(SurfPool, RootIsSlotZeroAndSlotsComeInIndexOrder) {
  surf_deinit();
  surf_config cfg{4096, 0x10A3};
  ASSERT_TRUE(surf_init(&surf_memdisplay_get()->ops, W, H, &cfg));
  EXPECT_EQ(surf_node_index(surf_root()), 0);
  EXPECT_EQ(surf_root()->w, W);
  EXPECT_EQ(surf_root()->h, H);
  EXPECT_EQ(surf_node_index(surf_group_new(0, 0)), 1);
  EXPECT_EQ(surf_node_index(surf_group_new(0, 0)), 2);
}

// Free slots are handed out like a stack. Destroying a and then c puts c on top, so c returns
// first and a second; b is still live and must not be handed out.
TEST_F(SurfPool, MostRecentlyFreedSlotComesBackFirst) {
  surf_node* a = surf_group_new(0, 0);
  surf_node* b = surf_group_new(0, 0);
  surf_node* c = surf_group_new(0, 0);
  surf_node_destroy(a);
  surf_node_destroy(c);
  EXPECT_EQ(surf_group_new(0, 0), c);
  EXPECT_EQ(surf_group_new(0, 0), a);
  EXPECT_NE(surf_group_new(0, 0), b);
}

TEST_F(SurfPool, ExhaustedPoolGivesNullAndChangesNothing) {
  // 255 rectangles and the root fill the 256 slots. Once nodes[10] is freed, the next allocation
  // returns exactly that slot, so the refused calls have not disturbed the free list.
  std::vector<surf_node*> nodes;
  while (surf_node* n = surf_rect_new(0, 0, 1, 1, 0)) nodes.push_back(n);
  EXPECT_EQ((int)nodes.size(), 255);
  EXPECT_EQ(surf_group_new(0, 0), nullptr);
  EXPECT_EQ(surf_scrollview_new(0, 0, 4, 4), nullptr);
  surf_node_destroy(nodes[10]);
  EXPECT_EQ(surf_group_new(0, 0), nodes[10]);
}

TEST_F(SurfPool, NewNodeIsZeroedWithFullOpacity) {
  surf_node* n = surf_rect_new(1, 2, 3, 4, 0xF800);
  n->flags = SURF_HIDDEN;
  n->rect.color = 7;
  surf_node_destroy(n);
  // The slot just freed comes back under another kind. Its flags and colour were set above, so the
  // zeros below show that reuse resets a node and does not depend on fresh memory.
  surf_node* m = surf_node_alloc(SURF_SCROLLVIEW);
  ASSERT_EQ(m, n);
  EXPECT_EQ(m->kind, SURF_SCROLLVIEW);
  EXPECT_EQ(m->flags, 0);
  EXPECT_EQ(m->opacity, 255);
  EXPECT_EQ(m->x, 0);
  EXPECT_EQ(m->scroll.scroll_y, 0);
}

TEST_F(SurfPool, NodeIndexRefusesPointersOutsideThePool) {
  surf_node outside{};
  EXPECT_EQ(surf_node_index(nullptr), -1);
  EXPECT_EQ(surf_node_index(&outside), -1);
  EXPECT_EQ(surf_node_index(&SURF.pool[255]), 255);
}

struct InitCase {
  const char* name;
  bool null_ops;
  int32_t w, h;
};

class SurfInitRefuses : public Scene, public testing::WithParamInterface<InitCase> {};

// Runs against the state the fixture has already opened; a refused call must leave that scene in
// place, hence the root pointer read beforehand.
TEST_P(SurfInitRefuses, LeavingTheStateAsItWas) {
  const InitCase& c = GetParam();
  surf_node* root = surf_root();
  EXPECT_FALSE(surf_init(c.null_ops ? nullptr : &surf_memdisplay_get()->ops, c.w, c.h, nullptr));
  EXPECT_EQ(surf_root(), root);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfInitRefuses, testing::Values(
    InitCase{"null_operations", true, 10, 10},
    InitCase{"zero_width", false, 0, 10},
    InitCase{"negative_height", false, 10, -1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfPool, FailedAllocationLeavesTheStateZero) {
  surf_deinit();
  // With 0 the first allocation fails. With 1 the first succeeds and the second fails, so
  // surf_init must also drop the block it already holds and null its pointers.
  for (int32_t allow : {0, 1}) {
    surf_mem_fail_after(allow);
    EXPECT_FALSE(surf_init(&surf_memdisplay_get()->ops, W, H, nullptr)) << allow;
    surf_mem_fail_after(-1);
    EXPECT_EQ(SURF.ops, nullptr);
    EXPECT_EQ(SURF.pool, nullptr);
    EXPECT_EQ(SURF.root, nullptr);
  }
}

TEST_F(SurfPool, InitDamagesTheWholeScreen) {
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, W, H}}));
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

std::vector<int32_t> freed_indices;
// Keeps only the index. A test can still compare it with surf_node_index of a freed node, because
// the slot's address stays inside the pool.
void record_freed(surf_node*, int32_t index) { freed_indices.push_back(index); }

std::vector<std::string> hook_log;
void log_hook(void* data) { hook_log.push_back((const char*)data); }

class SurfHooks : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    // Both logs are at file scope and outlive a test. Clearing them after Scene::SetUp also drops
    // anything logged during it.
    freed_indices.clear();
    hook_log.clear();
  }
};

TEST_F(SurfHooks, NodeFreedHookSeesEveryNodeOfADestroyedSubtree) {
  surf_node* g = surf_group_new(0, 0);
  surf_node* a = surf_rect_new(0, 0, 1, 1, 0);
  surf_node* b = surf_group_new(0, 0);
  surf_node* c = surf_rect_new(0, 0, 1, 1, 0);
  surf_node_add(g, a);
  surf_node_add(g, b);
  surf_node_add(b, c);
  surf_set_node_freed_hook(record_freed);
  surf_node_destroy(g);
  // Children before their parents.
  EXPECT_EQ(freed_indices, (std::vector<int32_t>{surf_node_index(a), surf_node_index(c),
                                                 surf_node_index(b), surf_node_index(g)}));
  EXPECT_EQ(SURF.free_head, g);
}

TEST_F(SurfHooks, DestroyHooksRunAtTheNextTickNotDuringTheDestroy) {
  surf_node* g = surf_group_new(0, 0);
  surf_node* a = surf_rect_new(0, 0, 1, 1, 0);
  surf_node_add(g, a);
  // The records are passed by address and their hooks fire only in surf_run_destroy_hooks, so they
  // must stay in scope until then.
  surf_destroy_hook hg, ha1, ha2;
  surf_node_add_destroy_hook(a, &ha1, (void*)"a1", log_hook);
  surf_node_add_destroy_hook(g, &hg, (void*)"g", log_hook);
  surf_node_add_destroy_hook(a, &ha2, (void*)"a2", log_hook);
  EXPECT_TRUE(a->flags & SURF_HAS_HOOKS);
  surf_node_destroy(g);
  EXPECT_TRUE(hook_log.empty());
  EXPECT_TRUE(surf_destroy_hooks_pending());
  surf_run_destroy_hooks();
  // The parent's hook runs before the child's, and hooks on one node run in the order they were
  // added: g comes first although a1 was registered before it.
  EXPECT_EQ(hook_log, (std::vector<std::string>{"g", "a1", "a2"}));
  EXPECT_FALSE(surf_destroy_hooks_pending());
}

// At file scope because its hook runs after hook_that_frees has returned, when a record local to
// that function would be gone.
surf_destroy_hook chained;
void hook_that_frees(void* data) {
  hook_log.push_back("outer");
  surf_node* n = (surf_node*)data;
  surf_node_add_destroy_hook(n, &chained, (void*)"inner", log_hook);
  surf_node_destroy(n);
}

TEST_F(SurfHooks, HooksAddedByCallbacksRunInTheSameLoop) {
  surf_node* a = surf_rect_new(0, 0, 1, 1, 0);
  surf_node* b = surf_rect_new(0, 0, 1, 1, 0);
  surf_destroy_hook h;
  // The data is node b, which the callback destroys while hooks are running; the single run below
  // must also reach the hook this queues.
  surf_node_add_destroy_hook(a, &h, b, hook_that_frees);
  surf_node_destroy(a);
  surf_run_destroy_hooks();
  EXPECT_EQ(hook_log, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(SurfHooks, DeinitRunsLiveHooksOldestFirstThenPendingAndKeepsTheFreedHook) {
  surf_node* a = surf_rect_new(0, 0, 1, 1, 0);
  surf_node* b = surf_rect_new(0, 0, 1, 1, 0);
  surf_node* c = surf_rect_new(0, 0, 1, 1, 0);
  surf_destroy_hook ha, hb, hc;
  surf_node_add_destroy_hook(a, &ha, (void*)"a", log_hook);
  surf_node_add_destroy_hook(b, &hb, (void*)"b", log_hook);
  surf_node_add_destroy_hook(c, &hc, (void*)"c", log_hook);
  surf_node_destroy(c);
  // Installed after c is destroyed, so c's index is not logged. The log must then stay empty
  // through surf_deinit, which drops the live a and b without calling this hook.
  surf_set_node_freed_hook(record_freed);
  surf_deinit();
  EXPECT_EQ(hook_log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(freed_indices.empty());
  EXPECT_EQ(SURF.ops, nullptr);
  // The hook survives into the next init.
  ASSERT_TRUE(surf_init(&surf_memdisplay_get()->ops, W, H, nullptr));
  surf_node_destroy(surf_group_new(0, 0));
  EXPECT_EQ(freed_indices, (std::vector<int32_t>{1}));
}

TEST_F(SurfHooks, ReleaseClearsTouchSlotsTweensAndKineticEntries) {
  surf_node* v = surf_scrollview_new(0, 0, 10, 10);
  surf_node* s = surf_rect_new(0, 0, 1, 1, 0);
  SURF.touches[1] = surf_touch_slot{1, 1, s, v, 0};
  SURF.kinetic[0] = v;
  SURF.kinetic_count = 1;
  // Two tweens on the same node with empty slots around them: the release must clear both and
  // lower the count from 2 to 0, not stop at the first match.
  SURF.tweens[3].node = s;
  SURF.tweens[5].node = s;
  SURF.tweens[5].prop = SURF_PROP_X;
  SURF.tween_count = 2;
  surf_node_destroy(s);
  surf_node_destroy(v);
  EXPECT_EQ(SURF.touches[1].node, nullptr);
  EXPECT_EQ(SURF.touches[1].candidate, nullptr);
  EXPECT_EQ(SURF.kinetic_count, 0);
  EXPECT_EQ(SURF.tween_count, 0);
  EXPECT_EQ(SURF.tweens[5].node, nullptr);
}

TEST_F(SurfHooks, ReleasingAPlayingFilmstripLowersThePlayingCount) {
  surf_image* img = surf_image_new(8, 4, SURF_RGB565);
  surf_node* f = surf_filmstrip_new(img, 4, 4, 0, 0);
  // A non-zero rate marks the strip as playing. The count is set by hand to match, since writing
  // the field directly does not update it.
  f->film.rate = 10 * SURF_ONE;
  SURF.playing_filmstrips = 1;
  surf_node_destroy(f);
  EXPECT_EQ(SURF.playing_filmstrips, 0);
  surf_image_free(img);
}

}  // namespace
