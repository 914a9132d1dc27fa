"""The on-screen pad and app pictures."""
import importlib.util
import os
import sys

import pytest

import appshot
import surfer
import ui
import vpad
from uiharness import fw, write_app  # noqa: F401  (fw is a fixture)


class Pad:
    def __init__(self):
        self.sent = []

    def set_dpad(self, bits):
        self.sent.append(('d', bits))

    def set_buttons(self, bits):
        self.sent.append(('b', bits))


@pytest.fixture
def pad(fw, monkeypatch):
    p = Pad()
    fingers = []
    monkeypatch.setattr(surfer, 'pad', lambda i=0: p)
    monkeypatch.setattr(surfer, 'touches', lambda: tuple(fingers))
    vpad.show()
    p.fingers = fingers
    yield p
    vpad.hide()


def centre():
    x0, y0 = vpad._origin()
    return x0 + vpad.SIZE // 2, y0 + vpad.SIZE // 2


def test_pad_directions_by_finger(pad):
    cx, cy = centre()
    cases = [
        ((cx, cy), []),                                   # dead centre: nothing
        ((cx + 10, cy - 10), []),                         # still in the dead zone
        ((cx + 50, cy - 50), [('d', 1 | 8)]),             # upper right: up and right
        ((cx - 60, cy), [('d', 4)]),                      # left
        ((cx, cy + 200), [('d', 0)]),                     # far outside the pad
    ]
    for (x, y), want in cases:
        del pad.sent[:]
        pad.fingers[:] = [(0, x, y)]
        vpad.tick()
        assert pad.sent == want, (x, y)


def test_pad_buttons_lifting_and_hiding(pad):
    bx, by = vpad._btn_origin()
    cx, cy = centre()
    # X sits at column 1 row 0, A at column 2 row 1
    pad.fingers[:] = [(0, bx + 66 + 5, by + 5), (1, bx + 132 + 5, by + 66 + 5), (2, cx, cy - 60)]
    vpad.tick()
    assert pad.sent == [('d', 1), ('b', 4 | 1)]
    del pad.sent[:]
    pad.fingers[:] = []
    vpad.tick()
    vpad.tick()
    assert pad.sent == [('d', 0), ('b', 0)]           # once, not every frame
    pad.fingers[:] = [(0, cx + 60, cy)]
    vpad.tick()
    del pad.sent[:]
    vpad.hide()
    assert pad.sent == [('d', 0)] and not vpad.on() and ui.overlay is None
    vpad.toggle()
    assert vpad.on() and ui.overlay is vpad._group and ui.overlay_tick is vpad.tick


def png_size(data):
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    return int.from_bytes(data[16:20], 'big'), int.from_bytes(data[20:24], 'big')


def test_capture_scales_and_clamps(fw):
    cases = [
        (dict(x=0, y=0, w=1024, h=600, max_w=256), (256, 150)),
        (dict(), (ui.W, ui.APP_H)),
        (dict(x=1000, y=0, w=100, h=10), (24, 10)),       # cut at the screen's edge
        (dict(x=0, y=0, w=50, h=40, max_w=200, max_h=10), (12, 10)),
    ]
    for kw, size in cases:
        assert png_size(appshot.capture(**kw)) == size, kw
    for kw in (dict(w=0), dict(h=-5), dict(x=ui.W, w=10, h=10)):
        assert appshot.capture(**kw) is None, kw


PAINTER = '''
import surfer, ui
s = ui.UIScreen('x')
s.add(surfer.rect(0, 0, 200, 200, 0xF800))
s.present()
'''


def test_shoot_folders(fw, tmp_path):
    apps = tmp_path / 'apps'
    apps.mkdir()
    write_app(apps, 'painter', PAINTER, folder=True)
    (apps / 'empty').mkdir()
    (apps / 'empty' / 'main.py').write_text('x = 1\n')
    write_app(apps, 'broken', "import ui\nraise ValueError('bad colour')\n", folder=True)
    data, msg = appshot.shoot(str(apps / 'painter'))
    assert msg == 'ran it and took a picture'
    assert png_size(data) == (ui.W, ui.APP_H)
    assert str(apps) not in sys.path
    assert ui.current() is fw.console and 'painter' not in ui.running
    data, msg = appshot.shoot(str(apps / 'broken'))
    assert data is None and msg == 'no picture - it did not run (ValueError: bad colour)'
    data, msg = appshot.shoot(str(apps / 'empty'))
    assert data is None and msg.startswith('no picture - it did not run (RuntimeError')
    data, msg = appshot.shoot(str(apps / 'nothing'))
    assert (data, msg) == (None, 'no picture - nothing has no main.py to run')
    assert appshot.looks_like_app(str(apps / 'painter'))
    assert not appshot.looks_like_app(str(apps / 'empty'))


@pytest.mark.parametrize('how', ['shoot', 'launch'])
def test_a_folder_app_leaves_the_module_path_as_it_was(fw, tmp_path, how):
    apps = tmp_path / 'apps'
    apps.mkdir()
    write_app(apps, 'painter', 'import tasks\n' + PAINTER, folder=True)
    (apps / 'painter' / 'tasks.py').write_text('MINE = True\n')
    (apps / 'painter' / 'brushes.py').write_text('SIZE = 3\n')
    sys.path.append(str(apps))
    try:
        before = list(sys.path)
        if how == 'shoot':
            assert appshot.shoot(str(apps / 'painter'))[1] == 'ran it and took a picture'
        else:
            ui.start('painter')
            ui.running['painter'].quit()
        # the folder goes behind everything else: the system's modules win, and
        # the app's helpers imported later (inside a function) are still found
        assert sys.path[:len(before)] == before
        assert sys.path[len(before):] in ([], [str(apps / 'painter')])
        assert importlib.util.find_spec('tasks').origin != str(apps / 'painter' / 'tasks.py')
        if how == 'launch':
            assert importlib.util.find_spec('brushes').origin == str(apps / 'painter' / 'brushes.py')
    finally:
        sys.path.remove(str(apps))
        if str(apps / 'painter') in sys.path:
            sys.path.remove(str(apps / 'painter'))


def test_shoot_of_a_shadowed_folder(fw, tmp_path):
    # the storage folder (first on the path) has its own painter
    write_app(tmp_path, 'painter', PAINTER, folder=True)
    other = tmp_path / 'elsewhere'
    other.mkdir()
    write_app(other, 'painter', PAINTER, folder=True)
    (other / 'ui.py').write_text('raise SystemExit("shadowed")\n')
    data, msg = appshot.shoot(str(other / 'painter'))
    assert data is None
    assert msg == 'no picture - another painter is in the way (%s)' % (tmp_path / 'painter')
    assert str(other) not in sys.path
