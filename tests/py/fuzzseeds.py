"""Inputs for the Python fuzz runs: the files of a seed corpus under
tests/fuzz/corpus/<name>/, mutated (bytes flipped, cut, repeated, spliced
with another seed, tokens put in) or made up whole."""
import os
import shutil
import tempfile
import time

from hypothesis import seed
from hypothesis import strategies as st

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus')


def seeds(name):
    folder = os.path.join(CORPUS, name)
    out = []
    for n in sorted(os.listdir(folder)):
        with open(os.path.join(folder, n), 'rb') as f:
            out.append(f.read())
    return out


def _apply(data, edits, others):
    data = bytearray(data)
    for kind, at, n, piece in edits:
        i = at % (len(data) + 1)
        if kind == 0 and data:                       # flip a byte
            data[i % len(data)] ^= 1 << (n % 8)
        elif kind == 1:                              # cut a run out
            del data[i:i + n % 64]
        elif kind == 2:                              # put a token in
            data[i:i] = piece
        elif kind == 3:                              # repeat a run
            data[i:i] = data[i:i + n % 32] * (1 + n % 5)
        elif kind == 4 and others:                   # splice with another seed
            o = others[n % len(others)]
            data = data[:i] + o[at % (len(o) + 1):]
        elif kind == 5:                              # cut the end off
            del data[i:]
    return bytes(data)


def mutated(name, tokens):
    """A strategy of seeds of corpus `name`, each mutated by a few edits."""
    corpus = seeds(name)
    edit = st.tuples(st.integers(0, 5), st.integers(0, 1 << 16), st.integers(0, 255),
                     st.sampled_from(tokens))
    return st.builds(lambda d, e: _apply(d, e, corpus), st.sampled_from(corpus),
                     st.lists(edit, max_size=8))


def main(name, check_with, what):
    """Runs rounds of check_with(folder)() from fixed seeds for FUZZ_SECONDS
    (default 20) in a temporary folder of its own; a fault raises."""
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    top = tempfile.mkdtemp(prefix='fuzz' + name)
    rounds = 0
    try:
        check = check_with(top)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            seed(rounds)(check)()
            rounds += 1
    finally:
        shutil.rmtree(top)
    print('fuzz_%s: %d rounds of %s, no faults' % (name, rounds, what))
