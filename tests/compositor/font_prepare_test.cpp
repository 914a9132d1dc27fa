// Asking for a built-in font before the compositor is initialised must not
// leave the 1-bit faces blank for the rest of the process. Its own program, so
// that nothing has prepared the fonts before it runs.
#include <gtest/gtest.h>

#include "text/font.h"
#include "memdisplay.h"
#include "state.h"

TEST(SurfFontPrepare, FontsAskedForBeforeInitAreExpandedOnceADisplayIsOpen) {
  ASSERT_EQ(SURF.ops, nullptr);
  const surf_font* early = surf_font_by_name("helvR12");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->atlas.format, SURF_BITS1);  // nothing to expand into yet
  int16_t w = early->atlas.w;

  surf_display_ops* ops = surf_memdisplay_open(32, 32);
  ASSERT_TRUE(surf_init(ops, 32, 32, nullptr));
  const surf_font* f = surf_font_builtin(29);
  EXPECT_EQ(f, early);
  EXPECT_EQ(f->atlas.format, SURF_A8);
  EXPECT_EQ(f->atlas.w, w);
  EXPECT_GT(f->atlas.h, 0);
  const surf_glyph* g = surf_font_glyph(f, 'H');
  ASSERT_NE(g, nullptr);
  int ink = 0;
  for (int y = 0; y < g->h; y++)
    for (int x = 0; x < g->w; x++) ink += f->atlas.pixels[(g->ay + y) * f->atlas.stride + g->ax + x] == 0xFF;
  EXPECT_GT(ink, 0);
  surf_deinit();
  surf_memdisplay_close();
}
