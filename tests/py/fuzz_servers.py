"""Fuzzing the saved SSH servers and the known-hosts file for FUZZ_SECONDS
(default 20): seeds of tests/fuzz/corpus/py_servers mutated, and lists of
made-up records, as data/servers.py and ssh_known.py. Listing the servers
never raises and gives only profiles the apps can use (texts, a port, a
flag); saving one keeps the others; the known hosts either read as a
mapping of texts or refuse every connection, and are never written over.
Rounds run from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_servers.py        (run by make test-fuzz)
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
import servers  # noqa: E402
import sshclient  # noqa: E402

TOKENS = [b'\n', b'=', b'(', b')', b'[', b']', b'{', b'}', b',', b"'", b':', b'5', b'None', b'True',
          b'-1', b'99999', b'1e9', b'b"x"', b"'name'", b"'host'", b"'port'", b"'list'", b'HOSTS', b'HOST',
          b'DATA', b'\xff', b'\x00', b'{1: 2}', b'[[]]', b'()', b'#']
FIELD = st.one_of(st.none(), st.booleans(), st.integers(-5, 70000), st.text(max_size=6),
                  st.binary(max_size=3), st.lists(st.integers(), max_size=2), st.floats(allow_nan=False))
RECORD = st.one_of(st.dictionaries(st.sampled_from(servers.FIELDS + ('junk',)), FIELD, max_size=8), FIELD)
SERVERS = st.one_of(mutated('py_servers', TOKENS),
                    st.builds(lambda r: ('DATA = %r\n' % {'list': r}).encode(), st.lists(RECORD, max_size=6)))
KNOWN = st.one_of(mutated('py_servers', TOKENS),
                  st.builds(lambda h: ('HOSTS = %r\n' % (h,)).encode(),
                            st.one_of(st.dictionaries(st.one_of(st.text(max_size=6), st.integers(), st.none()),
                                                      FIELD, max_size=4), FIELD)))


def run(home, listing, known):
    p = appdata.path('servers')
    with open(p, 'wb') as f:
        f.write(listing)
    for prof in servers.all():
        for k in ('name', 'host', 'user', 'password', 'key', 'dir'):
            assert isinstance(prof[k], str), (k, prof)
        assert isinstance(prof['save_password'], bool)
        servers.label(prof)
        servers.needs_password(prof)
        assert 0 < servers._port(prof['port']) < 65536
        assert servers.get(prof['name']) is not None
    before = servers._records()
    assert servers.save({'host': 'fuzz.example', 'name': 'fuzz-new'}) is not None
    after = servers._records()
    assert [r for r in after if not (isinstance(r, dict) and servers._name_of(r) == 'fuzz-new')] == \
        [r for r in before if not (isinstance(r, dict) and servers._name_of(r) == 'fuzz-new')]
    assert servers.get('fuzz-new')['host'] == 'fuzz.example'
    os.remove(p)
    for n in os.listdir(home + '/data'):
        os.remove(home + '/data/' + n)   # a .broken copy of a list that did not read
    k = sshclient._known_path()
    with open(k, 'wb') as f:
        f.write(known)
    hosts, why = sshclient._read_known()
    try:
        sshclient._known_or_refuse()
        refused = False
    except sshclient.SSHError:
        refused = True
    assert refused == (why is not None)
    if refused:
        assert hosts == {}
        assert sshclient.forget_host('box.example') is False
        with open(k, 'rb') as f:
            assert f.read() == known        # never written over
    else:
        assert all(isinstance(a, str) and isinstance(b, str) for a, b in hosts.items())
        hosts['fuzz.example'] = 'SHA256:x'
        sshclient._write_known(hosts)
        assert sshclient._read_known() == (hosts, None)
        sshclient.forget_host('fuzz.example')
    os.remove(k)
    assert [n for n in os.listdir(home) if n.endswith(fs.TEMP) or '.broken' in n] == []


def check_with(home):
    os.environ['VORPA_HOME'] = home
    os.mkdir(home + '/data')
    kept = {}
    keyring.get = kept.get
    keyring.set = lambda k, v: kept.__setitem__(k, v) or True
    keyring.forget = lambda k: kept.pop(k, None)

    @settings(max_examples=200, deadline=None, database=None, suppress_health_check=list(HealthCheck))
    @given(SERVERS, KNOWN)
    def check(listing, known):
        with contextlib.redirect_stdout(io.StringIO()):
            run(home, listing, known)
    return check


if __name__ == '__main__':
    fuzzseeds.main('servers', check_with, '200 pairs of files')
