"""The Image type: attributes, the buffer protocol, destroy, fill (also many runs in one call), blit and scale."""
import struct
import zlib

import pytest
import surfer

from surfer_scene import BG, pixel, png_rgba, scene, tick, widen  # noqa: F401 (fixture)


def argb(img, x, y):
    return struct.unpack_from('<I', memoryview(img), y * img.stride + 4 * x)[0]


def word(img, x, y):
    return struct.unpack_from('<H', memoryview(img), y * img.stride + 2 * x)[0]


@pytest.mark.parametrize('w,h,fmt,stride', [
    (1, 1, 0, 64), (33, 1, 0, 128), (16, 1, 1, 64), (17, 1, 1, 128), (64, 3, surfer.A8, 64), (65, 1, 2, 128),
], ids=['rgb565-1', 'rgb565-33', 'argb-16', 'argb-17', 'a8-64', 'a8-65'])
def test_new_image_attributes(scene, w, h, fmt, stride):
    img = surfer.image_new(w, h, fmt)
    assert (img.w, img.h, img.format, img.stride, img.tint) == (w, h, fmt, stride, 0xFFFF)
    assert img.addr % 64 == 0
    assert bytes(memoryview(img)) == bytes(stride * h)


def test_attributes_are_read_only_but_tint(scene):
    img = surfer.image_new(2, 2, surfer.A8)
    img.tint = 0x12345  # truncated to 16 bits
    assert img.tint == 0x2345
    for name in ('w', 'h', 'format', 'stride', 'addr', 'other'):
        with pytest.raises(AttributeError):
            setattr(img, name, 1)
    with pytest.raises(AttributeError):
        img.other
    with pytest.raises(TypeError):
        type(img)()


def test_buffer_is_the_writable_pixel_rows(scene):
    img = surfer.image_new(3, 2)
    mv = memoryview(img)
    assert (mv.format, mv.itemsize, mv.readonly, len(mv)) == ('B', 1, False, 128)
    mv[64:66] = b'\x00\xf8'
    del mv
    img.flush()
    assert word(img, 0, 1) == 0xF800


def test_destroyed_image_has_no_attributes_or_buffer(scene):
    img = surfer.image_new(2, 2)
    img.destroy()
    img.destroy()  # harmless
    for name in ('w', 'h', 'format', 'stride', 'addr', 'tint'):
        with pytest.raises(AttributeError):
            getattr(img, name)
    with pytest.raises(AttributeError):
        img.tint = 1
    with pytest.raises(BufferError, match='image destroyed'):
        memoryview(img)
    with pytest.raises(BufferError):
        bytes(img)


def test_destroy_while_a_buffer_is_exported_keeps_the_pixels_until_release(scene):
    img = surfer.image_new(4, 4)
    mv = memoryview(img)
    img.destroy()
    with pytest.raises(AttributeError):
        img.w
    mv[0:128] = bytes(range(128))  # still the image's memory, not freed memory
    assert mv[5] == 5
    mv.release()
    with pytest.raises(BufferError):
        memoryview(img)


def test_destroy_while_a_sprite_shows_it_draws_nothing_there(scene):
    img = surfer.image_new(8, 8)
    img.fill(0x07E0)
    spr = surfer.sprite(img, 0, 0)
    scene.add(spr)
    tick()
    assert pixel(2, 2) == (0, 255, 0)
    img.destroy()
    tick()
    assert pixel(2, 2) == widen(BG)
    spr.x_pos = 3
    tick()
    spr.destroy()
    tick()


@pytest.mark.parametrize('fmt,args,inside,outside,want', [
    (0, (0xF800,), (0, 0), None, 0xF800),
    (1, (0xF800,), (7, 7), None, 0xFFF80000),
    (2, (0xF800,), (3, 3), None, 0),
    (0, (0x1234, 5, 5, 10, 10), (7, 7), (4, 4), 0x1234),
    (0, (0x1234, 1, 2), (0, 0), None, 0x1234),
    (0, (0x1234, -2, -2, 4, 4), (1, 1), (2, 2), 0x1234),
], ids=['rgb565', 'argb-opaque-not-replicated', 'a8-unchanged', 'rectangle-clipped',
        'fewer-than-four-fill-all', 'negative-corner'])
def test_fill(scene, fmt, args, inside, outside, want):
    img = surfer.image_new(8, 8, fmt)
    img.fill(*args)
    read = {0: word, 1: argb, 2: lambda i, x, y: memoryview(i)[y * i.stride + x]}[fmt]
    assert read(img, *inside) == want
    if outside:
        assert read(img, *outside) == 0


RUNS = [                                  # (x, y, w, h): level and upright runs, clipped ones, empty ones
    (0, 5, 9, 1), (8, 2, 1, 4), (8, 2, 7, 1), (14, 2, 1, 9), (-3, 9, 5, 1), (12, -4, 1, 6),
    (3, 3, 0, 5), (4, 4, 2, -1), (15, 0, 4, 3), (65536 + 6, 1, 2, 2),
]


@pytest.mark.parametrize('fmt', [0, 1])
@pytest.mark.parametrize('wrap', [list, tuple])
def test_fill_runs_draws_what_one_fill_per_run_draws(scene, fmt, wrap):
    want, got = surfer.image_new(16, 12, fmt), surfer.image_new(16, 12, fmt)
    for x, y, w, h in RUNS:
        want.fill(0x07E0, x, y, w, h)
    surfer._fill_runs(got, 0x07E0, *(wrap(c) for c in zip(*RUNS)))
    assert bytes(memoryview(got)) == bytes(memoryview(want))
    assert bytes(memoryview(got)) != bytes(len(memoryview(got)))


@pytest.mark.parametrize('runs, error, text', [
    (([1, 2], [1, 2], [1, 1], [1]), ValueError, 'runs differ in length'),
    (([1], [1], [1], iter([1])), TypeError, 'runs are lists or tuples'),
    (([1, 2], [1, 2], [1, 1], [1, 'a']), TypeError, "can't convert str to int"),
    (([1, 2], [1, 2], [1, 1], [1, 1.5]), TypeError, "can't convert float to int"),
])
def test_fill_runs_refuses_bad_runs_and_draws_nothing(scene, runs, error, text):
    img = surfer.image_new(4, 4)
    with pytest.raises(error, match=text):
        surfer._fill_runs(img, 0xFFFF, *runs)
    assert bytes(memoryview(img)) == bytes(len(memoryview(img)))


def test_blit_clips_at_negative_positions(scene):
    src = surfer.image_new(10, 10)
    mv = memoryview(src)
    for y in range(10):
        for x in range(10):
            struct.pack_into('<H', mv, y * src.stride + 2 * x, y * 16 + x)
    del mv
    dst = surfer.image_new(4, 4)
    dst.blit(src, -3, -2)
    assert [word(dst, x, 0) for x in range(4)] == [2 * 16 + 3 + k for k in range(4)]
    assert word(dst, 0, 3) == 5 * 16 + 3


@pytest.mark.parametrize('rot,want', [(0, 'AB'), (90, 'B/A'), (270, 'A/B'), (-90, 'A/B'), (180, 'BA'), (450, 'B/A')],
                         ids=['0', '90', '270', 'minus-90', '180', '450'])
def test_blit_turns(scene, rot, want):
    src = surfer.image(png_rgba(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]))
    dst = surfer.image_new(2, 2, 1)
    dst.blit(src, 0, 0, rot)
    name = {0xFFFF0000: 'A', 0xFF0000FF: 'B', 0: '.'}
    if '/' in want:
        assert name[argb(dst, 0, 0)] + '/' + name[argb(dst, 0, 1)] == want
    else:
        assert name[argb(dst, 0, 0)] + name[argb(dst, 1, 0)] == want


def test_blit_blends_by_source_alpha(scene):
    src = surfer.image(png_rgba(1, 1, [(255, 0, 0, 128)]))
    clear = surfer.image_new(1, 1, 1)
    clear.blit(src, 0, 0)
    assert argb(clear, 0, 0) == 0x80FF0000
    blue = surfer.image(png_rgba(1, 1, [(0, 0, 255, 255)]))
    blue.blit(src, 0, 0)
    assert argb(blue, 0, 0) == 0xFF80007F


def test_scale_in_software(scene):
    src = surfer.image_new(2, 2)
    for (x, y), c in {(0, 0): 0xF800, (1, 0): 0x07E0, (0, 1): 0x001F, (1, 1): 0xFFFF}.items():
        src.fill(c, x, y, 1, 1)
    dst = surfer.image_new(4, 4)
    assert surfer.image_scale(dst, src) is False  # the desktop has no scaler
    assert [word(dst, 0, 0), word(dst, 3, 0), word(dst, 0, 3), word(dst, 3, 3)] == [0xF800, 0x07E0, 0x001F, 0xFFFF]
    a, b = surfer.image_new(2, 2, 1), surfer.image_new(4, 4, 1)
    a.fill(0xFFFF)
    assert surfer.image_scale(b, a) is False
    assert argb(b, 1, 1) == 0


def test_fb_image_and_a_sprite_of_it_round_trip(scene):
    scene.add(surfer.rect(0, 0, 16, 16, 0x7BEF))
    tick()
    shot = surfer.fb_image(0, 0, 16, 16)
    scene.add(surfer.sprite(shot, 40, 40))
    tick()
    assert pixel(45, 45) == widen(0x7BEF)


# Adam7: (x0, y0, dx, dy) of each pass.
_PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def _sample(x, y, c):
    """A 16-bit sample in 4 x 4 blocks that differ by channel. It compresses as
    well as a drawing does, so the decoder's buffers are sized by the image,
    not by the length of the file."""
    return ((x // 4 + y // 4 + c) % 4) * 0x4000 + x % 3


def png16(w, h, channels, interlace, extra=b'', empty_first_idat=False):
    """A 16-bit RGB (3) or RGBA (4) PNG of _sample values, unfiltered, with
    `extra` bytes past the image data inside the compressed stream."""
    def row(xs, y):
        return b'\0' + b''.join(struct.pack('>H', _sample(x, y, c)) for x in xs for c in range(channels))

    if interlace:
        data = b''.join(row(range(x0, w, dx), y) for x0, y0, dx, dy in _PASSES if x0 < w
                        for y in range(y0, h, dy))
    else:
        data = b''.join(row(range(w), y) for y in range(h))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    ctype = 2 if channels == 3 else 6
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, ctype, 0, 0, interlace)) +
            (chunk(b'IDAT', b'') if empty_first_idat else b'') +
            chunk(b'IDAT', zlib.compress(data + extra)) + chunk(b'IEND', b''))


@pytest.mark.parametrize('w,h,channels,interlace,extra,empty_first', [
    (33, 17, 3, 1, b'', False),
    (64, 40, 3, 1, b'', False),
    (33, 17, 4, 1, b'', False),
    (64, 40, 4, 1, b'', False),
    (64, 40, 4, 0, bytes(40 * 513), False),
    (33, 17, 4, 1, bytes(33 * 17 * 8), False),
    (9, 4, 3, 0, b'', True),
], ids=['interlaced-rgb-33x17', 'interlaced-rgb-64x40', 'interlaced-rgba-33x17', 'interlaced-rgba-64x40',
        'extra-data', 'interlaced-extra-data', 'empty-first-idat'])
def test_valid_16_bit_pngs_decode(scene, w, h, channels, interlace, extra, empty_first):
    img = surfer.image(png16(w, h, channels, interlace, extra, empty_first))
    assert (img.w, img.h) == (w, h)
    for y in range(h):
        for x in range(w):
            r, g, b = (_sample(x, y, c) >> 8 for c in range(3))
            a = _sample(x, y, 3) >> 8 if channels == 4 else 255
            assert argb(img, x, y) == a << 24 | r << 16 | g << 8 | b, (x, y)
