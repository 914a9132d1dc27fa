// A small hand-made font for layout tests: every lower-case letter and "M"
// advance 10, the space 4, "-" 5, "?" 7, "W" 40, the ellipsis 6; ascent 8,
// descent -2, so lines are 10 pixels apart. No atlas: layout needs none.
#pragma once

#include <algorithm>
#include <vector>

#include "text/font.h"

struct TestFont {
  std::vector<surf_glyph> glyphs;
  surf_font font{};

  // with_dots: carry U+2026; with_question: carry "?".
  explicit TestFont(bool with_dots = true, bool with_question = true) {
    auto add = [&](uint32_t cp, int16_t adv, int16_t w) {
      glyphs.push_back(surf_glyph{cp, 0, 0, w, (int16_t)(w ? 8 : 0), 0, -8, adv});
    };
    add(' ', 4, 0);
    add('-', 5, 5);
    if (with_question) add('?', 7, 7);
    add('M', 10, 10);
    add('W', 40, 40);
    for (uint32_t c = 'a'; c <= 'z'; c++) add(c, 10, 10);
    if (with_dots) add(0x2026, 6, 6);
    std::sort(glyphs.begin(), glyphs.end(),
              [](const surf_glyph& a, const surf_glyph& b) { return a.code < b.code; });
    font.ascent = 8;
    font.descent = -2;
    font.gap = 0;
    font.glyphs = glyphs.data();
    font.glyph_count = (uint32_t)glyphs.size();
    font.atlas.format = SURF_A8;
  }
  TestFont(const TestFont&) = delete;
};
