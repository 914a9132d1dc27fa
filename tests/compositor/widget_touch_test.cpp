// Every widget kind under failing allocations and an exhausted pool, and
// under random touches of up to three fingers whose callbacks destroy
// widgets at random.
#include <functional>
#include <random>

#include "widget_fixture.h"

namespace {

// Puts each widget kind through three trials: creation while allocations fail, creation while the
// node pool is nearly empty, and long random touch runs in which callbacks destroy their own
// widget. All three build widgets through make() and compare live_nodes() with an expected count
// to find leftovers. The order of this enum matters: the rows of the range table in the last test
// are indexed by it, KINDS is the number of kinds, and the last real kind, PICKER, is the default
// case of make().
enum Kind { BUTTON, CHECKBOX, RADIO, LED, KNOB, SELECTOR, SLIDER, SCROLLBAR, DROPDOWN, TABS, PICKER, KINDS };

class WidgetLife : public WidgetScene {
 protected:
  // Without this, the first knob, selector or label would make these shared things inside a test,
  // and the node and block counts there would charge them to the widget.
  void SetUp() override {
    WidgetScene::SetUp();
    // Made once and never freed: not part of any widget.
    surf_knob_face(64);
    surf_selector_face(56);
    surf_fonts_prepare();
  }

  // Makes a widget of the kind; also sets its callback.
  void* make(int32_t kind, int32_t x, int32_t y, surf_widget_fn fn = nullptr, void* data = nullptr) {
    static const char* labels[] = {"Alpha", "Beta", "Gamma"};
    surf_node* root = surf_root();
    switch (kind) {
      case BUTTON: {
        surf_button_style st = button_style();
        // In the failure tests the create can return null, and the setter after it is called with
        // that null all the same. This holds for the other kinds below too.
        surf_button* b = surf_button_create(root, x, y, 90, 30, &st, "Press");
        surf_button_on_change(b, fn, data);
        return b;
      }
      case CHECKBOX: {
        surf_checkbox_style st = checkbox_style();
        surf_checkbox* c = surf_checkbox_create(root, x, y, &st);
        surf_checkbox_on_change(c, fn, data);
        return c;
      }
      case RADIO: {
        surf_radio_style st = radio_style();
        surf_radio* r = surf_radio_create(root, x, y, &st, labels, 3, true);
        surf_radio_on_change(r, fn, data);
        return r;
      }
      case LED: {
        surf_led_style st = led_style();
        // A led has no callback here, so fn and data go unused.
        return surf_led_create(root, x, y, &st);
      }
      case KNOB: {
        surf_knob_style st = knob_style();
        surf_knob* k = surf_knob_create(root, x, y, &st);
        surf_knob_on_change(k, fn, data);
        // Changes and taps share one function, so on_value holds the values of both to the same
        // range.
        surf_knob_on_tap(k, fn, data);
        return k;
      }
      case SELECTOR: {
        surf_knob_style st = selector_style();
        surf_selector* s = surf_selector_create(root, x, y, &st, 5);
        surf_selector_on_change(s, fn, data);
        return s;
      }
      case SLIDER: {
        surf_slider_style st = surf_slider_style_large();
        surf_slider* s = surf_slider_create(root, x, y, 48, 200, &st);
        surf_slider_on_change(s, fn, data);
        return s;
      }
      case SCROLLBAR: {
        surf_scrollbar_style st = surf_scrollbar_style_builtin();
        surf_scrollbar* s = surf_scrollbar_create(root, x, y, 150, true, &st);
        // Gives positions from 0 to 1000 - 100 = 900, the bounds the range table has for this
        // kind.
        surf_scrollbar_set_range(s, 1000, 100, 0);
        surf_scrollbar_on_change(s, fn, data);
        return s;
      }
      case DROPDOWN: {
        surf_dropdown_style st = dropdown_style();
        surf_dropdown* d = surf_dropdown_create(root, x, y, 120, &st, labels, 3);
        surf_dropdown_on_change(d, fn, data);
        return d;
      }
      case TABS: {
        surf_tabs_style st = tabs_style();
        surf_tabs* t = surf_tabs_create(root, x, y, 180, 100, 36, &st, labels, 3);
        surf_tabs_on_change(t, fn, data);
        return t;
      }
      default: {
        surf_colorpicker* c = surf_colorpicker_create(root, x, y, 64);
        surf_colorpicker_on_change(c, fn, data);
        return c;
      }
    }
  }
};

TEST_F(WidgetLife, EveryCreateFailureLeavesNothing) {
  surf_memdisplay* mem = surf_memdisplay_get();
  for (int32_t kind = 0; kind < KINDS; kind++) {
    int32_t nodes = live_nodes();
    int64_t blocks = mem->live_blocks;
    // Each heap allocation in turn, then each pixel allocation.
    for (int32_t pixels = 0; pixels < 2; pixels++) {
      // Lets one more allocation succeed on each round until the create goes through. A widget
      // that needs three fails at n 0, 1 and 2 and is made at n 3.
      for (int32_t n = 0;; n++) {
        // Ends the test if a widget can never be made, as the loop has no other limit.
        ASSERT_LT(n, 200) << kind;
        if (pixels)
          mem->alloc_fail_after = n;
        else
          surf_mem_fail_after(n);
        void* w = make(kind, 10, 10);
        // Both failure counters are switched off before anything else runs, so the destroy and the
        // next round do not meet a failure meant for this create.
        surf_mem_fail_after(-1);
        mem->alloc_fail_after = -1;
        if (w) {
          surf_widget_destroy(w);
          surf_run_destroy_hooks();
          EXPECT_EQ(live_nodes(), nodes) << kind;
          break;
        }
        // Checked without running the destroy hooks first: a failed create must have given
        // everything back by the time it returns.
        EXPECT_EQ(live_nodes(), nodes) << kind << " failing at " << n;
        EXPECT_EQ(mem->live_blocks, blocks) << kind << " failing at " << n;
      }
    }
  }
}

TEST_F(WidgetLife, AnExhaustedPoolLeavesNothing) {
  for (int32_t kind = 0; kind < KINDS; kind++) {
    for (int32_t room = 0;; room++) {
      ASSERT_LT(room, 100) << kind;
      // Fillers use up the pool until at most one free node is left; the loop after that gives
      // `room` of them back.
      std::vector<surf_node*> filler;
      while (SURF.free_head && SURF.free_head->next) filler.push_back(surf_group_new(0, 0));
      for (int32_t i = 0; i < room && !filler.empty(); i++) {
        surf_node_destroy(filler.back());
        filler.pop_back();
      }
      int32_t nodes = live_nodes();
      void* w = make(kind, 10, 10);
      // Kept in a flag because w is already destroyed when the loop decides whether to stop.
      bool made = w != nullptr;
      if (!made) {
        EXPECT_EQ(live_nodes(), nodes) << kind << " with room " << room;
      }
      if (made && kind == DROPDOWN) {
        // Opening the list needs nodes too; a list that cannot be made stays closed.
        surf_dropdown* d = (surf_dropdown*)w;
        // The box was made with the least room that allowed it, so the list now has to open with
        // the pool nearly empty.
        int32_t before = live_nodes();
        surf_dropdown_open(d);
        if (!surf_dropdown_is_open(d)) {
          EXPECT_EQ(live_nodes(), before);
        }
        surf_dropdown_close(d);
      }
      surf_widget_destroy(w);
      for (surf_node* n : filler) surf_node_destroy(n);
      // Runs before the next round, so that it starts from a pool with this round's nodes
      // returned.
      surf_run_destroy_hooks();
      if (made) break;
    }
  }
}

// One widget of the property test and the range its callbacks must keep to.
struct entry {
  int32_t kind;
  void* widget;
  bool alive;
  // Points at the one generator that the test loop also draws from, so a seed fixes the callbacks'
  // choices along with the touches.
  std::mt19937* rng;
  // Both ends are allowed values.
  int32_t lo, hi;
};

uint8_t capture_of(const entry& e) {
  switch (e.kind) {
    case KNOB: return ((surf_knob*)e.widget)->capture;
    case SELECTOR: return ((surf_selector*)e.widget)->capture;
    case SLIDER: return ((surf_slider*)e.widget)->capture;
    case SCROLLBAR: return ((surf_scrollbar*)e.widget)->capture;
    case PICKER: return ((surf_colorpicker*)e.widget)->capture;
    // The kinds without a case have no capture to read here and count as not captured.
    default: return 0;
  }
}

// Never reset between seeds: the checks at the end of the test are on the totals.
int32_t value_calls, destroyed;

void on_value(int32_t v, void* data) {
  entry* e = (entry*)data;
  value_calls++;
  // Catches a widget that still calls back after it was destroyed; its entry keeps alive false
  // until place() fills it again.
  EXPECT_TRUE(e->alive) << e->kind;
  EXPECT_GE(v, e->lo) << e->kind;
  EXPECT_LE(v, e->hi) << e->kind;
  // About one call in six destroys the widget from inside its own callback, while the widget is
  // still handling the touch.
  if ((*e->rng)() % 6 == 0) {
    surf_widget_destroy(e->widget);
    e->alive = false;
    destroyed++;
  }
}

TEST_F(WidgetLife, RandomTouchesKeepValuesInRange) {
  // Rows follow the order of Kind. A button only ever reports SURF_ONE, and the picker may give
  // any 16 bit colour.
  const int32_t range[KINDS][2] = {{SURF_ONE, SURF_ONE}, {0, SURF_ONE}, {0, 2}, {0, 0}, {0, SURF_ONE}, {0, 4},
                                   {0, SURF_ONE},        {0, 900},      {0, 2}, {0, 2}, {0, 0xFFFF}};
  for (uint32_t seed = 1; seed <= 12; seed++) {
    std::mt19937 rng(seed);
    // Sized once and never grown, because each widget holds the address of its entry as callback
    // data and a reallocation would leave it dangling. There are two of each kind: entries 2 and
    // 13 are both radios.
    std::vector<entry> entries(2 * KINDS);
    auto place = [&](size_t i) {
      entry& e = entries[i];
      e = entry{(int32_t)(i % KINDS), nullptr, true, &rng, range[i % KINDS][0], range[i % KINDS][1]};
      e.widget = make(e.kind, (int32_t)(rng() % 800), (int32_t)(rng() % 450), on_value, &e);
      ASSERT_NE(e.widget, nullptr);
    };
    for (size_t i = 0; i < entries.size(); i++) place(i);
    bool down[3] = {};
    for (int32_t step = 0; step < 1500; step++) {
      // Favours low ids: finger 0 gets about 11 of 18 touches, finger 1 gets 5 and finger 2 gets
      // 2.
      int32_t id = (int32_t)(rng() % (1 + rng() % 3));
      int32_t x = (int32_t)(rng() % 1024), y = (int32_t)(rng() % 600);
      // Keeps each finger's sequence valid: a lifted finger can only go down, and one that is down
      // lifts one time in four and moves otherwise.
      int32_t type = !down[id] ? SURF_TOUCH_DOWN : rng() % 4 == 0 ? SURF_TOUCH_UP : SURF_TOUCH_MOVE;
      down[id] = type != SURF_TOUCH_UP;
      touch(x, y, type, id);
      if (step % 25 == 0) {  // a tick: freed widgets go, new ones come
        // The hooks run before the entries are reused, so the destroyed widgets are dealt with
        // before new ones take over their entries.
        surf_run_destroy_hooks();
        for (size_t i = 0; i < entries.size(); i++)
          if (!entries[i].alive) place(i);
      }
    }
    // Lifts the fingers still down, after which no widget may hold a capture. These releases can
    // call back and destroy too, so alive is tested again below.
    for (int32_t id = 0; id < 3; id++)
      if (down[id]) touch(500, 300, SURF_TOUCH_UP, id);
    for (const entry& e : entries) {
      if (e.alive) {
        EXPECT_EQ(capture_of(e), 0) << "seed " << seed << " kind " << e.kind;
      }
    }
    for (const entry& e : entries)
      if (e.alive) surf_widget_destroy(e.widget);
    surf_run_destroy_hooks();
    // The one node left is the root.
    EXPECT_EQ(live_nodes(), 1) << seed;
  }
  // The touches reached the widgets, and callbacks did destroy some.
  EXPECT_GT(value_calls, 300);
  // Fits the bound above: 300 calls at one in six make 50.
  EXPECT_GT(destroyed, 50);
}

}  // namespace
