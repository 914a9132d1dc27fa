"""The SSH client without a real server: wire encodings, packets, flow
control, key files, the known-hosts file, address order, and scripted
servers on raw sockets that misbehave in the ways a real network does."""
import os
import random
import socket
import subprocess
import threading
import time

import pytest

import sshclient
import sshcrypt
from sshclient import Reader, SSHError, _mpint, _string, _u32
from test_startup import MIRROR, console_lines, start

HOST = '127.0.0.1'


@pytest.fixture(autouse=True)
def storage(tmp_path, monkeypatch):
    home = tmp_path / 'home'
    home.mkdir()
    monkeypatch.setenv('VORPA_HOME', str(home) + '/')
    return home


def closed_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def drive(conn, until=('failed', 'closed'), seconds=10):
    deadline = time.monotonic() + seconds
    while conn.state not in until and time.monotonic() < deadline:
        conn.poll()
        time.sleep(0.001)
    return conn.state


# --- wire encodings ------------------------------------------------------

@pytest.mark.parametrize('n,wire', [(0, '00000000'), (0x7f, '000000017f'),
                                    (0x80, '000000020080'), (0x1234, '000000021234')])
def test_mpint(n, wire):
    assert _mpint(n).hex() == wire
    assert Reader(_mpint(n)).mpint() == n


def test_reader_reads_back_and_stops_at_the_end():
    data = (b'\x07\x00' + _u32(0xdeadbeef) + _string('héllo') + _string('a,b,c') + _string('')
            + _string(b'\xff\xfe'))
    r = Reader(data)
    assert (r.byte(), r.bool(), r.u32(), r.text(), r.name_list(), r.name_list(), r.text()) == \
        (7, False, 0xdeadbeef, 'héllo', ['a', 'b', 'c'], [], '\ufffd\ufffd')
    for cut in (b'\x00\x00\x00', _u32(5) + b'abc'):
        with pytest.raises(SSHError, match='packet truncated'):
            Reader(cut).string()


# --- packets -------------------------------------------------------------

@pytest.fixture
def conn(monkeypatch):
    """A connection whose lookup never finishes: a test drives its parts."""
    monkeypatch.setattr(sshclient, '_resolve', lambda h, p: time.sleep(3600))
    return sshclient.SSH(HOST, closed_port(), 'u')


@pytest.mark.parametrize('encrypted', [False, True], ids=['plain', 'encrypted'])
def test_padding_fills_the_block(conn, encrypted):
    key, iv, mkey = bytes(range(16)), bytes(16), b'k' * 32
    if encrypted:
        conn._enc_out = sshcrypt.AesCtr(key, iv)
        conn._mac_out = sshcrypt.HmacSha256(mkey)
    dec = sshcrypt.AesCtr(key, iv)
    block = 16 if encrypted else 8
    for p in range(41):
        seq = conn._seq_out
        conn._out.clear()
        conn._send(bytes([94]) * p)
        wire = bytes(conn._out)
        if encrypted:
            mac = wire[-32:]
            wire = dec.crypt(wire[:-32])
            assert mac == sshcrypt.hmac_sha256(mkey, _u32(seq) + wire)
        length, pad = int.from_bytes(wire[:4], 'big'), wire[4]
        assert len(wire) == 4 + length == 5 + p + pad, p
        assert 4 <= pad < 4 + block and len(wire) % block == 0, p


def test_sequence_numbers_wrap(conn):
    conn._seq_out = 0xffffffff
    conn._send(b'\x02')
    assert conn._seq_out == 0


def feed(conn, data):
    conn._in += data
    return conn._read_packet()


def test_encrypted_reader_checks_length_and_mac(conn):
    key, iv, mkey = bytes(range(32)), bytes(16), b'm' * 32
    conn._enc_out = sshcrypt.AesCtr(key, iv)
    conn._mac_out = sshcrypt.HmacSha256(mkey)
    conn._send(b'\x05hello')
    wire = bytes(conn._out)
    conn._enc_in = sshcrypt.AesCtr(key, iv)
    conn._mac_in = sshcrypt.HmacSha256(mkey)
    reader = feed(conn, wire[:10])
    next(reader)                      # waits for more, mid-packet
    conn._in += wire[10:]
    with pytest.raises(StopIteration) as got:
        next(reader)
    assert got.value.value == b'\x05hello'

    for bad, text in ((wire[:-1] + bytes([wire[-1] ^ 1]), 'MAC mismatch - stream corrupt or tampered'),):
        conn._enc_in = sshcrypt.AesCtr(key, iv)
        conn._seq_in = 0
        conn._in.clear()
        with pytest.raises(SSHError, match=text):
            next(feed(conn, bad))
    # a length whose packet does not end on a block boundary
    enc = sshcrypt.AesCtr(key, iv)
    conn._enc_in = sshcrypt.AesCtr(key, iv)
    conn._in.clear()
    with pytest.raises(SSHError, match='bad packet length 20'):
        next(feed(conn, enc.crypt(_u32(20) + bytes(12))))


# --- flow control --------------------------------------------------------

class Wire:
    """Stands in for the connection: records the payloads a channel sends."""
    def __init__(self):
        self.sent = []

    def _send(self, payload):
        self.sent.append(payload)


def ready_channel(credit=10 ** 9, max_packet=sshclient.CHUNK):
    ch = sshclient.Channel(Wire(), 0)
    ch.remote_id, ch.ready, ch._send_credit, ch._max_packet = 7, True, credit, max_packet
    return ch


@pytest.mark.parametrize('take,adjust', [(2 ** 20 + 1, 2 ** 20 + 1), (2 ** 20, None)],
                         ids=['half-plus-one', 'half'])
@pytest.mark.parametrize('which', ['out', 'err'])
def test_taking_output_credits_the_window(take, adjust, which):
    ch = ready_channel()
    buf = ch._out if which == 'out' else ch._err
    buf += bytes(take + (5 if which == 'out' else 0))   # recv_err takes it all
    got = ch.recv(take) if which == 'out' else ch.recv_err()
    assert len(got) == take
    adjusts = [p for p in ch.conn.sent if p[0] == sshclient.MSG_CHANNEL_WINDOW_ADJUST]
    if adjust is None:
        assert adjusts == []
    else:
        assert adjusts == [bytes([93]) + _u32(7) + _u32(adjust)]


@pytest.mark.parametrize('credit,max_packet,data,pieces', [
    (10 ** 9, 1000, 5000, [1000] * 5),                    # the server's packet limit
    (2500, 32768, 5000, [2500]),                          # the credit runs out
    (10 ** 9, 10 ** 6, 70000, [32768, 32768, 4464]),      # CHUNK at most
], ids=['max-packet', 'credit', 'chunk'])
def test_send_pieces(credit, max_packet, data, pieces):
    ch = ready_channel(credit, max_packet)
    assert ch.send(bytes(data)) == sum(pieces)
    assert [Reader(p, 5).u32() for p in ch.conn.sent] == pieces
    assert ch._send_credit == credit - sum(pieces)


def test_send_before_ready_or_after_close():
    ch = sshclient.Channel(Wire(), 0)
    assert ch.send(b'x') == 0
    ch = ready_channel()
    ch.close()
    assert ch.send(b'x') == 0 and len(ch.conn.sent) == 1


# --- dispatch and bad input ----------------------------------------------

def test_dispatch_rules(conn):
    ch = conn.open_session()
    conn._out.clear()
    rid = _u32(ch.id)
    conn._dispatch(bytes([91]) + rid + _u32(42) + _u32(1000) + _u32(512))
    assert (ch.ready, ch.remote_id, ch._send_credit, ch._max_packet) == (True, 42, 1000, 512)
    for p in (b'', b'\x02junk', b'\x04\x00', b'\x07', b'\x03', bytes([60]), bytes([90]) + _u32(99)):
        conn._dispatch(p)                      # dropped
    conn._dispatch(bytes([93]) + rid + _u32(24))
    conn._dispatch(bytes([94]) + rid + _string('out'))
    conn._dispatch(bytes([95]) + rid + _u32(1) + _string('err'))
    conn._dispatch(bytes([98]) + rid + _string('exit-status') + b'\x01' + _u32(130))
    conn._dispatch(bytes([53]) + _string('welcome\n') + _string(''))
    assert (ch._send_credit, ch.recv(), ch.recv_err(), ch.exit_status, conn.banner) == \
        (1024, b'out', b'err', 130, 'welcome\n')
    conn._dispatch(bytes([96]) + rid)
    assert ch.eof and not ch.closed
    conn._out.clear()
    conn._dispatch(bytes([80]) + _string('keepalive@x') + b'\x01')
    conn._dispatch(bytes([80]) + _string('hostkeys@x') + b'\x00')
    conn._dispatch(bytes([98]) + rid + _string('keepalive@x') + b'\x01')
    conn._dispatch(bytes([97]) + rid)
    assert ch.closed
    assert sent_payloads(conn) == [bytes([82]), bytes([99]) + _u32(42), bytes([97]) + _u32(42)]
    with pytest.raises(SSHError, match='server asked to rekey - not supported yet'):
        conn._dispatch(bytes([20]) + bytes(16))
    with pytest.raises(SSHError, match='server closed: bye now'):
        conn._dispatch(bytes([1]) + _u32(11) + _string('bye now') + _string(''))


def sent_payloads(conn):
    """The payloads of the plain packets waiting in the output buffer."""
    out, r = [], Reader(bytes(conn._out))
    while r.pos < len(r.data):
        packet = r._take(r.u32())
        out.append(packet[1:len(packet) - packet[0]])
    conn._out.clear()
    return out


@pytest.mark.parametrize('prompts,answers', [
    ([('Password: ', False)], ['secret']),
    ([('Token (shown): ', True), ('Password: ', False)], ['', 'secret']),
    ([], []),
], ids=['hidden', 'shown-and-hidden', 'none'])
def test_keyboard_interactive_gives_the_password_only_to_hidden_prompts(conn, prompts, answers):
    conn.password = 'secret'
    info = (_string('') + _string('') + _string('') + _u32(len(prompts))
            + b''.join(_string(t) + bytes([0 if not echo else 1]) for t, echo in prompts))
    conn._out.clear()
    conn._answer_prompts(Reader(info))
    assert sent_payloads(conn) == [bytes([61]) + _u32(len(answers)) + b''.join(_string(a) for a in answers)]


def scp_get(conn, tmp_path, reply):
    """Runs get() against a channel fed by hand; returns its report."""
    done = []
    local = tmp_path / 'local.txt'
    local.write_text('old')
    job = sshclient.get(conn, "/it's", str(local), lambda *a: done.append(a))
    next(job)
    ch = conn._channels[max(conn._channels)]
    conn._dispatch(bytes([91]) + _u32(ch.id) + _u32(9) + _u32(10 ** 6) + _u32(32768))
    next(job)
    conn._out.clear()
    conn._dispatch(bytes([99]) + _u32(ch.id))
    next(job)
    assert sent_payloads(conn)[0] == bytes([94]) + _u32(9) + _string(b'\x00')
    conn._dispatch(bytes([94]) + _u32(ch.id) + _string(reply))
    for _ in job:
        pass
    assert local.read_text() == 'old' and not [n for n in os.listdir(tmp_path) if n.startswith('.local.txt.')]
    return done[0]


@pytest.mark.parametrize('reply,error', [
    (b'C0644 12x3 name\n', "unexpected reply from scp: 'C0644 12x3 name'"),
    (b'T123 0 456 0\n', "unexpected reply from scp: 'T123 0 456 0'"),
    (b'\x02scp: it is a folder \n', 'scp: it is a folder'),
    (b'\x01\n', 'remote refused'),
], ids=['size-not-decimal', 'not-a-copy', 'error-line', 'empty-error'])
def test_scp_get_replies(conn, tmp_path, reply, error):
    assert scp_get(conn, tmp_path, reply) == (error, 0)


def test_refused_and_unopened_channels(conn):
    a, b = conn.open_session(), conn.open_session()
    conn._dispatch(bytes([92]) + _u32(a.id) + _u32(1) + _string('no more sessions') + _string(''))
    with pytest.raises(SSHError, match='channel refused: no more sessions'):
        list(conn.wait(a))
    b.closed = True
    with pytest.raises(SSHError, match='channel closed before it opened'):
        list(conn.wait(b))


def test_a_channel_with_no_room_for_data_is_refused(conn):
    # maximum packet size 0: sending would queue empty packets for ever
    ch = conn.open_session()
    conn._out.clear()
    conn._dispatch(bytes([91]) + _u32(ch.id) + _u32(42) + _u32(10 ** 6) + _u32(0))
    assert (ch.ready, ch.closed, ch.send(b'x' * 100)) == (False, True, 0)
    assert sent_payloads(conn) == [bytes([97]) + _u32(42)]
    with pytest.raises(SSHError, match=r'channel refused: the server takes no data on it \(maximum packet size 0\)'):
        list(conn.wait(ch))


def test_window_adds_stop_at_the_protocol_limit(conn):
    ch = conn.open_session()
    rid = _u32(ch.id)
    conn._dispatch(bytes([91]) + rid + _u32(42) + _u32(0xfffffff0) + _u32(32768))
    for add in (0x20, 0xffffffff, 5):
        conn._dispatch(bytes([93]) + rid + _u32(add))
        assert ch._send_credit == 0xffffffff


def test_random_and_truncated_packets_only_raise_ssherror(conn):
    rng = random.Random(31)
    ch = conn.open_session()
    good = [bytes([91]) + _u32(ch.id) + _u32(1) + _u32(2) + _u32(3),
            bytes([98]) + _u32(ch.id) + _string('exit-status') + b'\x01' + _u32(1),
            bytes([1]) + _u32(2) + _string('x') + _string(''),
            bytes([53]) + _string('b') + _string(''), bytes([95]) + _u32(ch.id) + _u32(1) + _string('e')]
    cases = [g[:rng.randrange(len(g))] for g in good for _ in range(20)]
    cases += [bytes(rng.randrange(256) for _ in range(rng.randrange(40))) for _ in range(3000)]
    cases += [bytes([rng.choice([51, 53, 80, 91, 92, 93, 94, 95, 98])]) + _u32(ch.id)
              + bytes(rng.randrange(256) for _ in range(rng.randrange(12))) for _ in range(3000)]
    for p in cases:
        try:
            conn._dispatch(p)
        except SSHError:
            pass
    for _ in range(500):                  # the key exchange's own parsing
        try:
            conn._verify_host(bytes(rng.randrange(256) for _ in range(rng.randrange(60))),
                              bytes(rng.randrange(256) for _ in range(rng.randrange(60))), b'h')
        except SSHError:
            pass


# --- scripted servers on raw sockets ------------------------------------

class FakeServer:
    """Accepts one connection and plays a script: bytes to send, or None to
    wait for the client's first bytes."""

    def __init__(self, *script, close=False):
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.script, self.close_after = script, close
        self.got = b''
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        s, _ = self.listener.accept()
        s.settimeout(5)
        try:
            for step in self.script:
                if step is None:
                    self.got += s.recv(65536)
                else:
                    s.sendall(step)
            if not self.close_after:
                time.sleep(5)
        except OSError:
            pass
        finally:
            s.close()
            self.listener.close()


def kexinit(kex='curve25519-sha256', hostkey='ssh-ed25519', cipher='aes128-ctr',
            mac='hmac-sha2-256'):
    lists = [kex, hostkey, cipher, cipher, mac, mac, 'none', 'none', '', '']
    return packet(bytes([20]) + bytes(16) + b''.join(_string(x) for x in lists) + b'\x00' + _u32(0))


def packet(payload):
    pad = 8 - (5 + len(payload)) % 8
    pad += 8 if pad < 4 else 0
    return _u32(1 + len(payload) + pad) + bytes([pad]) + payload + bytes(pad)


BANNER = b'SSH-2.0-Fake_1\r\n'
MANY = 'a1,a2,a3,a4,a5,a6,a7,a8'


@pytest.mark.parametrize('script,error', [
    ((b'hello there\r\nplease wait\n' + BANNER + kexinit(hostkey='ssh-rsa'),),
     'no host key algorithm in common (server offers ssh-rsa)'),
    ((BANNER + kexinit(mac=MANY),), 'no MAC in common (server offers a1, a2, a3, a4, a5, a6)'),
    ((BANNER + kexinit(kex='diffie-hellman-group14-sha1'),),
     'no key exchange in common (server offers diffie-hellman-group14-sha1)'),
    ((BANNER + kexinit(cipher='chacha20-poly1305@openssh.com'),),
     'no cipher in common (server offers chacha20-poly1305@openssh.com)'),
    ((b'x' * 8193,), 'no SSH banner from 127.0.0.1'),
    ((b'SSH-1.99-OldServer\r\n',), 'server speaks SSH-1.99-OldServer, not SSH-2.0'),
    ((BANNER + _u32(7) + bytes(7),), 'bad packet length 7'),
    ((BANNER + _u32(262145),), 'bad packet length 262145'),
    ((BANNER + packet(bytes([1]) + _u32(11) + _string('go away') + _string('')),),
     'server closed: go away'),
    ((BANNER, None), 'connection closed by 127.0.0.1'),
    ((BANNER + kexinit() + packet(bytes([31]) + _string(b'k' * 40) + _string(bytes(32))
                                  + _string(b'sig')),), 'bad key exchange value from 127.0.0.1'),
], ids=['junk-then-only-ssh-rsa', 'mac-six-names', 'kex', 'cipher', '8193-bytes', 'ssh-1.99',
        'length-7', 'length-262145', 'disconnect', 'hang-up', 'all-zero-x25519'])
def test_scripted_server(script, error):
    srv = FakeServer(*script, close=True)
    c = sshclient.SSH(HOST, srv.port, 'u', password='p')
    assert drive(c) == 'failed'
    assert c.error == error


def test_client_speaks_first_and_offers_its_algorithms():
    srv = FakeServer(None, BANNER, None, close=False)
    c = sshclient.SSH(HOST, srv.port, 'u')
    deadline = time.monotonic() + 5
    while srv.thread.is_alive() and len(srv.got) < 100 and time.monotonic() < deadline:
        c.poll()
        time.sleep(0.002)
    assert srv.got.startswith(b'SSH-2.0-Vorpa2_1.0\r\n')
    assert c.state == 'kex'
    r = Reader(srv.got, len(b'SSH-2.0-Vorpa2_1.0\r\n') + 5)
    assert r.byte() == sshclient.MSG_KEXINIT
    r.pos += 16
    assert [r.name_list() for _ in range(10)] == [
        ['curve25519-sha256', 'curve25519-sha256@libssh.org'],
        ['rsa-sha2-256', 'rsa-sha2-512', 'ssh-ed25519'],
        ['aes128-ctr', 'aes256-ctr'], ['aes128-ctr', 'aes256-ctr'],
        ['hmac-sha2-256'], ['hmac-sha2-256'], ['none'], ['none'], [], []]
    assert (r.bool(), r.u32()) == (False, 0)
    c.close()
    assert c.state == 'closed'


def test_random_bytes_after_the_banner_fail_with_a_text():
    rng = random.Random(2114)
    for _ in range(25):
        junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600)))
        if rng.random() < 0.5:   # a plausible length first, then garbage
            junk = _u32(rng.randrange(8, 600)) + junk
        srv = FakeServer(BANNER + junk, close=True)
        c = sshclient.SSH(HOST, srv.port, 'u')
        assert drive(c) == 'failed'
        assert isinstance(c.error, str) and c.error


# --- addresses -----------------------------------------------------------

def entry(addr, family=socket.AF_INET, kind=socket.SOCK_STREAM, port=22):
    sa = (addr, port) if family == socket.AF_INET else (addr, port, 0, 0)
    return (family, kind, 6, '', sa)


REFUSED = 'nothing is listening there'


def test_ipv4_first_duplicates_once_and_streams_only(monkeypatch):
    port = closed_port()
    monkeypatch.setattr(sshclient, '_resolve', lambda h, p: [
        entry('::1', socket.AF_INET6, port=port), entry('127.0.0.2', port=port),
        entry('127.0.0.2', port=port), entry('127.0.0.9', kind=socket.SOCK_DGRAM, port=port),
        entry('127.0.0.3', port=port)])
    c = sshclient.SSH('box', port)
    drive(c)
    prefix = 'cannot reach box port %d - tried ' % port
    assert c.error.startswith(prefix)
    tried = c.error[len(prefix):].split('; ')
    assert tried[:2] == ['127.0.0.2 (%s)' % REFUSED, '127.0.0.3 (%s)' % REFUSED]
    assert len(tried) == 3 and tried[2].startswith('[::1] (')


def test_six_refused_addresses(monkeypatch):
    port = closed_port()
    monkeypatch.setattr(sshclient, '_resolve',
                        lambda h, p: [entry('127.0.0.%d' % i, port=port) for i in range(2, 8)])
    c = sshclient.SSH('box', port)
    drive(c)
    assert c.error == 'cannot reach box port %d - tried %s (and 2 more)' % (
        port, '; '.join('127.0.0.%d (%s)' % (i, REFUSED) for i in range(2, 6)))


def test_an_address_that_never_answers(monkeypatch):
    port = closed_port()
    clock = [0]
    monkeypatch.setattr(sshclient, '_now_ms', lambda: clock[0])
    monkeypatch.setattr(sshclient, '_writable', lambda s: False)
    monkeypatch.setattr(sshclient, '_resolve', lambda h, p: [entry('127.0.0.2', port=port),
                                                             entry('127.0.0.3', port=port)])
    c = sshclient.SSH('box', port)
    drive(c, until=('connect',))
    while c._addr is None:
        c.poll()
    clock[0] = 7999
    c.poll()
    assert c._tried == [] and c._addr == '127.0.0.2'
    clock[0] = 8001
    c.poll()
    assert c._tried == ['127.0.0.2 (no answer)'] and c._addr == '127.0.0.3'
    clock[0] = 20000
    c.poll()
    assert c.error == 'cannot reach box port %d - tried 127.0.0.2 (no answer); 127.0.0.3 (no answer)' % port


@pytest.mark.parametrize('answer,error', [
    (socket.gaierror(socket.EAI_NONAME, 'Name or service not known'),
     'cannot find box (cannot resolve that name)'),
    ([], 'cannot find box (cannot resolve box)'),
], ids=['no-such-name', 'empty'])
def test_lookup_failures(monkeypatch, answer, error):
    def resolve(h, p):
        if isinstance(answer, Exception):
            raise answer
        return answer
    monkeypatch.setattr(sshclient, '_resolve', resolve)
    c = sshclient.SSH('box')
    drive(c)
    assert c.error == error


def test_lookup_runs_off_the_frame(monkeypatch):
    release, finished = threading.Event(), threading.Event()

    def resolve(h, p):
        release.wait(30)
        finished.set()
        return []
    monkeypatch.setattr(sshclient, '_resolve', resolve)
    c = sshclient.SSH('slow')
    for _ in range(5):
        c.poll()
    assert not finished.is_set() and c.state == 'connect'   # no poll waited for it
    release.set()
    assert drive(c) == 'failed'


def test_address_texts():
    assert [sshclient._addr_text(a) for a in (('10.0.0.1', 22), ('fe80::1', 22, 0, 0), b'\x01')] \
        == ['10.0.0.1', '[fe80::1]', 'an address']


def test_unsupported_in_a_browser(monkeypatch):
    monkeypatch.setattr(sshclient.sys, 'platform', 'webassembly')
    assert not sshclient.supported()
    with pytest.raises(SSHError, match='no sockets in a browser - ssh needs a device or the desktop'):
        sshclient.SSH('x')


# --- known hosts ---------------------------------------------------------

def known(c, host, port, fp):
    c.host, c.port, c.fingerprint = host, port, fp
    c._check_known()


def test_known_hosts_file(conn, storage, tmp_path):
    elsewhere = tmp_path / 'elsewhere'
    elsewhere.mkdir()
    os.chdir(elsewhere)              # the file stays in the storage root
    known(conn, 'zeta', 22, 'SHA256:z')
    known(conn, 'alpha', 2222, "SHA256:a'b")
    path = storage / 'ssh_known.py'
    assert path.read_text() == ('# Host keys this Vorpa has seen. Delete a line to forget one.\n'
                                'HOSTS = {\n'
                                '    \'alpha:2222\': "SHA256:a\'b",\n'
                                "    'zeta': 'SHA256:z',\n"
                                '}\n')
    assert not os.listdir(elsewhere)
    before = path.read_bytes()
    with pytest.raises(sshclient.HostKeyChanged) as e:
        known(conn, 'alpha', 2222, 'SHA256:new')
    assert (e.value.host, e.value.old, e.value.new, str(e.value)) == \
        ('alpha:2222', "SHA256:a'b", 'SHA256:new', 'host key for alpha:2222 changed')
    assert path.read_bytes() == before
    assert sshclient.forget_host('alpha') is False
    assert sshclient.forget_host('alpha', 2222) is True
    assert "alpha" not in path.read_text()
    conn.accept_new = False
    with pytest.raises(SSHError, match=r'unknown host alpha \(SHA256:x\)'):
        known(conn, 'alpha', 2222, 'SHA256:x')


@pytest.mark.parametrize('text, why', [
    ('HOSTS = {', 'line 1'),
    ('import os\nHOSTS = {}', 'line 1: only NAME = value lines may stand here'),
    ('HOSTS = {"a": __import__("os")}', 'line 1: HOSTS is not a plain value'),
    ('HOSTS = ["box"]', 'HOSTS is not a mapping'),
    (b'HOSTS = {"\xff": 1}', 'codec'),
    ('', 'it binds no HOSTS'),
    ('HOST = {"box": "SHA256:b"}', 'it binds no HOSTS'),
    ('HOSTS = {"box": 1}', "HOSTS holds 'box': 1"),
], ids=['syntax', 'statement', 'call', 'not-a-mapping', 'not-utf8', 'empty', 'typo', 'not-a-text'])
def test_a_broken_known_hosts_file_refuses_and_is_never_rewritten(conn, storage, capsys, text, why):
    path = storage / 'ssh_known.py'
    if isinstance(text, str):
        text = text.encode()
    path.write_bytes(text)
    refusal = 'cannot read the known-hosts file %s (' % path
    with pytest.raises(SSHError) as e:
        known(conn, 'box', 22, 'SHA256:b')
    assert str(e.value).startswith(refusal) and why in str(e.value)
    assert str(e.value).endswith(') - not connecting; mend it or move it away')
    c = sshclient.SSH('127.0.0.1', closed_port())   # refused before any socket is opened
    assert (c.state, c.error, c._lookup) == ('failed', str(e.value), None)
    assert sshclient.SSH('127.0.0.1', 1, known_hosts=False).state == 'connect'
    assert sshclient.forget_host('box') is False
    assert path.read_bytes() == text


def test_an_unreadable_known_hosts_path_refuses(conn, storage):
    (storage / 'ssh_known.py').mkdir()
    with pytest.raises(SSHError, match='cannot read the known-hosts file .*ssh_known.py \\(Is a directory\\)'):
        known(conn, 'box', 22, 'SHA256:b')
    assert (storage / 'ssh_known.py').is_dir()


def test_fingerprint():
    import base64
    import hashlib
    blob = b'\x00\x00\x00\x0bssh-ed25519' + bytes(36)
    assert sshclient.fingerprint(blob) == 'SHA256:' + base64.b64encode(
        hashlib.sha256(blob).digest()).decode().rstrip('=')


# --- private keys --------------------------------------------------------

@pytest.fixture(scope='module')
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp('keys')
    out = {}
    for name, args in (('openssh', []), ('pem', ['-m', 'PEM']), ('pkcs8', ['-m', 'PKCS8'])):
        p = folder / name
        subprocess.run(['ssh-keygen', '-q', '-t', 'rsa', '-b', '2048', '-N', '', '-f', str(p), *args],
                       check=True)
        out[name] = p
    for name, args in (('ed25519', ['-t', 'ed25519', '-N', '']),
                       ('locked', ['-t', 'rsa', '-b', '1024', '-N', 'sesame']),
                       ('locked-pem', ['-t', 'rsa', '-b', '1024', '-N', 'sesame', '-m', 'PEM'])):
        p = folder / name
        subprocess.run(['ssh-keygen', '-q', *args, '-f', str(p)], check=True)
        out[name] = p
    return out


@pytest.mark.parametrize('fmt', ['openssh', 'pem', 'pkcs8'])
def test_rsa_key_formats(keys, fmt):
    from cryptography.hazmat.primitives import serialization
    path = keys[fmt]
    oracle = serialization.load_ssh_private_key(path.read_bytes(), None) if fmt == 'openssh' \
        else serialization.load_pem_private_key(path.read_bytes(), None)
    pn = oracle.private_numbers()
    want = {'type': 'ssh-rsa', 'n': pn.public_numbers.n, 'e': pn.public_numbers.e, 'd': pn.d}
    assert sshclient.parse_private_key(str(path)) == want          # a path
    assert sshclient.parse_private_key(path.read_text()) == want   # the text itself


def test_a_key_path_may_start_at_the_home_folder(keys, monkeypatch):
    monkeypatch.setenv('HOME', str(keys['pem'].parent))
    assert sshclient.parse_private_key('~/pem') == sshclient.parse_private_key(str(keys['pem']))


def test_key_file_errors(keys, tmp_path):
    assert sshclient.parse_private_key(str(keys['ed25519'])) == {'type': 'ssh-ed25519'}
    for name in ('locked', 'locked-pem'):
        with pytest.raises(SSHError, match='that key is passphrase-encrypted; this build cannot decrypt one'):
            sshclient.parse_private_key(str(keys[name]))
    cases = [
        (str(tmp_path / 'missing'), 'cannot read key file: No such file or directory'),
        (b'\x00', 'cannot read key file: embedded null byte'),
        ('-----BEGIN RSA PRIVATE KEY-----\n%%%%\n-----END RSA PRIVATE KEY-----\n',
         'key file is not valid base64'),
        ('-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n',
         'unrecognised private key format'),
        ('-----BEGIN RSA PRIVATE KEY-----\nMQA=\n-----END RSA PRIVATE KEY-----\n',
         'not an ASN.1 SEQUENCE in the key'),
        ('-----BEGIN RSA PRIVATE KEY-----\nMAMEAQA=\n-----END RSA PRIVATE KEY-----\n',
         'not an ASN.1 INTEGER in the key'),
        ('-----BEGIN RSA PRIVATE KEY-----\nMAoCBQA=\n-----END RSA PRIVATE KEY-----\n',
         'packet truncated'),
    ]
    for text, error in cases:
        with pytest.raises(SSHError) as e:
            sshclient.parse_private_key(text)
        assert str(e.value) == error


def test_truncated_openssh_keys_raise_ssherror(keys):
    import base64
    lines = keys['openssh'].read_text().splitlines()
    data = base64.b64decode(''.join(lines[1:-1]))
    for cut in range(15, len(data), 37):
        text = '%s\n%s\n%s\n' % (lines[0], base64.b64encode(data[:cut]).decode(), lines[-1])
        try:
            sshclient.parse_private_key(text)
        except SSHError:
            pass


def test_remote_paths_are_quoted():
    assert sshclient._quote("it's here") == "'it'\\''s here'"


def test_the_prompt_can_forget_a_host(tmp_path):
    # the changed-host-key message tells the user to run this at the prompt
    (tmp_path / 'ssh_known.py').write_text("HOSTS = {'box': 'SHA256:x'}\n")
    r = start(tmp_path, {'SURF_REPL_FEED': MIRROR + 'sshclient.forget_host("box")\n'})
    assert r.returncode == 0, r.stderr
    assert '>>> sshclient.forget_host("box")' in console_lines(r.stdout)
    assert 'True' in console_lines(r.stdout)
    assert "'box'" not in (tmp_path / 'ssh_known.py').read_text()
