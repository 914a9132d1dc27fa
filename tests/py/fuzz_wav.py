"""Fuzzing the WAV loader uvo.wav for FUZZ_SECONDS (default 20): the seed
files of tests/fuzz/corpus/uvo_wav_fuzz/ with bytes changed, cut, spliced and
chunks of random names and lengths added, and files built from random chunk
lists. A load either uploads what the file holds or raises ValueError, reads
no more memory than the file's size calls for, and sends nothing when it
refuses. Rounds run from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_wav.py        (run by make test-fuzz)
"""
import os
import struct
import sys
import tempfile
import time
import tracemalloc

from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

import uvo.wav

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus', 'uvo_wav_fuzz')
SEEDS = [open(os.path.join(CORPUS, n), 'rb').read() for n in sorted(os.listdir(CORPUS))]
IDS = st.sampled_from([b'fmt ', b'data', b'LIST', b'fact', b'JUNK', b'RIFF', b'\x00\x00\x00\x00'])
LENGTHS = st.one_of(st.integers(0, 64), st.sampled_from([1, 15, 16, 17, 0x7FFFFFFF, 0x80000000,
                                                          0xFFFFFFF0, 0xFFFFFFFF]))
FMT = st.builds(lambda tag, ch, rate, bits: struct.pack('<HHIIHH', tag, ch, rate, rate * 2 & 0xFFFFFFFF, 2, bits),
                st.sampled_from([1, 1, 3, 0xFFFE]), st.sampled_from([1, 2, 0, 3]),
                st.sampled_from([22050, 44100, 0, 0xFFFFFFFF]), st.sampled_from([16, 16, 8, 24]))
CHUNK = st.builds(lambda cid, n, body: cid + struct.pack('<I', n) + body, IDS, LENGTHS,
                  st.one_of(FMT, st.binary(max_size=40)))


@st.composite
def mutated(draw):
    data = bytearray(draw(st.sampled_from(SEEDS)))
    for at, b in draw(st.lists(st.tuples(st.integers(0, 1 << 16), st.integers(0, 255)), max_size=6)):
        if data:
            data[at % len(data)] = b
    if draw(st.booleans()):
        at = draw(st.integers(0, len(data)))
        data[at:at] = draw(CHUNK)
    if draw(st.integers(0, 3)) == 0:
        del data[draw(st.integers(0, len(data))):]
    return bytes(data)


built = st.builds(lambda riff_len, chunks: b'RIFF' + struct.pack('<I', riff_len) + b'WAVE' + b''.join(chunks),
                  LENGTHS, st.lists(CHUNK, max_size=5))


class Recorder:
    def __init__(self):
        self.calls = []

    def send_wire(self, text):
        self.calls.append(text)

    def send_wire_from_sysex(self, text):
        self.calls.append(text)


def run(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    sent = uvo.wav.c_uvo = Recorder()
    tracemalloc.reset_peak()
    base = tracemalloc.get_traced_memory()[0]
    try:
        frames = uvo.wav.load(path, 400)
    except ValueError:
        assert sent.calls == [], 'a refused file sent %r' % sent.calls[:1]
        frames = None
    peak = tracemalloc.get_traced_memory()[1] - base
    assert peak < 64 * len(data) + (1 << 16), 'read %d bytes for a file of %d' % (peak, len(data))
    if frames is not None:
        head = sent.calls[0]
        assert head.startswith('z400,%d,' % frames) and head.endswith('Z'), head
        assert frames * 2 <= len(data)


@settings(max_examples=300, deadline=None, database=None, suppress_health_check=list(HealthCheck))
@given(st.one_of(mutated(), built))
def check(data):
    run(check.path, data)


def main():
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    real = uvo.wav.c_uvo
    tracemalloc.start()
    end = time.monotonic() + seconds
    rounds = 0
    with tempfile.TemporaryDirectory() as d:
        check.path = os.path.join(d, 'f.wav')
        try:
            while time.monotonic() < end:
                seed(rounds)(check)()
                rounds += 1
        finally:
            uvo.wav.c_uvo = real
    print('fuzz_wav: %d rounds of 300 files, no faults' % rounds)


if __name__ == '__main__':
    sys.exit(main())
