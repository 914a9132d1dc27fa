// The rasterizer's kernels, included twice by mesh_render.cpp: once for
// baseline x86-64 and once for x86-64-v3 (see uvo/cpu/cpu_level.h), each time inside a
// namespace of its own. No include guard on purpose.

template <bool TEX, typename PIX>
void fill_span(const target& t, const paint& p, int32_t y, const span_end& l, const span_end& r) {
  // A pixel belongs to the span when its centre, x + 0.5, lies between the two ends, both
  // included: ends 2.3 and 5.5 give pixels 2 to 5. The limits are clamped while still floats, so
  // the casts below stay in range.
  float fx0 = std::ceil(l.x - 0.5f), fx1 = std::floor(r.x - 0.5f);
  if (fx0 < 0) fx0 = 0;
  if (fx1 > (float)(t.w - 1)) fx1 = (float)(t.w - 1);
  if (!(fx0 <= fx1)) return;  // NaN too
  int32_t x0 = (int32_t)fx0, x1 = (int32_t)fx1;
  float width = r.x - l.x;
  // A span of almost no width gets zero gradients, so its pixel takes the left end's values
  // instead of dividing by about zero.
  float iw = width > 1e-9f ? 1.0f / width : 0.0f;
  float off = ((float)x0 + 0.5f) - l.x;
  float dz = (r.z - l.z) * iw;
  // Both values fit 32 bits, and 64-bit sums keep the running depth from overflowing across a row.
  int64_t d = depth_fixed(l.z + off * dz), step = depth_step(dz);
  uint16_t* zb = t.depth + (int64_t)y * t.w;
  PIX* row = (PIX*)(t.pixels + (int64_t)y * t.stride);
  if constexpr (!TEX) {
    PIX value = (PIX)p.flat;
    for (int32_t x = x0; x <= x1; x++, d += step) {
      if (d < 0) continue;
      uint16_t dv = d > 65535 ? 65535 : (uint16_t)d;
      // Depth grows with 1 / distance, so larger is nearer: distance 2 stores 53084, distance 3
      // stores 35389. On a tie the earlier triangle stays, and depth 0 never beats a cleared
      // buffer.
      if (dv > zb[x]) {
        zb[x] = dv;
        row[x] = value;
      }
    }
  } else {
    float du = (r.u - l.u) * iw, dv_ = (r.v - l.v) * iw;
    float u = l.u + off * du, v = l.v + off * dv_;
    const surf_image* tex = p.tex;
    for (int32_t x = x0; x <= x1; x++, d += step, u += du, v += dv_) {
      if (d < 0) continue;
      uint16_t dv = d > 65535 ? 65535 : (uint16_t)d;
      if (dv <= zb[x]) continue;
      zb[x] = dv;
      uint32_t texel = surf_image_row32(tex, texel_at(v, tex->h))[texel_at(u, tex->w)];
      row[x] = pack<PIX>((((texel >> 16) & 255) * p.r) >> 8, (((texel >> 8) & 255) * p.g) >> 8,
                         ((texel & 255) * p.b) >> 8);
    }
  }
}

void edge_setup(edge* e, const surf_mesh_vertex* s, const surf_mesh_vertex* end, const float* us, const float* ue) {
  e->sx = s->x;
  e->sy = s->y;
  e->ey = end->y;
  e->dy = end->y - s->y;
  float inv = std::fabs(e->dy) > 1e-9f ? 1.0f / e->dy : 0.0f;
  e->kx = (end->x - s->x) * inv;
  e->sz = s->z;
  e->kz = (end->z - s->z) * inv;
  e->su = us ? us[0] : 0;
  e->sv = us ? us[1] : 0;
  e->ku = us ? (ue[0] - us[0]) * inv : 0;
  e->kv = us ? (ue[1] - us[1]) * inv : 0;
}

template <bool TEX, typename PIX>
void fill_triangle(const target& t, const surf_mesh_vertex* const v[3], const paint& p) {
  float lo = std::fmin(v[0]->y, std::fmin(v[1]->y, v[2]->y));
  float hi = std::fmax(v[0]->y, std::fmax(v[1]->y, v[2]->y));
  float fy0 = std::ceil(lo - 0.5f), fy1 = std::floor(hi - 0.5f);
  if (fy0 < 0) fy0 = 0;
  if (fy1 > (float)(t.h - 1)) fy1 = (float)(t.h - 1);
  if (!(fy0 <= fy1)) return;
  int32_t y0 = (int32_t)fy0, y1 = (int32_t)fy1;
  edge e[3];
  // Edge i runs from corner i to the next, wrapping from 2 to 0; the texture coordinates follow
  // the same corner order.
  for (int32_t i = 0; i < 3; i++) {
    int32_t j = i == 2 ? 0 : i + 1;
    edge_setup(&e[i], v[i], v[j], TEX ? p.uv + 2 * i : nullptr, TEX ? p.uv + 2 * j : nullptr);
  }
  for (int32_t y = y0; y <= y1; y++) {
    float yc = (float)y + 0.5f;
    span_end l{}, r{};
    bool found = false;
    for (const edge& k : e) {
      if (k.dy == 0.0f) continue;
      // The lower y is included and the higher one is not, so a row through a shared corner counts
      // once when the edges continue downwards: with edges 2 to 5 and 5 to 9, a centre at 5 meets
      // only the second.
      if (!((k.sy <= yc && yc < k.ey) || (k.ey <= yc && yc < k.sy))) continue;
      float dt = yc - k.sy;
      span_end at{k.sx + dt * k.kx, k.sz + dt * k.kz, k.su + dt * k.ku, k.sv + dt * k.kv};
      if (!found) {
        l = r = at;
        found = true;
      } else if (at.x < l.x) {
        l = at;
      } else if (at.x > r.x) {
        r = at;
      }
    }
    if (found) fill_span<TEX, PIX>(t, p, y, l, r);
  }
}

template <typename PIX>
void fill_any(const target& t, const surf_mesh_vertex* const v[3], const paint& p) {
  // Chosen once per triangle, so the pixel loop has no texture test.
  if (p.tex)
    fill_triangle<true, PIX>(t, v, p);
  else
    fill_triangle<false, PIX>(t, v, p);
}

// Every triangle of the mesh, culled, shaded and filled.
void draw(const surf_mesh* mesh, const target& t, const rotation& rot, bool wide, int32_t cull) {
  for (int32_t i = 0; i < mesh->tri_count; i++) {
    const uint16_t* c = mesh->corners + 3 * i;
    const surf_mesh_vertex* v[3] = {&SCRATCH.verts[c[0]], &SCRATCH.verts[c[1]], &SCRATCH.verts[c[2]]};
    // Twice the signed area on screen, where y grows downwards; front faces come out negative.
    // Corners (0,0), (0,10), (10,0) give -100.
    float w = (v[2]->y - v[0]->y) * (v[1]->x - v[0]->x) - (v[1]->y - v[0]->y) * (v[2]->x - v[0]->x);
    bool back = !(w < 0);
    // Positive cull drops every back face, zero keeps them, and negative keeps only double-sided
    // ones; zero area is dropped in each mode.
    if (back && (cull > 0 || w == 0 || (cull < 0 && !(mesh->flags[i] & 1)))) continue;
    uint32_t k = shade_factor(rot, mesh->normals + 3 * i, back);
    const uint8_t* rgb = mesh->colors + 3 * i;
    paint p{};
    // The shade is in 256ths: colour 200 with k 128 becomes 100.
    p.r = (rgb[0] * k) >> 8;
    p.g = (rgb[1] * k) >> 8;
    p.b = (rgb[2] * k) >> 8;
    if (p.r > 255) p.r = 255;
    if (p.g > 255) p.g = 255;
    if (p.b > 255) p.b = 255;
    p.flat = wide ? pack<uint32_t>(p.r, p.g, p.b) : pack<uint16_t>(p.r, p.g, p.b);
    if (is_textured(mesh, i, &p.tex)) p.uv = mesh->uvs + 6 * i;
    if (wide)
      fill_any<uint32_t>(t, v, p);
    else
      fill_any<uint16_t>(t, v, p);
  }
}
