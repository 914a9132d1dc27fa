"""The text editor's cost per key in a large file beside a small one.

Run by the executable: build/vorpa bench/editor_bench.py [--summary]

For each kind of key (a letter, Enter, Enter near the top, Backspace, Down, Page Down,
Ctrl-Z) the microseconds per key near the end (or the top) of a 200,000-line Python file
are set beside the same keys in a 200-line file, once with a device that drops the output
(`key_<kind>_core`) and once drawing on an 80x24 vt.Terminal (`key_<kind>_app`);
the ratio (large over small) should stay within 1.5 (Enter within 1.2). Then the large file's load,
a letter in a 4 MB one-line file (beside the small file's letter), and the same
load, edits and save by vim-tiny (-u NONE -es) beside ours.

With --summary one line per figure: "name ours peer ratio" (times in
microseconds, or milliseconds for the load and vim rows).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'py'))

import surfer       # noqa: E402
import vorpa_pye as pye   # noqa: E402
import vt           # noqa: E402
from pyefake import FakeIO   # noqa: E402

SUMMARY = '--summary' in sys.argv[1:]
BAR = 1.5
# Enter makes the objects that wake the collector: with the loaded lines left
# young, each early collection walks them all, so Enter holds to a tighter bar
BARS = {'enter': 1.2, 'enter_top': 1.2}
E = '\x1b'
# (kind, keys, count): Page Down alternates with Page Up so that every key moves
# the view in the small file too
KINDS = (('letter', 'x', 400), ('enter', '\r', 300), ('enter_top', '\r', 300),
         ('backspace', '\x7f', 300),
         ('down', E + '[B', 150), ('pgdn', E + '[6~' + E + '[5~', 100), ('undo', '\x1a', 300))


class NullIO(FakeIO):
    def wr(self, s):
        pass


class TermIO(FakeIO):
    def __init__(self, term):
        FakeIO.__init__(self, term.rows, term.cols)
        self.term = term

    def wr(self, s):
        self.term.write(s)


def python_file(path, n):
    with open(path, 'w') as f:
        for i in range(n // 4):
            f.write('def f%d(x):\n    """Line %d."""\n    return x * %d + len("ab")\n\n'
                    % (i, i, i))
    return path


def drive(gen, io, keys):
    io.pending += keys
    while io.pending:
        next(gen)
    next(gen)


def setup(path, io, kind, n):
    """An editor on path with the cursor near the end, ready for n keys of kind."""
    gen = pye.pye_edit([path], undo=n + 10, io_device=io)
    next(gen)
    ed = io.editor
    last = ed.total_lines - 1
    ed.cur_line = last - (60 if kind == 'pgdn' else n + 30 if kind == 'down' else 0)
    if kind == 'enter_top':     # every line of the file lies after the cursor
        ed.cur_line = 10
    ed.content[last] = 'x' * 400 if kind == 'backspace' else ed.content[last]
    drive(gen, io, E + '[F')
    if kind == 'undo':
        drive(gen, io, 'a ' * (n // 2 + 5))
    return gen


def per_key(path, make_io, kind, keys, n, rounds=3):
    best = None
    for _ in range(rounds):
        io = make_io()
        gen = setup(path, io, kind, n)
        t = time.perf_counter()
        drive(gen, io, keys * n)
        dt = (time.perf_counter() - t) / (n * len(keys.split(E)[1:] or [keys])) * 1e6
        gen.close()
        best = dt if best is None else min(best, dt)
    return best


def vim_edits(path, n):
    """vim-tiny loading path, making the letter and Enter edits at its end, saving."""
    script = ['normal G$', 'normal %dax' % n, 'normal %do' % n, 'w', 'q']
    args = ['vim.tiny', '-u', 'NONE', '-i', 'NONE', '-N', '-es']
    for s in script:
        args += ['-c', s]
    t = time.perf_counter()
    subprocess.run(args + [path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    return (time.perf_counter() - t) * 1e3


def our_edits(path, n):
    t = time.perf_counter()
    io = NullIO()
    gen = pye.pye_edit([path], io_device=io)
    next(gen)
    drive(gen, io, E + '[1;5F' + E + '[F' + 'x' * n + E + '[F' + '\r' * n + '\x13')
    gen.close()
    return (time.perf_counter() - t) * 1e3


def row(name, ours, peer, unit='us', bar=None):
    ratio = ours / peer if peer else 0.0
    if SUMMARY:
        print('%s %.1f %.1f %.2f' % (name, ours, peer, ratio), flush=True)
    else:
        print('%-18s %10.1f %s ours %10.1f %s peer  ratio %5.2f%s'
              % (name, ours, unit, peer, unit, ratio,
                 '' if bar is None else ' (bar %.1f) %s' % (bar, 'ok' if ratio <= bar else 'SLOW')),
              flush=True)
    return bar is None or ratio <= bar


def main():
    surfer.init(1024, 600)
    surfer.frame_rate(0)
    f = surfer.font('mono16')
    term = vt.Terminal(80 * f.cell_w, 24 * f.cell_h, 'mono16')
    ok = True
    with tempfile.TemporaryDirectory() as d:
        big = python_file(os.path.join(d, 'big.py'), 200000)
        small = python_file(os.path.join(d, 'small.py'), 200)
        for label, make_io in (('core', NullIO), ('app', lambda: TermIO(term))):
            for kind, keys, n in KINDS:
                large = per_key(big, make_io, kind, keys, n)
                little = per_key(small, make_io, kind, keys, n)
                ok &= row('key_%s_%s' % (kind, label), large, little, bar=BARS.get(kind, BAR))
        best = None
        for _ in range(3):
            t = time.perf_counter()
            ed = pye.Editor(4, 50, NullIO())
            ed.get_file(big)
            ms = (time.perf_counter() - t) * 1e3
            best = ms if best is None else min(best, ms)
        vim = None
        if shutil.which('vim.tiny'):
            t = time.perf_counter()
            subprocess.run(['vim.tiny', '-u', 'NONE', '-i', 'NONE', '-N', '-es', '-c', 'q', big],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
            vim = (time.perf_counter() - t) * 1e3
        row('load_200k_lines', best, vim or 0, 'ms')
        long = os.path.join(d, 'long.py')
        with open(long, 'w') as fh:
            fh.write('x = [' + '1, ' * (4 * 1024 * 1024 // 3) + ']\n')
        one = per_key(long, NullIO, 'letter', 'x', 100)
        small_letter = per_key(small, NullIO, 'letter', 'x', 100)
        row('longline_4mb_key', one, small_letter)
        if vim is not None:
            shutil.copy(big, os.path.join(d, 'v.py'))
            theirs = vim_edits(os.path.join(d, 'v.py'), 500)
            mine = our_edits(big, 500)
            row('vim_edits', mine, theirs, 'ms')
        else:
            print('editor_bench: vim-tiny is not installed; no vim row')
    term.close()
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
