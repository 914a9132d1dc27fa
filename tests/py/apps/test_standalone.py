"""An app run on its own (`vorpa -m NAME`, `vorpa app.py`) ends as the
system ends: whatever ends it, its closing hook runs first. The editor, the
app with something to lose, is met in a real window with real keys and a
real signal."""
import contextlib
import os
import pty
import shutil
import signal
import subprocess
import time

import pytest

from conftest import VORPA, default_sigint, session_leader

needs_x = pytest.mark.skipif(not (shutil.which('Xvfb') and shutil.which('xdotool')),
                             reason='needs Xvfb and xdotool (the test profile installs them)')

KEPT_NOTE = 'editor: unsaved changes to %s kept in %s'

# Runs the editor as `-m editor NAME...` does; touches MARK + ".ready" once
# the window has shown the editor for a few frames (keys sent earlier are
# lost), and MARK once the first line of its buffer reads WANT (or, with
# WANT "offer", once it offers a kept copy): then the keys have arrived.
WATCH = '''
import os, runpy, sys
import surfer, edit
_tick = surfer.tick
_frames = [0]
def _watched():
    alive = _tick()
    want = os.environ['WATCH_WANT']
    _frames[0] += 1
    if _frames[0] == 20:
        open(os.environ['WATCH_MARK'] + '.ready', 'w').close()
    for w in edit._windows:
        e = w.io.editor
        if (w.offer is not None) if want == 'offer' else (e is not None and e.content[0] == want):
            open(os.environ['WATCH_MARK'], 'w').close()
    return alive
surfer.tick = _watched
runpy._run_module_as_main('editor')
'''


def xdo(display, *args):
    return subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, DISPLAY=display)).stdout.split()


class Editor:
    """`vorpa -m editor note.txt` in the X server at display, run from tmp."""

    def __init__(self, tmp, display, want):
        self.mark = tmp / 'mark'
        self.ready = tmp / 'mark.ready'
        for f in (self.mark, self.ready):
            if f.exists():
                f.unlink()
        (tmp / 'watch').mkdir(exist_ok=True)
        (tmp / 'watch' / 'editwatch.py').write_text(WATCH)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('SURF_', 'VORPA_', 'MICROPY', 'SDL_VIDEO'))}
        env.update(DISPLAY=display, SDL_AUDIODRIVER='dummy', VORPA_STDIN='0',
                   VORPA_HOME=str(tmp / 'store'), HOME=str(tmp), MICROPYPATH=str(tmp / 'watch'),
                   WATCH_MARK=str(self.mark), WATCH_WANT=want)
        self.p = subprocess.Popen([VORPA, '-m', 'editwatch', 'note.txt'], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env, cwd=tmp,
                                  preexec_fn=default_sigint)
        self.display = display
        self.win = xdo(display, 'search', '--sync', '--class', 'vorpa')[0]
        self.wait_for(self.ready)

    def keys(self, *args):
        xdo(self.display, *args[:1], '--window', self.win, *args[1:])

    def wait_for(self, path):
        deadline = time.monotonic() + 60
        while not path.exists() and self.p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        assert path.exists(), self.end(signal.SIGKILL)

    def wait_mark(self):
        self.wait_for(self.mark)

    def end(self, sig=None):
        if sig is not None and self.p.poll() is None:
            self.p.send_signal(sig)
        try:
            out, err = self.p.communicate(timeout=60)
        finally:
            if self.p.poll() is None:
                self.p.kill()
                self.p.wait()
        return self.p.returncode, out.decode(), err.decode()


@pytest.fixture
def display():
    from xserver import xvfb
    with xvfb() as d:
        yield d


@needs_x
@pytest.mark.parametrize('typing, first_line, signum', [
    ([('type', 'typed ')], 'typed old', signal.SIGTERM),
    # Ctrl-C is the editor's copy: it must reach the editor, not end the run
    ([('type', 'typed '), ('key', 'ctrl+c'), ('type', 'on ')], 'typed on old', signal.SIGTERM),
    ([('type', 'typed ')], 'typed old', signal.SIGHUP),
], ids=['typed', 'ctrl-c-in-the-window-first', 'sighup'])
def test_an_ending_signal_keeps_the_unsaved_text_and_the_next_open_offers_it(
        tmp_path, display, typing, first_line, signum):
    note = tmp_path / 'note.txt'
    note.write_text('old\n')
    ed = Editor(tmp_path, display, first_line)
    for step in typing:
        ed.keys(*step)
    ed.wait_mark()
    status, out, err = ed.end(signum)
    assert status == -signum, err
    assert note.read_text() == 'old\n'
    kept = list((tmp_path / 'store' / 'recovered').iterdir())
    assert len(kept) == 1 and kept[0].read_text() == first_line + '\n'
    assert KEPT_NOTE % (note, kept[0]) in out.splitlines()

    again = Editor(tmp_path, display, 'offer')
    again.wait_mark()
    from xserver import close_request
    close_request(display, again.win)
    status, _, err = again.end()
    assert status == 0, err
    assert kept[0].exists(), 'the copy goes only when the user says so'


# An app that says when it runs, notes its closing hook, and crashes on cue.
APP = '''
import os
import ui

class Ender(ui.App):
    def build(self):
        self.frames = 0
    def frame(self):
        self.frames += 1
        if self.frames == 10:
            open('ready', 'w').close()
        if os.path.exists('crash'):
            raise ValueError('crashed on cue')
        while os.path.exists('hang'):
            pass
        return True
    def closing(self):
        print('closing')   # where the terminal is gone this goes nowhere, and no error
        with open('closed', 'w') as f:
            f.write('ending' if ui.ending() else 'asked')

Ender().present()
if __name__ == '__main__':
    ui.run_standalone()
'''


def crash(p, tmp):
    (tmp / 'crash').touch()


def hang_up(p, tmp):
    os.close(p.terminal)
    p.terminal = None


@pytest.mark.parametrize('end, status, hook', [
    (lambda p, tmp: p.send_signal(signal.SIGTERM), -signal.SIGTERM, 'ending'),
    # the app does not take Ctrl-C (the window's Ctrl-C comes the same way):
    # it ends as a close of the window does, with no traceback
    (lambda p, tmp: p.send_signal(signal.SIGINT), 0, 'asked'),
    (crash, 1, 'ending'),
    (hang_up, -signal.SIGHUP, 'ending'),
    (lambda p, tmp: p.send_signal(signal.SIGHUP), -signal.SIGHUP, 'ending'),
], ids=['sigterm', 'ctrl-c-in-the-terminal', 'crash', 'terminal-closed', 'kill-hup'])
def test_every_end_runs_the_closing_hook(tmp_path, end, status, hook):
    with ender(tmp_path, on_a_terminal=end is hang_up) as p:
        end(p, tmp_path)
        _, err = p.communicate(timeout=60)
    assert p.returncode == status, err
    assert (tmp_path / 'closed').read_text() == hook
    if status == 0:
        assert b'Traceback' not in err and b'KeyboardInterrupt' not in err, err


def test_sigterm_again_ends_an_app_whose_frame_hangs(tmp_path):
    with ender(tmp_path) as p:
        (tmp_path / 'hang').touch()
        deadline = time.monotonic() + 60
        while p.poll() is None and time.monotonic() < deadline:
            p.send_signal(signal.SIGTERM)
            time.sleep(0.1)
        assert p.wait(timeout=60) == -signal.SIGTERM


@contextlib.contextmanager
def ender(tmp, on_a_terminal=False):
    """The app above run on its own, once it runs frames; on_a_terminal, it
    leads its own session on a pty (whose master is p.terminal) as a job
    started from a shell does."""
    (tmp / 'ender.py').write_text(APP)
    env = {k: v for k, v in os.environ.items() if not k.startswith(('SURF_', 'VORPA_', 'MICROPY'))}
    env.update(SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy', VORPA_STDIN='0',
               VORPA_HOME=str(tmp / 'store'), HOME=str(tmp))
    if on_a_terminal:
        master, slave = pty.openpty()
        p = subprocess.Popen([VORPA, 'ender.py'], stdin=slave, stdout=slave, stderr=slave,
                             env=env, cwd=tmp, preexec_fn=session_leader)
        os.close(slave)
        p.terminal = master
    else:
        p = subprocess.Popen([VORPA, 'ender.py'], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, cwd=tmp, preexec_fn=default_sigint)
        p.terminal = None
    try:
        deadline = time.monotonic() + 60
        while not (tmp / 'ready').exists() and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        assert p.poll() is None, p.communicate()
        yield p
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        if p.terminal is not None:
            os.close(p.terminal)
