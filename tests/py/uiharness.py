"""What the app-framework tests share: a fresh scene and registry with the
console screen made first, a synth layer that only records owners and
allocations, and a millisecond clock moved by hand."""
import importlib
import os
import sys
import textwrap
import time
import types

import pytest

import surfer
import ui
import uibase
import uichrome


class Synth:
    """The owner-tag side of the synth layer: allocations carry the owner
    current when they were made."""

    def __init__(self):
        self.current = None
        self.allocs = []     # [owner, what]
        self.released = []

    def owner(self, name, retag=None):
        prev = self.current
        if retag is not None:
            for a in self.allocs:
                if a[0] == retag:
                    a[0] = name
        self.current = name
        return prev

    def alloc(self, what):
        self.allocs.append([self.current, what])

    def release_app(self, name):
        self.released.append(name)
        held = [a for a in self.allocs if a[0] == name]
        self.allocs = [a for a in self.allocs if a[0] != name]
        return len(held)

    def owners(self):
        return sorted(set(a[0] for a in self.allocs))


class Clock:
    def __init__(self):
        self.ms = 100000

    def __call__(self):
        return self.ms & ((1 << 30) - 1)

    def advance(self, ms):
        self.ms += ms


def reset_ui():
    for panel in (uichrome._alert, uichrome._picker, uichrome._launcher):
        panel.node = None
    ui.running.clear()
    del ui._order[:]
    del ui._recent[:]
    del ui._folders[:]
    ui._current = None
    ui._launching = False
    ui._folder_name = None
    ui._failed = None
    ui._last_tick = None
    ui._is_app.clear()
    uichrome.launcher_apps = None
    uibase._chrome_font_set = False
    uibase.set_overlay(None)
    ui.clear_crash()
    uibase.reset_root()


TESTS = os.path.dirname(os.path.abspath(__file__))


def app_path(monkeypatch, folder):
    """The module path with folder first and without the test folders, whose modules look
    like apps. One replacement of the list, so the monkeypatch's undo gives back the whole
    path (its own syspath_prepend on top would restore the trimmed list instead)."""
    monkeypatch.setattr(sys, 'path', [str(folder)] + [
        p for p in sys.path
        if os.path.commonpath([os.path.abspath(p or '.'), TESTS]) != TESTS])
    importlib.invalidate_caches()


@pytest.fixture
def fw(tmp_path, monkeypatch):
    """The framework as the start-up module leaves it, in a storage folder of its own."""
    monkeypatch.setenv('VORPA_HOME', str(tmp_path))
    app_path(monkeypatch, tmp_path)
    monkeypatch.chdir(tmp_path)
    surfer.init(ui.W, ui.H)
    reset_ui()
    synth = Synth()
    monkeypatch.setitem(sys.modules, 'synth', synth)
    clock = Clock()
    monkeypatch.setattr(time, 'ticks_ms', clock)
    console = ui.UIScreen('repl')
    console.present()
    ui.tick()
    yield types.SimpleNamespace(synth=synth, clock=clock, console=console, home=tmp_path)
    reset_ui()


def write_app(home, name, body, folder=False):
    """Writes a module app (or a folder app's main.py) into the storage folder."""
    text = textwrap.dedent(body)
    if folder:
        (home / name).mkdir(exist_ok=True)
        (home / name / 'main.py').write_text(text)
    else:
        (home / (name + '.py')).write_text(text)


def step(fw, ms=16, n=1):
    """n frames of the framework, ms apart."""
    for _ in range(n):
        fw.clock.advance(ms)
        ui.tick()


def press(code, text=''):
    surfer._key(code, text, False, False)
