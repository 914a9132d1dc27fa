// Widgets: small controls built from ordinary scene nodes (button, checkbox,
// radio group, led, knob, selector, slider, scrollbar, dropdown, tabs and
// colour picker), the generated knob and selector faces, and the built-in
// widget art.
//
// Every widget is one record from surf_mem_calloc headed by a
// surf_destroy_hook, which is linked to the widget's root node: destroying
// the root (directly, with its subtree, or by surf_deinit) frees the record
// when the destroy hooks run; nothing else frees it. Child nodes belong to
// the root's subtree. Creation returns null on any failure and leaves no
// node behind. Every operation accepts a null widget and then does nothing
// (getters answer 0 or null).
//
// Values are 16.16 where they are continuous (0 .. 0x10000) and indices
// where they are choices; callbacks are called as callback(value, data)
// with button 0x10000, checkbox 0 or 0x10000, knob and slider their value,
// selector, radio, dropdown and tabs the index, scrollbar the position and
// the colour picker its RGB565 colour. Setters change what is shown and call
// nothing. A handler never touches its nodes after calling back, so a
// callback may destroy its own widget.
//
// Widgets that follow a drag (knob, selector, slider, scrollbar, colour
// picker) keep a capture byte (touch id + 1, 0 when free) so that a second
// finger is ignored until the first lifts, and set the keep-drags flag on
// their root so that an enclosing scroll view never takes their drag over.
#pragma once

#include <cstdint>

#include "display.h"
#include "image.h"
#include "node.h"
#include "state.h"

struct surf_font;

typedef void (*surf_widget_fn)(int32_t value, void* data);

// ---------------------------------------------------------------------------
// Common parts (widget.cpp)
// ---------------------------------------------------------------------------

// The head every widget record starts with: the hook is linked to the root.
struct surf_widget {
  surf_destroy_hook hook;
};

// Destroys the widget's root node, which frees the record through the hook.
void surf_widget_destroy(void* widget);
// The root of any widget (the node its hook is linked to).
surf_node* surf_widget_root(const void* widget);
// True when (x, y) lies in (the node's absolute position, w, h): inclusive
// at the top-left, exclusive at the bottom-right.
bool surf_widget_hit(const surf_node* n, int32_t w, int32_t h, int32_t x, int32_t y);
// The capture rules: false when the event belongs to another touch. An up
// from the captured touch clears the byte (and returns true).
bool surf_widget_capture(uint8_t* capture, const surf_touch_event* e);
// Links the record's hook to the root with the free function.
void surf_widget_attach(void* widget, surf_node* root, void (*free_fn)(void* widget));
// Stores a widget's change callback and its data (the on_change setters).
template <typename W>
inline void surf_widget_set_callback(W* w, surf_widget_fn fn, void* data) {
  if (!w) return;
  w->callback = fn;
  w->data = data;
}
// Plain free of a record (the free function of widgets that own nothing else).
void surf_widget_free_plain(void* widget);
// The label of a widget: null when the node or the copy of a text could not be made.
surf_node* surf_widget_label(const surf_font* f, const char* text, int32_t x, int32_t y, uint16_t color);
// An owned copy of text (null for null or no memory).
char* surf_widget_strdup(const char* text);

// ---------------------------------------------------------------------------
// Faces (face.cpp): 64-frame A8 filmstrips of a knob or a selector,
// generated once per (style, size) into a cache of 6 slots, never freed.
// ---------------------------------------------------------------------------

enum { SURF_FACE_KNOB = 0, SURF_FACE_SELECTOR = 1 };
constexpr int32_t SURF_FACE_FRAMES = 64;
constexpr int32_t SURF_FACE_SLOTS = 6;

// The cached or new face: 64 * size by size A8, frame k at columns k * size;
// null for a size outside 8 .. 256 or when all slots hold other faces.
surf_image* surf_face_generate(int32_t style, int32_t size);
inline surf_image* surf_knob_face(int32_t size) { return surf_face_generate(SURF_FACE_KNOB, size); }
inline surf_image* surf_selector_face(int32_t size) { return surf_face_generate(SURF_FACE_SELECTOR, size); }
// Frees every cached face. For the display's shutdown (tests open a new
// display per case); widgets showing a face must be gone.
void surf_face_cache_clear();

// ---------------------------------------------------------------------------
// Built-in art (baked at build time by tools/widget_bake)
// ---------------------------------------------------------------------------

// The built-in style images, in the sizes the widgets' default styles name.
extern surf_image surf_art_button_up;       // 18 x 18 ARGB
extern surf_image surf_art_button_down;     // 18 x 18 ARGB
extern surf_image surf_art_checkbox;        // 56 x 28 ARGB, two 28 x 28 frames
extern surf_image surf_art_radio;           // 48 x 24 ARGB, two 24 x 24 frames
extern surf_image surf_art_led;             // 96 x 16 A8, six 16 x 16 frames
extern surf_image surf_art_slider_track_v;  // 48 x 330 ARGB
extern surf_image surf_art_slider_thumb_v;  // 30 x 56 A8
extern surf_image surf_art_slider_track_h;  // 36 x 36 ARGB
extern surf_image surf_art_slider_thumb_h;  // 56 x 30 A8
extern surf_image surf_art_small_track_v;   // 8 x 14 ARGB
extern surf_image surf_art_small_thumb_v;   // 14 x 24 A8
extern surf_image surf_art_small_track_h;   // 14 x 8 ARGB
extern surf_image surf_art_small_thumb_h;   // 24 x 14 A8
extern surf_image surf_art_scroll_thumb_v;  // 6 x 9 ARGB
extern surf_image surf_art_scroll_track_v;  // 6 x 9 ARGB
extern surf_image surf_art_scroll_thumb_h;  // 9 x 6 ARGB
extern surf_image surf_art_scroll_track_h;  // 9 x 6 ARGB
extern surf_image surf_art_dropdown_box;    // 24 x 24 ARGB
extern surf_image surf_art_dropdown_arrow;  // 24 x 8 ARGB, two 12 x 8 frames
extern surf_image surf_art_tab_face;        // 24 x 24 A8

// Calls fn on every built-in widget image with its name.
void surf_widget_images_foreach(void (*fn)(const surf_image* img, const char* name, void* data), void* data);

// ---------------------------------------------------------------------------
// Button, checkbox, radio group and led (button.cpp)
// ---------------------------------------------------------------------------

struct surf_button_style {
  surf_image* up;
  surf_image* down;
  int16_t inset;  // all four sides of both nine-patches
  const surf_font* font;
  uint16_t label_color;
};

struct surf_button {
  surf_destroy_hook hook;
  surf_node* root;
  surf_node* up;
  surf_node* down;
  surf_node* label;
  int16_t w, h;
  surf_widget_fn callback;
  void* data;
};

surf_button* surf_button_create(surf_node* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                const surf_button_style* style, const char* label);
surf_node* surf_button_root(const surf_button* b);
void surf_button_set_label(surf_button* b, const char* text);
void surf_button_on_change(surf_button* b, surf_widget_fn fn, void* data);
void surf_button_touch(surf_node* n, const surf_touch_event* e, void* widget);

struct surf_checkbox_style {
  surf_image* image;  // frame 0 unchecked, frame 1 checked
  int16_t frame_w, frame_h;
};

struct surf_checkbox {
  surf_destroy_hook hook;
  surf_node* root;
  surf_node* film;
  int16_t w, h;
  uint8_t value;
  surf_widget_fn callback;
  void* data;
};

surf_checkbox* surf_checkbox_create(surf_node* parent, int32_t x, int32_t y, const surf_checkbox_style* style);
surf_node* surf_checkbox_root(const surf_checkbox* c);
int32_t surf_checkbox_value(const surf_checkbox* c);
void surf_checkbox_set_value(surf_checkbox* c, int32_t v);
void surf_checkbox_on_change(surf_checkbox* c, surf_widget_fn fn, void* data);
void surf_checkbox_touch(surf_node* n, const surf_touch_event* e, void* widget);

struct surf_radio_style {
  surf_image* image;  // frame 0 unselected, frame 1 selected
  int16_t frame_w, frame_h;
  const surf_font* font;
  uint16_t label_color;
  int16_t spacing;  // 0 or less: 8
};

struct surf_radio {
  surf_destroy_hook hook;
  surf_node* root;
  surf_node** films;
  surf_node** labels;
  uint16_t* offsets;  // along the layout axis
  int16_t* extents;
  int32_t count;
  int32_t selected;
  int16_t w, h;  // hit size
  int16_t frame_w, frame_h;
  uint8_t vertical;
  surf_widget_fn callback;
  void* data;
};

surf_radio* surf_radio_create(surf_node* parent, int32_t x, int32_t y, const surf_radio_style* style,
                              const char* const* labels, int32_t count, bool vertical);
surf_node* surf_radio_root(const surf_radio* r);
int32_t surf_radio_value(const surf_radio* r);
void surf_radio_set_value(surf_radio* r, int32_t i);
void surf_radio_on_change(surf_radio* r, surf_widget_fn fn, void* data);
void surf_radio_touch(surf_node* n, const surf_touch_event* e, void* widget);

struct surf_led_style {
  surf_image* image;  // A8 brightness frames, frame 0 off, the last fully lit
  int16_t frame_w, frame_h;
  int16_t frame_count;  // more than 1
  uint16_t color;
};

struct surf_led {
  surf_destroy_hook hook;
  surf_node* root;  // the filmstrip itself
  surf_image header;  // the image's header with the led colour as tint
  int16_t frame_count;
  int32_t level;  // 16.16
};

surf_led* surf_led_create(surf_node* parent, int32_t x, int32_t y, const surf_led_style* style);
surf_node* surf_led_root(const surf_led* l);
void surf_led_set_on(surf_led* l, bool on);
void surf_led_set_level(surf_led* l, int32_t v);
int32_t surf_led_level(const surf_led* l);
void surf_led_set_color(surf_led* l, uint16_t color);
uint16_t surf_led_color(const surf_led* l);

// ---------------------------------------------------------------------------
// Knob and selector (knob.cpp)
// ---------------------------------------------------------------------------

struct surf_knob_style {
  surf_image* face;  // A8 filmstrip
  int16_t frame_w, frame_h;
  int16_t frame_count;  // more than 1
  uint16_t color;       // 0: 0x94D5 for a knob, 0xC639 for a selector
};

struct surf_knob {
  surf_destroy_hook hook;
  surf_image header;
  uint16_t color;  // as given; 0: the default
  surf_node* root;
  surf_node* film;
  int16_t frame_w, frame_h;
  int16_t frame_count;
  int32_t value;
  int32_t drag_value;
  int16_t drag_y;
  surf_widget_fn callback;
  void* data;
  surf_widget_fn tap;
  void* tap_data;
  int16_t start_x, start_y;
  int32_t moved;  // largest movement of the current touch
  uint8_t capture;
};

surf_knob* surf_knob_create(surf_node* parent, int32_t x, int32_t y, const surf_knob_style* style);
surf_node* surf_knob_root(const surf_knob* k);
int32_t surf_knob_value(const surf_knob* k);
void surf_knob_set_value(surf_knob* k, int32_t v);
// The colour as given (0 while the default shows); setting 0 shows the default again.
uint16_t surf_knob_color(const surf_knob* k);
void surf_knob_set_color(surf_knob* k, uint16_t color);
void surf_knob_on_change(surf_knob* k, surf_widget_fn fn, void* data);
void surf_knob_on_tap(surf_knob* k, surf_widget_fn fn, void* data);
void surf_knob_change(surf_knob* k, int32_t v);
void surf_knob_touch(surf_node* n, const surf_touch_event* e, void* widget);

struct surf_selector {
  surf_destroy_hook hook;
  surf_image header;
  uint16_t color;  // as given; 0: the default
  surf_node* root;
  surf_node* film;
  int16_t frame_w, frame_h;
  int16_t frame_count;
  int32_t positions;
  int32_t value;
  int32_t drag_value;
  int16_t drag_y;
  int16_t moved;
  surf_widget_fn callback;
  void* data;
  uint8_t capture;
};

surf_selector* surf_selector_create(surf_node* parent, int32_t x, int32_t y, const surf_knob_style* style,
                                    int32_t positions);
surf_node* surf_selector_root(const surf_selector* s);
int32_t surf_selector_value(const surf_selector* s);
void surf_selector_set_value(surf_selector* s, int32_t p);
uint16_t surf_selector_color(const surf_selector* s);
void surf_selector_set_color(surf_selector* s, uint16_t color);
void surf_selector_on_change(surf_selector* s, surf_widget_fn fn, void* data);
void surf_selector_change(surf_selector* s, int32_t p, bool notify);
// The frame that shows position p.
int32_t surf_selector_frame(const surf_selector* s, int32_t p);
void surf_selector_touch(surf_node* n, const surf_touch_event* e, void* widget);

// ---------------------------------------------------------------------------
// Slider and scrollbar (slider.cpp)
// ---------------------------------------------------------------------------

struct surf_slider_style {
  surf_image* track_v;
  int16_t track_inset;
  surf_image* thumb_v;  // A8
  surf_image* track_h;  // optional
  surf_image* thumb_h;  // optional, A8
  uint16_t thumb_color;  // 0: 0xB5B8
};

struct surf_slider {
  surf_destroy_hook hook;
  surf_image header;  // the thumb image's header with the thumb colour as tint
  uint16_t color;     // as given; 0: the default
  surf_node* root;
  surf_node* track;
  surf_node* thumb;
  int16_t w, h, thumb_w, thumb_h;
  uint8_t horizontal;
  int32_t value;
  surf_widget_fn callback;
  void* data;
  uint8_t capture;
};

// The built-in styles: large (when the smaller side is 30 or more) and small.
surf_slider_style surf_slider_style_large();
surf_slider_style surf_slider_style_small();

surf_slider* surf_slider_create(surf_node* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                const surf_slider_style* style);
surf_node* surf_slider_root(const surf_slider* s);
int32_t surf_slider_value(const surf_slider* s);
void surf_slider_set_value(surf_slider* s, int32_t v);
uint16_t surf_slider_color(const surf_slider* s);
void surf_slider_set_color(surf_slider* s, uint16_t color);
void surf_slider_on_change(surf_slider* s, surf_widget_fn fn, void* data);
void surf_slider_place_thumb(surf_slider* s);
void surf_slider_touch(surf_node* n, const surf_touch_event* e, void* widget);

struct surf_scrollbar_style {
  surf_image* thumb_v;
  surf_image* track_v;  // optional
  int16_t inset;
  surf_image* thumb_h;  // optional
  surf_image* track_h;  // optional
};

struct surf_scrollbar {
  surf_destroy_hook hook;
  surf_node* root;
  surf_node* track;  // may be null
  surf_node* thumb;
  int16_t length, thickness;
  uint8_t vertical;
  int32_t total, visible, position;
  int16_t grab;
  uint8_t dragging;
  surf_widget_fn callback;
  void* data;
  uint8_t capture;
};

surf_scrollbar_style surf_scrollbar_style_builtin();

surf_scrollbar* surf_scrollbar_create(surf_node* parent, int32_t x, int32_t y, int32_t length, bool vertical,
                                      const surf_scrollbar_style* style);
surf_node* surf_scrollbar_root(const surf_scrollbar* s);
void surf_scrollbar_set_range(surf_scrollbar* s, int32_t total, int32_t visible, int32_t position);
void surf_scrollbar_set_value(surf_scrollbar* s, int32_t position);
int32_t surf_scrollbar_value(const surf_scrollbar* s);
void surf_scrollbar_on_change(surf_scrollbar* s, surf_widget_fn fn, void* data);
void surf_scrollbar_change(surf_scrollbar* s, int32_t position);
// The thumb's length and offset along the bar.
void surf_scrollbar_thumb(const surf_scrollbar* s, int32_t* length, int32_t* offset);
void surf_scrollbar_place_thumb(surf_scrollbar* s);
void surf_scrollbar_touch(surf_node* n, const surf_touch_event* e, void* widget);

// ---------------------------------------------------------------------------
// Dropdown (dropdown.cpp) and tabs (tabs.cpp)
// ---------------------------------------------------------------------------

struct surf_dropdown_style {
  surf_image* box;
  int16_t inset;
  const surf_font* font;
  uint16_t text_color, highlight_color;
  surf_image* arrow;  // optional: frame 0 closed, frame 1 open
  int16_t arrow_w, arrow_h;
};

struct surf_dropdown {
  surf_destroy_hook hook;
  surf_dropdown_style style;
  surf_node* root;
  surf_node* label;
  surf_node* arrow;
  // While the list is open (all null while closed).
  surf_node* list_root;
  surf_node* catcher;
  surf_node* list;
  surf_node* highlight;
  char** items;
  int32_t count;
  int32_t selected;
  int16_t w;
  int16_t row_h;  // the font's line height + 6
  int16_t press_x, press_y;
  surf_widget_fn callback;
  void* data;
};

surf_dropdown* surf_dropdown_create(surf_node* parent, int32_t x, int32_t y, int32_t w,
                                    const surf_dropdown_style* style, const char* const* items, int32_t count);
surf_node* surf_dropdown_root(const surf_dropdown* d);
int32_t surf_dropdown_value(const surf_dropdown* d);
void surf_dropdown_set_value(surf_dropdown* d, int32_t i);
void surf_dropdown_on_change(surf_dropdown* d, surf_widget_fn fn, void* data);
bool surf_dropdown_is_open(const surf_dropdown* d);
void surf_dropdown_open(surf_dropdown* d);
void surf_dropdown_close(surf_dropdown* d);
void surf_dropdown_touch(surf_node* n, const surf_touch_event* e, void* widget);
void surf_dropdown_row_touch(surf_node* n, const surf_touch_event* e, void* widget);
void surf_dropdown_catcher_touch(surf_node* n, const surf_touch_event* e, void* widget);

struct surf_tabs_style {
  surf_image* face;  // A8, drawn as a nine-patch and tinted
  int16_t inset_side, inset_top, inset_bottom;
  const surf_font* font;
  const surf_font* selected_font;  // null: font
  uint16_t selected_face, normal_face;    // 0: 0x2987 and 0x1905
  uint16_t selected_label, normal_label;
};

struct surf_tab {
  surf_image selected_header;  // the face tinted with the selected face colour
  surf_image normal_header;
  surf_node* normal_face;
  surf_node* selected_face;
  surf_node* normal_label;
  surf_node* selected_label;
  surf_node* page;
};

struct surf_tabs {
  surf_destroy_hook hook;
  surf_node* root;
  surf_node* strip;
  surf_tab* tabs;
  int32_t count;
  int32_t selected;
  int16_t w, h, tab_h, tab_w;
  int32_t pressed;  // -1 when none
  surf_widget_fn callback;
  void* data;
};

surf_tabs* surf_tabs_create(surf_node* parent, int32_t x, int32_t y, int32_t w, int32_t h, int32_t tab_h,
                            const surf_tabs_style* style, const char* const* labels, int32_t count);
surf_node* surf_tabs_root(const surf_tabs* t);
surf_node* surf_tabs_page(const surf_tabs* t, int32_t i);
int32_t surf_tabs_value(const surf_tabs* t);
void surf_tabs_set_value(surf_tabs* t, int32_t i);
void surf_tabs_set_label(surf_tabs* t, int32_t i, const char* text);
void surf_tabs_set_color(surf_tabs* t, uint16_t color);
void surf_tabs_set_face(surf_tabs* t, int32_t i, uint16_t color);
void surf_tabs_set_dim(surf_tabs* t, int32_t i, uint16_t color);
void surf_tabs_on_change(surf_tabs* t, surf_widget_fn fn, void* data);
void surf_tabs_update(surf_tabs* t);
void surf_tabs_touch(surf_node* n, const surf_touch_event* e, void* widget);

// ---------------------------------------------------------------------------
// Colour picker (colorpicker.cpp)
// ---------------------------------------------------------------------------

struct surf_colorpicker {
  surf_destroy_hook hook;
  surf_node* root;
  surf_node* square;
  surf_node* strip;
  surf_node* marker;
  surf_node* swatch;
  surf_node* hue_marker;
  surf_image* square_image;  // n x n RGB565, owned
  surf_image* strip_image;   // strip width x n RGB565, owned
  int16_t n;
  int16_t strip_w;
  int32_t hue, sat, val;  // 16.16
  surf_widget_fn callback;
  void* data;
  uint8_t capture;
};

surf_colorpicker* surf_colorpicker_create(surf_node* parent, int32_t x, int32_t y, int32_t n);
surf_node* surf_colorpicker_root(const surf_colorpicker* c);
uint16_t surf_colorpicker_value(const surf_colorpicker* c);
void surf_colorpicker_set_value(surf_colorpicker* c, uint16_t rgb565);
void surf_colorpicker_on_change(surf_colorpicker* c, surf_widget_fn fn, void* data);
void surf_colorpicker_fill_square(surf_colorpicker* c);
void surf_colorpicker_place_markers(surf_colorpicker* c);
void surf_colorpicker_touch(surf_node* n, const surf_touch_event* e, void* widget);
// 16.16 hue, saturation and value to 8-bit red, green, blue / to RGB565.
void surf_hsv_to_rgb(int32_t h, int32_t s, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b);
uint16_t surf_hsv_to_rgb565(int32_t h, int32_t s, int32_t v);
