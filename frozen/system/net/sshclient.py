"""An SSH-2 client made for the frame loop: nothing in it ever blocks.

One `SSH` object is one connection. It owns a non-blocking TCP socket and a
session procedure (a generator) that `poll()` advances once a frame; the
procedure suspends whenever it needs more bytes. Channels carry a shell with
a pseudo-terminal, single commands (`run`) and scp-style copies (`put`,
`get`); those are further generators (jobs) stepped by the same `poll()`.

Work per poll is bounded: two socket pumps of at most 4096 bytes read, at
most 64 session steps (one packet each), one step per job. The address
lookup, which the operating system only offers as a blocking call, runs on a
short-lived thread of its own.

Supported: curve25519-sha256 key exchange; host keys rsa-sha2-256/512 and
ssh-ed25519; aes128-ctr and aes256-ctr with hmac-sha2-256; user
authentication by "none", RSA key, password or keyboard-interactive.
Not supported: rekeying, compression, non-RSA or passphrase-protected keys.
"""
import base64
import binascii
import errno as _errno
import hmac
import io
import os
import sys
import threading
import time

try:
    import socket
    import select
except ImportError:  # pragma: no cover - a build without sockets
    socket = None
    select = None

import fs
import pyvalues
import sshcrypt

VERSION = 'SSH-2.0-Vorpa2_1.0'
CONNECT_MS = 8000
MAX_PACKET = 262144
WINDOW = 2097152
MAX_WINDOW = 0xffffffff  # the most credit a server may give (RFC 4254)
CHUNK = 32768
KNOWN_FILE = 'ssh_known.py'
READ_SIZE = 4096
STEPS = 64

MSG_DISCONNECT = 1
MSG_IGNORE = 2
MSG_UNIMPLEMENTED = 3
MSG_DEBUG = 4
MSG_SERVICE_REQUEST = 5
MSG_SERVICE_ACCEPT = 6
MSG_EXT_INFO = 7
MSG_KEXINIT = 20
MSG_NEWKEYS = 21
MSG_KEX_ECDH_INIT = 30
MSG_KEX_ECDH_REPLY = 31
MSG_USERAUTH_REQUEST = 50
MSG_USERAUTH_FAILURE = 51
MSG_USERAUTH_SUCCESS = 52
MSG_USERAUTH_BANNER = 53
MSG_USERAUTH_PK_OK = 60
MSG_USERAUTH_INFO_REQUEST = 60
MSG_USERAUTH_INFO_RESPONSE = 61
MSG_GLOBAL_REQUEST = 80
MSG_REQUEST_SUCCESS = 81
MSG_REQUEST_FAILURE = 82
MSG_CHANNEL_OPEN = 90
MSG_CHANNEL_OPEN_CONFIRMATION = 91
MSG_CHANNEL_OPEN_FAILURE = 92
MSG_CHANNEL_WINDOW_ADJUST = 93
MSG_CHANNEL_DATA = 94
MSG_CHANNEL_EXTENDED_DATA = 95
MSG_CHANNEL_EOF = 96
MSG_CHANNEL_CLOSE = 97
MSG_CHANNEL_REQUEST = 98
MSG_CHANNEL_SUCCESS = 99
MSG_CHANNEL_FAILURE = 100

KEX_ALGS = ['curve25519-sha256', 'curve25519-sha256@libssh.org']
HOSTKEY_ALGS = ['rsa-sha2-256', 'rsa-sha2-512', 'ssh-ed25519']
CIPHERS = ['aes128-ctr', 'aes256-ctr']
MACS = ['hmac-sha2-256']
KEY_SIZES = {'aes128-ctr': 16, 'aes256-ctr': 32}

KNOWN_HEADER = '# Host keys this Vorpa has seen. Delete a line to forget one.\n'
NO_BROWSER = 'no sockets in a browser - ssh needs a device or the desktop'
RSA_ONLY = 'this build can only sign with an RSA key (that one is %s) - use a password'
ENCRYPTED_KEY = 'that key is passphrase-encrypted; this build cannot decrypt one'
CLOSED_DURING = 'connection closed during transfer'
NO_PACKETS = 'the server takes no data on it (maximum packet size 0)'


class SSHError(Exception):
    """The one error of this module; its text says what went wrong."""


class HostKeyChanged(SSHError):
    def __init__(self, host, old, new):
        SSHError.__init__(self, 'host key for %s changed' % host)
        self.host, self.old, self.new = host, old, new


def supported():
    return socket is not None and sys.platform != 'webassembly'


# --- wire encodings ------------------------------------------------------

def _u32(n):
    return (n & 0xffffffff).to_bytes(4, 'big')


def _string(b):
    if isinstance(b, str):
        b = b.encode('utf-8')
    return _u32(len(b)) + bytes(b)


def _mpint(n):
    if n == 0:
        return _u32(0)
    return _string(n.to_bytes((n.bit_length() + 8) // 8, 'big'))


def _namelist(names):
    return _string(','.join(names))


class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def _take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise SSHError('packet truncated')
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return bytes(b)

    def byte(self):
        return self._take(1)[0]

    def bool(self):
        return self.byte() != 0

    def u32(self):
        return int.from_bytes(self._take(4), 'big')

    def string(self):
        return self._take(self.u32())

    def text(self):
        return self.string().decode('utf-8', 'replace')

    def name_list(self):
        t = self.text()
        return t.split(',') if t else []

    def mpint(self):
        return int.from_bytes(self.string(), 'big')


# --- reasons and addresses -----------------------------------------------

def _errnos(*names):
    return {getattr(_errno, n) for n in names if hasattr(_errno, n)}


_REASONS = [
    (_errnos('EAFNOSUPPORT'), 'no IPv6 on this build'),
    (_errnos('ECONNREFUSED'), 'nothing is listening there'),
    (_errnos('ETIMEDOUT'), 'timed out'),
    (_errnos('EHOSTDOWN'), 'host is down'),
    (_errnos('EHOSTUNREACH'), 'no route to that host'),
    (_errnos('ENETUNREACH'), 'network is unreachable'),
    (_errnos('ECONNRESET'), 'the server hung up'),
]
_IN_PROGRESS = _errnos('EINPROGRESS', 'EALREADY', 'EAGAIN', 'EWOULDBLOCK')
_RESOLVE_FAILS = {getattr(socket, n) for n in ('EAI_NONAME', 'EAI_AGAIN')
                  if socket is not None and hasattr(socket, n)}


def _why(e):
    num = getattr(e, 'errno', None)
    if socket is not None and isinstance(e, socket.gaierror):
        if num in _RESOLVE_FAILS:
            return 'cannot resolve that name'
    else:
        for nums, text in _REASONS:
            if num in nums:
                return text
    text = getattr(e, 'strerror', None) or str(e)
    if 'addrinfo' in text:
        return 'cannot resolve that name'
    return text or 'error %s' % num


def _addr_text(addr):
    if isinstance(addr, tuple) and addr and isinstance(addr[0], str):
        return '[%s]' % addr[0] if ':' in addr[0] else addr[0]
    return 'an address'


def _resolve(host, port):
    """getaddrinfo for stream sockets, or the plain lookup where that form fails."""
    try:
        return socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM)
    except (TypeError, OSError):
        return socket.getaddrinfo(host, port)


def _order(entries):
    stream = [e for e in entries if e[1] == socket.SOCK_STREAM] or list(entries)
    v4 = [e for e in stream if e[0] == socket.AF_INET]
    out, seen = [], set()
    for e in v4 + [e for e in stream if e[0] != socket.AF_INET]:
        k = (e[0], e[4])
        if k not in seen:
            seen.add(k)
            out.append(e)
    return out


def _off_frame(fn, *args):
    """Runs fn on a short-lived thread; the list it returns gets one entry,
    (True, result) or (False, the exception), when fn is done."""
    box = []

    def work():
        try:
            box.append((True, fn(*args)))
        except BaseException as e:
            box.append((False, e))
    threading.Thread(target=work, name='ssh', daemon=True).start()
    return box


def _now_ms():
    return int(time.monotonic() * 1000)


def _writable(sock):
    if select is None:
        return True
    return bool(select.select([], [sock], [], 0)[1])


def _tried_text(tried):
    if not tried:
        return 'nothing'
    text = '; '.join(tried[:4])
    if len(tried) > 4:
        text += ' (and %d more)' % (len(tried) - 4)
    return text


# --- known hosts ---------------------------------------------------------

def _known_path():
    # In the storage root, not the working folder: `cd` must not move it.
    return fs.root() + KNOWN_FILE


def _parse_known(raw):
    hosts = pyvalues.parse_file(raw, _known_path()).get('HOSTS')
    if hosts is None:
        raise ValueError('it binds no HOSTS')   # a typo must not make every host new
    if not isinstance(hosts, dict):
        raise ValueError('HOSTS is not a mapping')
    for k, v in hosts.items():
        if not (isinstance(k, str) and isinstance(v, str)):
            raise ValueError('HOSTS holds %r: %r, not a host and a fingerprint' % (k, v))
    return dict(hosts)


def _read_known():
    """(hosts, None) or ({}, why the file cannot be read); only a missing
    file is "no hosts"."""
    hosts, why = fs.load(_known_path(), _parse_known)
    return hosts or {}, why


def _known_or_refuse():
    """The known hosts; SSHError when the file is there but does not read,
    since connecting then would go unchecked (and recording would write
    over the user's file)."""
    hosts, broken = _read_known()
    if broken is not None:
        raise SSHError('cannot read the known-hosts file %s (%s) - not connecting; '
                       'mend it or move it away' % (_known_path(), broken))
    return hosts


def _write_known(hosts):
    text = KNOWN_HEADER + 'HOSTS = {\n'
    for k in sorted(hosts):
        text += '    %r: %r,\n' % (k, hosts[k])
    text += '}\n'
    try:
        fs.save(_known_path(), text, _parse_known)
        fs.sync()
    except OSError as e:
        print('ssh: cannot write %s (%s)' % (_known_path(), fs.why(e)))


def _host_key(host, port):
    return host if port == 22 else '%s:%d' % (host, port)


def forget_host(host, port=22):
    hosts, broken = _read_known()
    key = _host_key(host, port)
    if broken is not None:
        print('ssh: %s is broken (%s); not rewriting it' % (_known_path(), broken))
        return False
    if key not in hosts:
        return False
    del hosts[key]
    _write_known(hosts)
    return True


def fingerprint(blob):
    return 'SHA256:' + base64.b64encode(sshcrypt.sha256(blob)).decode().rstrip('=')


# --- private keys --------------------------------------------------------

def _der_len(data, pos):
    if pos >= len(data):
        raise SSHError('packet truncated')
    n = data[pos]
    pos += 1
    if n & 0x80:
        k = n & 0x7f
        if pos + k > len(data):
            raise SSHError('packet truncated')
        n = int.from_bytes(data[pos:pos + k], 'big')
        pos += k
    return n, pos


def _der_rsa(data, pos=0):
    if pos >= len(data) or data[pos] != 0x30:
        raise SSHError('not an ASN.1 SEQUENCE in the key')
    _, pos = _der_len(data, pos + 1)
    ints = []
    for _ in range(4):  # version, n, e, d
        if pos >= len(data) or data[pos] != 2:
            raise SSHError('not an ASN.1 INTEGER in the key')
        n, pos = _der_len(data, pos + 1)
        if pos + n > len(data):
            raise SSHError('packet truncated')
        ints.append(int.from_bytes(data[pos:pos + n], 'big'))
        pos += n
    return {'type': 'ssh-rsa', 'n': ints[1], 'e': ints[2], 'd': ints[3]}


def _openssh_key(data):
    r = Reader(data, 15)
    cipher, _kdf, _opts = r.text(), r.string(), r.string()
    if cipher != 'none':
        raise SSHError(ENCRYPTED_KEY)
    for _ in range(r.u32()):
        r.string()
    p = Reader(r.string())
    p.u32()
    p.u32()
    kind = p.text()
    if kind != 'ssh-rsa':
        return {'type': kind}
    n, e, d = p.mpint(), p.mpint(), p.mpint()
    return {'type': 'ssh-rsa', 'n': n, 'e': e, 'd': d}


def parse_private_key(text, password=None):
    """A key record from a key file's text or path (PKCS#1, PKCS#8 or OpenSSH)."""
    if isinstance(text, bytes):
        text = text.decode('utf-8', 'replace')
    if '\n' not in text and len(text) < 512:
        try:
            with open(os.path.expanduser(text), encoding='utf-8', errors='replace') as f:
                text = f.read()
        except (OSError, ValueError) as e:   # ValueError: a NUL in the name
            raise SSHError('cannot read key file: %s' % (getattr(e, 'strerror', None) or e)) from None
    if 'ENCRYPTED' in text or 'bcrypt' in text:
        raise SSHError(ENCRYPTED_KEY)
    lines = [ln.strip() for ln in text.splitlines()]
    markers = [ln for ln in lines if ln.startswith('-----')]
    body = ''.join(ln for ln in lines if ln and not ln.startswith('-----'))
    try:
        data = base64.b64decode(body, validate=True)
    except (binascii.Error, ValueError):
        raise SSHError('key file is not valid base64') from None
    first = markers[0] if markers else ''
    if 'BEGIN RSA PRIVATE KEY' in first:
        return _der_rsa(data)
    if data.startswith(b'openssh-key-v1\x00'):
        return _openssh_key(data)
    if 'BEGIN PRIVATE KEY' in first:
        at = data.find(b'\x30\x82', 8)
        if at < 0:
            raise SSHError('not an ASN.1 SEQUENCE in the key')
        return _der_rsa(data, at)
    raise SSHError('unrecognised private key format')


def _quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


# --- channels ------------------------------------------------------------

class Channel:
    def __init__(self, conn, id):
        self.conn = conn
        self.id = id
        self.remote_id = None
        self.ready = False
        self.failed = None
        self.eof = False
        self.closed = False
        self.exit_status = None
        self._out = bytearray()
        self._err = bytearray()
        self._send_credit = 0
        self._recv_credit = WINDOW
        self._max_packet = CHUNK
        self._reply = None

    def _credit(self, n):
        self._recv_credit -= n
        if self._recv_credit < WINDOW // 2:
            add = WINDOW - self._recv_credit
            self._recv_credit = WINDOW
            if self.remote_id is not None and not self.closed:
                self.conn._send(bytes([MSG_CHANNEL_WINDOW_ADJUST]) + _u32(self.remote_id) + _u32(add))

    def _take(self, buf, n):
        if n < 0 or n >= len(buf):
            out = bytes(buf)
            buf.clear()
        else:
            out = bytes(buf[:n])
            del buf[:n]
        if out:
            self._credit(len(out))
        return out

    def recv(self, n=-1):
        return self._take(self._out, n)

    def recv_err(self):
        return self._take(self._err, -1)

    def send(self, data):
        if not self.ready or self.closed:
            return 0
        if isinstance(data, str):
            data = data.encode('utf-8')
        data = memoryview(bytes(data))
        sent = 0
        while sent < len(data) and self._send_credit > 0:
            # never beyond the largest packet the server said it takes
            n = min(CHUNK, self._send_credit, self._max_packet, len(data) - sent)
            self.conn._send(bytes([MSG_CHANNEL_DATA]) + _u32(self.remote_id)
                            + _string(data[sent:sent + n]))
            self._send_credit -= n
            sent += n
        return sent

    def send_eof(self):
        if self.ready and not self.closed and not self.eof:
            self.conn._send(bytes([MSG_CHANNEL_EOF]) + _u32(self.remote_id))

    def close(self):
        if self.remote_id is not None and not self.closed:
            self.conn._send(bytes([MSG_CHANNEL_CLOSE]) + _u32(self.remote_id))
        self.closed = True

    def _request(self, kind, data=b'', want_reply=True):
        self._reply = None
        if self.remote_id is None or self.closed:
            return
        self.conn._send(bytes([MSG_CHANNEL_REQUEST]) + _u32(self.remote_id) + _string(kind)
                        + bytes([1 if want_reply else 0]) + data)
        if not want_reply:
            return
        while self._reply is None and not self.closed:
            yield
        if self._reply is False:
            raise SSHError('%s request refused' % kind)

    def exec(self, cmd):
        return self._request('exec', _string(cmd))

    def shell(self):
        return self._request('shell')

    def pty(self, cols=80, rows=24, term='xterm-256color'):
        return self._request('pty-req', _string(term) + _u32(cols) + _u32(rows)
                             + _u32(0) + _u32(0) + _string(b'\x00'))

    def resize(self, cols, rows):
        if self.ready and not self.closed:
            for _ in self._request('window-change', _u32(cols) + _u32(rows) + _u32(0) + _u32(0),
                                   False):
                pass


# --- the connection ------------------------------------------------------

class SSH:
    def __init__(self, host, port=22, user='root', password=None, key=None, key_password=None,
                 known_hosts=True, accept_new=True):
        if not supported():
            raise SSHError(NO_BROWSER)
        self.host = host
        self.port = int(port or 22)
        self.user = user or 'root'
        self.password = password
        self.key = key
        self.key_password = key_password
        self.known_hosts = known_hosts
        self.accept_new = accept_new
        self.state = 'connect'
        self.error = None
        self.banner = ''
        self.host_key = None
        self.fingerprint = None
        self.auth_methods = []
        self._sock = None
        self._candidates = []
        self._tried = []
        self._addr = None
        self._deadline = 0
        self.up = False
        self._in = bytearray()
        self._out = bytearray()
        self._channels = {}
        self._next_id = 0
        self._jobs = []
        self._seq_in = self._seq_out = 0
        self._enc_out = self._enc_in = self._mac_out = self._mac_in = None
        self._session_id = None
        self._kex_c = self._kex_s = None
        self._server_line = None
        self._proc = self._session()
        self._lookup = None
        if known_hosts:
            try:
                _known_or_refuse()
            except SSHError as e:
                self._fail(str(e))
                return
        self._start_lookup()

    # -- connecting

    def _start_lookup(self):
        self._lookup = _off_frame(_resolve, self.host, self.port)

    def _lookup_done(self):
        box, self._lookup = self._lookup, None
        ok, value = box[0]
        if not ok:
            return self._fail('cannot find %s (%s)' % (self.host, _why(value)))
        if not value:
            return self._fail('cannot find %s (%s)' % (self.host, 'cannot resolve %s' % self.host))
        self._candidates = _order(value)
        self._tried = []
        self._next_candidate()

    def _next_candidate(self):
        while self._candidates:
            family, kind, proto, _, addr = self._candidates.pop(0)
            text = _addr_text(addr)
            try:
                s = socket.socket(family, kind, proto)
            except OSError as e:
                self._tried.append('%s (%s)' % (text, _why(e)))
                continue
            s.setblocking(False)
            err = s.connect_ex(addr)
            if err and err not in _IN_PROGRESS:
                s.close()
                self._tried.append('%s (%s)' % (text, _why(OSError(err, os.strerror(err)))))
                continue
            self._in, self._out = bytearray(), bytearray()
            self._proc = self._session()
            self._seq_in = self._seq_out = 0
            self._enc_out = self._enc_in = self._mac_out = self._mac_in = None
            self.up = False
            self._sock, self._addr = s, text
            self._deadline = _now_ms() + CONNECT_MS
            self.state = 'connect'
            return
        self._fail('cannot reach %s port %d - tried %s' % (self.host, self.port,
                                                           _tried_text(self._tried)))

    def _drop_socket(self):
        if self._sock is not None:
            try:
                self._sock.close()
            except OSError:
                pass
            self._sock = None

    def _fail(self, error):
        if self.state != 'failed':
            self.state = 'failed'
            if self.error is None:
                self.error = error
        self._drop_socket()

    # -- the frame step

    def _pump_socket(self):
        s = self._sock
        if s is None:
            return
        if self.state == 'connect':
            if not _writable(s):
                if _now_ms() > self._deadline:
                    self._drop_socket()
                    self._tried.append('%s (no answer)' % self._addr)
                    self._next_candidate()
                return
            self.state = 'kex'
        try:
            data = s.recv(READ_SIZE)
        except (BlockingIOError, InterruptedError):
            data = None
        if data is not None:
            if not data:
                raise SSHError('connection closed by %s' % self.host)
            self._in += data
            self.up = True
        if self._out:
            try:
                n = s.send(self._out)
                del self._out[:n]
            except (BlockingIOError, InterruptedError):
                pass

    def poll(self):
        if self._lookup is not None:
            if self._lookup:
                self._lookup_done()
            return
        if self.state in ('failed', 'closed') or self._sock is None:
            return
        try:
            self._pump_socket()
            if self.state != 'connect' and self._sock is not None:
                for _ in range(STEPS):
                    before = len(self._in)
                    next(self._proc)
                    if not self._in or len(self._in) == before:
                        break
                for job in list(self._jobs):
                    try:
                        next(job)
                    except StopIteration:
                        self._jobs.remove(job)
                self._pump_socket()
        except StopIteration:
            self.close()
        except HostKeyChanged as e:
            self.error = e
            self._fail(e)
        except SSHError as e:
            self._fail(str(e))
        except OSError as e:
            if self.up:
                self._fail(_why(e))
            else:
                self._drop_socket()
                self._tried.append('%s (%s)' % (self._addr, _why(e)))
                self._next_candidate()
        except Exception as e:
            self._fail(str(e) or e.__class__.__name__)

    def close(self):
        if self.state != 'failed':
            self.state = 'closed'
        for ch in self._channels.values():
            ch.closed = True
        self._drop_socket()

    def spawn(self, gen):
        self._jobs.append(gen)
        return gen

    def open_session(self):
        ch = Channel(self, self._next_id)
        self._next_id += 1
        self._channels[ch.id] = ch
        self._send(bytes([MSG_CHANNEL_OPEN]) + _string('session') + _u32(ch.id)
                   + _u32(WINDOW) + _u32(CHUNK))
        return ch

    def wait(self, ch):
        while not ch.ready and not ch.closed:
            yield
        if ch.failed is not None:
            raise SSHError('channel refused: %s' % ch.failed)
        if not ch.ready:
            raise SSHError('channel closed before it opened')

    # -- packets

    def _send(self, payload):
        block = 16 if self._enc_out is not None else 8
        pad = block - (5 + len(payload)) % block
        if pad < 4:
            pad += block
        packet = _u32(1 + len(payload) + pad) + bytes([pad]) + payload + sshcrypt.random_bytes(pad)
        if self._enc_out is None:
            self._out += packet
        else:
            mac = self._mac_out.mac(_u32(self._seq_out) + packet)
            self._out += self._enc_out.crypt(packet)
            self._out += mac
        self._seq_out = (self._seq_out + 1) & 0xffffffff

    def _need(self, n):
        while len(self._in) < n:
            yield

    def _take_in(self, n):
        b = bytes(self._in[:n])
        del self._in[:n]
        return b

    def _read_packet(self):
        if self._enc_in is None:
            yield from self._need(4)
            length = int.from_bytes(self._in[:4], 'big')
            if length < 8 or length > MAX_PACKET:
                raise SSHError('bad packet length %d' % length)
            yield from self._need(4 + length)
            packet = self._take_in(4 + length)
        else:
            yield from self._need(16)
            first = self._enc_in.crypt(self._take_in(16))
            length = int.from_bytes(first[:4], 'big')
            if length < 8 or length > MAX_PACKET or (length + 4) % 16:
                raise SSHError('bad packet length %d' % length)
            yield from self._need(length + 4 - 16)
            packet = first + self._enc_in.crypt(self._take_in(length + 4 - 16))
            yield from self._need(32)
            mac = self._take_in(32)
            if not hmac.compare_digest(mac, self._mac_in.mac(_u32(self._seq_in) + packet)):
                raise SSHError('MAC mismatch - stream corrupt or tampered')
        self._seq_in = (self._seq_in + 1) & 0xffffffff
        pad = packet[4]
        return packet[5:max(5, 4 + length - pad)]

    def _expect(self, *kinds):
        """Reads packets until one of the given kinds; dispatches the others."""
        while True:
            p = yield from self._read_packet()
            if p and p[0] in kinds:
                return p
            self._dispatch(p)

    # -- the session procedure

    def _session(self):
        self._out += (VERSION + '\r\n').encode()
        yield from self._read_banner()
        yield from self._kex()
        self.state = 'auth'
        yield from self._auth()
        self.state = 'ready'
        while True:
            self._dispatch((yield from self._read_packet()))
            yield

    def _read_banner(self):
        while True:
            i = self._in.find(b'\n')
            if i < 0:
                if len(self._in) > 8192:
                    raise SSHError('no SSH banner from %s' % self.host)
                yield
                continue
            line = self._take_in(i + 1)[:-1]
            if line.endswith(b'\r'):
                line = line[:-1]
            line = line.decode('utf-8', 'replace')
            if line.startswith('SSH-'):
                if not line.startswith('SSH-2.0'):
                    raise SSHError('server speaks %s, not SSH-2.0' % line)
                self._server_line = line
                return

    def _kexinit(self):
        lists = [KEX_ALGS, HOSTKEY_ALGS, CIPHERS, CIPHERS, MACS, MACS,
                 ['none'], ['none'], [], []]
        return (bytes([MSG_KEXINIT]) + sshcrypt.random_bytes(16)
                + b''.join(_namelist(x) for x in lists) + b'\x00' + _u32(0))

    def _kex(self):
        self._kex_c = self._kexinit()
        self._send(self._kex_c)
        self._kex_s = yield from self._expect(MSG_KEXINIT)
        r = Reader(self._kex_s, 17)
        offered = [r.name_list() for _ in range(6)]
        picks = []
        for what, mine, theirs in (('key exchange', KEX_ALGS, offered[0]),
                                   ('host key algorithm', HOSTKEY_ALGS, offered[1]),
                                   ('cipher', CIPHERS, offered[2]), ('cipher', CIPHERS, offered[3]),
                                   ('MAC', MACS, offered[4]), ('MAC', MACS, offered[5])):
            pick = next((n for n in mine if n in theirs), None)
            if pick is None:
                raise SSHError('no %s in common (server offers %s)' % (what, ', '.join(theirs[:6])))
            picks.append(pick)
        priv, pub = sshcrypt.x25519_keypair()
        self._send(bytes([MSG_KEX_ECDH_INIT]) + _string(pub))
        r = Reader((yield from self._expect(MSG_KEX_ECDH_REPLY)), 1)
        blob, server_pub, sig = r.string(), r.string(), r.string()
        try:
            secret = sshcrypt.x25519(priv, server_pub)
        except ValueError:
            raise SSHError('bad key exchange value from %s' % self.host) from None
        k = _mpint(int.from_bytes(secret, 'big'))
        h = sshcrypt.sha256(_string(VERSION) + _string(self._server_line) + _string(self._kex_c)
                            + _string(self._kex_s) + _string(blob) + _string(pub)
                            + _string(server_pub) + k)
        self.host_key = blob
        self.fingerprint = fingerprint(blob)
        self._verify_host(blob, sig, h)
        self._session_id = h
        self._send(bytes([MSG_NEWKEYS]))
        yield from self._expect(MSG_NEWKEYS)

        def derive(letter, size):
            out = sshcrypt.sha256(k + h + letter + self._session_id)
            while len(out) < size:
                out += sshcrypt.sha256(k + h + out)
            return out[:size]
        c2s, s2c = picks[2], picks[3]
        self._enc_out = sshcrypt.AesCtr(derive(b'C', KEY_SIZES[c2s]), derive(b'A', 16))
        self._enc_in = sshcrypt.AesCtr(derive(b'D', KEY_SIZES[s2c]), derive(b'B', 16))
        self._mac_out = sshcrypt.HmacSha256(derive(b'E', 32))
        self._mac_in = sshcrypt.HmacSha256(derive(b'F', 32))

    def _verify_host(self, blob, sig, h):
        r = Reader(blob)
        kind = r.text()
        s = Reader(sig)
        sig_alg, sig_bytes = s.text(), s.string()
        if kind == 'ssh-rsa':
            e, n = r.mpint(), r.mpint()
            digest = 'sha512' if sig_alg == 'rsa-sha2-512' else 'sha256'
            ok = sshcrypt.rsa_verify(n, e, sig_bytes, h, digest)
        elif kind == 'ssh-ed25519':
            ok = sshcrypt.ed25519_verify(r.string(), sig_bytes, h)
        else:
            raise SSHError('unsupported host key type %s' % kind)
        if not ok:
            raise SSHError('host key signature is INVALID - refusing %s' % self.host)
        if self.known_hosts:
            self._check_known()

    def _check_known(self):
        key = _host_key(self.host, self.port)
        hosts = _known_or_refuse()
        seen = hosts.get(key)
        if seen is None:
            if not self.accept_new:
                raise SSHError('unknown host %s (%s)' % (self.host, self.fingerprint))
            hosts[key] = self.fingerprint
            _write_known(hosts)
        elif seen != self.fingerprint:
            raise HostKeyChanged(key, seen, self.fingerprint)

    # -- user authentication

    def _auth(self):
        self._send(bytes([MSG_SERVICE_REQUEST]) + _string('ssh-userauth'))
        yield from self._expect(MSG_SERVICE_ACCEPT)
        if (yield from self._try_auth('none', b'')):
            return
        if self.key is not None:
            data = yield from self._key_request()
            if (yield from self._try_auth('publickey', data)):
                return
        methods = self.auth_methods
        if self.password is not None and 'password' in methods:
            if (yield from self._try_auth('password', b'\x00' + _string(self.password))):
                return
        elif self.password is not None and 'keyboard-interactive' in methods:
            if (yield from self._try_auth('keyboard-interactive', _string('') + _string(''))):
                return
        accepts = ', '.join(self.auth_methods) or 'nothing we offer'
        raise SSHError('authentication failed (server accepts: %s)' % accepts)

    def _key_request(self):
        key = self.key
        if not isinstance(key, dict):
            key = parse_private_key(key, self.key_password)
        if key.get('type') != 'ssh-rsa':
            raise SSHError(RSA_ONLY % key.get('type'))
        alg = 'rsa-sha2-256'
        blob = _string('ssh-rsa') + _mpint(key['e']) + _mpint(key['n'])
        signed = (_string(self._session_id) + bytes([MSG_USERAUTH_REQUEST]) + _string(self.user)
                  + _string('ssh-connection') + _string('publickey') + b'\x01'
                  + _string(alg) + _string(blob))
        # a large key takes a frame's worth of work: it is signed on a thread
        # (the native signing lets go of the interpreter meanwhile)
        box = _off_frame(sshcrypt.rsa_sign, key['n'], key['e'], key['d'], signed, 'sha256')
        while not box:
            yield
        ok, sig = box[0]
        if not ok:
            raise sig
        return b'\x01' + _string(alg) + _string(blob) + _string(_string(alg) + _string(sig))

    def _try_auth(self, method, data):
        self._send(bytes([MSG_USERAUTH_REQUEST]) + _string(self.user) + _string('ssh-connection')
                   + _string(method) + data)
        kinds = (MSG_USERAUTH_SUCCESS, MSG_USERAUTH_FAILURE)
        if method == 'keyboard-interactive':
            kinds += (MSG_USERAUTH_INFO_REQUEST,)
        while True:
            p = yield from self._expect(*kinds)
            if p[0] == MSG_USERAUTH_SUCCESS:
                return True
            if p[0] == MSG_USERAUTH_FAILURE:
                self.auth_methods = Reader(p, 1).name_list()
                return False
            self._answer_prompts(Reader(p, 1))

    def _answer_prompts(self, r):
        r.string()
        r.string()
        r.string()
        answers = []
        for _ in range(r.u32()):
            r.string()
            echo = r.bool()
            # only a hidden prompt is asking for the password
            answers.append(_string('' if echo else (self.password or '')))
        self._send(bytes([MSG_USERAUTH_INFO_RESPONSE]) + _u32(len(answers)) + b''.join(answers))

    # -- dispatch

    def _dispatch(self, p):
        if not p:
            return
        kind = p[0]
        r = Reader(p, 1)
        if kind == MSG_DISCONNECT:
            r.u32()
            raise SSHError('server closed: %s' % r.text())
        if kind == MSG_USERAUTH_BANNER:
            self.banner = r.text()
        elif kind == MSG_GLOBAL_REQUEST:
            r.string()
            if r.bool():
                self._send(bytes([MSG_REQUEST_FAILURE]))
        elif kind == MSG_KEXINIT:
            raise SSHError('server asked to rekey - not supported yet')
        elif kind >= MSG_CHANNEL_OPEN:
            self._dispatch_channel(kind, r)

    def _dispatch_channel(self, kind, r):
        ch = self._channels.get(r.u32())
        if ch is None:
            return
        if kind == MSG_CHANNEL_OPEN_CONFIRMATION:
            ch.remote_id = r.u32()
            ch._send_credit = r.u32()
            ch._max_packet = r.u32()
            if ch._max_packet == 0:
                # no byte could ever be sent on it: sending would spin on empty packets
                ch.failed = NO_PACKETS
                ch.close()
            else:
                ch.ready = True
        elif kind == MSG_CHANNEL_OPEN_FAILURE:
            r.u32()
            ch.failed = r.text()
            ch.closed = True
        elif kind == MSG_CHANNEL_WINDOW_ADJUST:
            ch._send_credit = min(ch._send_credit + r.u32(), MAX_WINDOW)
        elif kind == MSG_CHANNEL_DATA:
            ch._out += r.string()
        elif kind == MSG_CHANNEL_EXTENDED_DATA:
            r.u32()
            ch._err += r.string()
        elif kind == MSG_CHANNEL_EOF:
            ch.eof = True
        elif kind == MSG_CHANNEL_CLOSE:
            if not ch.closed:
                ch.close()
            ch.closed = True
            del self._channels[ch.id]
        elif kind == MSG_CHANNEL_REQUEST:
            what = r.text()
            want = r.bool()
            if what == 'exit-status':
                ch.exit_status = r.u32()
            if want:
                rid = ch.remote_id if ch.remote_id is not None else 0
                self._send(bytes([MSG_CHANNEL_SUCCESS]) + _u32(rid))
        elif kind == MSG_CHANNEL_SUCCESS:
            ch._reply = True
        elif kind == MSG_CHANNEL_FAILURE:
            ch._reply = False


# --- jobs ----------------------------------------------------------------

def _report(on_done, e, *empty):
    if on_done is None:
        raise e
    on_done(str(e) or e.__class__.__name__, *empty)


def run(ssh, cmd, on_done=None):
    """Runs one command; reports (None, output, error output, exit status)."""
    ch = None
    try:
        ch = ssh.open_session()
        yield from ssh.wait(ch)
        yield from ch.exec(cmd)
        out, err = bytearray(), bytearray()
        while True:
            a, b = ch.recv(), ch.recv_err()
            out += a
            err += b
            if ch.closed or (ch.eof and ch.exit_status is not None and not a and not b):
                break
            yield
        out += ch.recv()
        err += ch.recv_err()
        ch.close()
    except Exception as e:
        if ch is not None:
            ch.close()
        _report(on_done, e, b'', b'', None)
        return
    if on_done is not None:
        on_done(None, bytes(out), bytes(err), ch.exit_status)


def _ack(ch):
    while True:
        b = ch.recv(1)
        if b:
            break
        if ch.closed or ch.eof:
            raise SSHError(CLOSED_DURING)
        yield
    if b != b'\x00':
        line = yield from _line(ch, CLOSED_DURING)
        raise SSHError(line.strip() or 'remote refused the transfer')


def _line(ch, closed_text):
    buf = bytearray()
    while True:
        b = ch.recv(1)
        if b == b'\n':
            return buf.decode('utf-8', 'replace')
        if b:
            buf += b
            continue
        if ch.closed or ch.eof:
            raise SSHError(closed_text)
        yield


def _send_all(ch, data):
    while data:
        if ch.closed or ch.eof:
            raise SSHError(CLOSED_DURING)
        n = ch.send(data)
        data = data[n:]
        if data:
            yield


def _sized(f):
    """(a file to read from the start, its size): a file that cannot seek is read whole."""
    try:
        size = f.seek(0, 2)
        f.seek(0)
        return f, size
    except OSError:
        data = f.read()
        f.close()
        return io.BytesIO(data), len(data)


def put(ssh, local, remote, on_done=None, on_progress=None, mode=0o644):
    """Copies a local file to the server (scp sink); reports (None, bytes sent)."""
    ch = f = None
    try:
        name = local.rstrip('/').split('/')[-1]
        if '\n' in name or '\r' in name:
            raise SSHError('cannot send a name with a line break')
        try:
            f, size = _sized(open(local, 'rb'))
        except OSError as e:
            raise SSHError('cannot read %s: %s' % (local, e.strerror or e)) from None
        ch = ssh.open_session()
        yield from ssh.wait(ch)
        yield from ch.exec('scp -t %s' % _quote(remote))
        yield from _ack(ch)
        yield from _send_all(ch, ('C%04o %d %s\n' % (mode & 0o7777, size, name)).encode('utf-8'))
        yield from _ack(ch)
        sent = 0
        while True:
            piece = f.read(CHUNK)
            if not piece:
                break
            yield from _send_all(ch, piece)
            sent += len(piece)
            if on_progress is not None:
                on_progress(sent, size)
        f.close()
        yield from _send_all(ch, b'\x00')
        yield from _ack(ch)
        ch.send_eof()
        ch.close()
    except Exception as e:
        if f is not None:
            f.close()
        if ch is not None:
            ch.close()
        _report(on_done, e, 0)
        return
    if on_done is not None:
        on_done(None, sent)


def get(ssh, remote, local, on_done=None, on_progress=None):
    """Copies a file from the server (scp source); reports (None, bytes received).

    The data goes to a temp beside local (`fs.writing`), put in its place
    only once it is whole, so a failed copy leaves the old file as it was."""
    ch = None
    part = fs.writing(local)
    try:
        ch = ssh.open_session()
        yield from ssh.wait(ch)
        yield from ch.exec('scp -f %s' % _quote(remote))
        yield from _send_all(ch, b'\x00')
        line = yield from _line(ch, 'no such file on the server')
        if line[:1] in ('\x01', '\x02'):
            raise SSHError(line[1:].strip() or 'remote refused')
        fields = line.split()
        if not line.startswith('C') or len(fields) < 3 or not fields[1].isdigit():
            raise SSHError('unexpected reply from scp: %r' % line[:40])
        size = int(fields[1])
        yield from _send_all(ch, b'\x00')
        try:
            f = part.open()
        except OSError as e:
            raise SSHError('cannot write %s: %s' % (local, e.strerror or e)) from None
        got = 0
        while got < size:
            piece = ch.recv(min(CHUNK, size - got))
            if piece:
                f.write(piece)
                got += len(piece)
                if on_progress is not None:
                    on_progress(got, size)
                continue
            if ch.closed:
                raise SSHError(CLOSED_DURING)
            yield
        while not ch.recv(1):
            if ch.closed or ch.eof:
                raise SSHError(CLOSED_DURING)
            yield
        yield from _send_all(ch, b'\x00')
        ch.close()
        part.commit()
        fs.sync()
    except Exception as e:
        part.abandon()
        if ch is not None:
            ch.close()
        _report(on_done, e, 0)
        return
    except BaseException:
        part.abandon()   # the task was stopped
        raise
    if on_done is not None:
        on_done(None, size)
