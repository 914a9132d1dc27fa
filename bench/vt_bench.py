"""The terminal emulator's speed beside libvterm on the same bytes.

Run by the executable: build/vorpa bench/vt_bench.py [--summary] [seconds per figure]

Workloads: plain text lines; the output of `ls --color=always -l`; a recorded
vim session paging through a Python file (coloured when a full vim is
installed); a recorded `top` refreshing. The last
three are recorded at start on a pseudo-terminal (TERM=xterm-256color,
80x24). Each is fed in pieces of 4096 bytes to an 80x24 vt.Terminal on
screen (through vt.Utf8, as the SSH app feeds it) and to libvterm 0.1.4 by
ctypes, in the same run; the best of a few runs counts.

With --summary one line per workload: "name ours_bytes_per_s peer_bytes_per_s
ratio bar ok", ratio = our time over libvterm's for the same bytes; ok when
the ratio is within the bar (20 for plain text, 40 for the others).

Then one row for line feeds at the bottom of the screen: 1 MiB of bare "\n"
beside the plain text, "newlines ours_bytes_per_s plain_bytes_per_s ratio 3 ok",
ratio = the time per byte of the line feeds over that of plain text (bar 3:
a line feed scrolls in the same time however many came before).
"""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'py'))

import surfer   # noqa: E402

import vt       # noqa: E402
from ptyrun import Program            # noqa: E402
from vterm_peer import LIB, VTerm     # noqa: E402

ARGS = [a for a in sys.argv[1:] if a != '--summary']
SUMMARY = '--summary' in sys.argv[1:]
SECONDS = float(ARGS[0]) if ARGS else 1.0
PIECE = 4096
TARGET = 1 << 20   # bytes per workload, the recording repeated to reach it
BARS = {'plain': 20, 'ls': 40, 'vim': 40, 'top': 40}


def terminal():
    f = surfer.font('mono16')
    return vt.Terminal(80 * f.cell_w, 24 * f.cell_h, 'mono16')


def record(argv, steps, workdir):
    """The bytes a program writes on a pseudo-terminal while steps (text to
    type, or None to wait) are sent, one settle each."""
    t = terminal()
    p = Program(argv, t, cwd=workdir)
    try:
        p.settle(quiet=0.3, timeout=5)
        for s in steps:
            if s:
                p.send(s)
            p.settle(quiet=0.3, timeout=5)
        return bytes(p.log)
    finally:
        p.close()
        t.close()


def plain_text():
    words = 'the quick brown fox jumps over a lazy dog while music plays on'.split()
    lines = []
    for i in range(2000):
        n = 3 + i * 7 % 13
        lines.append(' '.join(words[(i + k) % len(words)] for k in range(n)))
    return ('\r\n'.join(lines) + '\r\n').encode()


def workloads(workdir):
    with open(os.path.join(workdir, 'long.py'), 'w') as f:
        for i in range(3000):
            f.write('def f%d(x):  # line %d\n    return x * %d + len("%s")\n' % (i, i, i, 'ab' * (i % 20)))
    # vim-tiny (the test profile's) has no syntax colouring; a full vim colours the file
    vim = ['vim', '-c', 'syntax on'] if shutil.which('vim') else ['vim.tiny']
    return {
        'plain': plain_text(),
        'ls': record(['ls', '--color=always', '-l', '/usr/bin', '/usr/lib/x86_64-linux-gnu'], [], workdir),
        'vim': record(vim + ['-u', 'NONE', '-N', '-i', 'NONE', '-n', 'long.py'],
                      ['\x06'] * 40 + ['\x02'] * 10 + [':q!\r'], workdir),
        'top': record(['top', '-d', '0.3'], [None] * 6 + ['q'], workdir),
    }


def best_rate(feed, data):
    """Bytes per second of the fastest pass of feed over data within SECONDS."""
    pieces = [data[i:i + PIECE] for i in range(0, len(data), PIECE)]
    best = 0.0
    deadline = time.perf_counter() + SECONDS
    while True:
        run = feed()
        t = time.perf_counter()
        for p in pieces:
            run(p)
        best = max(best, len(data) / (time.perf_counter() - t))
        if time.perf_counter() > deadline:
            return best


def ours():
    t = terminal()
    dec = vt.Utf8()
    write, decode = t.write, dec.feed
    ours.last = t

    def run(p):
        write(decode(p))
    return run


def peer():
    if getattr(peer, 'last', None) is not None:
        peer.last.close()
    v = VTerm(24, 80)
    peer.last = v
    return v.write


def main():
    if LIB is None:
        print('vt_bench: libvterm0 is not installed')
        return 1
    surfer.init(1024, 600)
    surfer.frame_rate(0)
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        loads = workloads(d)
    failed = False
    for name, data in loads.items():
        data = data * max(1, TARGET // max(1, len(data)))

        def fresh():
            if getattr(ours, 'last', None) is not None:
                ours.last.close()
            return ours()
        mine = best_rate(fresh, data)
        theirs = best_rate(peer, data)
        ratio = theirs / mine
        ok = ratio <= BARS[name]
        failed |= not ok
        if SUMMARY:
            print('%s %.0f %.0f %.1f %d %s' % (name, mine, theirs, ratio, BARS[name], 'ok' if ok else 'SLOW'))
        else:
            print('%-6s %8.2f MB/s ours  %8.2f MB/s libvterm  ratio %5.1f (bar %d) %s'
                  % (name, mine / 1e6, theirs / 1e6, ratio, BARS[name], 'ok' if ok else 'SLOW'))
    lf = best_rate(fresh, b'\n' * TARGET)
    plain = best_rate(fresh, loads['plain'] * max(1, TARGET // len(loads['plain'])))
    ratio = plain / lf
    ok = ratio <= 3
    failed |= not ok
    if SUMMARY:
        print('newlines %.0f %.0f %.2f 3 %s' % (lf, plain, ratio, 'ok' if ok else 'SLOW'))
    else:
        print('newlines %8.2f MB/s  plain %8.2f MB/s  time per byte ratio %5.2f (bar 3) %s'
              % (lf / 1e6, plain / 1e6, ratio, 'ok' if ok else 'SLOW'))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
