"""The editor on a real terminal: the plain console device in tmux."""
import os
import shlex
import shutil
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.skipif(shutil.which('tmux') is None, reason='tmux is not installed')


def wait_for(fn, what, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        got = fn()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError('timed out waiting for ' + what)


def test_console_device_in_tmux(tmp_path):
    f = tmp_path / 'f.py'
    f.write_text('def f():\n\treturn 1\n')
    env = dict(os.environ, TMUX_TMPDIR=str(tmp_path), TERM='xterm-256color', LANG='C.UTF-8')
    sock = 'pye%d' % os.getpid()
    code = "import vorpa_pye; vorpa_pye.pye('f.py')"
    script = ('stty -g > before; %s -c %s; echo "status $?" > done; stty -g > after; sleep 60'
              % (shlex.quote(sys.executable), shlex.quote(code)))

    def tmux(*args):
        return subprocess.run(['tmux', '-L', sock, '-f', '/dev/null'] + list(args), env=env,
                              cwd=str(tmp_path), capture_output=True, text=True, timeout=20)

    def screen():
        return tmux('capture-pane', '-p').stdout.split('\n')

    tmux('new-session', '-d', '-x', '80', '-y', '24', 'sh', '-c', script)
    try:
        wait_for(lambda: any('Row: 1/2' in r for r in screen()), 'the editor')
        rows = screen()
        assert rows[0] == 'def f():' and rows[1] == '    return 1'
        tmux('send-keys', '-l', 'x = 2')
        tmux('send-keys', 'Enter')
        wait_for(lambda: any('Row: 2/3' in r for r in screen()), 'the typed line')
        rows = screen()
        assert rows[0] == 'x = 2' and rows[23].startswith('*f.py Row: 2/3')
        tmux('send-keys', 'C-s')          # flow control is off: Ctrl-S reaches the editor
        wait_for(lambda: screen()[23].startswith('f.py Row'), 'the save')
        tmux('send-keys', 'C-q')
        wait_for(lambda: (tmp_path / 'done').exists(), 'the editor to end')
        assert (tmp_path / 'done').read_text() == 'status 0\n'
        assert f.read_bytes() == b'x = 2\ndef f():\n\treturn 1\n'
        wait_for(lambda: (tmp_path / 'after').exists() and (tmp_path / 'after').read_text(),
                 'the mode')
        assert (tmp_path / 'after').read_text() == (tmp_path / 'before').read_text()
    finally:
        tmux('kill-server')
