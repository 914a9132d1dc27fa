"""Runs inside the system (imported by a prompt feed): starts every app named
in APPCHECK_APPS in turn on the running console, lets it draw 30 frames,
notes the rectangles it draws and whether the task bar is still there,
takes a screenshot, quits it with Ctrl-Q, and writes what it saw as JSON to
APPCHECK_OUT. The system then ends as a closed window ends it. With
APPCHECK_CYCLES set it opens and quits each app that many times instead and
notes how much the heap grew.

Everything happens in the frame loop's app_frame hook, one step a frame, so
the apps run exactly as the frame loop runs them."""
import json
import os
import sys
import traceback
from collections import Counter

import surfer
import taskbar
import ui

FRAMES = 30          # frames an app draws before it is looked at
QUIT_FRAMES = 20     # frames an app has to go after Ctrl-Q


class Check:
    def __init__(self, system, names, out, shots):
        self.system = system
        self.names = list(names)
        self.out = out
        self.shots = shots
        self.results = {}
        self.hooks = []      # (screen name, hook label) as they run
        self.gen = self.steps()

    def frame(self):
        try:
            next(self.gen)
        except StopIteration:
            self.finish()
            return False
        return True

    def steps(self):
        yield   # the frame the feed ran in
        for name in self.names:
            r = self.results[name] = {}
            try:
                yield from self.one(name, r)
            except Exception:
                r['error'] = traceback.format_exc()
            for _ in range(2):
                yield
        yield from self.panels()

    def panels(self):
        """The chrome's panels over the console: what each draws."""
        self.panels_drawn = {}
        for name, show, node, close in (
                ('picker', lambda: ui.pick(lambda p: None, start='/'), lambda: ui._chrome._picker.node,
                 ui.dismiss_pick),
                ('alert', lambda: ui.alert('a line\nand another'), lambda: ui._chrome._alert.node,
                 ui.dismiss_alert),
                ('launcher', ui.open_launcher, lambda: ui._chrome._launcher.node, ui.close_launcher)):
            try:
                show()
                for _ in range(3):
                    yield
                self.panels_drawn[name] = sorted(surfer._drawn(node()))
                close()
            except Exception:
                self.panels_drawn[name] = traceback.format_exc()
            for _ in range(2):
                yield

    def one(self, name, r):
        console = ui.current()
        screen = ui.start(name)
        if screen is None or screen is console:
            r['error'] = 'did not present itself'
            return
        r['screen'] = screen.name
        for _ in range(FRAMES):
            yield
            if not screen.running:
                r['error'] = 'quit by itself within %d frames' % FRAMES
                return
        r.update(self.look(screen))
        if self.shots:
            surfer.screenshot(os.path.join(self.shots, name + '.ppm'))
        del self.hooks[:]
        surfer._key(ui.KEY_TEXT, ui.QUIT_KEY, False, True)
        for _ in range(QUIT_FRAMES):
            yield
            if not screen.running:
                break
        r['quit'] = not screen.running
        r['closing_hook'] = (screen.name, 'closing') in self.hooks
        r['front_after'] = ui.current() is console

    def look(self, screen):
        """The app's drawn rectangles: everything the scene draws but the task bar."""
        everything = Counter(surfer._drawn(ui.root()))
        bar = Counter(surfer._drawn(taskbar._bar)) if taskbar._bar is not None else Counter()
        app = everything - bar
        return {'drawn': sorted(app.elements()),
                'bar': sorted(bar.elements()),
                'front': ui.current() is screen}

    def finish(self):
        with open(self.out, 'w') as f:
            json.dump({'W': ui.W, 'H': ui.H, 'APP_H': ui.APP_H, 'apps': self.results,
                       'panels': getattr(self, 'panels_drawn', {})}, f)
        self.system._closing = True


_mallinfo = None


def heap_used():
    """Bytes the C heap holds in use (small blocks and mapped ones)."""
    global _mallinfo
    if _mallinfo is None:
        import ctypes

        class Info(ctypes.Structure):
            _fields_ = [(n, ctypes.c_size_t) for n in (
                'arena', 'ordblks', 'smblks', 'hblks', 'hblkhd', 'usmblks', 'fsmblks',
                'uordblks', 'fordblks', 'keepcost')]
        _mallinfo = ctypes.CDLL(None).mallinfo2
        _mallinfo.restype = Info
    info = _mallinfo()
    return info.uordblks + info.hblkhd


class Cycles(Check):
    """Opens and quits each app WARM times, then CYCLES times more, flat out;
    the heap's growth over the later cycles, per app: twice the smaller growth
    of their two halves."""

    WARM = 5

    def __init__(self, system, names, out, cycles):
        Check.__init__(self, system, names, out, None)
        self.cycles = cycles

    def steps(self):
        yield
        surfer.frame_rate(0)
        while self.system.frames < getattr(self.system, 'BOOT_PROF_FRAMES', 0):
            yield    # the start-up's frame profile fills first: it is no app's
        for name in self.names:
            r = self.results[name] = {}
            try:
                half = self.cycles // 2
                marks = []
                for i in range(self.WARM + 2 * half + 1):
                    if i in (self.WARM, self.WARM + half, self.WARM + 2 * half):
                        yield from self.settle()
                        marks.append(heap_used())
                    if i == self.WARM + 2 * half or 'error' in r:
                        break
                    yield from self.cycle(name, r)
                # A leak grows the heap in both halves; a one-off growth of the
                # system (a cache filling, whichever app runs then) in one.
                if len(marks) == 3:
                    r['growth'] = 2 * min(marks[1] - marks[0], marks[2] - marks[1])
            except Exception:
                r['error'] = traceback.format_exc()
        yield

    def settle(self):
        """Frames until the requests the apps sent have ended (their
        callbacks hold the apps until then), then a collection."""
        import gc
        import time
        net = sys.modules.get('net')
        end = time.monotonic() + 5
        while net is not None and net.pending() and time.monotonic() < end:
            yield
        gc.collect()

    def cycle(self, name, r):
        surfer.frame_rate(0)
        screen = ui.start(name)
        for _ in range(3):
            yield
        surfer._key(ui.KEY_TEXT, ui.QUIT_KEY, False, True)
        for _ in range(QUIT_FRAMES):
            yield
            if not screen.running:
                break
        if screen.running:
            r['error'] = 'did not quit'
        yield


def install(system):
    """Starts the check from the next frame on (system: the start-up module)."""
    shots = os.environ.get('APPCHECK_SHOTS') or None
    names, out = os.environ['APPCHECK_APPS'].split(','), os.environ['APPCHECK_OUT']
    cycles = int(os.environ.get('APPCHECK_CYCLES', '0'))
    check = Cycles(system, names, out, cycles) if cycles else Check(system, names, out, shots)
    original = ui.UIScreen._hook

    def hook(screen, which, label):
        if screen.hooks.get(which) is not None:
            check.hooks.append((screen.name, label))
        return original(screen, which, label)

    ui.UIScreen._hook = hook
    system._feed = None   # the feed would end the loop once the console is in front
    system.app_frame = check.frame
