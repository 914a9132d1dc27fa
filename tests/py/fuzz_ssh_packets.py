"""Fuzzing what an SSH server sends after the key exchange, for FUZZ_SECONDS
(default 20): channel and window messages (confirmations with any window and
packet size, adjusts, data, requests, end and close), global requests and the
rest, encrypted and MACed as a server would, to a ready connection with three
channels opened and a command, an scp get and an scp put running on them.

Scripts are the seed files of tests/fuzz/corpus/py_ssh_packets/ (one payload a
line, in hex) mutated: fields set to edge values, messages cut, repeated,
reordered and mixed with generated ones. A step may end the connection only
with SSHError; every step must return within a second (a hang is a fault),
the send credit must stay within 0 .. 2^32-1, and what the client queues to
send stays bounded. Rounds run from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_ssh_packets.py        (run by make test-fuzz)
"""
import os
import random
import signal
import sys
import tempfile
import time

import sshclient
import sshcrypt
from sshclient import SSHError, _string, _u32

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus',
                      'py_ssh_packets')
EDGES = [0, 1, 2, 255, 32767, 32768, 2 ** 21, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 2, 2 ** 32 - 1]
KEY, IV, MKEY = bytes(range(16)), bytes(range(16, 32)), bytes(range(32, 64))
OUT_BOUND = 64 * 2 ** 20


class Hang(Exception):
    pass


def seeds():
    out = []
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name)) as f:
            out.append([bytes.fromhex(ln.strip()) for ln in f if not ln.startswith('#')])
    return out


def generated(rng):
    ch = _u32(rng.choice([0, 1, 2, 3, 2 ** 32 - 1]))
    n = lambda: _u32(rng.choice(EDGES) if rng.random() < 0.7 else rng.randrange(2 ** 32))
    data = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
    kind = rng.randrange(12)
    if kind == 0:
        return bytes([91]) + ch + n() + n() + n()
    if kind == 1:
        return bytes([92]) + ch + n() + _string(data) + _string('')
    if kind == 2:
        return bytes([93]) + ch + n()
    if kind == 3:
        return bytes([94]) + ch + _string(rng.choice([data, b'\x00', b'C0644 3 f\n', b'\x02bad\n']))
    if kind == 4:
        return bytes([95]) + ch + n() + _string(data)
    if kind in (5, 6):
        return bytes([rng.choice([96, 97, 99, 100])]) + ch
    if kind == 7:
        what = rng.choice(['exit-status', 'exit-signal', 'keepalive@openssh.com', 'eow@openssh.com'])
        return bytes([98]) + ch + _string(what) + bytes([rng.randrange(2)]) + n()
    if kind == 8:
        return bytes([80]) + _string('x@y') + bytes([rng.randrange(2)]) + data
    if kind == 9:
        return bytes([rng.choice([2, 3, 4, 7, 53, 81, 82, 60, 61, 200, 255])]) + data
    if kind == 10:
        return bytes([rng.randrange(90, 101)]) + data
    return data


def mutate(rng, script):
    script = list(script)
    for _ in range(rng.randrange(1, 10)):
        op = rng.randrange(6)
        at = rng.randrange(len(script) + 1)
        if op == 0:
            script.insert(at, generated(rng))
        elif op == 1 and script:
            del script[rng.randrange(len(script))]
        elif op == 2 and script:
            i = rng.randrange(len(script))
            p = bytearray(script[i])
            if len(p) >= 5:   # a u32 field after the message number set to an edge value
                j = rng.randrange(1, len(p) - 3)
                p[j:j + 4] = _u32(rng.choice(EDGES))
            script[i] = bytes(p)
        elif op == 3 and script:
            i = rng.randrange(len(script))
            script[i] = script[i][:rng.randrange(len(script[i]) + 1)]
        elif op == 4 and script:
            script[at:at] = [rng.choice(script)] * rng.randrange(1, 20)
        else:
            rng.shuffle(script)
    return script


class Server:
    """The server's side of the cipher and MAC, as a key exchange would leave them."""

    def __init__(self):
        self.enc = sshcrypt.AesCtr(KEY, IV)
        self.mac = sshcrypt.HmacSha256(MKEY)
        self.seq = 0

    def packet(self, payload):
        pad = 16 - (5 + len(payload)) % 16
        if pad < 4:
            pad += 16
        packet = _u32(1 + len(payload) + pad) + bytes([pad]) + payload + bytes(pad)
        mac = self.mac.mac(_u32(self.seq) + packet)
        self.seq = (self.seq + 1) & 0xffffffff
        return self.enc.crypt(packet) + mac


def _session(c):
    # the session procedure's last stage: read packets and dispatch them
    while True:
        c._dispatch((yield from c._read_packet()))
        yield


def ready_connection(folder):
    c = sshclient.SSH('127.0.0.1', 1, 'u', known_hosts=False)
    c._lookup = None      # no address lookup: the parts are set up by hand
    c.state, c.up = 'ready', True
    c._enc_in, c._mac_in = sshcrypt.AesCtr(KEY, IV), sshcrypt.HmacSha256(MKEY)
    c._enc_out, c._mac_out = sshcrypt.AesCtr(KEY, IV), sshcrypt.HmacSha256(MKEY)
    c._proc = _session(c)
    src = os.path.join(folder, 'src')
    c.spawn(sshclient.run(c, 'true', lambda *a: None))
    c.spawn(sshclient.get(c, '/r', os.path.join(folder, 'got'), lambda *a: None))
    c.spawn(sshclient.put(c, src, '/r', lambda *a: None))
    return c


def step(c):
    """One poll() without the socket."""
    for _ in range(sshclient.STEPS):
        before = len(c._in)
        next(c._proc)
        if not c._in or len(c._in) == before:
            break
    for job in list(c._jobs):
        try:
            next(job)
        except StopIteration:
            c._jobs.remove(job)


def check(c):
    for ch in c._channels.values():
        assert 0 <= ch._send_credit <= 0xffffffff, ch._send_credit
        assert ch._recv_credit <= sshclient.WINDOW
    assert len(c._out) < OUT_BOUND, len(c._out)


def run(script, folder, rng):
    c = ready_connection(folder)
    server = Server()
    wire = b''.join(server.packet(p) for p in script)
    if rng.random() < 0.05 and wire:        # a stream cut or corrupted on the way
        i = rng.randrange(len(wire))
        wire = wire[:i] + bytes([wire[i] ^ 1]) + wire[i + 1:]
    cuts = sorted(rng.randrange(len(wire) + 1) for _ in range(rng.randrange(1, 6))) + [len(wire)]
    start = 0
    try:
        for cut in cuts:
            c._in += wire[start:cut]
            start = cut
            for _ in range(4):
                step(c)
                check(c)
                c._out.clear()   # as the socket would take it
    except SSHError:
        pass
    except StopIteration:
        pass


def alarm(signum, frame):
    raise Hang('a step did not return')


def main():
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    pool = seeds()
    signal.signal(signal.SIGALRM, alarm)
    end = time.monotonic() + seconds
    rounds = 0
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, 'src'), 'wb') as f:
            f.write(os.urandom(100000))
        while time.monotonic() < end:
            rng = random.Random(rounds)
            script = mutate(rng, rng.choice(pool))
            signal.setitimer(signal.ITIMER_REAL, 1.0)
            try:
                run(script, folder, rng)
            except BaseException:
                print('fuzz_ssh_packets: round %d fails on %s' % (rounds, [p.hex() for p in script]))
                raise
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
            rounds += 1
    print('fuzz_ssh_packets: %d scripts, no faults' % rounds)


if __name__ == '__main__':
    sys.exit(main())
