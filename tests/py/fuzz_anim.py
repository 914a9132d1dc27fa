"""Fuzzing sprite-sheet tags for FUZZ_SECONDS (default 20): the pictures of
tests/fuzz/corpus/anim_tags/ cut, flipped, spliced and given text chunks of
random keys and values, read by anim.info and anim.hitboxes and made into
nodes by art.node. Reading never raises; a tag either reads back as written
or raises ValueError; a node has a frame width the picture holds, at most 32
hitboxes and a positive fps. Rounds run from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_anim.py        (run by make test-fuzz)
"""
import os
import struct
import sys
import tempfile
import time
import zlib

from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

import anim
import art
import surfer

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus', 'anim_tags')
SEEDS = [open(os.path.join(CORPUS, n), 'rb').read() for n in sorted(os.listdir(CORPUS))]


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


NUMBERS = st.one_of(st.integers(-5, 300), st.sampled_from([0, 1, 2 ** 31, 2 ** 64, 10 ** 400]),
                    st.floats(allow_nan=True, allow_infinity=True))
WORDS = st.text(alphabet=st.sampled_from(list('ab=;, \t\0\n-+.e9x') + ['\xe9', '\u52c7', '\ufffd']),
                max_size=12)
VALUES = st.one_of(NUMBERS, WORDS, NUMBERS.map(str))
KEYS = st.one_of(st.sampled_from(['frames', 'fps', 'loop', 'anchor', 'boxes', 'name']), WORDS)
TEXT = st.one_of(
    st.lists(st.tuples(KEYS, VALUES), max_size=6).map(
        lambda kv: ' '.join('%s=%s' % (k, v) for k, v in kv)),
    st.lists(st.tuples(NUMBERS, NUMBERS, NUMBERS, NUMBERS), max_size=40).map(
        lambda bs: 'boxes=' + ';'.join('%s,%s,%s,%s' % b for b in bs)),
    WORDS)
KEYWORD = st.sampled_from([b'Animation', b'Hitboxes', b'Comment', b'Animation\0x', b''])


@st.composite
def picture(draw):
    data = bytearray(draw(st.sampled_from(SEEDS)))
    for _ in range(draw(st.integers(0, 3))):
        kind = draw(st.integers(0, 4))
        if kind == 0 and data:       # flip a byte
            i = draw(st.integers(0, len(data) - 1))
            data[i] ^= draw(st.integers(1, 255))
        elif kind == 1:              # cut the end off
            data = data[:draw(st.integers(0, len(data)))]
        elif kind == 2:              # a text chunk right after the signature and IHDR
            text = draw(TEXT).encode('latin-1', 'replace')
            at = min(len(data), 33)
            data[at:at] = chunk(b'tEXt', draw(KEYWORD) + b'\0' + text)
        elif kind == 3:              # a chunk that claims more than there is
            at = min(len(data), 33)
            data[at:at] = struct.pack('>I', draw(st.integers(0, 2 ** 32 - 1))) + b'tEXt'
        else:                        # a tag through the writers
            try:
                data = bytearray(anim.tag(bytes(data), draw(st.dictionaries(KEYS, VALUES, max_size=4))))
            except ValueError:
                pass
    return bytes(data)


def read_back(meta):
    """A tag either reads back as its tokens or is refused."""
    try:
        text = anim.unparse(meta)
    except ValueError:
        return
    png = anim.tag(SEEDS[0], meta)
    assert anim._text(png, 'Animation') == text, (meta, text)


def check_node(folder, data):
    path = os.path.join(folder, 'sheet.png')
    with open(path, 'wb') as f:
        f.write(data)
    os.utime(path, ns=(time.time_ns(), time.time_ns()))
    art.forget()
    try:
        n = art.node('sheet.png')
    except ValueError:           # a picture that does not decode
        return
    img = art.image('sheet.png')
    assert 1 <= n.w <= img.w and n.h == img.h
    assert len(n.hitboxes) <= art.MAX_HITBOXES
    if art.frames('sheet.png') > 1:
        assert n.fps > 0 and n.w == img.w // art.frames('sheet.png'), (n.fps, n.w)
    n.destroy()


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=list(HealthCheck))
@given(picture(), st.dictionaries(KEYS, VALUES, max_size=5))
def check(data, meta):
    info = anim.info(data)
    boxes = anim.hitboxes(data)
    assert info is None or (info['frames'] >= 1 and info['fw'] >= 1), info
    assert all(w > 0 and h > 0 for _, _, w, h in boxes), boxes
    read_back(meta)
    check_node(FOLDER, data)


FOLDER = None


def main():
    global FOLDER
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    surfer.init(640, 360)
    end = time.monotonic() + seconds
    rounds = 0
    with tempfile.TemporaryDirectory() as folder:
        FOLDER = folder
        art.here(folder)
        while time.monotonic() < end:
            seed(rounds)(check)()
            rounds += 1
    print('fuzz_anim: %d rounds of 60 pictures, no faults' % rounds)


if __name__ == '__main__':
    sys.exit(main())
