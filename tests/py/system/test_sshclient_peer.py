"""The SSH client against a real OpenSSH server (tests/py/ssh_peer.py):
algorithms, authentication, known hosts, commands, shells and copies."""
import hashlib
import os
import subprocess
import time

import pytest

import ssh_peer
import sshclient
from test_sshclient import closed_port, storage  # noqa: F401 (storage is autouse)

WHY_NOT = ssh_peer.why_not()
pytestmark = pytest.mark.skipif(WHY_NOT is not None, reason=WHY_NOT or '')
HOST = '127.0.0.1'


@pytest.fixture(scope='module')
def peer():
    p = ssh_peer.Peer(banner='Welcome to the test box\n')
    yield p
    p.stop()


@pytest.fixture
def make_peer():
    started = []

    def make(**kw):
        started.append(ssh_peer.Peer(**kw))
        return started[-1]
    yield make
    for p in started:
        p.stop()


def connect(peer, port=None, user=None, **kw):
    kw.setdefault('password', None)
    c = sshclient.SSH(HOST, port or peer.port, user or peer.user, **kw)
    deadline = time.monotonic() + 20
    while c.state not in ('ready', 'failed', 'closed') and time.monotonic() < deadline:
        c.poll()
        time.sleep(0.001)
    return c


def finish(c, job, seconds=60):
    """Runs a job to its report; returns the report."""
    got = []
    c.spawn(job(lambda *a: got.append(a)))
    deadline = time.monotonic() + seconds
    while not got and c.state == 'ready' and time.monotonic() < deadline:
        c.poll()
    assert got, c.error
    return got[0]


def keygen_fingerprint(pub):
    out = subprocess.run(['ssh-keygen', '-lf', pub], capture_output=True, text=True, check=True)
    return out.stdout.split()[1]


# --- algorithms ----------------------------------------------------------

@pytest.mark.parametrize('cipher', ['aes128-ctr', 'aes256-ctr'])
@pytest.mark.parametrize('hostkey,keyfile', [('ssh-ed25519', 'ed25519'), ('rsa-sha2-256', 'rsa'),
                                             ('rsa-sha2-512', 'rsa')])
def test_algorithms_reach_ready(make_peer, hostkey, keyfile, cipher):
    p = make_peer(options={'HostKeyAlgorithms': hostkey, 'Ciphers': cipher, 'MACs': 'hmac-sha2-256'})
    c = connect(p, password=ssh_peer.PASSWORD)
    assert (c.state, c.error) == ('ready', None)
    assert c.fingerprint == keygen_fingerprint(p.host_keys[keyfile] + '.pub')
    assert finish(c, lambda done: sshclient.run(c, 'echo $((6*7))', done)) == (None, b'42\n', b'', 0)


@pytest.mark.parametrize('options,error', [
    ({'MACs': 'hmac-sha1'}, 'no MAC in common (server offers hmac-sha1)'),
    ({'HostKeyAlgorithms': 'ssh-rsa'}, 'no host key algorithm in common (server offers ssh-rsa)'),
    ({'Ciphers': 'aes128-gcm@openssh.com,chacha20-poly1305@openssh.com'},
     'no cipher in common (server offers aes128-gcm@openssh.com, chacha20-poly1305@openssh.com)'),
], ids=['mac', 'host-key', 'cipher'])
def test_nothing_in_common(make_peer, options, error):
    c = connect(make_peer(options=options), password=ssh_peer.PASSWORD)
    assert (c.state, c.error) == ('failed', error)


# --- authentication ------------------------------------------------------

@pytest.mark.parametrize('fmt', [None, 'PEM', 'PKCS8'], ids=['openssh', 'pkcs1', 'pkcs8'])
def test_rsa_key_authentication(peer, tmp_path, fmt):
    key = str(tmp_path / 'id')
    ssh_peer.keygen(key, 'rsa', bits=2048, fmt=fmt)
    peer.authorize(key + '.pub')
    c = connect(peer, key=key)
    assert (c.state, c.error) == ('ready', None)
    assert c.banner == 'Welcome to the test box\n'


def test_password_and_the_banner(peer):
    c = connect(peer, password=ssh_peer.PASSWORD)
    assert (c.state, c.banner) == ('ready', 'Welcome to the test box\n')
    assert c.auth_methods == ['publickey', 'password', 'keyboard-interactive']


def test_keyboard_interactive_alone(make_peer):
    p = make_peer(options={'PasswordAuthentication': 'no'})
    c = connect(p, password=ssh_peer.PASSWORD)
    assert (c.state, c.error) == ('ready', None)
    assert 'password' not in c.auth_methods


def test_a_wrong_password_by_keyboard_interactive(make_peer):
    p = make_peer(options={'PasswordAuthentication': 'no'})
    c = connect(p, password='wrong')
    assert (c.state, c.error) == (
        'failed', 'authentication failed (server accepts: publickey, keyboard-interactive)')


def test_none_authentication(make_peer):
    p = make_peer(password='', options={'PermitEmptyPasswords': 'yes'})
    c = connect(p, password='never used', key='/no/such/key')
    assert (c.state, c.error) == ('ready', None)


def test_authentication_failures(peer, tmp_path):
    ed = str(tmp_path / 'ed')
    ssh_peer.keygen(ed, 'ed25519')
    locked = str(tmp_path / 'locked')
    subprocess.run(['ssh-keygen', '-q', '-t', 'rsa', '-b', '1024', '-N', 'sesame', '-f', locked],
                   check=True)
    stranger = str(tmp_path / 'stranger')     # a good key the server was never told of
    ssh_peer.keygen(stranger, 'rsa', bits=2048)
    refused = 'authentication failed (server accepts: publickey, password, keyboard-interactive)'
    cases = [
        (dict(password='wrong'), refused),
        (dict(key=stranger), refused),
        (dict(key=stranger, password='wrong'), refused),
        (dict(), refused),
        (dict(key=ed), sshclient.RSA_ONLY % 'ssh-ed25519'),
        (dict(key=locked), sshclient.ENCRYPTED_KEY),
    ]
    for kw, error in cases:
        c = connect(peer, **kw)
        assert (c.state, c.error) == ('failed', error), kw


def test_unreachable_and_unknown(peer):
    port = closed_port()
    c = connect(peer, port=port)
    assert c.error == 'cannot reach 127.0.0.1 port %d - tried 127.0.0.1 (nothing is listening there)' % port
    c = sshclient.SSH('nosuch.invalid', 22)
    while c.state != 'failed':
        c.poll()
        time.sleep(0.01)
    assert c.error == 'cannot find nosuch.invalid (cannot resolve that name)'


# --- known hosts ---------------------------------------------------------

def test_known_hosts_with_the_server(peer, storage, tmp_path):
    os.chdir(tmp_path)               # as `cd` would: the file stays in the storage root
    c = connect(peer, password=ssh_peer.PASSWORD, accept_new=False)
    fp = keygen_fingerprint(peer.host_keys['rsa'] + '.pub')   # the first host key we offer
    assert c.error == 'unknown host 127.0.0.1 (%s)' % fp
    assert not (storage / 'ssh_known.py').exists()

    c = connect(peer, password=ssh_peer.PASSWORD)
    assert c.state == 'ready'
    path = storage / 'ssh_known.py'
    key = '127.0.0.1:%d' % peer.port
    assert path.read_text() == ('# Host keys this Vorpa has seen. Delete a line to forget one.\n'
                                'HOSTS = {\n    %r: %r,\n}\n' % (key, fp))
    assert not (tmp_path / 'ssh_known.py').exists()

    path.write_text(path.read_text().replace(fp, 'SHA256:somebody-else'))
    before = path.read_bytes()
    c = connect(peer, password=ssh_peer.PASSWORD)
    assert c.state == 'failed' and isinstance(c.error, sshclient.HostKeyChanged)
    assert (c.error.host, c.error.old, c.error.new) == (key, 'SHA256:somebody-else', fp)
    assert path.read_bytes() == before
    assert sshclient.forget_host(HOST, peer.port) is True
    assert connect(peer, password=ssh_peer.PASSWORD, accept_new=False).error.startswith('unknown host')
    assert connect(peer, password=ssh_peer.PASSWORD).state == 'ready'


# --- channels ------------------------------------------------------------

@pytest.fixture
def conn(peer):
    c = connect(peer, password=ssh_peer.PASSWORD)
    assert c.state == 'ready', c.error
    yield c
    c.close()


def test_run(conn):
    assert finish(conn, lambda d: sshclient.run(conn, 'echo out; echo err >&2; exit 3', d)) == \
        (None, b'out\n', b'err\n', 3)
    assert finish(conn, lambda d: sshclient.run(conn, 'true', d)) == (None, b'', b'', 0)


def test_run_takes_3_mib_and_one_byte_exactly(conn):
    # more than the 2 MiB window: the output only finishes if the window is topped up
    n = 3 * 2 ** 20 + 1
    want = ''.join('%d\n' % i for i in range(1, 500001)).encode()[:n]
    err, out, _, status = finish(conn, lambda d: sshclient.run(conn, 'seq 1 500000 | head -c %d' % n, d))
    assert (err, status, len(out)) == (None, 0, n)
    assert out == want


def read_until(c, ch, text, seconds=10):
    buf = b''
    deadline = time.monotonic() + seconds
    while text not in buf and time.monotonic() < deadline and c.state == 'ready':
        c.poll()
        buf += ch.recv()
    assert text in buf, buf
    return buf


def test_shell_with_a_terminal_and_resize(conn):
    ch = conn.open_session()
    steps = []

    def job():
        yield from conn.wait(ch)
        yield from ch.pty(100, 30)
        yield from ch.shell()
        steps.append('shell')
    conn.spawn(job())
    while not steps and conn.state == 'ready':
        conn.poll()
    ch.send(b'echo "[$TERM]"; stty size\n')
    # Both answers may come in one read: look for the second in what the first left.
    seen = read_until(conn, ch, b'[xterm-256color]')
    if b'30 100' not in seen:
        read_until(conn, ch, b'30 100')
    ch.resize(120, 40)
    ch.send('stty size\n')
    read_until(conn, ch, b'40 120')
    ch.send(b'exit 7\n')
    while not ch.closed and conn.state == 'ready':
        conn.poll()
        ch.recv()
    assert ch.exit_status == 7


def test_scp_put_and_get(conn, peer, tmp_path):
    data = os.urandom(3 * 10 ** 6)
    src = tmp_path / 'big.bin'
    src.write_bytes(data)
    progress = []
    remote = peer.home + "/it's big.bin"
    err, sent = finish(conn, lambda d: sshclient.put(conn, str(src), remote, d,
                                                     lambda a, b: progress.append((a, b))))
    assert (err, sent) == (None, len(data))
    assert progress[-1] == (len(data), len(data)) and len(progress) == -(-len(data) // 32768)
    with open(remote, 'rb') as f:
        assert hashlib.sha256(f.read()).digest() == hashlib.sha256(data).digest()
    back = tmp_path / 'back.bin'
    assert finish(conn, lambda d: sshclient.get(conn, remote, str(back), d)) == (None, len(data))
    assert hashlib.sha256(back.read_bytes()).digest() == hashlib.sha256(data).digest()
    assert not [n for n in os.listdir(tmp_path) if n.startswith('.back.bin.')]


def test_scp_failures_keep_the_old_file(conn, peer, tmp_path):
    old = tmp_path / 'keep.txt'
    old.write_bytes(b'the old contents')
    err, n = finish(conn, lambda d: sshclient.get(conn, peer.home + '/nope', str(old), d))
    assert (err, n) == ('scp: %s/nope: No such file or directory' % peer.home, 0)
    # a copy cut off half way: the remote scp is stopped after the first piece
    big = peer.home + '/big'
    with open(big, 'wb') as f:
        f.write(os.urandom(3 * 10 ** 6))
    cut = []

    def stop_it(got, total):
        if not cut:
            cut.append(got)
            subprocess.run(['pkill', '-KILL', '-U', str(peer.uid), '-x', 'scp'])
    err, n = finish(conn, lambda d: sshclient.get(conn, big, str(old), d, stop_it))
    assert (err, n) == ('connection closed during transfer', 0)
    assert old.read_bytes() == b'the old contents'
    assert not [n for n in os.listdir(tmp_path) if n.startswith('.keep.txt.')]
    assert conn.state == 'ready'
    odd = tmp_path / 'two\nlines'
    odd.write_bytes(b'x')
    assert finish(conn, lambda d: sshclient.put(conn, str(odd), peer.home, d)) == \
        ('cannot send a name with a line break', 0)
    assert finish(conn, lambda d: sshclient.put(conn, str(tmp_path / 'missing'), peer.home, d)) == \
        ('cannot read %s: No such file or directory' % (tmp_path / 'missing'), 0)


def test_scp_put_from_a_pipe(conn, peer, tmp_path):
    # a file that cannot seek is read whole to learn its size
    import threading
    fifo = tmp_path / 'pipe'
    os.mkfifo(fifo)
    data = os.urandom(100000)
    writer = threading.Thread(target=lambda: fifo.write_bytes(data))
    writer.start()
    assert finish(conn, lambda d: sshclient.put(conn, str(fifo), peer.home + '/', d)) == (None, len(data))
    writer.join()
    with open(peer.home + '/pipe', 'rb') as f:
        assert f.read() == data
