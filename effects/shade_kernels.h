// The shade kernels, included twice by shade.cpp: once for baseline x86-64 and
// once for x86-64-v3 (see uvo/cpu/cpu_level.h), each time inside a namespace of its
// own. No include guard on purpose.

void blur5(const fx_view& v);

// --- generators ---------------------------------------------------------

void gen_static(const fx_view& v, float t, float p1, float p2, uint16_t color) {
  // p1 and p2 from 0 to 1 give runs of 1 to 24 pixels and blocks of 1 to 24 rows. The sums are
  // 64-bit so that adding one, or stepping x0 by a very long run, cannot overflow an int.
  int64_t run = std::max<int64_t>(1, (int64_t)fx_trunc(23.0f * p1) + 1);
  int64_t block = std::max<int64_t>(1, (int64_t)fx_trunc(23.0f * p2) + 1);
  // The 256 shades run from black at 0 to the exact colour at 255 and are rebuilt only when the
  // colour word changes, so calls that keep one colour skip the divisions.
  if (palette_color != color) {
    int r, g, b;
    unpack565(color, &r, &g, &b);
    for (int i = 0; i < 256; i++) palette[i] = pack_ints(i * r / 255, i * g / 255, i * b / 255);
    palette_color = color;
  }
  // The time alone seeds the generator, so the same t and parameters repeat the same picture.
  uint32_t s = (uint32_t)((uint64_t)fx_trunc64(t * 65536.0f) & 0xFFFFFFFFu) ^ 0x5BD1E995u;
  // Xorshift maps zero to zero, so a zero seed would paint the whole view with palette[0].
  if (s == 0) s = 0x9E3779B9u;
  for (int64_t y0 = 0; y0 < v.h; y0 += block) {
    for (int64_t x0 = 0; x0 < v.w; x0 += run) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      uint16_t p = palette[s & 0xFF];
      int64_t x1 = std::min<int64_t>(v.w, x0 + run);
      // Just the top row of a block is drawn pixel by pixel; the rows under it are copies, cut off
      // at the bottom edge. A copy takes 2 * w bytes, not the stride, so bytes beyond the row's
      // pixels stay as they were.
      for (int64_t x = x0; x < x1; x++) fx_put(v, (int)x, (int)y0, p);
    }
    int64_t y1 = std::min<int64_t>(v.h, y0 + block);
    for (int64_t y = y0 + 1; y < y1; y++)
      std::memcpy(v.px + y * v.stride, v.px + y0 * v.stride, 2 * (size_t)v.w);
  }
}

// One layer of VALUE or PERLIN noise for four points (fx4 keeps the scalar
// formulas' exact arithmetic).
using namespace fx4;

// The top 24 bits of the hash fit a float exactly, so the largest result is 16777215 / 16777216
// and 1 is never reached. After the shift the sign bit is clear, which makes the signed conversion
// correct.
[[gnu::always_inline]] inline v4f hash01_4(v4u i, v4u j) { return to_f((v4i)(hash4(i, j) >> 8)) * (1.0f / 16777216.0f); }

// Blends the hash values of the four lattice corners round each point. The weight 3f^2 - 2f^3 is
// flat at both ends, so cells join without a crease: f = 0.25 gives 0.0625 * 2.5 = 0.15625.
// Lattice indices are unsigned, so a + 1 wraps instead of overflowing.
[[gnu::always_inline]] inline v4f value_layer(v4f u, v4f w) {
  v4i A = floor4(u), B = floor4(w);
  v4f fx = u - to_f(A), fy = w - to_f(B);
  v4f sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
  v4u a = (v4u)A, b = (v4u)B;
  v4f h00 = hash01_4(a, b), h10 = hash01_4(a + 1, b), h01 = hash01_4(a, b + 1), h11 = hash01_4(a + 1, b + 1);
  v4f top = h00 + (h10 - h00) * sx, bot = h01 + (h11 - h01) * sx;
  return top + (bot - top) * sy;
}

// Each corner gives the dot product of its gradient with the offset from that corner, hence the -
// 1.0f on the far sides. The fade 6f^5 - 15f^4 + 10f^3 joins the cells smoothly. The signed sum is
// then centred on 0.5, which is also the value at every lattice point, where the offset is zero.
[[gnu::always_inline]] inline v4f perlin_layer(v4f u, v4f w) {
  v4i A = floor4(u), B = floor4(w);
  v4f fx = u - to_f(A), fy = w - to_f(B);
  v4u a = (v4u)A, b = (v4u)B;
  v4f gx, gy;
  grad4(hash4(a, b), &gx, &gy);
  v4f d00 = gx * fx + gy * fy;
  grad4(hash4(a + 1, b), &gx, &gy);
  v4f d10 = gx * (fx - 1.0f) + gy * fy;
  grad4(hash4(a, b + 1), &gx, &gy);
  v4f d01 = gx * fx + gy * (fy - 1.0f);
  grad4(hash4(a + 1, b + 1), &gx, &gy);
  v4f d11 = gx * (fx - 1.0f) + gy * (fy - 1.0f);
  v4f sx = ((6.0f * fx - 15.0f) * fx + 10.0f) * fx * fx * fx;
  v4f sy = ((6.0f * fy - 15.0f) * fy + 10.0f) * fy * fy * fy;
  v4f top = d00 + (d10 - d00) * sx, bot = d01 + (d11 - d01) * sx;
  return (top + (bot - top) * sy) * 0.5f + 0.5f;
}

// Sums octaves of value or gradient noise, four pixels at a time. Time moves the sampling row, so
// the pattern drifts vertically at a speed set by p3.
template <bool gradient>
void gen_noise(const fx_view& v, float t, float p1, float p2, float p3, float cr, float cg, float cb) {
  float k = 0.09f * p1 + 0.004f;
  // p2 = 0 gives one octave and p2 = 0.5 gives three, up to max_octaves. A p2 of -0.25 or less
  // gives none, which the test of total below turns into black rather than a division by zero.
  int32_t octaves = (int32_t)std::min<int64_t>(max_octaves, (int64_t)fx_trunc(4.0f * p2) + 1);
  for (int y = 0; y < v.h; y++) {
    float row = (float)y * k + 0.5f * p3 * t;
    for (int x0 = 0; x0 < v.w; x0 += 4) {
      v4f u = lane_x(x0) * k, w = splat(row), sum = splat(0.0f);
      float amp = 0.5f, total = 0.0f;
      for (int o = 0; o < octaves; o++) {
        v4f n = gradient ? perlin_layer(u, w) : value_layer(u, w);
        sum += n * amp;
        total += amp;
        amp *= 0.5f;
        // Turns the plane by about 30 degrees and scales it by sqrt(1.7^2 + 1), about 1.97, so the
        // lattices of successive octaves do not line up. Both new values need the old u and w,
        // hence the temporaries.
        v4f nu = 1.7f * u + w, nw = 1.7f * w - u;
        u = nu;
        w = nw;
      }
      // Dividing by the summed weights keeps the brightness the same for any octave count: three
      // octaves weigh 0.5 + 0.25 + 0.125 = 0.875.
      v4f s = total != 0.0f ? sum / total : splat(0.0f);
      // The last group may reach past the right edge; its extra lanes are computed but not
      // written. With w = 10 the group at 8 stores two pixels.
      for (int i = 0; i < 4 && x0 + i < v.w; i++)
        fx_put(v, x0 + i, y, pack565(cr * s[i], cg * s[i], cb * s[i], dither(x0 + i, y)));
    }
  }
}

void gen_plasma(const fx_view& v, float t, float p1, float p2, float cr, float cg, float cb) {
  float k = 0.05f * p1 + 0.004f;
  for (int y = 0; y < v.h; y++) {
    float a = (float)y * k;
    // This wave depends on the row alone, so it is taken out of the inner loop.
    float B = sin_turns(0.5f * a + 0.31f * t);
    for (int x = 0; x < v.w; x++) {
      float b = (float)x * k;
      // Four sines add up to -4..4, which the scale and offset bring to 0..1. With p2 = 0 the
      // last, circular wave is the same over the whole picture and only pulses with time.
      float w = (sin_turns(0.17f * t + b) + B + sin_turns(0.5f * (a + b) + 0.23f * t) +
                 sin_turns((a * a + b * b) * p2 * 0.02f - 0.11f * t)) * 0.125f + 0.5f;
      // The field is used as a phase in turns, with the three components a third of a turn apart,
      // so its changes show as shifts of hue.
      fx_put(v, x, y,
             pack565((sin_turns(w) * 0.5f + 0.5f) * cr, (sin_turns(w + 0.333f) * 0.5f + 0.5f) * cg,
                           (sin_turns(0.666f + w) * 0.5f + 0.5f) * cb, dither(x, y)));
    }
  }
}

void gen_gradient(const fx_view& v, float p1, float p2, float p3, uint16_t color) {
  int r0, g0, b0, r1, g1, b1;
  unpack565(color, &r0, &g0, &b0);
  // p3 carries the end colour as a fraction of 65535: 0.5 becomes 32767, or 0x7FFF, which unpacks
  // to red 15, green 63, blue 31.
  unpack565((uint16_t)((uint64_t)fx_trunc64(p3 * 65535.0f) & 0xFFFFu), &r1, &g1, &b1);
  float fr = r0 / 31.0f, fg = g0 / 63.0f, fb = b0 / 31.0f;
  float tr = r1 / 31.0f, tg = g1 / 63.0f, tb = b1 / 31.0f;
  // p1 is the direction in turns, the cosine being the sine a quarter turn on: 0 runs left to
  // right, 0.25 top to bottom.
  float c = sin_turns(0.25f + p1), s = sin_turns(p1);
  // Both axes are scaled by the longer side, so the ramp keeps its angle in a view that is not
  // square. In a 100 by 50 view a vertical ramp covers only about 0.25 to 0.74.
  float inv = 1.0f / (float)std::max(v.w, v.h);
  bool linear = p2 < 0.5f;
  for (int y = 0; y < v.h; y++) {
    float dy = (float)y - (float)v.h * 0.5f;
    for (int x = 0; x < v.w; x++) {
      float dx = (float)x - (float)v.w * 0.5f, f;
      if (linear) {
        f = fx_clamp01(dx * c * inv + 0.5f + dy * s * inv);
      } else {
        float ux = dx * inv, uy = dy * inv;
        // The end colour is reached at half the longer side from the centre, and everything
        // farther out stays at it.
        f = std::min(1.0f, 2.0f * std::sqrt(ux * ux + uy * uy));
      }
      fx_put(v, x, y, pack565(fr + (tr - fr) * f, fg + (tg - fg) * f, fb + (tb - fb) * f, dither(x, y)));
    }
  }
}

// Draws a shape from its signed distance d in pixels, negative inside. p1 below 0.34 gives a
// circle, below 0.67 a sharp square, and from there a square with corners of radius D; p3 = 1
// makes D equal to R, which is a circle again.
void gen_sdf(const fx_view& v, float p1, float p2, float p3, float p4, float cr, float cg, float cb) {
  float R = (float)std::min(v.w, v.h) * 0.5f * (0.85f * p2 + 0.1f);
  float D = p1 < 0.67f ? 0.0f : p3 * R;
  float soft = 24.0f * p4 + 1.0f;
  for (int y = 0; y < v.h; y++) {
    float dy = (float)y - (float)v.h * 0.5f;
    for (int x = 0; x < v.w; x++) {
      float dx = (float)x - (float)v.w * 0.5f, d;
      if (p1 < 0.34f) {
        d = std::sqrt(dx * dx + dy * dy) - R;
      } else {
        // The box is shrunk by D and the distance reduced by D again, which rounds the corners
        // without moving the sides. With R = 40, D = 10 and a point 50 right of the centre, qx =
        // 20 and qy = -30, so d = 20 - 10 = 10.
        float qx = std::fabs(dx) - (R - D), qy = std::fabs(dy) - (R - D);
        float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
        d = std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - D;
      }
      // The edge fades over soft pixels, half of them on each side of the outline, where coverage
      // is 0.5.
      float cov = fx_clamp01(0.5f - d / soft);
      fx_put(v, x, y, pack565(cr * cov, cg * cov, cb * cov, dither(x, y)));
    }
  }
}

// --- filters ------------------------------------------------------------

void filter_bloom(const fx_view& dst, const fx_view& src0, float p1, float p2, float p3) {
  // The original is needed again after dst has been overwritten with the glow, so it must not be
  // read from memory that dst shares.
  fx_view src = readable_source(dst, src0);
  int32_t T = fx_trunc(31.0f * p1);
  int32_t P = passes_of(p2);
  float G = 2.0f * p3;
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, g, b;
      uint16_t p = fx_get(src, x, y);
      unpack565(p, &r, &g, &b);
      // Brightness is the mean of the components on a 0..31 scale. The test is strict, so p1 = 1
      // lets no pixel through and the picture comes out unchanged.
      fx_put(dst, x, y, ((g >> 1) + r + b) / 3 > T ? p : 0);
    }
  for (int i = 0; i < P; i++) blur5(dst);
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, g, b, br, bg, bb;
      unpack565(fx_get(src, x, y), &r, &g, &b);
      unpack565(fx_get(dst, x, y), &br, &bg, &bb);
      // The glow is added to the original, not blended with it, and the sum is held to each
      // component's range; 64-bit sums leave room for a large gain.
      fx_put(dst, x, y,
             pack_ints(fx_clampi(r + (int64_t)fx_trunc(br * G), 0, 31), fx_clampi(g + (int64_t)fx_trunc(bg * G), 0, 63),
                       fx_clampi(b + (int64_t)fx_trunc(bb * G), 0, 31)));
    }
}

// dst must still hold the previous result, since its faded content is the trail. k stops at 255,
// so a product shifted down by 8 loses at least one level: 31 * 255 >> 8 is 30. Trails therefore
// die out under a black source even at full strength.
void filter_feedback(const fx_view& dst, const fx_view& src0, float p1) {
  fx_view src = readable_source(dst, src0);
  int k = fx_clampi(fx_trunc(256.0f * p1), 0, 255);
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, g, b, dr, dg, db;
      unpack565(fx_get(src, x, y), &r, &g, &b);
      unpack565(fx_get(dst, x, y), &dr, &dg, &db);
      fx_put(dst, x, y,
             pack_ints(std::min(31, r + ((dr * k) >> 8)), std::min(63, g + ((dg * k) >> 8)),
                       std::min(31, b + ((db * k) >> 8))));
    }
}

void filter_crt(const fx_view& dst, const fx_view& src0, float p1, float p2, float p3) {
  fx_view src = readable_source(dst, src0);
  // Adding a half rounds the colour shift to the nearest pixel, 0 to 4 for p3 in 0..1.
  int64_t s = fx_trunc(4.0f * p3 + 0.5f);
  float hw = (float)dst.w * 0.5f, hh = (float)dst.h * 0.5f;
  // Scaled so that the squared distance at a corner gives 2 * p2: with p2 = 0.5 the darkening just
  // reaches black there.
  float norm = 2.0f * p2 / (hw * hw + hh * hh);
  for (int y = 0; y < dst.h; y++) {
    float dy = (float)y - hh;
    for (int x = 0; x < dst.w; x++) {
      float dx = (float)x - hw;
      float o = 1.0f - (dx * dx + dy * dy) * norm;
      // Written as a negated test so that a NaN, for which every comparison is false, also becomes
      // 0.
      if (!(o > 0.0f)) o = 0.0f;
      if (y & 1) o *= 1.0f - p1;
      int r, g, b, unused;
      // Red comes from s pixels to the left and blue from s to the right, with the edge pixel
      // repeated. Pixels to the left have been written by then, so reading them from dst itself
      // would smear the shift along the row.
      unpack565(fx_get(src, fx_clampi(x - s, 0, dst.w - 1), y), &r, &unused, &unused);
      unpack565(fx_get(src, x, y), &unused, &g, &unused);
      unpack565(fx_get(src, fx_clampi(x + s, 0, dst.w - 1), y), &unused, &unused, &b);
      fx_put(dst, x, y,
             pack_ints(fx_clampi(fx_trunc(r * o), 0, 31), fx_clampi(fx_trunc(g * o), 0, 63),
                       fx_clampi(fx_trunc(b * o), 0, 31)));
    }
  }
}

// L levels of a component already held to 0..max; fewer than one level leaves it.
inline int posterise(int c, int64_t L, int range) {
  if (L < 1) return c;
  int64_t lc = L * c;
  // Rounds down to a multiple of range / L: c = 20 with L = 4 and range 32 gives 80, then 64, then
  // 16.
  return (int)((lc - lc % range) / L);
}

void filter_grade(const fx_view& dst, const fx_view& src0, float p1, float p2) {
  fx_view src = readable_source(dst, src0);
  // The gain runs from 0.5 to 2, and p2 = 1/3 leaves the brightness alone. It is applied and
  // clamped before posterising, which expects components already in range.
  float g = 1.5f * p2 + 0.5f;
  int64_t L = (int64_t)fx_trunc(14.0f * p1) + 1;
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, gr, b;
      unpack565(fx_get(src, x, y), &r, &gr, &b);
      r = posterise(fx_clampi(fx_trunc(r * g), 0, 31), L, 32);
      gr = posterise(fx_clampi(fx_trunc(gr * g), 0, 63), L, 64);
      b = posterise(fx_clampi(fx_trunc(b * g), 0, 31), L, 32);
      fx_put(dst, x, y, pack_ints(r, gr, b));
    }
}

void filter_sobel(const fx_view& dst, const fx_view& src0, float p1) {
  // Luminance a row ahead of the writer, in a ring of three rows held one
  // pixel wider at both ends; dst may be src, and a source that overlaps dst
  // any other way is read from a copy.
  const fx_view src = dst.px == src0.px && dst.stride == src0.stride ? src0 : readable_source(dst, src0);
  const int w = src.w, h = src.h;
  // Without scratch rows dst is left untouched, though filter still returns true.
  if (!sobel_rows(w)) return;
  const int wide = w + 2;
  auto luma_row = [&](int row) {
    int16_t* out = sobel_luma + (size_t)(row % 3) * wide;
    const uint8_t* in = src.px + row * src.stride;
    for (int x = 0; x < w; x++) {
      uint16_t p;
      std::memcpy(&p, in + 2 * x, 2);
      out[x + 1] = (int16_t)((p >> 11) + ((p >> 6) & 31) + (p & 31));  // red, green >> 1, blue
    }
    // Repeating the edge pixels lets the sums below read one column to either side without
    // clamping.
    out[0] = out[1];
    out[w + 1] = out[w];
  };
  auto slot = [&](int row) { return sobel_luma + (size_t)(row % 3) * wide; };
  const float scale = 0.5f * p1 + 0.05f;
  const sobel_steps steps = sobel_fit(scale);
  int16_t* V = sobel_sum;  // up + 2 mid + down of each column
  int16_t* D = sobel_sum + wide;  // down - up
  luma_row(0);
  for (int y = 0; y < h; y++) {
    // Row y + 1 must be read before row y is written, and it takes the slot of row y - 2, which is
    // no longer needed. At the top and bottom the edge row stands in for its missing neighbour.
    if (y + 1 < h) luma_row(y + 1);
    const int16_t* up = slot(std::max(0, y - 1));
    const int16_t* mid = slot(y);
    const int16_t* dn = slot(std::min(h - 1, y + 1));
    for (int x = 0; x < wide; x++) {
      // The 3 by 3 kernels are split into a column step here and a row step in sum. Luminance is
      // at most 93, so V is at most 372 and the final sum at most 744, well inside 16 bits.
      V[x] = (int16_t)(up[x] + 2 * mid[x] + dn[x]);
      D[x] = (int16_t)(dn[x] - up[x]);
    }
    uint8_t* row = dst.px + y * dst.stride;
    auto sum = [&](int x) {
      int16_t gx = (int16_t)(V[x + 2] - V[x]);
      int16_t gy = (int16_t)(D[x] + 2 * D[x + 1] + D[x + 2]);
      return (uint16_t)((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy));
    };
    if (steps.found) {
      const uint16_t hi = steps.hi, lo = steps.lo;
      const int shift = steps.shift;
      for (int x = 0; x < w; x++) {
        uint16_t s = sum(x);
        // Multiplies by the fixed-point number hi + lo / 65536 and shifts down, all in 16-bit
        // lanes. This is right only while the product before the shift fits 16 bits, so the steps
        // from sobel_fit must suit the whole range of sums.
        uint16_t q = (uint16_t)((uint16_t)(s * hi) + (uint16_t)(((uint32_t)s * lo) >> 16)) >> shift;
        uint16_t grey = (uint16_t)((q < 31 ? q : 31) * 0x841);  // v << 11 | v << 6 | v
        std::memcpy(row + 2 * x, &grey, 2);
      }
    } else {
      for (int x = 0; x < w; x++) {
        uint16_t grey = (uint16_t)(sobel_level(sum(x), scale) * 0x841);
        std::memcpy(row + 2 * x, &grey, 2);
      }
    }
  }
}

// One 1-4-6-4-1 pass over rows then columns, in place. Each row is filtered
// from a copy held two pixels wider at both ends (the edge pixel repeated), so
// the loops need no clamping; the rows filtered, spread, wait in a ring of
// five for the column step, which writes a row once the two below it are in.
void blur5(const fx_view& v) {
  const int w = v.w, h = v.h;
  if (!blur_buffers(w)) return;
  uint32_t* pad = blur_pad;
  auto filter_row = [&](int row) {
    uint32_t* out = blur_ring + (size_t)(row % 5) * w;
    const uint8_t* in = v.px + row * v.stride;
    for (int x = 0; x < w; x++) {
      uint16_t p;
      std::memcpy(&p, in + 2 * x, 2);
      pad[x + 2] = spread(p);
    }
    pad[0] = pad[1] = pad[2];
    pad[w + 3] = pad[w + 2] = pad[w + 1];
    // The weights add up to 16, so a sum needs four more bits per component. Packing back to
    // RGB565 between the two passes frees those bits for the column step.
    for (int x = 0; x < w; x++) out[x] = spread(unspread16(kernel(pad[x], pad[x + 1], pad[x + 2], pad[x + 3], pad[x + 4])));
  };
  auto slot = [&](int row) { return blur_ring + (size_t)(row % 5) * w; };
  filter_row(0);
  if (h > 1) filter_row(1);
  for (int y = 0; y < h; y++) {
    // The new row takes the slot of row y - 3. Rows y - 2 to y are already in the ring without the
    // column step, so overwriting row y in the view does not disturb later rows.
    if (y + 2 < h) filter_row(y + 2);
    // Rows beyond the top or bottom repeat the edge row; in a view one row high all five are row
    // 0.
    const uint32_t* a = slot(std::max(0, y - 2));
    const uint32_t* b = slot(std::max(0, y - 1));
    const uint32_t* c = slot(y);
    const uint32_t* d = slot(std::min(h - 1, y + 1));
    const uint32_t* e = slot(std::min(h - 1, y + 2));
    uint8_t* row = v.px + y * v.stride;
    for (int x = 0; x < w; x++) {
      uint16_t p = unspread16(kernel(a[x], b[x], c[x], d[x], e[x]));
      std::memcpy(row + 2 * x, &p, 2);
    }
  }
}

bool render(const fx_view& v, int kind, float t, float p1, float p2, float p3, float p4, uint16_t color) {
  // The kind is checked before any drawing, so a refused call leaves the view as it was.
  if (kind < 0 || kind >= SHADE_GENERATORS) return false;
  int r, g, b;
  unpack565(color, &r, &g, &b);
  float cr = r / 31.0f, cg = g / 63.0f, cb = b / 31.0f;
  switch (kind) {
    // Static and gradient take the colour word itself, one as the key of its cached palette and
    // the other to unpack beside its end colour; the rest take the components scaled to 0..1.
    case SHADE_STATIC: gen_static(v, t, p1, p2, color); break;
    case SHADE_VALUE: gen_noise<false>(v, t, p1, p2, p3, cr, cg, cb); break;
    case SHADE_PERLIN: gen_noise<true>(v, t, p1, p2, p3, cr, cg, cb); break;
    case SHADE_PLASMA: gen_plasma(v, t, p1, p2, cr, cg, cb); break;
    case SHADE_GRADIENT: gen_gradient(v, p1, p2, p3, color); break;
    case SHADE_SDF: gen_sdf(v, p1, p2, p3, p4, cr, cg, cb); break;
  }
  return true;
}


bool filter(const fx_view& dst, const fx_view& src, int kind, float p1, float p2, float p3) {
  if (kind < 0 || kind >= SHADE_FILTERS || dst.w != src.w || dst.h != src.h) return false;
  switch (kind) {
    case SHADE_BLUR: {
      // The blur works in place, so the source is copied first and zero passes give a plain copy.
      copy_into(dst, src);
      int32_t n = passes_of(p1);
      for (int i = 0; i < n; i++) blur5(dst);
      break;
    }
    case SHADE_BLOOM: filter_bloom(dst, src, p1, p2, p3); break;
    case SHADE_FEEDBACK: filter_feedback(dst, src, p1); break;
    case SHADE_CRT: filter_crt(dst, src, p1, p2, p3); break;
    case SHADE_GRADE: filter_grade(dst, src, p1, p2); break;
    case SHADE_SOBEL: filter_sobel(dst, src, p1); break;
  }
  return true;
}
