// The fire's kernels, included twice by fire.cpp: once for baseline x86-64 and
// once for x86-64-v3 (see uvo/cpu/cpu_level.h), each time inside a namespace of its
// own. No include guard on purpose.

// Four pixels at a time: the same arithmetic as simplex() and fbm() in fire.cpp, in
// the compiler's vector types (SSE2 on any x86-64), so every pixel equals what
// the scalar functions give for it.
using namespace fx4;

[[gnu::always_inline]] inline v4f corner4(v4f x, v4f y, v4u i, v4u j) {
  v4f a = splat(0.5f) - (x * x + y * y);
  a = a > 0.0f ? a : splat(0.0f);
  v4f gx, gy;
  grad4(hash4(i, j), &gx, &gy);
  a *= a;
  return a * a * (gx * x + gy * y);
}

[[gnu::always_inline]] inline v4f simplex4(v4f x, v4f y) {
  v4f s = (x + y) * F2;
  v4i i = floor4(x + s), j = floor4(y + s);
  v4f t = to_f((v4i)((v4u)i + (v4u)j)) * G2;
  v4f x0 = x - to_f(i) + t, y0 = y - to_f(j) + t;
  v4i i1 = (x0 >= y0) & 1, j1 = 1 - i1;
  v4f x1 = x0 - to_f(i1) + G2, y1 = y0 - to_f(j1) + G2;
  v4f x2 = x0 - 1.0f + G2x2, y2 = y0 - 1.0f + G2x2;
  v4u ui = (v4u)i, uj = (v4u)j;
  v4f n = corner4(x0, y0, ui, uj) + corner4(x1, y1, ui + (v4u)i1, uj + (v4u)j1) + corner4(x2, y2, ui + 1, uj + 1);
  return n == n ? 70.0f * n : splat(0.0f);
}

[[gnu::always_inline]] inline v4f fbm4(v4f x, v4f y) {
  return octaves(x, y, [](v4f a, v4f b) { return simplex4(a, b); });
}

inline v4f clamp4(v4f v, float lo, float hi) {  // NaN goes to lo
  v = v > lo ? v : splat(lo);
  return v < hi ? v : splat(hi);
}

// The colours of the four pixels of row m from column x0.
template <bool warp>
v4i fire4(int x0, float m, float t, float fw, float iw, float ih) {
  const float o = 5.0f * m * m;
  v4f r = lane_x(x0) / fw;
  v4f nx = r, ny = splat(m);
  if (warp) {
    v4f p = r - 0.01f * t, q = splat(0.3f * m - 0.3f * t);
    v4f f0 = fbm4(p, q), fx = fbm4(p + iw, q), fy = fbm4(p, q + ih);
    nx = r + clamp4((f0 - fx) * 40.0f * 0.1f, -1.0f, 1.0f);
    ny = m + clamp4((f0 - fy) * 40.0f * 0.1f, -1.0f, 1.0f);
  }
  v4f n = fbm4(8.0f * (nx - 0.01f * t), 8.0f * (0.5f * ny - 0.5f * t));
  v4f n2 = n * n;
  v4f red = clamp4(2.0f * o * n2, 0.0f, 1.0f), green = clamp4(2.0f * o * n2 * n2, 0.0f, 1.0f);
  v4f blue = clamp4(o * n2 * n2 * n, 0.0f, 1.0f);
  return __builtin_convertvector(red * 31.0f + 0.5f, v4i) << 11 |
         __builtin_convertvector(green * 63.0f + 0.5f, v4i) << 5 | __builtin_convertvector(blue * 31.0f + 0.5f, v4i);
}
void render(const fx_view& v, float t, bool warp) {
  const float fw = (float)v.w, fh = (float)v.h;
  const float iw = 1.0f / fw, ih = 1.0f / fh;
  for (int y = 0; y < v.h; y++) {
    float m = (float)y / fh;
    for (int x0 = 0; x0 < v.w; x0 += 4) {
      v4i px = warp ? fire4<true>(x0, m, t, fw, iw, ih) : fire4<false>(x0, m, t, fw, iw, ih);
      int n = v.w - x0 < 4 ? v.w - x0 : 4;
      for (int k = 0; k < n; k++) fx_put(v, x0 + k, y, (uint16_t)px[k]);
    }
  }
}

