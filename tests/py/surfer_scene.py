"""Shared set-up of the surfer tests: a fresh scene on a small screen, pixel
reads, and small builders (PNG images, SFN1 fonts)."""
import struct
import zlib

import pytest
import surfer

W, H = 160, 120  # the test screen
BG = 0x10A3      # the scene's background colour


@pytest.fixture
def scene():
    """A new scene (every node of the previous test gone), empty queues; the root."""
    surfer.init(W, H)
    surfer.frame_rate(0)
    surfer.keys()
    surfer.wheel()
    surfer.pad_keys(0)
    for i in range(4):
        surfer.pad(i).reset()
    yield surfer.screen()


def pixel(x, y):
    """The framebuffer pixel at (x, y) as (r, g, b), 8 bits each."""
    return tuple(surfer.fb_read(x, y, 1, 1))


def rgb565(r, g, b):
    """An 8-bit colour as the framebuffer shows it (RGB565 widened by bit replication)."""
    c = surfer.rgb(r, g, b)
    r5, g6, b5 = c >> 11, (c >> 5) & 63, c & 31
    return (r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2)


def widen(c):
    """An RGB565 colour as the framebuffer shows it."""
    r5, g6, b5 = c >> 11, (c >> 5) & 63, c & 31
    return (r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2)


def png_rgba(w, h, pixels):
    """PNG bytes of w x h RGBA pixels given as a flat list of (r, g, b, a)."""
    rows = b''.join(b'\0' + bytes(v for p in pixels[y * w:(y + 1) * w] for v in p) for y in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def sfn1(glyphs, atlas_w=8, atlas_h=8, ascent=6, descent=-2, gap=1, atlas=None):
    """An SFN1 font blob; glyphs are (code, x, y, w, h, xoff, yoff, adv), sorted by code."""
    atlas = atlas if atlas is not None else bytes([255]) * (atlas_w * atlas_h)
    head = b'SFN1' + struct.pack('<hhhhhhII', atlas_w, atlas_h, ascent, descent, gap, 0, len(glyphs), 0)
    return head + atlas + b''.join(struct.pack('<Ihhhhhhh', *g) for g in glyphs)


def tick(n=1):
    for _ in range(n):
        assert surfer.tick()
