// Every widget in its normal and its pressed or selected look, drawn once
// and compared with golden/widgets.png (VORPA_UPDATE_GOLDEN=1 rewrites it).
#include "widget_fixture.h"

namespace {

// Puts widgets at fixed places under one root, brings some of them into a second state through
// their setters or a held touch, renders one frame and compares the display's pixels with the
// stored picture. Positions, styles and values are all part of that picture, so changing one here
// calls for a new golden. The second test needs no scene: it collects the built-in widget images
// through a callback, checks them row by row against a table, and samples two pixels of each.
class WidgetSheet : public WidgetScene {};

TEST_F(WidgetSheet, EveryWidgetNormalAndPressed) {
  surf_node* root = surf_root();
  surf_button_style bs = button_style();
  surf_button_create(root, 16, 16, 120, 36, &bs, "Play");
  surf_button* pressed = surf_button_create(root, 152, 16, 120, 36, &bs, "Pressed");
  // The point lies inside the second button, which covers x 152 to 271 and y 16 to 51. No release
  // follows, so the button is still held when surf_render runs.
  touch(200, 30, SURF_TOUCH_DOWN, 1);  // held: the pressed look
  (void)pressed;

  surf_checkbox_style cs = checkbox_style();
  surf_checkbox_create(root, 292, 20, &cs);
  surf_checkbox_set_value(surf_checkbox_create(root, 328, 20, &cs), 1);

  surf_radio_style rs = radio_style();
  const char* options[] = {"Sine", "Saw", "Pulse"};
  surf_radio_set_value(surf_radio_create(root, 372, 22, &rs, options, 3, false), 1);
  surf_radio_create(root, 620, 12, &rs, options, 3, true);

  surf_led_style ls = led_style();
  surf_led_create(root, 720, 22, &ls);
  surf_led_set_level(surf_led_create(root, 744, 22, &ls), SURF_ONE / 2);
  surf_led_set_on(surf_led_create(root, 768, 22, &ls), true);
  surf_led_style green = led_style(0x07E0);
  surf_led_set_on(surf_led_create(root, 792, 22, &green), true);

  surf_knob_style ks = knob_style(64);
  surf_knob_create(root, 16, 120, &ks);
  surf_knob_set_value(surf_knob_create(root, 88, 120, &ks), SURF_ONE / 2);
  surf_knob* red = surf_knob_create(root, 160, 120, &ks);
  surf_knob_set_value(red, SURF_ONE);
  surf_knob_set_color(red, 0xE8A4);
  surf_knob_style small = knob_style(40);
  surf_knob_set_value(surf_knob_create(root, 232, 132, &small), SURF_ONE / 4);
  surf_knob_style ss = selector_style();
  surf_selector_create(root, 288, 124, &ss, 5);
  surf_selector_set_value(surf_selector_create(root, 352, 124, &ss, 5), 2);

  surf_slider_style large = surf_slider_style_large(), tiny = surf_slider_style_small();
  surf_slider_create(root, 16, 200, 48, 330, &large);
  // Multiplied before divided: 3 / 4 on its own is 0 in integers.
  surf_slider_set_value(surf_slider_create(root, 72, 200, 48, 330, &large), SURF_ONE * 3 / 4);
  surf_slider_set_value(surf_slider_create(root, 128, 200, 20, 330, &tiny), SURF_ONE / 3);
  surf_slider_set_value(surf_slider_create(root, 160, 200, 200, 36, &large), SURF_ONE / 2);
  surf_slider_set_value(surf_slider_create(root, 160, 250, 100, 20, &tiny), SURF_ONE);

  surf_scrollbar_style sb = surf_scrollbar_style_builtin();
  surf_scrollbar_set_range(surf_scrollbar_create(root, 380, 200, 200, true, &sb), 1000, 100, 300);
  // 60 is the last position this range allows, 100 - 40, so the bar is drawn at its end; the one
  // above stands at 300 of 900.
  surf_scrollbar_set_range(surf_scrollbar_create(root, 160, 290, 200, false, &sb), 100, 40, 60);

  surf_dropdown_style ds = dropdown_style();
  const char* waves[] = {"Sine", "Triangle", "Saw", "Square", "Noise"};
  surf_dropdown_create(root, 420, 120, 160, &ds, waves, 5);
  surf_dropdown* open = surf_dropdown_create(root, 420, 200, 160, &ds, waves, 5);
  // Set before opening, so the list comes up with index 2, "Saw", already chosen.
  surf_dropdown_set_value(open, 2);
  surf_dropdown_open(open);

  surf_tabs_style ts = tabs_style();
  const char* names[] = {"Osc", "Filter", "Env", "Mod"};
  surf_tabs* tabs = surf_tabs_create(root, 620, 120, 300, 140, 36, &ts, names, 4);
  surf_tabs_set_value(tabs, 1);
  // Goes on page 1, the page selected just above. Its height of 84 with 10 above and below fills
  // the 104 that the 36 high tab row leaves of 140.
  surf_node_add(surf_tabs_page(tabs, 1), surf_rect_new(10, 10, 280, 84, 0x2124));

  surf_colorpicker* picker = surf_colorpicker_create(root, 620, 300, 128);
  surf_colorpicker_set_value(picker, 0x3D9F);

  surf_render();
  surf_memdisplay* mem = surf_memdisplay_get();
  EXPECT_TRUE(matches_golden("widgets", mem->fb.px, mem->fb.w, mem->fb.h, mem->fb.stride));
}

}  // namespace

namespace {

TEST(WidgetArt, EveryBuiltInImageAtItsSize) {
  struct want {
    const char* name;
    int32_t w, h, format;
  };
  // Rows must stand in the order in which the images are visited, because the loop below pairs
  // them by index. A new built-in image needs its row at the matching place.
  const want table[] = {
      {"button_up", 18, 18, SURF_ARGB8888},      {"button_down", 18, 18, SURF_ARGB8888},
      {"checkbox", 56, 28, SURF_ARGB8888},       {"radio", 48, 24, SURF_ARGB8888},
      {"led", 96, 16, SURF_A8},                  {"slider_track_v", 48, 330, SURF_ARGB8888},
      {"slider_thumb_v", 30, 56, SURF_A8},       {"slider_track_h", 36, 36, SURF_ARGB8888},
      {"slider_thumb_h", 56, 30, SURF_A8},       {"small_track_v", 8, 14, SURF_ARGB8888},
      {"small_thumb_v", 14, 24, SURF_A8},        {"small_track_h", 14, 8, SURF_ARGB8888},
      {"small_thumb_h", 24, 14, SURF_A8},        {"scroll_thumb_v", 6, 9, SURF_ARGB8888},
      {"scroll_track_v", 6, 9, SURF_ARGB8888},   {"scroll_thumb_h", 9, 6, SURF_ARGB8888},
      {"scroll_track_h", 9, 6, SURF_ARGB8888},   {"dropdown_box", 24, 24, SURF_ARGB8888},
      {"dropdown_arrow", 24, 8, SURF_ARGB8888},  {"tab_face", 24, 24, SURF_A8},
  };
  std::vector<std::pair<std::string, const surf_image*>> seen;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches it
  // through the data argument instead.
  surf_widget_images_foreach(
      [](const surf_image* img, const char* name, void* data) {
        ((std::vector<std::pair<std::string, const surf_image*>>*)data)->emplace_back(name, img);
      },
      &seen);
  // Stops the test on a different count, since more images than rows would make table[i] read past
  // the end.
  ASSERT_EQ(seen.size(), std::size(table));
  for (size_t i = 0; i < seen.size(); i++) {
    const surf_image* img = seen[i].second;
    EXPECT_EQ(seen[i].first, table[i].name);
    EXPECT_EQ(img->w, table[i].w) << table[i].name;
    EXPECT_EQ(img->h, table[i].h) << table[i].name;
    EXPECT_EQ(img->format, table[i].format) << table[i].name;
    EXPECT_EQ(img->owner, nullptr) << table[i].name;  // built in: never freed through a display
    // Drawn, with transparent corners where it stretches.
    uint8_t corner = 0, middle = 0;
    surf_image_read_pixel(img, 0, 0, &corner);
    // The checkbox image is 56 x 28, so x is 14, the middle of its first 28 pixel frame. The test
    // has to be >=: with > it would sample x 28, already in the second frame. A 56 x 30 thumb is
    // no strip and is sampled at x 28.
    int32_t mx = img->w >= 2 * img->h ? img->h / 2 : img->w / 2;  // a strip: its first frame
    surf_image_read_pixel(img, mx, img->h / 2, &middle);
    EXPECT_GT(middle, 0) << table[i].name;
    // Compared as a std::string, because != on two char pointers would compare addresses.
    if (std::string(table[i].name) != "dropdown_arrow") {
      EXPECT_LT(corner, 128) << table[i].name;
    }
  }
}

}  // namespace
