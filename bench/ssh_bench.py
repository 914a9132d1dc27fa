"""The SSH client beside OpenSSH's, on a local sshd started as the tests start it.

Run by the executable, as root: build/vorpa bench/ssh_bench.py [connects]

Prints:
  connect  ours_ms  openssh_ms  ratio   connect-to-ready with a 3072-bit RSA key,
                                        beside `ssh -o BatchMode=yes ... true` (median)
  poll     connect_ms  get_ms  frame_share   the slowest poll() of a connect and of a
                                        16 MB scp get, over a 16.7 ms frame: by the wall
                                        clock, then by the main thread's own CPU time (on a
                                        loaded machine the wall clock also counts the
                                        time other processes had the core)
  get      MB/s                         the get's rate with polls back to back
  scp get  ours_MB/s  openssh_MB/s  ratio   a 64 MiB copy from the server with sshclient.get,
  scp put  ours_MB/s  openssh_MB/s  ratio   and to it with sshclient.put, polls back to back
                                        on an open connection, beside OpenSSH's `scp -O`
                                        of the same file over an open master connection
                                        (ControlMaster), both with aes128-ctr and
                                        hmac-sha2-256; ratio = our rate over theirs
Each row with a goal ends with it and "ok" or "SLOW": connect ratio at most 3;
frame_share by CPU time at most 0.5; scp ratios at least 0.5. The run ends with
status 1 when a goal is missed.

What limits our rate: the client reads at most 4096 bytes a pump, two pumps a
poll, so a 32 KiB data packet takes four polls to arrive, and every poll pays
the interpreter's fixed cost (the session steps, one step of each job) for
8 KiB at most; the cipher and MAC (OpenSSL) are a small share. A put sends one
32 KiB piece per job step, one job step a poll, with AES-CTR and the MAC on
each packet.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'py'))

import ssh_peer  # noqa: E402
import sshclient  # noqa: E402

CONNECTS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
FRAME_MS = 1000 / 60
CONNECT_BAR, FRAME_BAR, SCP_BAR = 3, 0.5, 0.5
GET_BYTES = 16 * 2 ** 20
SCP_BYTES = 64 * 2 ** 20
OPENSSH_ALGS = ['-o', 'Ciphers=aes128-ctr', '-o', 'MACs=hmac-sha2-256']


class Worst:
    """The slowest poll() seen, in ms: wall clock and this thread's CPU time."""

    def __init__(self):
        self.wall = self.cpu = 0.0

    def poll(self, c):
        w, u = time.perf_counter(), time.thread_time()
        c.poll()
        self.wall = max(self.wall, (time.perf_counter() - w) * 1000)
        self.cpu = max(self.cpu, (time.thread_time() - u) * 1000)

    def merge(self, other):
        self.wall = max(self.wall, other.wall)
        self.cpu = max(self.cpu, other.cpu)


def connect(peer, key):
    """(ms to ready, slowest poll in ms, the connection)."""
    t = time.perf_counter()
    c = sshclient.SSH('127.0.0.1', peer.port, peer.user, key=key)
    worst = Worst()
    while c.state not in ('ready', 'failed'):
        worst.poll(c)
    if c.state != 'ready':
        raise SystemExit('connect failed: %s' % c.error)
    return (time.perf_counter() - t) * 1000, worst, c


def openssh(peer, key):
    t = time.perf_counter()
    subprocess.run(['ssh', '-q', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
                    '-o', 'UserKnownHostsFile=/dev/null', '-i', key, '-p', str(peer.port),
                    '%s@127.0.0.1' % peer.user, 'true'], check=True, stdin=subprocess.DEVNULL)
    return (time.perf_counter() - t) * 1000


def get(c, remote, local):
    done = []
    c.spawn(sshclient.get(c, remote, local, lambda *a: done.append(a)))
    worst = Worst()
    t = time.perf_counter()
    while not done and c.state == 'ready':
        worst.poll(c)
    if not done or done[0][0] is not None:
        raise SystemExit('get failed: %s' % (done[0][0] if done else c.error))
    return worst, time.perf_counter() - t


def put(c, local, remote):
    done = []
    c.spawn(sshclient.put(c, local, remote, lambda *a: done.append(a)))
    t = time.perf_counter()
    while not done and c.state == 'ready':
        c.poll()
    if not done or done[0][0] is not None:
        raise SystemExit('put failed: %s' % (done[0][0] if done else c.error))
    return time.perf_counter() - t


def openssh_scp(peer, key, work):
    """(get seconds, put seconds) of OpenSSH's scp -O over one open master connection."""
    sock = os.path.join(work, 'master')
    common = ['-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
              '-o', 'UserKnownHostsFile=/dev/null', '-o', 'ControlPath=' + sock, '-i', key] + OPENSSH_ALGS
    target = '%s@127.0.0.1' % peer.user
    subprocess.run(['ssh', '-q', '-o', 'ControlMaster=yes', '-fN', '-p', str(peer.port)] + common
                   + [target], check=True, stdin=subprocess.DEVNULL)
    try:
        remote = os.path.join(peer.home, 'scp.bin')
        local = os.path.join(work, 'scp.bin')
        scp = ['scp', '-q', '-O', '-P', str(peer.port)] + common
        t = time.perf_counter()
        subprocess.run(scp + ['%s:%s' % (target, remote), local], check=True, stdin=subprocess.DEVNULL)
        got = time.perf_counter() - t
        t = time.perf_counter()
        subprocess.run(scp + [local, '%s:%s' % (target, remote + '.back')], check=True,
                       stdin=subprocess.DEVNULL)
        return got, time.perf_counter() - t
    finally:   # the master ends through its own socket
        subprocess.run(['ssh', '-q', '-O', 'exit', '-o', 'ControlPath=' + sock, target],
                       stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def goal(ok, text):
    return '  goal %s %s' % (text, 'ok' if ok else 'SLOW')


def scp_rows(peer, key, work):
    remote = os.path.join(peer.home, 'scp.bin')
    with open(remote, 'wb') as f:
        f.write(os.urandom(SCP_BYTES))
    _, _, c = connect(peer, key)
    try:
        _, ours_get = get(c, remote, os.path.join(work, 'ours.bin'))
        ours_put = put(c, os.path.join(work, 'ours.bin'), os.path.join(peer.home, 'ours.back'))
    finally:
        c.close()
    theirs_get, theirs_put = openssh_scp(peer, key, work)
    met = True
    for what, a, b in (('get', ours_get, theirs_get), ('put', ours_put, theirs_put)):
        met &= b / a >= SCP_BAR
        print('scp %s  %.1f  %.1f  %.2f%s' % (what, SCP_BYTES / a / 1e6, SCP_BYTES / b / 1e6, b / a,
                                            goal(b / a >= SCP_BAR, '>= %.1f' % SCP_BAR)))
    return met


def main():
    why = ssh_peer.why_not()
    if why:
        print('ssh_bench: skipped (%s)' % why)
        return
    work = tempfile.mkdtemp(prefix='vsshbench')
    os.environ['VORPA_HOME'] = work + '/'
    peer = ssh_peer.Peer()
    try:
        key = os.path.join(work, 'id_rsa')
        ssh_peer.keygen(key, 'rsa', bits=3072)
        peer.authorize(key + '.pub')
        # the first connect records the host key (a synced file write, once per host)
        first, first_worst, c = connect(peer, key)
        c.close()
        ours, worst_connect = [], Worst()
        for _ in range(CONNECTS):
            ms, worst, c = connect(peer, key)
            c.close()
            ours.append(ms)
            worst_connect.merge(worst)
        theirs = [openssh(peer, key) for _ in range(CONNECTS)]
        a, b = statistics.median(ours), statistics.median(theirs)
        met = a / b <= CONNECT_BAR
        print('connect  %.1f  %.1f  %.2f%s' % (a, b, a / b, goal(met, '<= %d' % CONNECT_BAR)))

        remote = os.path.join(peer.home, 'big.bin')
        with open(remote, 'wb') as f:
            f.write(os.urandom(GET_BYTES))
        _, _, c = connect(peer, key)
        worst_get, seconds = get(c, remote, os.path.join(work, 'big.bin'))
        c.close()
        for what in ('wall', 'cpu'):
            a, b = getattr(worst_connect, what), getattr(worst_get, what)
            share = max(a, b) / FRAME_MS
            bar = goal(share <= FRAME_BAR, '<= %.1f' % FRAME_BAR) if what == 'cpu' else ''
            met &= what == 'wall' or share <= FRAME_BAR
            print('poll     %.2f  %.2f  %.2f  (%s)%s' % (a, b, share, what, bar))
        print('first    %.1f  %.2f  %.2f  (connect ms, slowest poll wall and cpu, new host)'
              % (first, first_worst.wall, first_worst.cpu))
        print('get      %.1f' % (GET_BYTES / seconds / 1e6))
        met &= scp_rows(peer, key, work)
    finally:
        peer.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0 if met else 1


sys.exit(main())
