"""The system in a real window (Xvfb, keys sent with xdotool) while lines run:
Ctrl-C stops a running line, input() is answered in the window, and closing
the window quits the apps through their closing hooks."""
import os
import re
import shutil
import subprocess
import threading
import time

import pytest

from conftest import VORPA, default_sigint
from xserver import close_request, xvfb

pytestmark = pytest.mark.skipif(not (shutil.which('Xvfb') and shutil.which('xdotool')),
                                reason='needs Xvfb and xdotool (the test profile installs them)')

PROMPT_TIMEOUT = 20


def _screen_lines(raw):
    """The mirrored console as lines, as a terminal shows them."""
    text = re.sub(r'\r\x1b\[\d+C|\x1b\[2J\x1b\[H', '', raw)
    return [line.split('\r\x1b[K')[-1].rstrip() for line in text.replace('\r\n', '\n').split('\n')]


class Window:
    """One running system on a private X server."""

    def __init__(self, display, home):
        self.display = display
        self.home = home
        self.out = b''
        self.proc = None

    def start(self):
        env = dict(os.environ, DISPLAY=self.display, VORPA_HOME=str(self.home), VORPA_STDIN='0',
                   VORPA_SPLASH='0', SDL_AUDIODRIVER='dummy')
        for k in ('SDL_VIDEODRIVER', 'SURF_REPL_FEED', 'SURF_SHOT', 'SURF_SHOT_QUIT',
                  'VORPA_SCREEN', 'MICROPYINSPECT'):
            env.pop(k, None)
        self.proc = subprocess.Popen([VORPA], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT,
                                     env=env, cwd=self.home, preexec_fn=default_sigint)
        threading.Thread(target=self._read, daemon=True).start()
        self.win = self.xdotool('search', '--sync', '--class', 'vorpa').split()[0]
        self.xdotool('windowfocus', '--sync', self.win, check=False)
        time.sleep(0.5)
        self.line('console.mirror = True; print("ready")')
        self.wait_for('ready')

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            self.out += chunk

    def lines(self):
        return _screen_lines(self.out.decode('utf-8', 'replace'))

    def xdotool(self, *args, check=True):
        r = subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, DISPLAY=self.display))
        if check:
            assert r.returncode == 0, r.stderr
        return r.stdout

    def line(self, text):
        self.xdotool('type', '--delay', '15', text)
        self.xdotool('key', 'Return')

    def key(self, *keys):
        self.xdotool('key', *keys)

    def wait_for(self, line, timeout=PROMPT_TIMEOUT, after=0):
        """Waits until the console shows the line (after the first `after` lines)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if line in self.lines()[after:]:
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError('%r not shown; the console showed:\n%s' % (line, '\n'.join(self.lines())))

    def close_request(self):
        """What the window manager sends when the user closes the window."""
        close_request(self.display, self.win)

    def wait_end(self, timeout=30):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def window(tmp_path):
    with xvfb() as display:
        win = Window(display, tmp_path)
        try:
            win.start()
            yield win
        finally:
            win.stop()


@pytest.mark.parametrize('presses', [1, 2], ids=['once', 'twice-still-only-the-line'])
def test_ctrl_c_in_the_window_stops_a_running_line(window, presses):
    window.line('while True: pass')
    window.wait_for('>>> while True: pass')
    time.sleep(0.3)
    seen = len(window.lines())
    window.key(*['ctrl+c'] * presses)
    window.wait_for('KeyboardInterrupt', timeout=5, after=seen - 1)
    window.wait_for('>>>', timeout=5, after=seen)
    shown = window.lines()[seen - 1:]
    assert not any('.frozen/' in line for line in shown), shown   # only the line's own frames
    assert shown[shown.index('KeyboardInterrupt') - 1] == '  File "<stdin>", line 1, in <module>'
    window.line('print(6*7)')
    window.wait_for('42')
    assert window.proc.poll() is None   # the system goes on


def test_a_running_lines_traceback_holds_only_its_own_frames(window):
    window.line('def f(): return 1/0')
    window.line('')
    window.line('f()')
    window.wait_for('ZeroDivisionError: division by zero')
    shown = window.lines()
    shown = shown[shown.index('>>> f()'):]
    assert shown[1:4] == ['Traceback (most recent call last):',
                          '  File "<stdin>", line 1, in <module>',
                          '  File "<stdin>", line 1, in f'], shown


def test_input_and_help_read_from_the_window(window):
    window.line('x = input("name? ")')
    window.wait_for('name?')
    window.line('Bob')
    window.wait_for('name? Bob')
    window.line('print("hi", x)')
    window.wait_for('hi Bob')
    window.line('help()')
    window.wait_for('help>')
    window.line('quit')
    window.line('print("after help")')
    window.wait_for('after help')


def test_keys_typed_while_a_line_runs_wait_for_it(window):
    window.line('import time; time.sleep(1.5); print("slept")')
    window.line('print("typed ahead")')
    window.wait_for('typed ahead')
    lines = window.lines()
    assert lines.index('slept') < lines.index('typed ahead')


def test_more_keys_than_the_window_keeps_wait_for_the_prompt(window):
    text = 'typed ahead, more than the key ring holds: ' + 'x' * 40
    window.line('import time; t = time.time()')
    window.line('while time.time() - t < 3: pass')
    window.line('')
    window.line('print("%s")' % text)
    window.wait_for(text)
    lines = window.lines()
    assert lines.index('>>> while time.time() - t < 3: pass') < lines.index(text)


APP = ('import ui; s = ui.UIScreen("saver", quit=lambda s: open("closed.txt", "w").write("saved")); '
       's.present()')


@pytest.mark.parametrize('running', ['', 'while True: pass'], ids=['idle', 'while-a-line-runs'])
def test_closing_the_window_runs_the_closing_hooks(window, running):
    window.line(APP)
    window.key('ctrl+Tab')   # back to the console, the app still running
    window.line('print(sorted(ui.running))')
    window.wait_for("['repl', 'saver']")
    if running:
        window.line(running)
        window.wait_for('>>> ' + running)
        time.sleep(0.3)
    window.close_request()
    assert window.wait_end() == 0
    assert (window.home / 'closed.txt').read_text() == 'saved'
