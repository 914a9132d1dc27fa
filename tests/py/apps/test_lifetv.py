"""The life demo through the app framework: the rules on the torus, ages and
colours, the speed slider and buttons, and the camera line."""
import sys
import types

import pytest
import surfer
import ui

from uiharness import fw  # noqa: F401 (fixture)
from test_startup import start

DOWN, UP = surfer.TOUCH_DOWN, surfer.TOUCH_UP


@pytest.fixture
def life(fw, monkeypatch):
    calls = []
    fake = types.SimpleNamespace(usb_display=lambda *a, **k: calls.append((a, k)) or None)
    monkeypatch.setitem(sys.modules, 'vorpa', fake)
    sys.modules.pop('lifetv', None)
    ui.start('lifetv')
    mod = sys.modules['lifetv']
    yield mod, mod.app, calls
    sys.modules.pop('lifetv', None)


def tap(x, y):
    surfer._touch(x, y, DOWN)
    surfer._touch(x, y, UP)


def only(mod, app, cells):
    app.cells = bytearray(mod.COLS * mod.ROWS)
    for x, y in cells:
        app.cells[y * mod.COLS + x] = 1
    app.age = bytearray(app.cells)


def alive(mod, app):
    return {(i % mod.COLS, i // mod.COLS) for i, c in enumerate(app.cells) if c}


def box_pixel(app, cx, cy):
    mv = memoryview(app.box)
    i = (cy * 8 + 3) * app.box.stride + (cx * 8 + 3) * 2
    return mv[i] | mv[i + 1] << 8


def test_state_screen_and_the_camera_call(life):
    mod, app, calls = life
    assert calls == [((40, 80, 320, 240), {'quality': 75, 'fps': 60})]
    assert app.camera_text == mod.NO_CAMERA
    assert (len(app.cells), len(app.age), len(app.shown)) == (1200, 1200, 1200)
    assert app.running and app.every == 4 and app.steps == 0 and app.cells == app.age
    assert 150 < sum(app.cells) < 450   # about a quarter alive
    app.ui.quit()
    assert calls[-1] == ((), {})        # quitting stops the stream


def test_a_camera_that_answers(fw, monkeypatch):
    fake = types.SimpleNamespace(usb_display=lambda *a, **k: (40, 80, 320, 240) if a else None)
    monkeypatch.setitem(sys.modules, 'vorpa', fake)
    sys.modules.pop('lifetv', None)
    ui.start('lifetv')
    assert sys.modules['lifetv'].app.camera_text == \
        "camera: 320x240 at 40,80 - open 'Vorpa 2 Screen' on the computer"
    sys.modules.pop('lifetv', None)


def test_a_blinker_on_the_edge_wraps_across(life):
    mod, app, _ = life
    only(mod, app, [(0, 4), (0, 5), (0, 6)])
    app.generation()
    assert alive(mod, app) == {(39, 5), (0, 5), (1, 5)}
    app.generation()
    assert alive(mod, app) == {(0, 4), (0, 5), (0, 6)}
    # across the top and bottom rows too
    only(mod, app, [(10, 29), (10, 0), (10, 1)])
    app.generation()
    assert alive(mod, app) == {(9, 0), (10, 0), (11, 0)}


def test_old_cells_keep_age_255_and_the_eighth_colour(life):
    mod, app, _ = life
    only(mod, app, [(5, 5), (6, 5), (5, 6), (6, 6)])   # a block never changes
    for _ in range(300):
        app.generation()
    app.paint()
    assert app.age[5 * 40 + 5] == 255 and app.shown[5 * 40 + 5] == 8
    assert box_pixel(app, 5, 5) == surfer.rgb(*mod.AGES[7])
    assert box_pixel(app, 20, 20) == surfer.rgb(*mod.DEAD)
    only(mod, app, [(5, 5), (6, 5), (5, 6), (6, 6), (20, 20)])
    app.age[5 * 40 + 5] = 3
    app.paint()
    assert box_pixel(app, 5, 5) == surfer.rgb(*mod.AGES[2]) and app.shown[20 * 40 + 20] == 1


@pytest.mark.parametrize('x,every,word', [(699, 1, 'frame'), (400, 12, 'frames')], ids=['fast', 'slow'])
def test_speed_slider(life, x, every, word):
    mod, app, _ = life
    tap(x, mod.VY + 46)
    assert app.every == every
    start = app.steps
    for _ in range(24):
        ui.tick()
    assert app.steps - start == 24 // every
    assert app.status_text() == '%d steps, one every %d %s' % (app.steps, every, word)


def test_pause_and_reseed_buttons(life):
    mod, app, _ = life
    for _ in range(8):
        ui.tick()
    assert app.steps == 2
    tap(400 + 136 + 60, mod.VY + 100)      # pause / run
    assert not app.running and app.status_text().endswith(' - stopped')
    for _ in range(8):
        ui.tick()
    assert app.steps == 2
    tap(400 + 60, mod.VY + 100)            # reseed, on the next frame
    assert app.steps == 2
    ui.tick()
    assert app.steps == 0 and app.cells == app.age


def test_the_running_system_streams_nothing(tmp_path):
    feed = ('import lifetv\n'
            'open("camera.txt", "w").write(repr(vorpa.usb_display(40, 80, 320, 240, quality=75, fps=60))'
            ' + "|" + lifetv.app.camera_text)\n')
    shot = tmp_path / 'life.ppm'
    r = start(tmp_path, {'SURF_REPL_FEED': feed, 'SURF_SHOT': str(shot)})
    assert r.returncode == 0, r.stderr
    assert (tmp_path / 'camera.txt').read_text() == \
        'None|camera: the USB gadget is device-only; the life still runs'
    assert shot.exists()
