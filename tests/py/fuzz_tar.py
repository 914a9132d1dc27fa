"""Fuzzing the tar reader that expands downloaded folders (worldnet.untar)
for FUZZ_SECONDS (default 20): seeds of tests/fuzz/corpus/py_tar mutated, and
archives made of hostile members (names with "..", absolute names, links,
sizes that run past the end, fields that are not numbers). untar never
raises, writes nothing outside its folder and never through a link there,
leaves no temp file, and counts no more files than it wrote. Rounds run
from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_tar.py        (run by make test-fuzz)
"""
import os
import shutil
import sys

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzzseeds  # noqa: E402
from fuzzseeds import mutated  # noqa: E402
import fs  # noqa: E402
import worldnet  # noqa: E402

NAMES = st.one_of(st.sampled_from(['a', 'box/a', '../x', '/abs', 'a/../../b', 'lnk/in', 'lnk', 'd/', '.',
                                   'box/', 'a' * 99, 'c:x', 'x\\..\\y', 'ok.txt', 'd/e/f']),
                  st.text(alphabet=st.sampled_from(list('ab./\\:') + ['\u00e9', '\0']), max_size=12))
SIZES = st.one_of(st.integers(0, 3000).map(lambda n: b'%011o\0' % n),
                  st.sampled_from([b'', b'77777777777\0', b'9\0', b' 12 \0', b'\x80' * 12, b'-1\0']))


def member(name, data, kind, size):
    h = bytearray(512)
    raw = name.encode('utf-8', 'surrogatepass')[:100]
    h[0:len(raw)] = raw
    h[124:136] = size.ljust(12, b'\0')[:12]
    h[156:157] = kind
    h[257:263] = b'ustar\0'
    h[148:156] = b' ' * 8
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h) + data + bytes(-len(data) % 512)


MEMBER = st.builds(member, NAMES, st.binary(max_size=1500), st.sampled_from([b'0', b'\0', b'5', b'2', b'1', b'x']),
                   SIZES)
MADE = st.builds(lambda ms, end: b''.join(ms) + end, st.lists(MEMBER, max_size=6),
                 st.sampled_from([bytes(1024), b'', bytes(100)]))
TOKENS = [b'\0', b'../', b'/', b'0', b'7' * 11, b'ustar', b'\xff' * 8, bytes(512)]
ARCHIVE = st.one_of(mutated('py_tar', TOKENS), MADE)


def tree(root):
    out = []
    for folder, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(folder, n)
            out.append((os.path.relpath(p, root), os.path.islink(p), os.path.isfile(p) and not os.path.islink(p)))
    return sorted(out)


def run(top, data):
    dest = os.path.join(top, 'box')
    outside = os.path.join(top, 'outside')
    for d in (dest, outside):
        if os.path.lexists(d):
            shutil.rmtree(d)   # what a failed example left
    os.mkdir(dest)
    os.mkdir(outside)
    os.symlink(outside, os.path.join(dest, 'lnk'))
    before = tree(top)
    n = worldnet.untar(data, dest)
    after = tree(top)
    assert os.listdir(outside) == []
    assert [e for e in after if not e[0].startswith('box' + os.sep)] == \
        [e for e in before if not e[0].startswith('box' + os.sep)]
    assert os.path.islink(os.path.join(dest, 'lnk'))
    files = [e for e in after if e[2]]
    assert not [e for e in after if e[0].endswith(fs.TEMP)]
    assert len(files) <= n, (n, files)
    shutil.rmtree(dest)
    shutil.rmtree(outside)


def check_with(top):
    @settings(max_examples=200, deadline=None, database=None, suppress_health_check=list(HealthCheck))
    @given(ARCHIVE)
    def check(data):
        run(top, data)
    return check


if __name__ == '__main__':
    fuzzseeds.main('tar', check_with, '200 archives')
