"""Fuzzing standard input as a keyboard (termkeys) for FUZZ_SECONDS (default 20).

Inputs are the seed files of tests/fuzz/corpus/py_stdin_keys/ mutated (bytes
flipped, cut, repeated, spliced with escape sequences and long digit runs)
and written to a pipe in random pieces that the reader takes tick by tick.
No exception may leave tick, an unfinished sequence may hold only a few
characters, no tick may hand on more than KEYS_PER_TICK keys, and the keys
must be those the whole input gives in one piece. Rounds run from fixed
seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_stdin_keys.py        (run by make test-fuzz)
"""
import os
import random
import sys
import time

import termkeys as tk
from fuzzseeds import seeds

TOKENS = [b'\x1b', b'\x1b[', b'\x1bO', b';', b'~', b'\r', b'\n', b'\r\n', b'\x7f', b'\x08',
          b'\x1b[1;5A', b'\x1b[3~', b'\xc2\xb2', b'\xd9\xa3', b'\xef\xbc\x91', b'\xff', b'\xe2\x82',
          b'9' * 40, b'0' * 17, b'\x1b[' + b'1;' * 30 + b'H']


def mutate(rng, data, pool):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 8)):
        op = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if op == 0 and data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[at:at] = rng.choice(TOKENS) * rng.randrange(1, 4)
        elif op == 2:
            del data[at:at + rng.randrange(1, 8)]
        elif op == 3:
            data[at:at] = rng.choice(pool)
        elif op == 4:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
        else:
            data[at:at] = data[at:at + rng.randrange(1, 64)] * rng.randrange(2, 40)
    return bytes(data[:20000])


def keys_of(data, cuts):
    r, w = os.pipe()
    got = []
    per_tick = []
    rd = tk.Reader(r, key=lambda code, text='': got.append((code, text)))
    try:
        start = 0
        for cut in sorted(set(c % (len(data) + 1) for c in cuts)) + [len(data)]:
            os.write(w, data[start:cut])
            start = cut
            while True:      # the reader takes what waits, a tick at a time
                before = len(got)
                rd.tick()
                per_tick.append(len(got) - before)
                assert len(rd._pending) <= tk.PARAMS_MAX + 2, rd._pending[:40]
                if not rd._backlog and len(got) == before:
                    break
        os.close(w)
        w = None
        for _ in range(len(data) // tk.KEYS_PER_TICK + 3):
            before = len(got)
            rd.tick()
            per_tick.append(len(got) - before)
        assert rd.closed and not rd._backlog and not rd._pending
    finally:
        if w is not None:
            os.close(w)
        os.close(r)
    assert max(per_tick) <= tk.KEYS_PER_TICK
    for code, text in got:
        assert 0 <= code <= tk.KEY_ESC and (code == tk.KEY_TEXT) == (len(text) == 1), (code, text)
    return got


def main():
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    pool = seeds('py_stdin_keys')
    end = time.monotonic() + seconds
    rounds = 0
    while time.monotonic() < end:
        rng = random.Random(rounds)
        data = mutate(rng, rng.choice(pool), pool)
        cuts = [rng.randrange(len(data) + 1) for _ in range(rng.randrange(6))]
        try:
            assert keys_of(data, cuts) == keys_of(data, [])
        except BaseException:
            print('fuzz_stdin_keys: round %d fails on %r' % (rounds, data[:200]))
            raise
        rounds += 1
    print('fuzz_stdin_keys: %d inputs, no faults' % rounds)


if __name__ == '__main__':
    sys.exit(main())
