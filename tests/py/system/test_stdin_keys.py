"""Standard input as a keyboard: bytes to key events, end of input, background runs."""
import os
import subprocess
import textwrap
import time

import pytest

import termkeys as tk
from conftest import VORPA


def reader_on_pipe():
    r, w = os.pipe()
    got = []
    rd = tk.Reader(r, key=lambda code, text='': got.append((code, text)))
    return rd, w, got


T = tk.KEY_TEXT


@pytest.mark.parametrize('chunks,keys', [
    ([b'ab'], [(T, 'a'), (T, 'b')]),
    ([b'x\n'], [(T, 'x'), (tk.KEY_ENTER, '')]),
    ([b'\r\n\r'], [(tk.KEY_ENTER, ''), (tk.KEY_ENTER, '')]),
    ([b'\x7f\x08'], [(tk.KEY_BACKSPACE, ''), (tk.KEY_BACKSPACE, '')]),
    ([b'\x1b[A\x1b[B\x1b[C\x1b[D'], [(tk.KEY_UP, ''), (tk.KEY_DOWN, ''), (tk.KEY_RIGHT, ''), (tk.KEY_LEFT, '')]),
    ([b'\x1b[H\x1b[F\x1bOH\x1bOF'], [(tk.KEY_HOME, ''), (tk.KEY_END, ''), (tk.KEY_HOME, ''), (tk.KEY_END, '')]),
    ([b'\x1b[1~\x1b[4~\x1b[3~\x1b[5~\x1b[6~'],
     [(tk.KEY_HOME, ''), (tk.KEY_END, ''), (tk.KEY_DELETE, ''), (tk.KEY_PGUP, ''), (tk.KEY_PGDN, '')]),
    ([b'\x1b[1;5C'], [(tk.KEY_RIGHT, '')]),
    ([b'\x1b[', b'A'], [(tk.KEY_UP, '')]),
    ([b'\xc3', b'\xa9'], [(T, '\xe9')]),
    ([b'\xe2\x82\xac!'], [(T, '\u20ac'), (T, '!')]),
    ([b'\x1bq'], [(tk.KEY_ESC, ''), (T, 'q')]),
    # only ASCII digits are parameters: a superscript two ends the sequence
    ([b'x\x1b[\xc2\xb2~y'], [(T, 'x'), (T, '~'), (T, 'y')]),
    ([b'\x1b[\xd9\xa3~\x1b[3~'], [(T, '~'), (tk.KEY_DELETE, '')]),
], ids=['text', 'enter-lf', 'crlf-once', 'backspaces', 'arrows', 'home-end', 'tilde-keys',
        'modified-arrow', 'split-escape', 'split-utf8', 'euro', 'escape-alone',
        'unicode-digit', 'arabic-digit'])
def test_bytes_become_keys(chunks, keys):
    rd, w, got = reader_on_pipe()
    for c in chunks:
        os.write(w, c)
        rd.tick()
    assert got == keys
    os.close(w)


def test_an_unfinished_sequence_holds_a_bounded_number_of_bytes():
    rd, w, got = reader_on_pipe()
    os.write(w, b'a\x1b[')
    rd.tick()
    for _ in range(100):              # 400,000 digits in reads of 4096
        os.write(w, b'9' * 4000)
        rd.tick()
        assert len(rd._pending) <= tk.PARAMS_MAX + 2
    os.write(w, b'Az\x1b[5~')
    rd.tick()
    assert got == [(T, 'a'), (T, 'z'), (tk.KEY_PGUP, '')]
    os.close(w)


def test_a_long_write_keeps_every_byte():
    # more keys than the compositor's queue takes in a frame: handed on over
    # several ticks, in order, none lost
    rd, w, got = reader_on_pipe()
    line = ''.join(chr(ord('a') + i % 26) for i in range(999))
    os.write(w, line.encode() + b'\n')
    seen = []
    for _ in range(40):
        rd.tick()
        seen.append(len(got))
    steps = [b - a for a, b in zip([0] + seen, seen)]
    assert max(steps) <= tk.KEYS_PER_TICK
    assert ''.join(t for _, t in got[:-1]) == line and got[-1] == (tk.KEY_ENTER, '')
    os.close(w)


def test_the_system_takes_a_long_line_from_standard_input(tmp_path):
    line = "open('got.txt', 'w').write(str(len('%s')))\n" % ('a' * 150)
    env = dict(os.environ, VORPA_HOME=str(tmp_path), SDL_VIDEODRIVER='dummy',
               SDL_AUDIODRIVER='dummy', VORPA_SPLASH='0')
    env.pop('VORPA_STDIN', None)
    p = subprocess.Popen([VORPA], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=env, cwd=tmp_path)
    p.stdin.write(line.encode() + "print('x\x1b[\u00b2~')\n".encode())
    p.stdin.flush()
    deadline = time.monotonic() + 30
    while not (tmp_path / 'got.txt').exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)                    # the second line runs too
    p.terminate()
    out = p.communicate(timeout=30)[0].decode('utf-8', 'replace')
    assert (tmp_path / 'got.txt').read_text() == '150'
    assert 'crashed' not in out, out


def test_end_of_input_stops_reading():
    rd, w, got = reader_on_pipe()
    os.write(w, b'z\x1b')
    os.close(w)
    rd.tick()
    rd.tick()
    assert rd.closed and not rd.ready()
    assert got == [(T, 'z'), (tk.KEY_ESC, '')]


def test_dev_null_closes_after_one_read():
    fd = os.open('/dev/null', os.O_RDONLY)
    try:
        rd = tk.Reader(fd, key=lambda *a: pytest.fail('no key from /dev/null'))
        assert rd.ready()
        rd.tick()
        assert not rd.ready()
        rd.tick()  # does nothing more
    finally:
        os.close(fd)


def test_nothing_waiting_reads_nothing():
    rd, w, got = reader_on_pipe()
    rd.tick()
    assert got == [] and rd.ready()
    os.close(w)


def test_closed_descriptor_is_not_ready():
    r, w = os.pipe()
    os.close(r)
    os.close(w)
    assert not tk.Reader(r, key=lambda *a: None).ready()


# A terminal whose foreground group is not the reader's: a read would stop
# the reader (SIGTTIN). The foreground case shows the same set-up does read.
TERMINAL = textwrap.dedent('''
    import fcntl, os, signal, sys, termios
    import termkeys
    background = sys.argv[1] == 'background'
    master, slave = os.openpty()
    os.write(master, b'ok\\n')
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        child = os.fork()
        if child == 0:
            if background:
                os.setpgid(0, 0)
            os.dup2(slave, 0)
            got = []
            rd = termkeys.Reader(0, key=lambda code, text='': got.append(text))
            for _ in range(20):
                rd.tick()
            print(repr(''.join(got)), flush=True)
            os._exit(0)
        _, st = os.waitpid(child, os.WUNTRACED)
        if os.WIFSTOPPED(st):
            print('stopped', flush=True)
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
        os._exit(0)
    os.waitpid(pid, 0)
''')


@pytest.mark.parametrize('group,out', [
    ('background', "''"),
    ('foreground', "'ok'"),
], ids=['background-not-stopped', 'foreground-reads'])
def test_terminal_of_another_group_is_left_alone(group, out):
    r = subprocess.run([VORPA, '-c', TERMINAL, group], capture_output=True, text=True, timeout=60)
    assert r.stdout.strip() == out, r.stderr
