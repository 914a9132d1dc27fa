// Shared set-up of the widget tests: a scene on the memory display, the
// built-in styles the Python constructors pass, scripted touches and a
// recorder of callback values.
#pragma once

#include <vector>

#include "text/font.h"
#include "scene_fixture.h"
#include "text/text.h"
#include "motion/touch.h"
#include "widgets/widget.h"

// Every value a widget called back with.
struct calls {
  std::vector<int32_t> values;
  static void record(int32_t v, void* data) { ((calls*)data)->values.push_back(v); }
};

class WidgetScene : public Scene {
 protected:
  void SetUp() override { open(1024, 600, 0x10A3, 512); }
  void TearDown() override {
    surf_face_cache_clear();
    Scene::TearDown();
  }

  static const surf_font* ui12() { return surf_font_by_name("ui12"); }
  static void touch(int32_t x, int32_t y, int32_t type, int32_t id = 0) {
    surf_touch_event e{(int16_t)x, (int16_t)y, (uint8_t)type, (uint8_t)id};
    surf_touch_dispatch(&e);
  }
  static void tap(int32_t x, int32_t y, int32_t id = 0) {
    touch(x, y, SURF_TOUCH_DOWN, id);
    touch(x, y, SURF_TOUCH_UP, id);
  }
  // Live nodes in the pool (the root counts).
  static int32_t live_nodes() {
    int32_t n = 0;
    for (int32_t i = 0; i < SURF.pool_size; i++) n += SURF.pool[i].kind != SURF_FREE;
    return n;
  }

  static surf_button_style button_style() {
    return surf_button_style{&surf_art_button_up, &surf_art_button_down, 6, ui12(), 0xF79F};
  }
  static surf_checkbox_style checkbox_style() { return surf_checkbox_style{&surf_art_checkbox, 28, 28}; }
  static surf_radio_style radio_style() { return surf_radio_style{&surf_art_radio, 24, 24, ui12(), 0xE75E, 10}; }
  static surf_led_style led_style(uint16_t color = 0xF9E5) { return surf_led_style{&surf_art_led, 16, 16, 6, color}; }
  static surf_knob_style knob_style(int32_t size = 64) {
    return surf_knob_style{surf_knob_face(size), (int16_t)size, (int16_t)size, 64, 0};
  }
  static surf_knob_style selector_style() { return surf_knob_style{surf_selector_face(56), 56, 56, 64, 0}; }
  static surf_dropdown_style dropdown_style() {
    return surf_dropdown_style{&surf_art_dropdown_box, 8, ui12(), 0xF79F, 0x3AD1, &surf_art_dropdown_arrow, 12, 8};
  }
  static surf_tabs_style tabs_style() {
    return surf_tabs_style{&surf_art_tab_face, 10, 10, 2, ui12(), ui12(), 0x2987, 0x18E4, 0xFFFF, 0x94F5};
  }
};
