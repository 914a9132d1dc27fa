// A sample line of every built-in font, drawn by labels into one picture and
// compared with golden/font_sheet.png (VORPA_UPDATE_GOLDEN=1 rewrites it).
#include <string>

#include "scene_fixture.h"
#include "text/text.h"

namespace {

// Draws one label per built-in font, stacked from top to bottom, and compares the pixels with a
// stored picture. The line heights are added up first, because the display must be reopened at
// exactly the height the labels need. Each label's text comes from sample(), which picks
// characters to suit the kind of font.
class SurfFontSheet : public Scene {};

std::string sample(int i) {
  std::string name = surf_font_name(i);
  const surf_font* f = surf_font_builtin(i);
  if (surf_font_is_emoji(f)) {
    std::string s;
    // Takes every seventh emoji, 58 in all, encoded as UTF-8 by hand: 0x2708 becomes E2 9C 88. The
    // zeroed fifth byte ends the string.
    for (int k = 0; k < 403; k += 7) {
      uint32_t cp = surf_emoji_codepoint(k);
      char b[5] = {};
      if (cp < 0x10000) {
        b[0] = (char)(0xE0 | cp >> 12), b[1] = (char)(0x80 | ((cp >> 6) & 63)), b[2] = (char)(0x80 | (cp & 63));
      } else {
        b[0] = (char)(0xF0 | cp >> 18), b[1] = (char)(0x80 | ((cp >> 12) & 63));
        b[2] = (char)(0x80 | ((cp >> 6) & 63)), b[3] = (char)(0x80 | (cp & 63));
      }
      s += b;
    }
    return s;
  }
  std::string s = name + ": The quick brown fox jumps over the lazy dog 0123456789 !?&@";
  if (surf_font_is_mono(f))
    s += " \xE2\x94\x8C\xE2\x94\x80\xE2\x94\xAC\xE2\x94\x90\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"
         " \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88 \xE2\x98\xBA\xE2\x99\xA5";
  else
    s += " \xC3\x80\xC3\xA9\xC3\xB1\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE2\x80\xA6";
  s += " \xF0\x9F\x90\x8D";  // an emoji from the fallback
  return s;
}

TEST_F(SurfFontSheet, EveryFontDrawsItsSampleLine) {
  int h = 4;
  for (int i = 0; i < 47; i++) h += surf_font_line_height(surf_font_builtin(i)) + 2;
  // The fixture's display is closed only now, after the fonts have been measured.
  surf_deinit();
  surf_memdisplay_close();
  open(1024, h, 0x0000, 64);
  int y = 2;
  for (int i = 0; i < 47; i++) {
    const surf_font* f = surf_font_builtin(i);
    surf_node* l = surf_label_new(f, sample(i).c_str(), 4, y, 0xFFFF);
    ASSERT_NE(l, nullptr);
    surf_node_add(surf_root(), l);
    y += surf_font_line_height(f) + 2;
  }
  surf_render();
  surf_memdisplay* mem = surf_memdisplay_get();
  EXPECT_TRUE(matches_golden("font_sheet", mem->fb.px, 1024, h, mem->fb.stride));
}

}  // namespace
