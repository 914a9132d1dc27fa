"""Fuzzing the terminal emulator for FUZZ_SECONDS (default 20): streams of
text, control characters, escape, CSI, OSC and DCS sequences with random and
huge parameters, and UTF-8 cut anywhere, fed whole and in random pieces to
terminals of several sizes. No exception may leave write or feed, the cursor
must stay on the screen, and the pieces must give the screen the whole
stream gives. Rounds run from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_vt.py        (run by make test-fuzz)
"""
import os
import sys
import time

from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

import surfer
import vt

SIZES = ((80, 24), (1, 1), (2, 3), (7, 5))
NUMBERS = st.one_of(st.integers(0, 300), st.sampled_from([65535, 65536, 999999999, 10 ** 40]))
FINALS = st.sampled_from(list('@ABCDEFGHIJKLMPSTXZ`abcdfghlmnrsu') + ['~', '|', 'q', 't'])


@st.composite
def csi(draw):
    prefix = draw(st.sampled_from(['', '', '?', '>', '<', '=']))
    params = ';'.join(str(n) if draw(st.booleans()) else '' for n in draw(st.lists(NUMBERS, max_size=6)))
    if draw(st.integers(0, 20)) == 0:
        params = '9' * draw(st.integers(30, 3000))
    inter = draw(st.sampled_from(['', '', '', ' ', '$', '!']))
    return ('\x1b[' + prefix + params + inter + draw(FINALS)).encode()


@st.composite
def sgr(draw):
    parts = draw(st.lists(st.one_of(st.sampled_from([0, 1, 7, 22, 27, 31, 39, 44, 49, 92, 103]),
                                    st.just('38;5'), st.just('48;2'), NUMBERS), max_size=8))
    return ('\x1b[' + ';'.join(map(str, parts)) + 'm').encode()


@st.composite
def string_seq(draw):
    kind = draw(st.sampled_from(']P_^'))
    body = draw(st.text(max_size=700 if draw(st.integers(0, 10)) == 0 else 20))
    end = draw(st.sampled_from(['\x07', '\x1b\\', '', '\x1b[1m', '\x1b']))
    return ('\x1b' + kind + body + end).encode('utf-8', 'surrogatepass')


TEXT = st.text(alphabet=st.sampled_from(list('abc XYZ019~') + ['\u00e9', '\u2500', '\u256d', '\U0001F40D',
                                                             '\u6f22', '\u0301', '\u200b', '\ufe0f']),
               max_size=90).map(str.encode)
PIECE = st.one_of(
    TEXT,
    st.binary(max_size=12),                                   # cut and broken UTF-8
    st.sampled_from([bytes([c]) for c in list(range(32)) + [127]]),
    csi(), sgr(), string_seq(),
    st.builds(lambda b: b'\x1b' + bytes([b]), st.integers(0, 255)),
    st.sampled_from([b'\x1b[?1049h', b'\x1b[?1049l', b'\x1b[5;10r', b'\x1b[r', b'\x1b7', b'\x1b8',
                     b'\x1bM', b'\x1bD', b'\x1b(0', b'\x1b[?1h', b'\x1b[?25l', b'\r\n']),
)


def screen(t):
    return (t.text(), t.fgs, t.bgs, t.row, t.col)


def sound(t):
    assert 0 <= t.row < t.rows and 0 <= t.col < t.cols, (t.row, t.col)
    assert 0 <= t.top < t.bottom < t.rows or t.rows == 1
    for rows in (t.chars, t.fgs, t.bgs):
        assert len(rows) == t.rows and all(len(r) == t.cols for r in rows)


def run(size, data, cuts):
    w, h = size
    f = surfer.font('mono16')
    whole = vt.Terminal(w * f.cell_w, h * f.cell_h, 'mono16')
    split = vt.Terminal(w * f.cell_w, h * f.cell_h, 'mono16')
    try:
        whole.reply = split.reply = lambda text: None
        whole.write(vt.Utf8().feed(data))
        dec = vt.Utf8()
        start = 0
        sound(whole)
        for cut in sorted(set(c % (len(data) + 1) for c in cuts)) + [len(data)]:
            split.write(dec.feed(data[start:cut]))
            sound(split)
            start = cut
        assert screen(whole) == screen(split), data
    finally:
        whole.close()
        split.close()


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=list(HealthCheck))
@given(st.sampled_from(SIZES), st.lists(PIECE, min_size=8, max_size=60).map(b''.join),
       st.lists(st.integers(0, 1 << 20), max_size=6))
def check(size, data, cuts):
    run(size, data, cuts)


def main():
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    surfer.init(1024, 600)
    end = time.monotonic() + seconds
    rounds = 0
    while time.monotonic() < end:
        seed(rounds)(check)()
        rounds += 1
    print('fuzz_vt: %d rounds of 150 streams, no faults' % rounds)


if __name__ == '__main__':
    sys.exit(main())
