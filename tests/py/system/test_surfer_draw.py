"""Vector drawing into images from Python: the non-zero rule, sub-pixel
coverage, strokes with their joins and caps, curves, paints and gradients."""
import math
import struct

import pytest
import surfer

from surfer_scene import scene  # noqa: F401 (fixture)


def a8(w, h):
    return surfer.image_new(w, h, surfer.A8)


def cov(img, x, y):
    return memoryview(img)[y * img.stride + x]


def picture(img):
    """Rows of '#' (full), '+' (partial) and '.' (none)."""
    mv = memoryview(img)
    return [''.join('#' if mv[y * img.stride + x] == 255 else '+' if mv[y * img.stride + x] else '.'
                    for x in range(img.w)) for y in range(img.h)]


def star(cx, cy, r):
    return [(cx + r * math.cos(-math.pi / 2 + k * 4 * math.pi / 5),
             cy + r * math.sin(-math.pi / 2 + k * 4 * math.pi / 5)) for k in range(5)]


@pytest.mark.parametrize('points,want', [
    ([(1, 1), (5, 1), (5, 5), (9, 5), (9, 9), (5, 9), (5, 5), (1, 5)],
     ['..........', '.####.....', '.####.....', '.####.....', '.####.....',
      '.....####.', '.....####.', '.....####.', '.....####.', '..........']),
    (star(5, 5.2, 4.8),
     ['....++....', '....++....', '....++....', '++++++++++', '.++####++.',
      '..++##++..', '..++##++..', '..++++++..', '..++..++..', '..........']),
], ids=['figure-eight', 'pentagram'])
def test_self_intersecting_figures_fill_by_the_non_zero_rule(scene, points, want):
    img = a8(10, 10)
    img.poly(points, 0xFFFF)
    assert picture(img) == want


def test_half_covered_pixels_get_half_the_alpha(scene):
    img = a8(5, 5)
    img.poly([(1.5, 1), (3, 1), (3, 3), (1.5, 3)], (0xFFFF, 255))
    assert [cov(img, x, 1) for x in range(5)] == [0, 128, 255, 0, 0]
    full = a8(5, 5)
    full.poly([(1, 1), (3, 1), (3, 3), (1, 3)], (0xFFFF, 200))
    assert [cov(full, x, 2) for x in range(5)] == [0, 200, 200, 0, 0]
    assert [cov(full, 2, y) for y in range(5)] == [0, 200, 200, 0, 0]


def test_winding_direction_does_not_matter(scene):
    pts = [(1.3, 2.2), (9.6, 1.7), (10.1, 9.4), (2.4, 10.8)]
    a, b = a8(12, 12), a8(12, 12)
    a.poly(pts, (0xFFFF, 180))
    b.poly(pts[::-1], [0xFFFF, 180])
    assert bytes(memoryview(a)) == bytes(memoryview(b))


@pytest.mark.parametrize('draw,want', [
    (lambda i: i.line(3, 4, 9, 4, 0xFFFF), ['...++++++...', '...++++++...']),
    (lambda i: i.line(3, 4, 9, 4, 0xFFFF, 2.0), ['..+######+..', '..+######+..']),
    (lambda i: i.lines([(5, 4)], 0xFFFF, 2), ['....++......', '....++......']),
    (lambda i: i.lines([(5, 4)], 0xFFFF), ['............', '............']),
    (lambda i: i.lines([(3, 4), (9, 4)], 0xFFFF, 0), ['............', '............']),
], ids=['width-1-no-caps', 'width-2-round-caps', 'dot-of-width-2', 'no-dot-of-width-1', 'width-0'])
def test_stroke_caps(scene, draw, want):
    img = a8(12, 8)
    draw(img)
    assert picture(img)[3:5] == want
    assert set(''.join(picture(img)[:3] + picture(img)[5:])) == {'.'}


def test_stroke_join_is_round(scene):
    img = a8(12, 8)
    img.lines([(2, 6), (8, 6), (8, 0)], 0xFFFF, 4.0)
    assert picture(img) == ['......####..', '......####..', '......####..', '......####..',
                            '++########..', '+#########..', '+########+..', '++######++..']


def test_circles_and_ellipses(scene):
    disc, ring = a8(24, 24), a8(24, 24)
    disc.circle(12, 12, 10, 0xFFFF)
    ring.ellipse(12, 12, 10, 10, 0xFFFF, 2.0)
    assert (cov(disc, 12, 12), cov(disc, 12, 3), cov(disc, 0, 0)) == (255, 255, 0)
    assert (cov(ring, 12, 12), cov(ring, 12, 2), cov(ring, 12, 21)) == (0, 255, 255)
    flat = a8(24, 24)
    flat.ellipse(12, 12, 10, 3, 0xFFFF)
    assert (cov(flat, 4, 12), cov(flat, 12, 7)) == (255, 0)
    none = a8(8, 8)
    none.circle(4, 4, 0, 0xFFFF)
    none.ellipse(4, 4, -1, 3, 0xFFFF)
    assert bytes(memoryview(none)) == bytes(len(memoryview(none)))


def test_quadratic_bezier_is_the_raised_cubic(scene):
    quad, cubic = a8(32, 20), a8(32, 20)
    quad.bezier([(2, 16), (16, -8), (30, 16)], 0xFFFF)
    # c1 = p0 / 3 + 2q / 3, c2 = p2 / 3 + 2q / 3
    cubic.bezier([(2, 16), (2 / 3 + 32 / 3, 16 / 3 - 16 / 3), (10 + 32 / 3, 0), (30, 16)], 0xFFFF)
    assert bytes(memoryview(quad)) == bytes(memoryview(cubic))
    assert cov(quad, 16, 4) == 255 and cov(quad, 16, 12) == 0


def test_paint_with_alpha_blends_by_format(scene):
    rgb = surfer.image_new(4, 4)
    rgb.fill(0x001F)
    rgb.poly([(0, 0), (4, 0), (4, 4), (0, 4)], (0xF800, 128))
    word = struct.unpack_from('<H', memoryview(rgb), rgb.stride + 2)[0]
    assert word == (128 >> 3) << 11 | (127 >> 3)  # half red over blue
    cover = a8(4, 4)
    memoryview(cover)[:] = bytes([100]) * len(memoryview(cover))
    cover.poly([(0, 0), (4, 0), (4, 4), (0, 4)], (0xF800, 128))
    assert cov(cover, 1, 1) == 128 + 100 * 127 // 255
    argb = surfer.image_new(4, 4, 1)
    argb.poly([(0, 0), (4, 0), (4, 4), (0, 4)], (0xF800, 128))
    assert struct.unpack_from('<I', memoryview(argb), argb.stride + 4)[0] == 0x80FF0000


@pytest.mark.parametrize('paint,x,want', [
    (((4, 0, 0xFFFF, 0), (12, 0, 0xFFFF, 255)), 1, 0),
    (((4, 0, 0xFFFF, 0), (12, 0, 0xFFFF, 255)), 5, 47),
    (((0, 0, 0xFFFF, 0), (16, 0, 0xFFFF)), 7, 119),
    (((4, 0, 0xFFFF, 0), (12, 0, 0xFFFF, 255)), 14, 255),
    (((5, 0, 0xFFFF, 30), (5, 0, 0xFFFF, 255)), 9, 30),
    ([[16, 0, 0xFFFF, 0], [0, 0, 0xFFFF, 255]], 0, 247),
], ids=['before-first-stop', 'near-first-stop', 'middle', 'beyond-last-stop', 'shared-point-takes-stop-0',
        'reversed-lists'])
def test_gradient_alpha(scene, paint, x, want):
    img = a8(16, 1)
    img.poly([(0, 0), (16, 0), (16, 1), (0, 1)], paint)
    assert cov(img, x, 0) == want


def test_gradient_colours(scene):
    img = surfer.image_new(16, 1)
    img.poly([(0, 0), (16, 0), (16, 1), (0, 1)], ((0, 0, 0x0000), (16, 0, 0xF800)))
    reds = [struct.unpack_from('<H', memoryview(img), 2 * x)[0] >> 11 for x in range(16)]
    assert reds == sorted(reds) and reds[0] == 0 and reds[-1] == 30


def test_coordinates_beyond_the_range_stay_on_their_side(scene):
    img = a8(8, 8)
    img.poly([(0, 0), (40000, 0), (40000, 4), (0, 4)], 0xFFFF)
    assert picture(img)[:5] == ['########'] * 4 + ['........']
    left = a8(8, 8)
    left.poly([(-1e9, 0), (-1, 0), (-1, 8), (-1e9, 8)], 0xFFFF)
    assert set(''.join(picture(left))) == {'.'}
    wide = a8(8, 8)
    wide.line(-1e12, 4, 1e12, 4, 0xFFFF, 2)
    assert picture(wide)[3:5] == ['########'] * 2


def test_degenerate_shapes_draw_nothing(scene):
    img = a8(8, 8)
    img.poly([(0, 0), (5, 5)], 0xFFFF)
    img.poly([(20, 20), (30, 20), (30, 30)], 0xFFFF)
    img.bezier([(0, 0), (1, 1), (2, 2), (3, 3)], 0xFFFF, 0)
    assert bytes(memoryview(img)) == bytes(len(memoryview(img)))


def test_long_thick_polyline(scene):
    img = a8(256, 256)
    pts = [(8 + (i * 7919) % 240, 8 + (i * 104729) % 240) for i in range(4096)]
    img.lines(pts, 0xFFFF, 20.0)
    assert cov(img, *pts[100]) == 255


def test_drawing_invalidates_the_hit_mask(scene):
    img = a8(8, 8)
    spr = surfer.sprite(img, 0, 0)
    solid = a8(2, 2)
    memoryview(solid)[:] = bytes([255]) * len(memoryview(solid))
    other = surfer.sprite(solid, 4, 4)
    scene.add(spr)
    scene.add(other)
    assert spr.hits(other) is False  # nothing opaque in the image yet
    img.poly([(0, 0), (8, 0), (8, 8), (0, 8)], 0xFFFF)
    assert spr.hits(other) is True
