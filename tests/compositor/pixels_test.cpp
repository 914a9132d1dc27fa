// The display's pixel operations: the blend formula and its fast paths
// (checked exhaustively against the one-pixel formula), transformed blits,
// region moves, and clipping at odd edges.
#include <functional>
#include <random>

#include "pixel_rows.h"
#include "pixels.h"
#include "scene_fixture.h"

namespace {

// Destination pixels whose fields take every value: r5 = b5 = i & 31, g6 = i.
std::vector<uint16_t> all_field_pixels() {
  std::vector<uint16_t> d;
  // i = 33 gives red 1, green 33 and blue 1. The channels blend separately, so 64 pixels cover
  // every field value without going through all 65536 colours.
  for (uint32_t i = 0; i < 64; i++) d.push_back((uint16_t)((i & 31) << 11 | i << 5 | (i & 31)));
  return d;
}

TEST(SurfBlend, FormulaEdgeValues) {
  for (uint32_t d = 0; d < 65536; d++) {
    ASSERT_EQ(surf_blend565((uint16_t)d, 255, 255, 255, 0), d) << "w = 0 keeps the pixel";
    // The source fields are widened, weighted and brought back to 5 or 6 bits, and must come out
    // unchanged for every colour.
    ASSERT_EQ(surf_blend565_color(0, (uint16_t)d, 255), d) << "w = 255 of an RGB565 source is a copy";
  }
  for (uint32_t s = 0; s < 256; s++) {
    // The destination is white, so any part of it left at full weight would show for small s. s =
    // 255 gives 31, 63, 31.
    uint16_t want = (uint16_t)((s >> 3) << 11 | (s >> 2) << 5 | (s >> 3));
    ASSERT_EQ(surf_blend565(0xFFFF, s, s, s, 255), want) << "w = 255 keeps the top bits, s = " << s;
  }
  EXPECT_EQ(surf_blend_weight(128, 255), 128u);
  EXPECT_EQ(surf_blend_weight(1, 200), 0u);  // 200 < 255: the pixel is left
  EXPECT_EQ(surf_blend_weight(255, 255), 255u);
  // 2 * 128 = 256, and 256 / 255 rounds down to 1.
  EXPECT_EQ(surf_blend_weight(2, 128), 1u);
  // Half of white over black: (255 * 128 + 127) / 2040 = 16, / 1020 = 32.
  EXPECT_EQ(surf_blend565(0x0000, 255, 255, 255, 128), (uint16_t)(16 << 11 | 32 << 5 | 16));
}

// The division rounds down: 127 * 2 = 254 gives 0 and 17 * 15 = 255 gives 1. Trying all 65536
// pairs holds any shortcut for the division to the exact result.
TEST(SurfBlend, WeightIsTheProductOverFullScaleForEveryPair) {
  for (uint32_t a = 0; a < 256; a++)
    for (uint32_t o = 0; o < 256; o++) {
      uint32_t p = a * o;
      ASSERT_EQ(surf_blend_weight(a, o), p >= 255 ? p / 255 : 0u) << a << " " << o;
    }
}

// Runs a kernel on a copy of dst and compares every pixel with want(i).
template <typename Kernel, typename Want>
void expect_kernel(std::vector<uint16_t> dst, Kernel kernel, Want want, const char* what) {
  // Kernels write in place, so dst stays as it was to feed the formula. Because dst comes by
  // value, a caller can pass the same pixels to several kernels.
  std::vector<uint16_t> out = dst;
  kernel(out.data(), (int32_t)out.size());
  for (size_t i = 0; i < out.size(); i++) {
    uint16_t w = want(i, dst[i]);
    // ASSERT leaves only this helper, so after a mismatch the calling test goes on with its next
    // kernel call.
    ASSERT_EQ(out[i], w) << what << " at " << i << " over " << dst[i];
  }
}

// 64 source pixels against 64 destination pixels give 4096 pairs, each blended at 254 weights.
TEST(SurfBlendRows, Rgb565KernelMatchesTheFormulaForEveryWeight) {
  std::vector<uint16_t> fields = all_field_pixels();
  // Every source field value against every destination field value.
  std::vector<uint16_t> src, dst;
  for (uint16_t s : fields)
    for (uint16_t d : fields) {
      src.push_back(s);
      dst.push_back(d);
    }
  // Weights 0 and 255 are left out: they mean keep and copy, which FormulaEdgeValues checks on the
  // formula.
  for (uint32_t w = 1; w < 255; w++) {
    expect_kernel(dst, [&](uint16_t* d, int32_t n) { surf_row_blend_565(d, src.data(), n, w); },
                  [&](size_t i, uint16_t d) { return surf_blend565_color(d, src[i], w); }, "565");
  }
}

TEST(SurfBlendRows, ArgbKernelAtFullOpacityMatchesForEveryAlpha) {
  std::vector<uint16_t> fields = all_field_pixels();
  for (uint32_t s = 0; s < 256; s++) {
    std::vector<uint32_t> src;
    std::vector<uint16_t> dst;
    for (uint32_t a = 0; a < 256; a++)
      for (uint16_t d : fields) {
        // Red is s, green 255 - s and blue s ^ 0x5A. Each takes all 256 values as s runs, and the
        // three differ for most s, so swapped channels show.
        src.push_back(a << 24 | s << 16 | (255 - s) << 8 | (s ^ 0x5A));
        dst.push_back(d);
      }
    expect_kernel(dst, [&](uint16_t* d, int32_t n) { surf_row_blend_argb(d, src.data(), n, 255); },
                  [&](size_t i, uint16_t d) {
                    // At opacity 255 the weight equals the alpha, since a * 255 / 255 is a. Weight
                    // 0 leaves the pixel as it was.
                    uint32_t p = src[i], w = surf_blend_weight(p >> 24, 255);
                    return w ? surf_blend565(d, p >> 16 & 255, p >> 8 & 255, p & 255, w) : d;
                  }, "argb");
  }
}

TEST(SurfBlendRows, ArgbAndA8KernelsMatchAtEveryOpacity) {
  // A fixed seed gives the same pixels on each run, so a failing index can be reproduced.
  std::mt19937 rng(7);
  std::vector<uint16_t> fields = all_field_pixels();
  for (uint32_t o = 1; o < 256; o++) {
    std::vector<uint32_t> src;
    std::vector<uint8_t> cov;
    std::vector<uint16_t> dst;
    for (uint32_t a = 0; a < 256; a++)
      for (int k = 0; k < 8; k++) {
        // Each alpha comes eight times in a row with random colours, 2048 pixels for each opacity,
        // so a vector kernel also meets runs of equal alpha.
        src.push_back(a << 24 | (rng() & 0xFFFFFF));
        cov.push_back((uint8_t)a);
        dst.push_back(fields[rng() % 64]);
      }
    uint16_t tint = (uint16_t)rng();
    expect_kernel(dst, [&](uint16_t* d, int32_t n) { surf_row_blend_argb(d, src.data(), n, o); },
                  [&](size_t i, uint16_t d) {
                    uint32_t p = src[i], w = surf_blend_weight(p >> 24, o);
                    return w ? surf_blend565(d, p >> 16 & 255, p >> 8 & 255, p & 255, w) : d;
                  }, "argb");
    // Uses the same destinations and the same alphas, now as coverage, so both kernels go through
    // the same weights.
    expect_kernel(dst, [&](uint16_t* d, int32_t n) { surf_row_blend_a8(d, cov.data(), n, tint, o); },
                  [&](size_t i, uint16_t d) {
                    uint32_t w = surf_blend_weight(cov[i], o);
                    return w ? surf_blend565_color(d, tint, w) : d;
                  }, "a8");
  }
}

TEST(SurfBlendRows, A8KernelAtFullOpacityMatchesForEveryTintAndCoverage) {
  std::vector<uint16_t> fields = all_field_pixels();
  for (uint16_t tint : fields) {
    std::vector<uint8_t> cov;
    std::vector<uint16_t> dst;
    for (uint32_t c = 0; c < 256; c++)
      for (uint16_t d : fields) {
        cov.push_back((uint8_t)c);
        dst.push_back(d);
      }
    // At full opacity the coverage is itself the weight, so the formula takes cov[i] directly. 64
    // tints, 256 coverages and 64 destinations make about a million pixels.
    expect_kernel(dst, [&](uint16_t* d, int32_t n) { surf_row_blend_a8(d, cov.data(), n, tint, 255); },
                  [&](size_t i, uint16_t d) { return cov[i] ? surf_blend565_color(d, tint, cov[i]) : d; },
                  "a8");
  }
}

TEST(SurfBlendRows, FillAndConversionAtEveryLengthAndAlignment) {
  // The furthest fill ends before index 7 + 39 = 46, so at least 34 guard pixels remain behind it.
  std::vector<uint16_t> buf(80);
  for (int start = 0; start < 8; start++)
    for (int n = 0; n < 40; n++) {
      // Refilled each time; pixels left over from a longer fill would otherwise look like writes
      // past the end.
      std::fill(buf.begin(), buf.end(), 0x1234);
      surf_row_fill(buf.data() + start, n, 0xABCD);
      for (int i = 0; i < 80; i++) {
        bool inside = i >= start && i < start + n;
        ASSERT_EQ(buf[i], inside ? 0xABCD : 0x1234) << start << " " << n << " " << i;
      }
    }
  std::vector<uint32_t> argb;
  // Alpha varies too and must not affect the result. v = 200 has red 200, green 55 and blue 1400 &
  // 255 = 120, which become 25, 13 and 15.
  for (uint32_t v = 0; v < 256; v++) argb.push_back(v << 24 | v << 16 | (255 - v) << 8 | (v * 7 & 255));
  std::vector<uint16_t> out(256);
  surf_row_argb_to_565(out.data(), argb.data(), 256);
  for (uint32_t v = 0; v < 256; v++)
    ASSERT_EQ(out[v], (uint16_t)((v >> 3) << 11 | ((255 - v) >> 2) << 5 | ((v * 7 & 255) >> 3)));
}

// Every RGB565 value widened, channel by channel with its top bits repeated
// below it, at a length that leaves a tail after the whole vectors.
TEST(SurfRows, Rgb565WidensToX8888LikeTheScreenshots) {
  std::vector<uint16_t> in(65536 + 5);
  // The cast wraps, so the last five entries are 0 to 4 again and the tail has known values.
  for (size_t i = 0; i < in.size(); i++) in[i] = (uint16_t)i;
  std::vector<uint32_t> out(in.size());
  surf_row_565_to_x8888(out.data(), in.data(), (int32_t)in.size());
  for (size_t i = 0; i < in.size(); i++) {
    uint32_t r = in[i] >> 11, g = in[i] >> 5 & 63, b = in[i] & 31;
    // Red 16 becomes 128 | 4 = 132 and red 31 becomes 248 | 7 = 255, so full scale stays full
    // scale.
    uint32_t want = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    ASSERT_EQ(out[i], want) << i;
  }
  // The unused top byte is written as 0, not as 0xFF.
  EXPECT_EQ(out[0xFFFF], 0xFFFFFFu);
}

// The whole-vector copies of transformed RGB565 rows against the pixel-by-pixel
// gather, at every length up to 40 and both starts of a 2x scale.
TEST(SurfTransformRows, RunsAreFoundAndCopyLikeTheGather) {
  std::vector<uint16_t> src(200);
  // The multiplier is odd, so all 200 values differ and a pixel fetched from the wrong place
  // cannot match by chance.
  for (size_t i = 0; i < src.size(); i++) src[i] = (uint16_t)(i * 0x9E37 + 1);
  // Offsets go both ways from here: the lowest is -60 and the highest 49, which stay inside the
  // 200 pixels.
  const uint8_t* mid = (const uint8_t*)(src.data() + 100);
  // Random offsets could happen to form a run when n is small; the fixed seed keeps them the same
  // on each run.
  std::mt19937 rng(3);
  struct Kind {
    surf_run run;
    std::function<ptrdiff_t(int32_t)> at;  // pixel offset of column i
  };
  // The two pair kinds are the two starts: i / 2 gives 0 0 1 1 and (i + 1) / 2 gives 0 1 1 2,
  // where the first pixel stands alone.
  const Kind kinds[] = {
      {SURF_RUN_UP, [](int32_t i) { return (ptrdiff_t)i; }},
      {SURF_RUN_DOWN, [](int32_t i) { return (ptrdiff_t)-i; }},
      {SURF_RUN_PAIRS, [](int32_t i) { return (ptrdiff_t)(i / 2); }},
      {SURF_RUN_PAIRS, [](int32_t i) { return (ptrdiff_t)((i + 1) / 2); }},
      {SURF_RUN_SKIP, [](int32_t i) { return (ptrdiff_t)(2 * i) - 60; }},
      {SURF_RUN_ANY, [&](int32_t) { return (ptrdiff_t)(rng() % 100) - 50; }},
  };
  // Lengths begin at 3 because two columns don't settle the kind: offsets 0, 1 fit both a plain
  // run and a pair run that starts halfway.
  for (const Kind& k : kinds)
    for (int32_t n = 3; n <= 40; n++) {
      std::vector<ptrdiff_t> offset;
      // Offsets are in bytes, so each pixel step is doubled for RGB565.
      for (int32_t i = 0; i < n; i++) offset.push_back(k.at(i) * 2);
      ASSERT_EQ(surf_offsets_run(offset.data(), n, 2), k.run) << n;
      std::vector<uint16_t> want(n + 1, 0x5555), got = want;
      // SURF_RUN_ANY forces the pixel-by-pixel path whatever the offsets are, which makes this row
      // the reference.
      surf_row_gather(want.data(), mid, offset.data(), n, SURF_RGB565, 0, 255, SURF_RUN_ANY);
      surf_row_gather(got.data(), mid, offset.data(), n, SURF_RGB565, 0, 255, k.run);
      ASSERT_EQ(got, want) << "run " << (int)k.run << ", " << n << " pixels";
      // The comparison above would pass if both paths wrote the same value past the row; this
      // checks the guard pixel itself.
      ASSERT_EQ(got[n], 0x5555) << "wrote past the row";
    }
}

// ---------------------------------------------------------------------------
// Operations on a small framebuffer
// ---------------------------------------------------------------------------

class SurfPixels : public Scene {
 protected:
  // Fetched on each call and not kept, because a test may close the display and open another size.
  surf_pixbuf* fb() { return &surf_memdisplay_get()->fb; }
  std::vector<uint16_t> row(int y, int x0, int n) {
    std::vector<uint16_t> out;
    for (int x = x0; x < x0 + n; x++) out.push_back(px(x, y));
    return out;
  }
};

TEST_F(SurfPixels, A8CoverageAtOpacity) {
  surf_image* img = image_a8(2, 1, [](int x, int) { return (uint8_t)(x ? 1 : 128); });
  img->tint = 0xFFFF;
  surf_px_fill(fb(), surf_rect_make(0, 0, 4, 1), 0x0000);
  surf_px_blit_alpha(fb(), img, surf_rect_make(0, 0, 2, 1), surf_point_make(0, 0), 255);
  EXPECT_EQ(px(0, 0), surf_blend565_color(0, 0xFFFF, 128));
  EXPECT_EQ(px(1, 0), surf_blend565_color(0, 0xFFFF, 1));
  // Cleared again, since the first blit has already brightened these pixels.
  surf_px_fill(fb(), surf_rect_make(0, 0, 4, 1), 0x0000);
  surf_px_blit_alpha(fb(), img, surf_rect_make(0, 0, 2, 1), surf_point_make(0, 0), 200);
  EXPECT_EQ(px(1, 0), 0x0000);  // coverage 1 at opacity 200: p = 200 < 255
  surf_image_free(img);
}

TEST_F(SurfPixels, BlitConvertsArgbAndAlphaZeroOpacityChangesNothing) {
  surf_image* argb = image_argb(2, 1, [](int x, int) { return x ? 0x00FF0000u : 0x80123456u; });
  surf_px_blit(fb(), argb, surf_rect_make(0, 0, 2, 1), surf_point_make(3, 3));
  // 0x12, 0x34 and 0x56 become 2, 13 and 10. Alpha 0x80 would have halved them if it had been
  // used.
  EXPECT_EQ(px(3, 3), (uint16_t)((0x12 >> 3) << 11 | (0x34 >> 2) << 5 | (0x56 >> 3)));
  EXPECT_EQ(px(4, 3), 0xF800);  // alpha is ignored by a plain blit
  surf_image* plain = image_565(1, 1, [](int, int) { return (uint16_t)0x07E0; });
  surf_px_blit_alpha(fb(), plain, surf_rect_make(0, 0, 1, 1), surf_point_make(3, 3), 0);
  EXPECT_NE(px(3, 3), 0x07E0);
  surf_image_free(argb);
  surf_image_free(plain);
}

// The mirror is a bit set: 1 swaps left and right, 2 swaps top and bottom.
struct TurnCase {
  const char* name;
  uint8_t turns, mirror;
  int src_w, src_h;  // source 2 x 1 or 1 x 2 of pixels A then B
  int dst_w, dst_h;
  std::vector<char> want;  // destination pixels row by row
};

class SurfTransformTable : public SurfPixels, public testing::WithParamInterface<TurnCase> {};

TEST_P(SurfTransformTable, PlacesSourcePixels) {
  const TurnCase& c = GetParam();
  const uint16_t A = 0xF800, B = 0x001F;
  // The source has only two pixels, so x + y is 0 for the first and 1 for the second in a row and
  // in a column alike.
  surf_image* img = image_565(c.src_w, c.src_h, [&](int x, int y) { return x + y ? B : A; });
  surf_px_fill(fb(), surf_rect_make(0, 0, 8, 8), 0);
  surf_rect dst = surf_rect_make(2, 2, c.dst_w, c.dst_h);
  // The destination is passed as the clip too, so nothing is cut and every wanted pixel is drawn.
  surf_px_blit_transform(fb(), img, surf_rect_make(0, 0, c.src_w, c.src_h), dst, dst, c.turns, c.mirror, 255);
  std::vector<char> got;
  for (int y = 0; y < c.dst_h; y++)
    for (int x = 0; x < c.dst_w; x++) got.push_back(px(2 + x, 2 + y) == A ? 'A' : px(2 + x, 2 + y) == B ? 'B' : '?');
  // Compared as strings, so a failure prints the layout; '?' marks a pixel that is neither colour.
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(c.want.begin(), c.want.end()));
  surf_image_free(img);
}

// Turns go counter-clockwise and the mirror applies to the source first. In quarter_turn_mirrored
// AB becomes BA, and the turn then puts its right pixel, A, on top. Mirroring after the turn would
// leave the column as B, A.
INSTANTIATE_TEST_SUITE_P(Cases, SurfTransformTable, testing::Values(
    TurnCase{"identity", 0, 0, 2, 1, 2, 1, {'A', 'B'}},
    TurnCase{"mirror_x", 0, 1, 2, 1, 2, 1, {'B', 'A'}},
    TurnCase{"mirror_y_of_a_column", 0, 2, 1, 2, 1, 2, {'B', 'A'}},
    TurnCase{"quarter_turn_puts_the_right_pixel_on_top", 1, 0, 2, 1, 1, 2, {'B', 'A'}},
    TurnCase{"quarter_turn_mirrored", 1, 1, 2, 1, 1, 2, {'A', 'B'}},
    TurnCase{"half_turn", 2, 0, 2, 1, 2, 1, {'B', 'A'}},
    TurnCase{"three_quarters", 3, 0, 2, 1, 1, 2, {'A', 'B'}},
    TurnCase{"scaled_up_twice", 0, 0, 2, 1, 4, 2, {'A', 'A', 'B', 'B', 'A', 'A', 'B', 'B'}},
    TurnCase{"scaled_down_by_half", 0, 0, 2, 1, 1, 1, {'A'}},
    TurnCase{"scaled_and_turned", 3, 1, 2, 1, 2, 4, {'B', 'B', 'B', 'B', 'A', 'A', 'A', 'A'}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Every turn and mirror at several scales and clips: the RGB565 copies (row
// runs, 8 x 8 tiles) draw what the general path draws for the same pixels as
// opaque ARGB8888.
TEST_F(SurfPixels, TransformCopiesMatchTheGeneralPath) {
  struct Size {
    int src_w, src_h, dst_w, dst_h;
  };
  // Covers equal size, doubling, halving and uneven ratios, with odd sizes that leave part tiles.
  // Width and height are scaled separately, so a turned blit may also stretch.
  const Size sizes[] = {{16, 16, 16, 16}, {17, 9, 17, 9}, {9, 17, 17, 9}, {8, 8, 16, 16}, {9, 5, 19, 11},
                        {32, 32, 16, 16}, {33, 20, 16, 10}, {24, 16, 40, 40}, {3, 30, 30, 3}};
  // The second clip starts at (7, 6), inside the destination at x = 2, so runs and tiles are
  // entered partway.
  const surf_rect clips[] = {surf_rect_make(0, 0, W, H), surf_rect_make(7, 6, 13, 21)};
  auto color = [](int x, int y) { return (uint16_t)(x * 0x0841 + y * 0x1003 + (x ^ y) * 7); };
  surf_image* rgb = image_565(40, 40, color);
  surf_image* argb = image_argb(40, 40, [&](int x, int y) {
    uint16_t c = color(x, y);
    // Each field goes to the top bits of its byte and the low bits stay 0, so cutting back to
    // RGB565 gives c again: 0xFFFF becomes 0xFFF8FCF8. Without this exact round trip the two paths
    // could not be compared for equality.
    return 0xFF000000u | (uint32_t)(c >> 11) << 19 | (uint32_t)(c >> 5 & 63) << 10 | (uint32_t)(c & 31) << 3;
  });
  for (const Size& z : sizes)
    for (int turns = 0; turns < 4; turns++)
      for (int mirror = 0; mirror < 4; mirror++)
        for (const surf_rect& clip : clips)
          for (int32_t x : {2, 50}) {  // at 50 the right edge leaves the screen
            // The source starts at (1, 2), so an offset forgotten by either path shifts the
            // picture.
            surf_rect src = surf_rect_make(1, 2, z.src_w, z.src_h);
            surf_rect dst = surf_rect_make(x, 3, z.dst_w, z.dst_h);
            surf_px_fill(fb(), surf_rect_make(0, 0, W, H), 0x1234);
            surf_px_blit_transform(fb(), argb, src, dst, clip, (uint8_t)turns, (uint8_t)mirror, 255);
            // Both blits use the same framebuffer, so the first result has to be copied out before
            // the refill.
            std::vector<uint16_t> want;
            for (int y = 0; y < H; y++) {
              std::vector<uint16_t> r = row(y, 0, W);
              want.insert(want.end(), r.begin(), r.end());
            }
            // The same background as before lets the comparison cover pixels outside the clip as
            // well.
            surf_px_fill(fb(), surf_rect_make(0, 0, W, H), 0x1234);
            surf_px_blit_transform(fb(), rgb, src, dst, clip, (uint8_t)turns, (uint8_t)mirror, 255);
            for (int y = 0; y < H; y++)
              for (int xx = 0; xx < W; xx++)
                ASSERT_EQ(px(xx, y), want[(size_t)y * W + xx])
                    << z.src_w << "x" << z.src_h << " to " << z.dst_w << "x" << z.dst_h << " turns " << turns
                    << " mirror " << mirror << " at " << x << ", pixel " << xx << ", " << y;
          }
  surf_image_free(rgb);
  surf_image_free(argb);
}

TEST_F(SurfPixels, TransformDrawsOnlyInsideClipAndDestination) {
  surf_image* img = image_565(4, 4, [](int, int) { return (uint16_t)0xFFFF; });
  surf_px_fill(fb(), surf_rect_make(0, 0, W, H), 0);
  // The clip reaches beyond the destination and the screen.
  surf_px_blit_transform(fb(), img, surf_rect_make(0, 0, 4, 4), surf_rect_make(60, 2, 8, 8),
                         surf_rect_make(0, 0, 100, 5), 1, 0, 255);
  // The destination starts at x = 60 and the clip ends after row 4, so (59, 2) and (60, 5) are the
  // nearest pixels that must stay untouched.
  EXPECT_EQ(px(59, 2), 0);
  EXPECT_EQ(px(60, 2), 0xFFFF);
  EXPECT_EQ(px(63, 4), 0xFFFF);
  EXPECT_EQ(px(60, 5), 0);
  surf_image_free(img);
}

TEST_F(SurfPixels, MoveRegionKeepsUncoveredPixels) {
  // Each value names its place, row times ten plus column, so the expected rows tell where a pixel
  // came from.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 6; x++) surf_px_fill(fb(), surf_rect_make(x, y, 1, 1), (uint16_t)(y * 10 + x));
  // A pixel moves one right and two down, and only inside the rectangle: (1, 1), value 11, lands
  // on (2, 3). Column 1 of row 3 receives nothing and keeps 31.
  EXPECT_TRUE(surf_px_move_region(fb(), surf_rect_make(1, 1, 4, 4), 1, 2));
  EXPECT_EQ(row(3, 1, 4), (std::vector<uint16_t>{31, 11, 12, 13}));
  EXPECT_EQ(row(4, 1, 4), (std::vector<uint16_t>{41, 21, 22, 23}));
  EXPECT_EQ(row(1, 1, 4), (std::vector<uint16_t>{11, 12, 13, 14}));  // uncovered: as before
  EXPECT_EQ(row(5, 0, 6), (std::vector<uint16_t>{50, 51, 52, 53, 54, 55}));
  // The source now overlaps from the other side. Row 1 was not changed by the first move, so row 0
  // takes 12 to 15 from it.
  EXPECT_TRUE(surf_px_move_region(fb(), surf_rect_make(0, 0, 6, 6), -2, -1));
  EXPECT_EQ(row(0, 0, 4), (std::vector<uint16_t>{12, 13, 14, 15}));
  EXPECT_FALSE(surf_px_move_region(fb(), surf_rect_make(0, 0, 6, 6), 0, 0));
  // A shift by the full width leaves no pixel to copy, so the result is false, as for a shift of
  // zero.
  EXPECT_FALSE(surf_px_move_region(fb(), surf_rect_make(0, 0, 6, 6), 6, 0));
}

TEST_F(SurfPixels, ScrollVerticallyBothWays) {
  for (int y = 0; y < 6; y++) surf_px_fill(fb(), surf_rect_make(0, y, 4, 1), (uint16_t)y);
  // A positive distance moves the content up: rows 1 to 3 take 2, 3, 4 and row 4 keeps its 4.
  // Column 2 lies outside and still holds 1.
  EXPECT_TRUE(surf_px_scroll_v(fb(), surf_rect_make(0, 1, 2, 4), 1));
  EXPECT_EQ((std::vector<uint16_t>{px(0, 1), px(0, 2), px(0, 3), px(0, 4), px(2, 1)}),
            (std::vector<uint16_t>{2, 3, 4, 4, 1}));
  // A negative distance moves it down: row 2 takes row 0 and row 5 takes row 3, while row 0 keeps
  // its own value.
  EXPECT_TRUE(surf_px_scroll_v(fb(), surf_rect_make(2, 0, 2, 6), -2));
  EXPECT_EQ((std::vector<uint16_t>{px(2, 0), px(2, 2), px(2, 5)}), (std::vector<uint16_t>{0, 0, 3}));
  EXPECT_FALSE(surf_px_scroll_v(fb(), surf_rect_make(0, 0, 4, 4), 4));
  EXPECT_FALSE(surf_px_scroll_v(fb(), surf_rect_make(0, 0, 4, 4), 0));
}

// Regression: a source rectangle beyond the image was read past its pixels.
TEST_F(SurfPixels, BlitsClipTheirSourceToTheImage) {
  surf_image* img = image_565(4, 4, [](int, int) { return (uint16_t)0x07E0; });
  surf_px_fill(fb(), surf_rect_make(0, 0, W, H), 0);
  // Only source columns 2 to 3 and rows 0 to 3 exist. The two missing rows shift the target as
  // well, so the pixels land at x 10 to 11 and y 12 to 15.
  surf_px_blit(fb(), img, surf_rect_make(2, -2, 10, 10), surf_point_make(10, 10));
  EXPECT_EQ(px(10, 12), 0x07E0);  // source (2, 0) lands where its offset says
  EXPECT_EQ(px(11, 15), 0x07E0);
  EXPECT_EQ(px(12, 12), 0);
  EXPECT_EQ(px(10, 16), 0);
  // Source columns -5 to -1 are cut, so column 0 lands at x = 5 and nothing is drawn to its left.
  surf_px_blit_alpha(fb(), img, surf_rect_make(-5, 0, 6, 1), surf_point_make(0, 0), 100);
  EXPECT_EQ(px(5, 0), surf_blend565_color(0, 0x07E0, 100));  // source column 0
  EXPECT_EQ(px(4, 0), 0);
  surf_image_free(img);
}

// Regression: the pixel-pair fill assumed even edges and wrote past the row
// of an odd-sized screen (ASan sees any write past the buffer).
TEST_F(SurfPixels, OddScreenRendersInsideItsRows) {
  // The fixture's display is closed first so that a 33 x 7 one can take its place.
  surf_deinit();
  open(33, 7, 0x1234, 16);
  surf_render();
  EXPECT_EQ(damage_list().size(), 0u);
  EXPECT_EQ(px(32, 6), 0x1234);
  // Only columns 31 to 32 and rows 5 to 6 are on the screen. The start is odd and the end is the
  // last pixel, so the fill meets both edges.
  surf_node* r = surf_rect_new(31, 5, 9, 9, 0xF800);
  surf_node_add(surf_root(), r);
  surf_render();
  EXPECT_EQ(px(32, 6), 0xF800);
  EXPECT_EQ(px(30, 6), 0x1234);
  surf_px_blit(fb(), nullptr, 0, 0);  // null images are ignored
}

}  // namespace
