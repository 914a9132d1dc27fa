// The 64 colours from a model of the composite signal: each colour number is a luma
// level (bits 4-5) and a hue (bits 0-3). Hues 1-12 are a square wave between a low and a
// high voltage, in one of twelve phases of the colour carrier; hue 0 is the high voltage
// alone, hue 13 the low one, 14 and 15 black. Averaging the wave over a carrier period
// gives luma, its correlation with the carrier gives I and Q, and YIQ becomes sRGB. The
// wave of hue h is high in the six phases from (h + 9) mod 12: that offset lines the
// hues up with the decoder's axes (hue 1 blue, 6 red, 10 green).
#include <algorithm>
#include <cmath>

#include "machine.h"

namespace nes {

namespace {

struct Palette {
  rgb_t colours[64];
  Palette() {
    const double low[4] = {0.350, 0.518, 0.962, 1.550};
    const double high[4] = {1.094, 1.506, 1.962, 1.962};
    const double black = 0.518, white = 1.962;
    for (int i = 0; i < 64; i++) {
      int hue = i & 15, level = (i >> 4) & 3;
      double y = 0, ci = 0, cq = 0;
      for (int phase = 0; phase < 12; phase++) {
        double v;
        if (hue == 0) v = high[level];
        else if (hue == 13) v = low[level];
        else if (hue > 13) v = black;
        else v = ((hue + phase + 9) % 12 < 6) ? high[level] : low[level];
        v = (v - black) / (white - black);
        double angle = M_PI * (phase + 0.5) / 6.0;
        y += v;
        ci += v * cos(angle);
        cq += v * sin(angle);
      }
      y /= 12;
      ci /= 12;
      cq /= 12;
      const double sat = 1.2;
      ci *= sat;
      cq *= sat;
      double rgb[3] = {y + 0.956 * ci + 0.621 * cq, y - 0.272 * ci - 0.647 * cq, y - 1.106 * ci + 1.703 * cq};
      int out[3];
      for (int c = 0; c < 3; c++) {
        double lin = std::clamp(rgb[c], 0.0, 1.0);
        out[c] = (int)lround(pow(lin, 1 / 1.1) * 255);
      }
      colours[i] = {out[0], out[1], out[2]};
    }
  }
};

const Palette PALETTE;

}  // namespace

rgb_t palette_colour(int index) { return PALETTE.colours[index & 63]; }

}  // namespace nes
