"""Fuzzing the settings and app-data files for FUZZ_SECONDS (default 20):
seeds of tests/fuzz/corpus/py_saved mutated, and plain values made up whole,
as the files a user or another program left. Loading never raises and gives
only values of the right kinds; saving then writes a file that reads back;
a file that did not read is kept byte for byte as .broken. Rounds run from
fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_saved.py        (run by make test-fuzz)
"""
import contextlib
import io
import os
import sys

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzzseeds  # noqa: E402
from fuzzseeds import mutated  # noqa: E402
import appdata  # noqa: E402
import fs  # noqa: E402
import keyring  # noqa: E402
import prefs  # noqa: E402

TOKENS = [b'\n', b'=', b' = ', b'(', b')', b'[', b']', b'{', b'}', b',', b"'", b'"', b'"""', b'#',
          b'\\', b'\xff', b'\x00', b'\r', b'1e999', b'-0', b'0x', b'DATA', b'VOLUME', b'LAUNCHER_GROUPS',
          b'import os', b'__import__', b'lambda: 0', b'((((((((((((((((((((', b'[' * 200, b'\t',
          b'\xef\xbb\xbf', b'True', b'None', b'...', b'b"', b"f'{1}'", b'{1, 2}', b'1j']
VALUE = st.recursive(st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=8),
                               st.binary(max_size=8)),
                     lambda c: st.one_of(st.lists(c, max_size=4), st.tuples(c, c),
                                         st.dictionaries(st.text(max_size=4), c, max_size=3)),
                     max_leaves=12)
MADE = st.builds(lambda names, vals: ''.join('%s = %r\n' % kv for kv in zip(names, vals)).encode(),
                 st.lists(st.sampled_from(['DATA', 'VOLUME', 'FONT_MID', 'CONSOLE_BG', 'TZ_OFFSET',
                                           'LAUNCHER_GROUPS', 'USB_MSC', 'x']), max_size=5),
                 st.lists(VALUE, max_size=5))
FILE = st.one_of(mutated('py_saved', TOKENS), MADE)


def broken_copies(path):
    folder, name = os.path.split(path)
    return sorted(n for n in os.listdir(folder) if n.startswith(name + '.broken'))


def run(home, data, value):
    settings_file = fs.root() + prefs.FILE
    app_file = appdata.path('app')
    for p in (settings_file, app_file):
        with open(p, 'wb') as f:
            f.write(data)
    prefs._values.clear()
    prefs._values.update(prefs.DEFAULTS)
    prefs._read_file()
    for key, (ok, _) in prefs.KINDS.items():
        assert ok(prefs.get(key)), (key, prefs.get(key), data)
    appdata.load('app', 'dflt')
    # a save writes a file that reads back; what did not read is kept as it was
    settings_read = prefs._read_file()
    app_read = fs.load(app_file, appdata._parse(app_file))[1] is None
    prefs.set('volume', 0.25)
    assert prefs.save()
    assert appdata.save('app', value)
    assert prefs._read_file() and prefs.get('volume') == 0.25
    assert appdata.load('app', 'dflt') == value
    for p, read in ((settings_file, settings_read), (app_file, app_read)):
        kept = broken_copies(p)
        if read:
            assert kept == [], data
        else:
            assert len(kept) == 1, (kept, data)
            with open(os.path.join(os.path.dirname(p), kept[0]), 'rb') as f:
                assert f.read() == data
            os.remove(os.path.join(os.path.dirname(p), kept[0]))
    assert [n for n in os.listdir(home) + os.listdir(home + '/data') if n.endswith(fs.TEMP)] == []


def check_with(home):
    os.environ['VORPA_HOME'] = home
    os.mkdir(home + '/data')
    keyring.get = lambda k: None
    keyring.set = lambda k, v: True

    @settings(max_examples=200, deadline=None, database=None, suppress_health_check=list(HealthCheck))
    @given(FILE, VALUE.filter(appdata.saveable))
    def check(data, value):
        with contextlib.redirect_stdout(io.StringIO()):
            run(home, data, value)
    return check


if __name__ == '__main__':
    fuzzseeds.main('saved', check_with, '200 files')
