"""The pixel effects c_fire and c_shade: their pictures against a float32
model of the formulas, the error rules, and images that are plain objects."""
import math

import numpy as np
import pytest

import c_fire
import c_shade

F = np.float32
W, H = 32, 24


class Plain(bytearray):
    """Any buffer with w, h, stride and flush() is an image."""

    def __init__(self, w, h, stride=None, size=None):
        stride = 2 * w if stride is None else stride
        super().__init__(stride * h if size is None else size)
        self.w, self.h, self.stride, self.flushes = w, h, stride, 0

    def flush(self):
        self.flushes += 1

    def words(self):
        a = np.frombuffer(bytes(self), dtype='<u2')
        return a[: self.h * self.stride // 2].reshape(self.h, self.stride // 2)[:, : self.w].astype(np.int64)


def components(words):
    return words >> 11, (words >> 5) & 63, words & 31


def assert_within_one_step(got, want):
    for name, g, w in zip('rgb', components(got), components(want)):
        worst = int(np.abs(g - w).max())
        assert worst <= 1, f'{name} differs by {worst} at {np.argwhere(np.abs(g - w) > 1)[:4].tolist()}'


# --- the float32 model ---------------------------------------------------

def hash32(i, j):
    with np.errstate(over='ignore'):
        h = i.astype(np.uint32) * np.uint32(374761393) + j.astype(np.uint32) * np.uint32(668265263)
        h ^= h >> np.uint32(13)
        h *= np.uint32(1274126177)
        h ^= h >> np.uint32(16)
    return h


def grad(i, j):
    h = hash32(i, j)
    return ((h & 0xFFFF).astype(F) * F(1 / 32768) - F(1), (h >> 16).astype(F) * F(1 / 32768) - F(1))


def floor_i(x):
    return np.floor(x).astype(np.int64)


def simplex2(x, y):
    s = (x + y) * F(0.36602542)
    i, j = floor_i(x + s), floor_i(y + s)
    t = (i + j).astype(F) * F(0.21132487)
    x0, y0 = x - i.astype(F) + t, y - j.astype(F) + t
    i1 = (x0 >= y0).astype(np.int64)
    j1 = 1 - i1
    x1, y1 = x0 - i1.astype(F) + F(0.21132487), y0 - j1.astype(F) + F(0.21132487)
    x2, y2 = x0 - F(1) + F(0.42264974), y0 - F(1) + F(0.42264974)
    total = np.zeros_like(x)
    for cx, cy, ci, cj in ((x0, y0, i, j), (x1, y1, i + i1, j + j1), (x2, y2, i + 1, j + 1)):
        a = F(0.5) - (cx * cx + cy * cy)
        gx, gy = grad(ci, cj)
        a2 = a * a
        total = total + np.where(a > 0, a2 * a2 * (gx * cx + gy * cy), F(0))
    return F(70) * total


def fbm(x, y):
    o = [simplex2(x, y)]
    for _ in range(3):
        x, y = F(1.6) * x + F(1.2) * y, F(-1.2) * x + F(1.6) * y
        o.append(simplex2(x, y))
    return (F(0.5) * o[0] + F(0.25) * o[1] + F(0.125) * o[2] + F(0.0625) * o[3]) * F(0.5) + F(0.5)


def grid(w=W, h=H):
    y, x = np.mgrid[0:h, 0:w]
    return x, y


def fire_model(t, warp):
    t = F(t)
    x, y = grid()
    m, r = y.astype(F) / F(H), x.astype(F) / F(W)
    o = F(5) * m * m
    nx, ny = r, m
    if warp:
        p, q = r - F(0.01) * t, F(0.3) * m - F(0.3) * t
        v = fbm(p, q)
        dx = np.clip((v - fbm(p + F(1) / F(W), q)) * F(40) * F(0.1), -1, 1).astype(F)
        dy = np.clip((v - fbm(p, q + F(1) / F(H))) * F(40) * F(0.1), -1, 1).astype(F)
        nx, ny = r + dx, m + dy
    n = fbm(F(8) * (nx - F(0.01) * t), F(8) * (F(0.5) * ny - F(0.5) * t))
    n2 = n * n
    red = np.clip(F(2) * o * n2, 0, 1)
    green = np.clip(F(2) * o * n2 * n2, 0, 1)
    blue = np.clip(o * n2 * n2 * n, 0, 1)
    q = lambda c, k: np.trunc(c * F(k) + F(0.5)).astype(np.int64)
    return q(red, 31) << 11 | q(green, 63) << 5 | q(blue, 31)


BAYER = np.array([0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5])


def pack(r, g, b):
    x, y = grid()
    e = (BAYER[(x & 3) + 4 * (y & 3)].astype(F) - F(7.5)) * F(0.0625)
    red = np.clip(np.trunc(r * F(31) + e + F(0.5)), 0, 31).astype(np.int64)
    green = np.clip(np.trunc(g * F(63) + F(2) * e + F(0.5)), 0, 63).astype(np.int64)
    blue = np.clip(np.trunc(b * F(31) + e + F(0.5)), 0, 31).astype(np.int64)
    return red << 11 | green << 5 | blue


def fractions(color):
    return F(color >> 11) / F(31), F((color >> 5) & 63) / F(63), F(color & 31) / F(31)


TABLE = np.sin(np.arange(257, dtype=F) * F(0.024543693)).astype(F)


def sin_turns(x):
    f = (x - np.floor(x)) * F(256)
    a = np.clip(np.trunc(f), 0, 256).astype(np.int64)
    f = np.where(a >= 256, F(0), f)
    a = np.where(a >= 256, 0, a)
    return TABLE[a] + (f - a.astype(F)) * (TABLE[a + 1] - TABLE[a])


def static_model(t, p1, p2, color):
    run, block = max(1, int(23 * F(p1)) + 1), max(1, int(23 * F(p2)) + 1)
    r, g, b = color >> 11, (color >> 5) & 63, color & 31
    pal = [(i * r // 255) << 11 | (i * g // 255) << 5 | (i * b // 255) for i in range(256)]
    s = (int(F(t) * F(65536)) & 0xFFFFFFFF) ^ 0x5BD1E995 or 0x9E3779B9
    out = np.zeros((H, W), np.int64)
    for y0 in range(0, H, block):
        for x0 in range(0, W, run):
            s ^= (s << 13) & 0xFFFFFFFF
            s ^= s >> 17
            s ^= (s << 5) & 0xFFFFFFFF
            out[y0, x0:x0 + run] = pal[s & 0xFF]
        out[y0:y0 + block] = out[y0]
    return out


def noise_model(gradient, t, p1, p2, p3, color):
    k = F(0.09) * F(p1) + F(0.004)
    x, y = grid()
    u, v = x.astype(F) * k, y.astype(F) * k + F(0.5) * F(p3) * F(t)
    amp, total, acc = F(0.5), F(0), np.zeros((H, W), F)
    for _ in range(min(24, int(4 * F(p2)) + 1)):
        A, B = floor_i(u), floor_i(v)
        fx, fy = u - A.astype(F), v - B.astype(F)
        if gradient:
            def dot(i, j, ox, oy):
                gx, gy = grad(i, j)
                return gx * ox + gy * oy
            d00, d10 = dot(A, B, fx, fy), dot(A + 1, B, fx - F(1), fy)
            d01, d11 = dot(A, B + 1, fx, fy - F(1)), dot(A + 1, B + 1, fx - F(1), fy - F(1))
            sx = ((F(6) * fx - F(15)) * fx + F(10)) * fx * fx * fx
            sy = ((F(6) * fy - F(15)) * fy + F(10)) * fy * fy * fy
        else:
            h01 = lambda i, j: (hash32(i, j) >> 8).astype(F) * F(1 / 16777216)
            d00, d10, d01, d11 = h01(A, B), h01(A + 1, B), h01(A, B + 1), h01(A + 1, B + 1)
            sx, sy = fx * fx * (F(3) - F(2) * fx), fy * fy * (F(3) - F(2) * fy)
        top, bot = d00 + (d10 - d00) * sx, d01 + (d11 - d01) * sx
        n = top + (bot - top) * sy
        if gradient:
            n = n * F(0.5) + F(0.5)
        acc, total, amp = acc + n * amp, total + amp, amp * F(0.5)
        u, v = F(1.7) * u + v, F(1.7) * v - u
    s = acc / total if total else np.zeros((H, W), F)
    cr, cg, cb = fractions(color)
    return pack(cr * s, cg * s, cb * s)


def plasma_model(t, p1, p2, color):
    t, k = F(t), F(0.05) * F(p1) + F(0.004)
    x, y = grid()
    a, b = y.astype(F) * k, x.astype(F) * k
    B = sin_turns(F(0.5) * a + F(0.31) * t)
    w = (sin_turns(F(0.17) * t + b) + B + sin_turns(F(0.5) * (a + b) + F(0.23) * t)
         + sin_turns((a * a + b * b) * F(p2) * F(0.02) - F(0.11) * t)) * F(0.125) + F(0.5)
    cr, cg, cb = fractions(color)
    return pack((sin_turns(w) * F(0.5) + F(0.5)) * cr, (sin_turns(w + F(0.333)) * F(0.5) + F(0.5)) * cg,
                (sin_turns(F(0.666) + w) * F(0.5) + F(0.5)) * cb)


def gradient_model(p1, p2, p3, color):
    fr, fg, fb = fractions(color)
    tr, tg, tb = fractions(int(F(p3) * F(65535)) & 0xFFFF)
    c, s = sin_turns(np.array(F(0.25) + F(p1))), sin_turns(np.array(F(p1)))
    inv = F(1) / F(max(W, H))
    x, y = grid()
    dx, dy = x.astype(F) - F(W * 0.5), y.astype(F) - F(H * 0.5)
    if p2 < 0.5:
        f = np.clip(dx * c * inv + F(0.5) + dy * s * inv, 0, 1).astype(F)
    else:
        f = np.minimum(F(1), F(2) * np.sqrt((dx * inv) ** 2 + (dy * inv) ** 2))
    return pack(fr + (tr - fr) * f, fg + (tg - fg) * f, fb + (tb - fb) * f)


def sdf_model(p1, p2, p3, p4, color):
    R = F(min(W, H)) * F(0.5) * (F(0.85) * F(p2) + F(0.1))
    x, y = grid()
    dx, dy = x.astype(F) - F(W * 0.5), y.astype(F) - F(H * 0.5)
    if p1 < 0.34:
        d = np.sqrt(dx * dx + dy * dy) - R
    else:
        D = F(0) if p1 < 0.67 else F(p3) * R
        qx, qy = np.abs(dx) - (R - D), np.abs(dy) - (R - D)
        mx, my = np.maximum(qx, F(0)), np.maximum(qy, F(0))
        d = np.sqrt(mx * mx + my * my) + np.minimum(np.maximum(qx, qy), F(0)) - D
    cov = np.clip(F(0.5) - d / (F(24) * F(p4) + F(1)), 0, 1).astype(F)
    cr, cg, cb = fractions(color)
    return pack(cr * cov, cg * cov, cb * cov)


# --- pictures against the model -----------------------------------------

@pytest.mark.parametrize('t,warp', [(0.0, True), (1.7, True), (-3.25, True), (2.0, False), (50.0, False)])
def test_fire_matches_the_model(t, warp):
    img = Plain(W, H)
    us = c_fire.render(img, t, warp)
    assert isinstance(us, int) and us >= 0 and img.flushes == 1
    got = img.words()
    assert (got[0] == 0).all()
    assert_within_one_step(got, fire_model(t, warp))


CASES = [
    (c_shade.STATIC, 0.0, (0.5, 0.5, 0.5, 0.5), 0xFFFF, lambda: static_model(0.0, 0.5, 0.5, 0xFFFF)),
    (c_shade.STATIC, 3.3, (0.1, 0.9, 0.5, 0.5), 0xF81F, lambda: static_model(3.3, 0.1, 0.9, 0xF81F)),
    (c_shade.VALUE, 1.0, (0.5, 0.5, 0.5, 0.5), 0xFFFF, lambda: noise_model(False, 1.0, 0.5, 0.5, 0.5, 0xFFFF)),
    (c_shade.VALUE, -2.0, (0.9, 1.0, 0.3, 0.5), 0x07E0, lambda: noise_model(False, -2.0, 0.9, 1.0, 0.3, 0x07E0)),
    (c_shade.PERLIN, 1.0, (0.5, 0.5, 0.5, 0.5), 0xFFFF, lambda: noise_model(True, 1.0, 0.5, 0.5, 0.5, 0xFFFF)),
    (c_shade.PERLIN, 7.0, (0.2, 0.75, 1.0, 0.5), 0xFD20, lambda: noise_model(True, 7.0, 0.2, 0.75, 1.0, 0xFD20)),
    (c_shade.PLASMA, 0.0, (0.5, 0.5, 0.5, 0.5), 0xFFFF, lambda: plasma_model(0.0, 0.5, 0.5, 0xFFFF)),
    (c_shade.PLASMA, 4.5, (1.0, 0.2, 0.5, 0.5), 0x7BEF, lambda: plasma_model(4.5, 1.0, 0.2, 0x7BEF)),
    (c_shade.GRADIENT, 0.0, (0.1, 0.2, 0.5, 0.5), 0xF800, lambda: gradient_model(0.1, 0.2, 0.5, 0xF800)),
    (c_shade.GRADIENT, 0.0, (0.0, 0.8, 0.03, 0.5), 0xFFFF, lambda: gradient_model(0.0, 0.8, 0.03, 0xFFFF)),
    (c_shade.SDF, 0.0, (0.2, 0.5, 0.5, 0.1), 0xFFFF, lambda: sdf_model(0.2, 0.5, 0.5, 0.1, 0xFFFF)),
    (c_shade.SDF, 0.0, (0.5, 0.7, 0.5, 0.0), 0x07FF, lambda: sdf_model(0.5, 0.7, 0.5, 0.0, 0x07FF)),
    (c_shade.SDF, 0.0, (0.9, 0.9, 0.4, 0.3), 0xFFE0, lambda: sdf_model(0.9, 0.9, 0.4, 0.3, 0xFFE0)),
]


@pytest.mark.parametrize('kind,t,params,color,model', CASES,
                         ids=[f'{k}-{i}' for i, (k, *_) in enumerate(CASES)])
def test_generators_match_the_model(kind, t, params, color, model):
    img = Plain(W, H, stride=2 * W + 6)  # padding between rows is left alone
    c_shade.render(img, kind, t, *params, color)
    assert img.flushes == 1
    assert_within_one_step(img.words(), model())
    pad = np.frombuffer(bytes(img), np.uint8).reshape(H, 2 * W + 6)[:, 2 * W:]
    assert not pad.any()


def test_static_follows_the_last_colour():
    img = Plain(W, H)
    c_shade.render(img, c_shade.STATIC, 1.0, 0.5, 0.5, 0.5, 0.5, 0xFFFF)
    assert img.words().any()
    for t in (0.0, 1.0, 123.4):
        c_shade.render(img, c_shade.STATIC, t, 0.5, 0.5, 0.5, 0.5, 0)
        assert not img.words().any()


def blur_model(words, passes):
    r, g, b = (c.copy() for c in components(words))
    out = []
    for c in (r, g, b):
        for _ in range(passes):
            for axis in (1, 0):
                n = c.shape[axis]
                take = lambda d: np.take(c, np.clip(np.arange(n) + d, 0, n - 1), axis=axis)
                c = (take(-2) + 4 * take(-1) + 6 * c + 4 * take(1) + take(2)) >> 4
        out.append(c)
    return out[0] << 11 | out[1] << 5 | out[2]


def random_image(seed, w=W, h=H):
    img = Plain(w, h)
    img[:] = np.random.default_rng(seed).integers(0, 256, len(img), dtype=np.uint8).tobytes()
    return img


@pytest.mark.parametrize('h', [1, 2, 5, 24])
def test_blur_is_the_separable_kernel_with_edges_repeated(h):
    src = random_image(h, W, h)
    dst = Plain(W, h)
    c_shade.filter(dst, src, c_shade.BLUR, 0.4)  # two passes
    assert (dst.words() == blur_model(src.words(), 2)).all()


@pytest.mark.parametrize('kind', range(6))
def test_filters_in_place_equal_apart(kind):
    src = random_image(kind)
    apart, same = Plain(W, H), Plain(W, H)
    apart[:] = same[:] = src
    c_shade.filter(apart, src, kind, 0.4, 0.6, 0.8)
    c_shade.filter(same, same, kind, 0.4, 0.6, 0.8)
    assert bytes(apart) == bytes(same)
    assert same.flushes == 1 and src.flushes == 0


def test_feedback_and_grade():
    src, dst = Plain(2, 1), Plain(2, 1)
    src[:] = np.array([10 << 11 | 20 << 5 | 3, 31 << 11 | 63 << 5 | 31], '<u2').tobytes()
    dst[:] = np.array([8 << 11 | 40 << 5 | 16, 31 << 11 | 63 << 5 | 31], '<u2').tobytes()
    c_shade.filter(dst, src, c_shade.FEEDBACK, 0.5)  # k = 128: half of dst added, held at the top
    assert dst.words()[0].tolist() == [14 << 11 | 40 << 5 | 11, 0xFFFF]
    c_shade.filter(dst, src, c_shade.GRADE, 0.5, 1 / 3)  # gain 1, eight levels: multiples of 4 and 8
    assert dst.words()[0].tolist() == [8 << 11 | 16 << 5 | 0, 28 << 11 | 56 << 5 | 28]


# --- errors --------------------------------------------------------------

@pytest.mark.parametrize('w,h,stride,size', [
    (0, 4, 8, 64), (4, 0, 8, 64), (-1, 4, 8, 64), (4, 4, 6, 64), (4, 4, 8, 31), (2**40, 2**40, 2**41, 64),
], ids=['w0', 'h0', 'w-neg', 'stride-2w-2', 'short', 'huge'])
def test_images_too_small_for_their_size(w, h, stride, size):
    img = Plain(1, 1, size=size)
    img.w, img.h, img.stride = w, h, stride
    before = bytes(img)
    for call in (lambda: c_fire.render(img, 0.0), lambda: c_shade.render(img, 6, 0.0),
                 lambda: c_shade.filter(img, img, 6), lambda: c_shade.filter(Plain(4, 4), img, 0)):
        with pytest.raises(ValueError, match='^image too small for its size$'):
            call()
    assert bytes(img) == before and img.flushes == 0


def test_one_pixel_image_and_read_only_buffers():
    img = Plain(1, 1)
    assert c_fire.render(img, 0.0) >= 0 and img.flushes == 1
    c_shade.render(img, c_shade.SDF, 0.0)

    class ReadOnly(bytes):
        w, h, stride = 1, 1, 2
        flush = lambda self: None
    for call in (lambda: c_fire.render(ReadOnly(2), 0.0), lambda: c_shade.render(ReadOnly(2), 0, 0.0),
                 lambda: c_shade.filter(ReadOnly(2), img, 0), lambda: c_fire.render(object(), 0.0)):
        with pytest.raises(TypeError):
            call()
    c_shade.filter(img, ReadOnly(2), 0)  # a source needs only reading


def test_kinds_and_sizes_are_checked_in_order():
    a, b, wider = Plain(4, 4), Plain(4, 4), Plain(5, 4)
    with pytest.raises(ValueError, match='^no such generator$'):
        c_shade.render(a, 6, 0.0)
    with pytest.raises(ValueError, match='^no such generator$'):
        c_shade.render(a, -1, 0.0)
    with pytest.raises(ValueError, match='^no such filter$'):
        c_shade.filter(a, b, 6)
    with pytest.raises(ValueError, match='^filter needs matching sizes$'):
        c_shade.filter(a, wider, 6)
    assert a.flushes == 0 and not any(a)


def test_shade_arguments_are_positional():
    a = Plain(4, 4)
    with pytest.raises(TypeError):
        c_shade.render(a, 0, 0.0, p1=0.3)
    with pytest.raises(TypeError):
        c_shade.filter(a, a, kind=0)


def test_each_constant_names_a_generator_and_a_filter_of_its_own():
    drawn = set()
    for name in ('STATIC', 'VALUE', 'PERLIN', 'PLASMA', 'GRADIENT', 'SDF'):
        img = Plain(W, H)
        c_shade.render(img, getattr(c_shade, name), 0.7, 0.3, 0.6, 0.4, 0.5, 0xFFFF)
        drawn.add(bytes(img))
    assert len(drawn) == 6
    src, filtered = random_image(5), set()
    for name in ('BLUR', 'BLOOM', 'FEEDBACK', 'CRT', 'GRADE', 'SOBEL'):
        dst = random_image(6)
        c_shade.filter(dst, src, getattr(c_shade, name), 0.4, 0.6, 0.8)
        filtered.add(bytes(dst))
    assert len(filtered) == 6


def test_fire_bench_and_device_only_calls():
    r = c_fire.bench(10)
    assert len(r) == 7 and all(isinstance(v, float) and v >= 0 for v in r)
    for call in (lambda: c_fire.pie_bench(), lambda: c_fire.pie_bench(5), lambda: c_fire.pie_check(),
                 lambda: c_fire.pie_probe(1, 2)):
        with pytest.raises(NotImplementedError, match='^PIE is device only$'):
            call()


@pytest.mark.parametrize('value', [0.0, -0.0, 1e30, -1e30, math.nan, math.inf, -math.inf])
def test_extreme_parameters_are_harmless(value):
    img = random_image(3, 9, 7)
    c_fire.render(img, value)
    for kind in range(6):
        c_shade.render(img, kind, value, value, value, value, value, 0xFFFF)
    for kind in range(6):
        c_shade.filter(img, img, kind, value, value, value)


def test_surfer_images_are_drawn_like_plain_ones():
    surfer = pytest.importorskip('surfer')
    surfer.init(160, 120)
    img = surfer.image_new(W, H, 0)
    plain = Plain(W, H)
    c_shade.render(img, c_shade.PLASMA, 1.0)
    c_shade.render(plain, c_shade.PLASMA, 1.0)
    a = np.frombuffer(bytes(memoryview(img)), '<u2').reshape(H, img.stride // 2)[:, :W]
    assert (a == plain.words()).all()
    img.destroy()
