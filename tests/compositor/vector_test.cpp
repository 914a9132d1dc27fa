// Vector drawing: the non-zero rule after orientation, sub-pixel coverage,
// strokes with their joins and caps, curve vertex counts, paints and their
// blending in each format, and the filler's limits.
#include <cmath>
#include <vector>

#include "scene_fixture.h"
#include "vector.h"

namespace {

// Draws polygons, strokes, ellipses and curves into small images and compares pixels with values
// worked out by hand, a text picture or a golden image. Most tests follow one path: make an image
// through the fixture, which owns it, describe a paint, draw, then read pixels back. Coordinates
// and widths are 16.16 fixed point, with this constant as one pixel. A8 images are used where
// coverage matters, since a byte there holds coverage times alpha directly; the RGB565 and
// ARGB8888 tests look at blending instead.
constexpr int32_t ONE = 65536;

// The casts truncate toward zero, so 1.3 becomes 85196. A product outside the int32_t range, from
// 32768 pixels up, must not be passed; the test of extreme coordinates writes raw values for that
// reason.
surf_vec_point P(double x, double y) { return surf_vec_point{(int32_t)(x * ONE), (int32_t)(y * ONE)}; }

surf_paint solid(uint16_t color, uint8_t alpha = 255) {
  // Value initialisation zeroes the gradient points, which a solid paint leaves unset.
  surf_paint p{};
  p.kind = SURF_PAINT_SOLID;
  p.color0 = p.color1 = color;
  p.alpha0 = p.alpha1 = alpha;
  return p;
}

class Vector : public Scene {
 protected:
  surf_image* a8(int32_t w, int32_t h) { return track(surf_image_new(w, h, SURF_A8)); }
  surf_image* rgb(int32_t w, int32_t h) { return track(surf_image_new(w, h, SURF_RGB565)); }
  // Takes ownership: the image is freed in TearDown, so a test must not free it itself.
  surf_image* track(surf_image* img) {
    images_.push_back(img);
    return img;
  }
  void TearDown() override {
    // Images go before the base fixture is taken down.
    for (surf_image* img : images_) surf_image_free(img);
    Scene::TearDown();
  }
  static uint8_t at(const surf_image* img, int x, int y) { return surf_image_row8(img, y)[x]; }
  // Coverage of the polygon in an A8 image, as rows of characters: '#' full, '+' partial, '.' none.
  static std::vector<std::string> picture(const surf_image* img) {
    std::vector<std::string> rows;
    for (int y = 0; y < img->h; y++) {
      std::string r;
      // '+' stands for any value from 1 to 254, so a picture fixes the shape but not the exact
      // edge coverage.
      for (int x = 0; x < img->w; x++) r += at(img, x, y) == 255 ? '#' : at(img, x, y) ? '+' : '.';
      rows.push_back(r);
    }
    return rows;
  }
  // Copies row by row and only the visible width, so padding bytes at the end of a row cannot
  // upset a comparison. Meant for A8 and RGB565: every format but RGB565 is taken as one byte per
  // pixel.
  static std::vector<uint8_t> pixels(const surf_image* img) {
    std::vector<uint8_t> out;
    for (int y = 0; y < img->h; y++)
      out.insert(out.end(), surf_image_row8(img, y), surf_image_row8(img, y) + img->w * (img->format == SURF_RGB565 ? 2 : 1));
    return out;
  }

 private:
  std::vector<surf_image*> images_;
};

TEST_F(Vector, SquareCoversWholePixelsAtThePaintAlphaAndNothingElse) {
  surf_image* img = a8(5, 5);
  surf_paint p = solid(0xFFFF, 200);
  surf_vec_point sq[] = {P(1, 1), P(3, 1), P(3, 3), P(1, 3)};
  surf_draw_poly(img, sq, 4, &p);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) {
      // The corners lie on pixel boundaries, so x from 1 to 3 means columns 1 and 2, with no
      // partly covered edge.
      bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(at(img, x, y), inside ? 200 : 0) << x << "," << y;
    }
}

TEST_F(Vector, HalfCoveredColumnGetsHalfTheAlpha) {
  surf_image* img = a8(5, 5);
  surf_paint p = solid(0xFFFF);
  surf_vec_point sq[] = {P(1.5, 1), P(3, 1), P(3, 3), P(1.5, 3)};
  surf_draw_poly(img, sq, 4, &p);
  // Column 1 is covered from 1.5 to 2. A half-covered pixel reads as 128 and a full one as 255.
  EXPECT_EQ(at(img, 1, 1), 128);  // 4 sub-scanlines x 32
  EXPECT_EQ(at(img, 1, 2), 128);
  EXPECT_EQ(at(img, 2, 1), 255);
  EXPECT_EQ(at(img, 0, 1), 0);
}

TEST_F(Vector, ClockwiseAndCounterClockwiseGiveTheSamePixels) {
  surf_image* cw = a8(12, 12);
  surf_image* ccw = a8(12, 12);
  surf_paint p = solid(0xFFFF, 180);
  // Corners off the pixel grid, so that partly covered edge pixels are compared as well as the
  // solid inside.
  surf_vec_point a[] = {P(1.3, 2.2), P(9.6, 1.7), P(10.1, 9.4), P(2.4, 10.8)};
  // The same corners in reverse order, which turns the winding round.
  surf_vec_point b[] = {a[3], a[2], a[1], a[0]};
  surf_draw_poly(cw, a, 4, &p);
  surf_draw_poly(ccw, b, 4, &p);
  EXPECT_EQ(pixels(cw), pixels(ccw));
}

struct ShapeCase {
  const char* name;
  std::vector<surf_vec_point> pts;
  std::vector<std::string> want;
};

class VectorShape : public Vector, public testing::WithParamInterface<ShapeCase> {};

// Self-intersecting figures: the non-zero rule fills every enclosed region,
// so neither the crossing of the figure-eight nor the pentagram's centre is a hole.
TEST_P(VectorShape, FillsByTheNonZeroRule) {
  surf_image* img = a8(10, 10);
  surf_paint p = solid(0xFFFF);
  surf_draw_poly(img, GetParam().pts.data(), (int32_t)GetParam().pts.size(), &p);
  EXPECT_EQ(picture(img), GetParam().want);
}

// Steps of 144 degrees visit every second corner, which makes the edges cross and leaves the
// centre wound twice; an even-odd rule would leave it empty. The first tip is at the top, as y
// grows downwards: 5.2 - 4.8 = 0.4. The two lowest tips reach y = 9.08, which is too little of row
// 9 for the four sub-scanlines to pick up, so that row is expected empty.
std::vector<surf_vec_point> pentagram() {
  std::vector<surf_vec_point> pts;
  for (int k = 0; k < 5; k++) {
    double a = -M_PI / 2 + k * 4 * M_PI / 5;  // every second vertex of a pentagon
    pts.push_back(P(5 + 4.8 * std::cos(a), 5.2 + 4.8 * std::sin(a)));
  }
  return pts;
}

INSTANTIATE_TEST_SUITE_P(Figures, VectorShape, testing::Values(
    // Two squares joined at a point: (1,1)-(5,5) and (5,5)-(9,9), drawn as one bow tie.
    ShapeCase{"figure_eight",
              {P(1, 1), P(5, 1), P(5, 5), P(9, 5), P(9, 9), P(5, 9), P(5, 5), P(1, 5)},
              {"..........", ".####.....", ".####.....", ".####.....", ".####.....",
               ".....####.", ".....####.", ".....####.", ".....####.", ".........."}},
    // A crossed bow tie (the loops wind in opposite senses): both loops are filled.
    ShapeCase{"crossed_bow_tie",
              {P(1, 1), P(9, 9), P(9, 1), P(1, 9)},
              {"..........", ".+......+.", ".#+....+#.", ".##+..+##.", ".###++###.",
               ".###++###.", ".##+..+##.", ".#+....+#.", ".+......+.", ".........."}},
    ShapeCase{"pentagram", pentagram(),
              {"....++....", "....++....", "....++....", "++++++++++", ".++####++.",
               "..++##++..", "..++##++..", "..++++++..", "..++..++..", ".........."}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Two points enclose no area, so the image must keep its initial zeros.
TEST_F(Vector, FewerThanThreePointsDrawNothing) {
  surf_image* img = a8(6, 6);
  surf_paint p = solid(0xFFFF);
  surf_vec_point two[] = {P(0, 0), P(5, 5)};
  surf_draw_poly(img, two, 2, &p);
  EXPECT_EQ(pixels(img), std::vector<uint8_t>(36, 0));
}

struct StrokeCase {
  const char* name;
  std::vector<surf_vec_point> pts;
  // In pixels; the test converts it to 16.16.
  double width;
  std::vector<std::string> want;
};

class VectorStroke : public Vector, public testing::WithParamInterface<StrokeCase> {};

// Widths above 1.5 get round caps and joins (a circle at every point); a
// width of 1 gets neither.
TEST_P(VectorStroke, CapsAndJoins) {
  surf_image* img = a8(12, 8);
  surf_paint p = solid(0xFFFF);
  surf_draw_polyline(img, GetParam().pts.data(), (int32_t)GetParam().pts.size(),
                     (int32_t)(GetParam().width * ONE), &p);
  EXPECT_EQ(picture(img), GetParam().want);
}

// A stroke reaches half its width to each side of the line. Width 1 at y = 4 covers 3.5 to 4.5,
// half of rows 3 and 4, while at y = 4.5 it fills row 4 exactly. Width 2 covers rows 3 and 4 in
// full, and its caps of radius 1 add the partial columns 2 and 9. With width 4, the circle at (8,
// 6) rounds the outer corner at the bottom right, and what reaches above row 0 is cut off.
INSTANTIATE_TEST_SUITE_P(Strokes, VectorStroke, testing::Values(
    // On a pixel boundary: half of the rows above and below, no caps.
    StrokeCase{"width_1_no_caps", {P(3, 4), P(9, 4)}, 1.0,
               {"............", "............", "............", "...++++++...",
                "...++++++...", "............", "............", "............"}},
    StrokeCase{"width_1_half_pixel", {P(3, 4.5), P(9, 4.5)}, 1.0,
               {"............", "............", "............", "............",
                "...######...", "............", "............", "............"}},
    StrokeCase{"width_2_round_caps", {P(3, 4), P(9, 4)}, 2.0,
               {"............", "............", "............", "..+######+..",
                "..+######+..", "............", "............", "............"}},
    StrokeCase{"width_4_round_join", {P(2, 6), P(8, 6), P(8, 0)}, 4.0,
               {"......####..", "......####..", "......####..", "......####..",
                "++########..", "+#########..", "+########+..", "++######++.."}},
    StrokeCase{"single_point_width_2_is_a_dot", {P(5, 4)}, 2.0,
               {"............", "............", "............", "....++......",
                "....++......", "............", "............", "............"}},
    StrokeCase{"single_point_width_1_is_nothing", {P(5, 4)}, 1.0,
               {"............", "............", "............", "............",
                "............", "............", "............", "............"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct VertexCase {
  const char* name;
  float rx, ry;
  // The two counts have different limits: 12 to 128 for an ellipse, 8 to 64 for a cap or join.
  int32_t ellipse, circle;  // vertices of surf_draw_ellipse, of a join of half-width rx
};

class VectorVertices : public testing::TestWithParam<VertexCase> {};

TEST_P(VectorVertices, CountFollowsTheRadius) {
  EXPECT_EQ(surf_ellipse_vertices(GetParam().rx, GetParam().ry), GetParam().ellipse);
  EXPECT_EQ(surf_circle_vertices(GetParam().rx), GetParam().circle);
}

// Between the limits the counts fit about 0.9 vertices per pixel of radius: 10 gives 9, 20 gives
// 18, 100 gives 90. An ellipse goes by its larger radius, so 100 x 20 and 20 x 100 both get 90.
// The circle count sees rx alone, which is why the tall ellipse row has 18. NaN must end at the
// lower limit, not in an undefined conversion to an integer.
INSTANTIATE_TEST_SUITE_P(Radii, VectorVertices, testing::Values(
    VertexCase{"r2", 2, 2, 12, 8},
    VertexCase{"r5", 5, 5, 12, 8},
    VertexCase{"r10", 10, 10, 12, 9},
    VertexCase{"r100", 100, 100, 90, 64},
    VertexCase{"r200", 200, 200, 128, 64},
    VertexCase{"wide_ellipse", 100, 20, 90, 64},
    VertexCase{"tall_ellipse", 20, 100, 90, 18},
    VertexCase{"nan", NAN, NAN, 12, 8}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Vector, FilledCircleCoversItsInsideAndOutlineLeavesTheCentre) {
  surf_image* disc = a8(24, 24);
  surf_image* ring = a8(24, 24);
  surf_paint p = solid(0xFFFF);
  // An outline width of 0 asks for a filled ellipse.
  surf_draw_ellipse(disc, 12 * ONE, 12 * ONE, 10 * ONE, 10 * ONE, 0, &p);
  // A width of 2 is centred on the outline, so the ring lies between radius 9 and radius 11.
  surf_draw_ellipse(ring, 12 * ONE, 12 * ONE, 10 * ONE, 10 * ONE, 2 * ONE, &p);
  EXPECT_EQ(at(disc, 12, 12), 255);
  EXPECT_EQ(at(disc, 12, 3), 255);
  EXPECT_EQ(at(disc, 0, 0), 0);
  EXPECT_EQ(at(ring, 12, 12), 0);
  EXPECT_EQ(at(ring, 12, 2), 255);  // on the outline, 10 pixels above the centre
  // Row 21 lies 9 to 10 pixels below the centre, inside the ring.
  EXPECT_EQ(at(ring, 12, 21), 255);
  surf_image* none = a8(8, 8);
  // One radius of 0 is enough for nothing to be drawn, even though the other is 3.
  surf_draw_ellipse(none, 4 * ONE, 4 * ONE, 0, 3 * ONE, 0, &p);
  EXPECT_EQ(pixels(none), std::vector<uint8_t>(64, 0));
}

TEST_F(Vector, BezierPassesThroughItsEndsAndBulgesTowardItsControls) {
  surf_image* img = a8(32, 20);
  surf_paint p = solid(0xFFFF);
  surf_vec_point c[] = {P(2, 16), P(10, 0), P(22, 0), P(30, 16)};
  surf_draw_bezier(img, c, 2 * ONE, &p);
  EXPECT_GT(at(img, 2, 16), 0);
  EXPECT_GT(at(img, 29, 16), 0);
  // At the midpoint the ends weigh 1/8 and the controls 3/8: x = (2 + 30 + 66 + 30) / 8 = 16 and y
  // = (16 + 0 + 0 + 16) / 8 = 4. The stroke covers rows 3 and 4 there.
  EXPECT_EQ(at(img, 16, 4), 255);  // B(0.5) = (16, 4)
  // The curve is stroked as an open line; the area beneath it is not filled.
  EXPECT_EQ(at(img, 16, 12), 0);
  surf_image* thin = a8(8, 8);
  surf_vec_point d[] = {P(0, 0), P(2, 2), P(4, 4), P(6, 6)};
  // Width 0 draws nothing here, unlike the ellipse, where it means filled.
  surf_draw_bezier(thin, d, 0, &p);
  EXPECT_EQ(pixels(thin), std::vector<uint8_t>(64, 0));
}

TEST_F(Vector, HalfAlphaRedHalvesRedIntoRgb565AndRaisesA8Coverage) {
  surf_image* img = rgb(4, 4);
  surf_image_fill(img, surf_rect_make(0, 0, 4, 4), 0x001F);  // blue
  surf_image* cov = a8(4, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) surf_image_row8(cov, y)[x] = 100;
  surf_paint p = solid(0xF800, 128);
  surf_vec_point sq[] = {P(0, 0), P(4, 0), P(4, 4), P(0, 4)};
  surf_draw_poly(img, sq, 4, &p);
  surf_draw_poly(cov, sq, 4, &p);
  // red (255 x 128 + 0 x 127 + 127) / 255 = 128, blue (0 + 255 x 127 + 127) / 255 = 127
  EXPECT_EQ(surf_image_row16(img, 1)[1], (128 >> 3) << 11 | (127 >> 3));
  // The old coverage keeps the share the paint leaves free: 100 x 127 / 255 = 49, so 128 + 49 =
  // 177.
  EXPECT_EQ(at(cov, 2, 2), 128 + 100 * 127 / 255);
}

TEST_F(Vector, HalfAlphaOverTransparentArgbKeepsTheColour) {
  surf_image* img = track(surf_image_new(4, 4, SURF_ARGB8888));
  surf_paint p = solid(0xF800, 128);
  surf_vec_point sq[] = {P(0, 0), P(4, 0), P(4, 4), P(0, 4)};
  surf_draw_poly(img, sq, 4, &p);
  // The colour is stored unmultiplied: red stays 0xFF and only the alpha byte is 0x80. Mixing with
  // the black of the transparent pixel would darken red to 0x80.
  EXPECT_EQ(surf_image_row32(img, 2)[2], 0x80FF0000u);
}

struct GradientCase {
  const char* name;
  double x0, y0, x1, y1;
  // The gradient is evaluated at the pixel's centre, x + 0.5.
  int x;               // pixel of row 0 to look at
  uint8_t want;        // its coverage in an A8 image
};

class VectorGradient : public Vector, public testing::WithParamInterface<GradientCase> {};

// The gradient runs the alpha from 0 to 255 between the stops; in an A8
// image that is the coverage.
TEST_P(VectorGradient, AlphaFollowsTheProjectionOnTheStops) {
  const GradientCase& c = GetParam();
  surf_image* img = a8(16, 1);
  surf_paint p{};
  p.kind = SURF_PAINT_LINEAR;
  p.color0 = p.color1 = 0xFFFF;
  // Only the alpha differs between the stops, so the coverage byte shows the position along the
  // gradient directly.
  p.alpha0 = 0;
  p.alpha1 = 255;
  p.x0 = (int32_t)(c.x0 * ONE);
  p.y0 = (int32_t)(c.y0 * ONE);
  p.x1 = (int32_t)(c.x1 * ONE);
  p.y1 = (int32_t)(c.y1 * ONE);
  surf_vec_point sq[] = {P(0, 0), P(16, 0), P(16, 1), P(0, 1)};
  surf_draw_poly(img, sq, 4, &p);
  EXPECT_EQ(at(img, c.x, 0), c.want);
}

// In the middle row, pixel 7 has t = 7.5 / 16, and 255 t = 119.5 is cut to 119. In the reversed
// row, pixel 0 is 15.5 of 16 pixels from the first stop, which gives 247. Before the first stop
// and beyond the last the end values hold. With both stops on one point there is no direction to
// project on, and a division by the zero length has to be avoided.
INSTANTIATE_TEST_SUITE_P(Stops, VectorGradient, testing::Values(
    GradientCase{"before_the_first_stop", 4, 0, 12, 0, 1, 0},
    GradientCase{"near_the_first_stop", 4, 0, 12, 0, 5, 47},  // t = 1.5 / 8: 255 t = 47.8
    GradientCase{"middle", 0, 0, 16, 0, 7, 119},
    GradientCase{"beyond_the_last_stop", 4, 0, 12, 0, 14, 255},
    GradientCase{"reversed", 16, 0, 0, 0, 0, 247},
    GradientCase{"shared_point_takes_stop_0", 5, 0, 5, 0, 9, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Vector, GradientInterpolatesColourChannels) {
  surf_image* img = rgb(16, 1);
  surf_paint p{};
  p.kind = SURF_PAINT_LINEAR;
  p.color0 = 0x0000;
  p.color1 = 0xFFFF;
  p.alpha0 = p.alpha1 = 255;
  // The first stop stays at (0, 0) and both y values at 0 from the initialisation, so the gradient
  // runs straight across the image.
  p.x1 = 16 * ONE;
  surf_vec_point sq[] = {P(0, 0), P(16, 0), P(16, 1), P(0, 1)};
  surf_draw_poly(img, sq, 4, &p);
  uint16_t prev = 0;
  for (int x = 0; x < 16; x++) {
    uint16_t v = surf_image_row16(img, 0)[x];
    // Red must never fall from left to right; the shift by 11 isolates the top five bits.
    EXPECT_GE(v >> 11, prev >> 11) << x;
    prev = v;
  }
  EXPECT_EQ(surf_image_row16(img, 0)[0] >> 11, 0);   // t = 0.5 / 16: red 7 -> 0
  // The full value 31 is not reached, because the last pixel's centre is still half a pixel short
  // of the second stop.
  EXPECT_EQ(surf_image_row16(img, 0)[15] >> 11, 30);  // t = 15.5 / 16: red 247 -> 30
}

TEST_F(Vector, DrawingOutsideTheImageChangesNothing) {
  surf_image* img = a8(8, 8);
  surf_paint p = solid(0xFFFF);
  surf_vec_point far[] = {P(20, 20), P(30, 20), P(30, 30)};
  // Shares rows 0 to 7 with the image, so only its x range keeps it out; the other triangle is
  // also below the last row.
  surf_vec_point left[] = {P(-30, 0), P(-10, 0), P(-10, 8)};
  surf_draw_poly(img, far, 3, &p);
  surf_draw_poly(img, left, 3, &p);
  EXPECT_EQ(pixels(img), std::vector<uint8_t>(64, 0));
}

// The widest 16.16 coordinates reach far beyond the image without wrapping
// round to its other side.
TEST_F(Vector, ExtremeCoordinatesStayOnTheirSide) {
  surf_image* img = a8(8, 8);
  surf_paint p = solid(0xFFFF);
  // Raw values, since INT32_MAX is just under 32768 pixels. The shape covers the full width of
  // rows 0 to 3, so (7, 3) is filled and row 4 stays empty.
  surf_vec_point wide[] = {{0, 0}, {INT32_MAX, 0}, {INT32_MAX, 4 * ONE}, {0, 4 * ONE}};
  surf_draw_poly(img, wide, 4, &p);
  EXPECT_EQ(at(img, 7, 3), 255);
  EXPECT_EQ(at(img, 0, 4), 0);
  surf_image* other = a8(8, 8);
  // The right edge is at x = -1, so the whole shape is left of the image. A wrapped coordinate
  // would show up as filled pixels.
  surf_vec_point neg[] = {{INT32_MIN, 0}, {-ONE, 0}, {-ONE, 8 * ONE}, {INT32_MIN, 8 * ONE}};
  surf_draw_poly(other, neg, 4, &p);
  EXPECT_EQ(pixels(other), std::vector<uint8_t>(64, 0));
}

TEST_F(Vector, DrawingDropsTheHitMask) {
  surf_image* img = a8(8, 8);
  surf_image_row8(img, 0)[0] = 255;
  // One solid pixel among empty ones needs a mask. Asking for it here, before drawing, means that
  // a mask kept from this call would be returned again below if drawing did not drop it.
  ASSERT_NE(surf_mask_get(img, nullptr), nullptr);
  surf_paint p = solid(0xFFFF);
  surf_vec_point sq[] = {P(0, 0), P(8, 0), P(8, 8), P(0, 8)};
  surf_draw_poly(img, sq, 4, &p);
  EXPECT_EQ(surf_mask_get(img, nullptr), nullptr);  // every pixel is solid now
}

TEST_F(Vector, OutOfMemoryLeavesTheImageAsItWas) {
  surf_paint p = solid(0xFFFF);
  surf_vec_point sq[] = {P(1, 1), P(7, 1), P(7, 7), P(1, 7)};
  for (int32_t n = 0; n < 6; n++) {
    surf_image* img = a8(8, 8);
    // Armed after the image exists, so only allocations made while drawing can fail.
    surf_mem_fail_after(n);
    surf_draw_poly(img, sq, 4, &p);
    // Turned off again before the checks, the next image and TearDown.
    surf_mem_fail_after(-1);
    std::vector<uint8_t> got = pixels(img);
    bool untouched = got == std::vector<uint8_t>(64, 0);
    // A count high enough for the drawing to need no more memory gives the full square. Nothing in
    // between is accepted, such as a square with some rows missing.
    bool complete = at(img, 4, 4) == 255 && at(img, 0, 0) == 0;
    EXPECT_TRUE(untouched || complete) << "after " << n << " allocations";
  }
}

// Crashed in the past: the filler sorted its edges by insertion, and a long
// thick polyline (hundreds of thousands of edges) held the frame for minutes.
TEST_F(Vector, LongThickPolylineIsFilled) {
  surf_image* img = a8(256, 256);
  std::vector<surf_vec_point> pts;
  // The multipliers scatter the points: modulo 240, x moves by -1 and y by 89 each time, so the
  // segments are long and cross each other. The offset of 8 keeps every point between 8 and 247,
  // inside the image.
  for (int i = 0; i < SURF_VEC_POINTS_MAX; i++) pts.push_back(P(8 + (i * 7919) % 240, 8 + (i * 104729) % 240));
  surf_paint p = solid(0xFFFF);
  surf_draw_polyline(img, pts.data(), (int32_t)pts.size(), 20 * ONE, &p);
  // Checks a pixel at one of the points, (148, 28), which lies well within the 10 pixels the
  // stroke reaches to each side.
  EXPECT_EQ(at(img, pts[100].x / ONE, pts[100].y / ONE), 255);
}

TEST_F(Vector, ShapesPicture) {
  // The four figures sit in separate quarters of the image and do not overlap, so a difference
  // from the golden image can be traced to one drawing call.
  surf_image* img = rgb(64, 48);
  surf_image_fill(img, surf_rect_make(0, 0, 64, 48), 0x10A3);
  surf_paint red = solid(0xF800, 200), green = solid(0x07E0), blue = solid(0x3B7F, 160);
  std::vector<surf_vec_point> star;
  for (int k = 0; k < 5; k++) {
    double a = -M_PI / 2 + k * 4 * M_PI / 5;
    star.push_back(P(14 + 11 * std::cos(a), 14 + 11 * std::sin(a)));
  }
  surf_draw_poly(img, star.data(), 5, &red);
  surf_vec_point zig[] = {P(32, 6), P(42, 20), P(50, 6), P(60, 20)};
  surf_draw_polyline(img, zig, 4, 3 * ONE, &green);
  surf_draw_ellipse(img, 16 * ONE, 37 * ONE, 12 * ONE, 7 * ONE, (int32_t)(1.5 * ONE), &blue);
  surf_paint grad{};
  grad.kind = SURF_PAINT_LINEAR;
  grad.color0 = 0xFFE0;
  grad.color1 = 0xF81F;
  grad.alpha0 = grad.alpha1 = 255;
  // The stops match the x of the curve's two ends, and both y values stay 0, so the colour changes
  // from left to right along the stroke.
  grad.x0 = 34 * ONE;
  grad.x1 = 60 * ONE;
  surf_vec_point cb[] = {P(34, 44), P(38, 22), P(56, 22), P(60, 44)};
  surf_draw_bezier(img, cb, 4 * ONE, &grad);
  EXPECT_TRUE(matches_golden("vector_shapes", (const uint16_t*)img->pixels, 64, 48, img->stride));
}

}  // namespace
