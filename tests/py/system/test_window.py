"""The system in a real window (Xvfb, keys sent with xdotool) while lines run:
Ctrl-C stops a running line (also when the system was started with SIGINT
ignored, as a launcher or a background job starts it), input() is answered in
the window, and closing the window quits the apps through their closing hooks,
letting the editor ask about unsaved text first."""
import os
import re
import shutil
import signal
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

    def __init__(self, display, home, sigint=default_sigint):
        self.display = display
        self.home = home
        self.sigint = sigint   # sets the SIGINT disposition the system inherits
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
                                     env=env, cwd=self.home, preexec_fn=self.sigint)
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

    def key(self, *keys, delay=None):
        self.xdotool('key', *(('--delay', str(delay)) if delay is not None else ()), *keys)

    def click(self, x, y):
        """A mouse click at (x, y) of the window."""
        self.xdotool('mousemove', '--window', self.win, str(x), str(y))
        self.xdotool('click', '1')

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

    def saver_behind_the_console(self):
        """Starts the app that writes closed.txt from its closing hook, and goes back to the
        console with the app still running."""
        self.line(APP)
        self.key('ctrl+Tab')
        self.line('print(sorted(ui.running))')
        self.wait_for("['repl', 'saver']")

    def close_request(self):
        """What the window manager sends when the user closes the window."""
        close_request(self.display, self.win)

    def wait_end(self, timeout=30):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def launcher_sigint():
    """What a desktop launcher or `cmd &` in a script gives the system: SIGINT ignored."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@pytest.fixture(params=[default_sigint], ids=['sigint-default'])
def window(tmp_path, request):
    with xvfb() as display:
        win = Window(display, tmp_path, request.param)
        try:
            win.start()
            yield win
        finally:
            win.stop()


@pytest.mark.parametrize('presses', [1, 2, 3],
                         ids=['once', 'twice-still-only-the-line', 'three-times-still-only-the-line'])
def test_ctrl_c_in_the_window_stops_a_running_line(window, presses):
    window.line('while True: pass')
    window.wait_for('>>> while True: pass')
    time.sleep(0.3)
    seen = len(window.lines())
    window.key(*['ctrl+c'] * presses, delay=100)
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
    window.saver_behind_the_console()
    if running:
        window.line(running)
        window.wait_for('>>> ' + running)
        time.sleep(0.3)
    window.close_request()
    assert window.wait_end() == 0
    assert (window.home / 'closed.txt').read_text() == 'saved'


@pytest.mark.parametrize('window', [launcher_sigint], indirect=True, ids=['sigint-ignored'])
def test_ctrl_c_in_a_window_started_with_sigint_ignored(window):
    window.line('while True: pass')
    window.wait_for('>>> while True: pass')
    time.sleep(0.3)
    seen = len(window.lines())
    window.key('ctrl+c')
    window.wait_for('KeyboardInterrupt', timeout=5, after=seen - 1)
    window.xdotool('type', '--delay', '15', 'half typed')
    window.wait_for('>>> half typed')
    window.key('ctrl+c')
    window.line('print(6*7)')
    window.wait_for('42')
    shown = window.lines()
    assert shown[shown.index('42') - 1] == '>>> print(6*7)'   # the half-typed line was dropped
    # the signal itself stays ignored, as whoever started the system asked
    seen = len(window.lines())
    for _ in range(2):
        window.proc.send_signal(signal.SIGINT)
        time.sleep(0.1)
    window.line('print("still here")')
    window.wait_for('still here')
    assert not any(line.startswith('^C') for line in window.lines()[seen:])


@pytest.mark.parametrize('before', ['', 'while True: pass'], ids=['idle', 'after-a-stopped-line'])
def test_two_presses_at_an_idle_prompt_end_the_system(window, before):
    window.saver_behind_the_console()
    if before:
        window.line(before)
        window.wait_for('>>> ' + before)
        time.sleep(0.3)
        window.key('ctrl+c')
        window.wait_for('KeyboardInterrupt')
        time.sleep(2)   # past the time in which presses only stop the line
    window.key('ctrl+c', 'ctrl+c', delay=100)
    assert window.wait_end() == 0
    lines = window.lines()
    assert '^C  (again within 1.5s ends the system)' in lines
    assert '^C -> the system ends' in lines
    assert not any('serial REPL' in line for line in lines)   # no command-line prompt follows
    assert (window.home / 'closed.txt').read_text() == 'saved'


EDITOR_STATE = ('import edit as _e; vorpa.app_frame = lambda: open("state", "w").write(repr('
                '[(w.dialog is not None, w.io.editor and w.io.editor.content[0]) '
                'for w in _e._windows])) and None')


def _wait_state(window, want, timeout=PROMPT_TIMEOUT):
    """Waits until the editor windows are as want says: [(dialog open, first line)]."""
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline and window.proc.poll() is None:
        try:
            got = (window.home / 'state').read_text()
        except OSError:
            got = None
        if got == repr(want):
            return
        time.sleep(0.05)
    raise AssertionError('editor state %r, wanted %r' % (got, want))


def _dialog_button(label):
    import edit
    import ui
    i = ['Cancel', 'Quit', 'Save and Quit'].index(label)
    x0 = (edit.DIALOG_W - 3 * edit.DIALOG_BTN_W - 2 * edit.DIALOG_GAP) // 2
    x = (ui.W - edit.DIALOG_W) // 2 + x0 + i * (edit.DIALOG_BTN_W + edit.DIALOG_GAP)
    y = (ui.APP_H - edit.DIALOG_H) // 2 + edit.DIALOG_H - 22 - edit.DIALOG_BTN_H
    return x + edit.DIALOG_BTN_W // 2, y + edit.DIALOG_BTN_H // 2


@pytest.mark.parametrize('answers,saved', [
    (['Save and Quit'], 'new old\n'),
    (['Quit'], 'old\n'),
    (['Cancel', 'Quit'], 'old\n'),
], ids=['save-and-quit', 'quit', 'cancel-keeps-the-window-then-quit'])
def test_closing_the_window_lets_the_editor_ask_first(window, answers, saved):
    (window.home / 'note.txt').write_text('old\n')
    window.line(EDITOR_STATE)
    window.line('edit("note.txt")')
    _wait_state(window, [(False, 'old')])
    window.xdotool('type', '--delay', '15', 'new ')
    _wait_state(window, [(False, 'new old')])
    for answer in answers:
        window.close_request()
        _wait_state(window, [(True, 'new old')])   # the window stays open and asks
        window.click(*_dialog_button(answer))
        if answer == 'Cancel':
            _wait_state(window, [(False, 'new old')])
            time.sleep(0.3)
            assert window.proc.poll() is None   # the close was called off
    assert window.wait_end() == 0
    assert (window.home / 'note.txt').read_text() == saved
    assert not (window.home / 'recovered').exists()   # the user answered: nothing kept behind
