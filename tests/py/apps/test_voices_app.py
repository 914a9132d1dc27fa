"""The voice browser, headless: its keyboard's touches, picking patches and
channels, and what quitting gives back to the synths it used."""
import os
import subprocess
import sys
import time

import pytest

import surfer
import synth as real_synth
import ui
import uvo
from uiharness import fw, step  # noqa: F401 (fw is a fixture)


@pytest.fixture
def voices(fw, uvo_sent, monkeypatch):
    sys.modules.pop('voices', None)
    ui.start('voices')
    step(fw)
    mod = sys.modules['voices']
    yield mod
    sys.modules.pop('voices', None)


def key_point(mod, i):
    x, w, _, _ = mod.app.keyboard.whites[i]
    return x + w // 2, mod.KB_Y + mod.KB_H - 10


def tap(x, y, travel=0):
    surfer._touch(x, y, surfer.TOUCH_DOWN)
    surfer._touch(x + travel, y, surfer.TOUCH_UP)


def test_two_fingers_on_one_key_hold_it_until_both_lift(voices, uvo_sent):
    kb = voices.app.keyboard
    x, y = key_point(voices, 0)
    kb.frame([(1, x, y), (2, x + 2, y)])
    assert uvo_sent == ['n48l0.9i1Z']
    kb.frame([(2, x + 2, y)])
    assert uvo_sent == ['n48l0.9i1Z'] and kb.count == {48: 1}
    kb.frame([])
    assert uvo_sent[-1] == 'n48l0i1Z' and kb.count == {} and kb.held == {}


def test_sliding_releases_and_presses_in_one_frame(voices, uvo_sent):
    kb = voices.app.keyboard
    c, d = key_point(voices, 0), key_point(voices, 1)
    kb.frame([(0, c[0], c[1])])
    kb.frame([(0, d[0], d[1])])
    assert uvo_sent == ['n48l0.9i1Z', 'n48l0i1Z', 'n50l0.9i1Z']
    kb.frame([(0, d[0], voices.KB_Y - 5)])   # off the keyboard
    assert uvo_sent[-1] == 'n50l0i1Z'


def test_key_geometry(voices):
    kb, mod = voices.app.keyboard, voices
    W = ui.W
    top = mod.KB_Y + 5
    low = mod.KB_Y + mod.BLACK_H + 5
    cases = [
        ((W // 21 // 2, low), 0),                          # C
        ((W // 21, top), 1),                               # C sharp straddles C and D
        ((W // 21 - W // 63 - 1, top), 0),                 # just left of it: C again
        ((W // 21, low), 2),                               # below the black keys: D
        ((3 * W // 21, top), 5),                           # no black key between E and F
        ((20 * W // 21 + 5, top), 34),                     # A sharp reaches over the top B
        ((W - 5, top), 35),                                # which has no black key after it
        ((W - 1, low), 35),
    ]
    for (x, y), offset in cases:
        assert kb.key_at(x, y)[0] == offset, (x, y)
    for x, y in ((5, mod.KB_Y - 1), (5, mod.KB_Y + mod.KB_H), (-1, low), (W, low)):
        assert kb.key_at(x, y) is None
    assert len(kb.whites) == 21 and len(kb.blacks) == 15


def test_octave_buttons_stay_within_0_to_6(voices, uvo_sent):
    app = voices.app
    kb = app.keyboard
    x, y = key_point(voices, 0)
    kb.frame([(1, x, y)])
    app.move_octave(1)
    assert kb.count == {} and uvo_sent[-1] == 'n48l0i1Z'    # a change silences the keys
    for _ in range(5):
        app.move_octave(1)
    assert app.octave == 6 and app.base() == 84
    kb.frame([(2, x, y)])
    sent = len(uvo_sent)
    app.move_octave(1)     # "oct +" at 6: nothing, the note keeps sounding
    assert app.octave == 6 and len(uvo_sent) == sent and kb.count == {84: 1}
    for _ in range(9):
        app.move_octave(-1)
    assert app.octave == 0 and app.base() == 12


def row_point(mod, patch):
    view = mod.app.lists[patch // 128]
    return view.x_pos + 20, view.y_pos + (patch % 128) * mod.ROWH + 10


def test_tapping_a_row_loads_its_patch_on_the_channel(voices, uvo_sent, fw):
    app = voices.app
    x, y = row_point(voices, 129)
    tap(x, y, travel=8)      # a drag is not a pick
    step(fw)
    assert app.patch == 0 and uvo_sent == []
    tap(x, y, travel=3)
    step(fw)
    assert app.patch == 129 and uvo_sent == ['K129i1iv8Z']
    x, y = row_point(voices, 2)
    tap(x, y)
    step(fw)
    assert app.patch == 2 and uvo_sent[-1] == 'K2i1iv8Z'


def test_channel_buttons_move_the_patch(voices, uvo_sent, fw):
    app = voices.app
    kb = app.keyboard
    x, y = key_point(voices, 2)
    kb.frame([(1, x, y)])
    b = app.channel_buttons[9]
    tap(b.node.x_pos + 10, b.node.y_pos + 10)
    step(fw)
    assert app.channel == 10
    assert uvo_sent[-2:] == ['n52l0i1Z', 'K0i10iv8Z']
    assert (app.marker.x_pos, app.marker.y_pos) == (b.node.x_pos - 3, b.node.y_pos - 3)
    kb.frame([(1, x, y)])
    assert uvo_sent[-1] == 'n52l0.9i10Z'


def test_leaving_sends_all_off_and_quitting_gives_the_synths_back(voices, uvo_sent, fw):
    states = {1: ['iv6in6Z', 'v0w1a1Z'], 3: []}
    fw.synth.uvo_state = lambda n: list(states.get(n, []))
    app = voices.app
    app.pick(140)
    app.set_channel(3)
    app.pick(5)
    del uvo_sent[:]
    app.ui.deactivate()
    assert uvo_sent == ['n0l0i3Z']
    app.ui.quit()
    assert uvo_sent[-2:] == ['i1iv6in6Zi1v0w1a1Z', 'i3iv0Z']
    assert not any(t.startswith('i2') or 'i10' in t for t in uvo_sent)


def test_keys_are_drained(voices, fw):
    surfer._key(ui.KEY_TEXT, 'a', False, False)
    step(fw)
    assert surfer.keys() == []


def test_without_the_engine_it_runs_silently_with_plain_names(fw, uvo_sent, monkeypatch):
    monkeypatch.setitem(sys.modules, 'c_uvo', None)
    monkeypatch.setitem(sys.modules, 'voices_patches', None)
    sys.modules.pop('voices', None)
    try:
        ui.start('voices')
        step(fw)
        mod = sys.modules['voices']
        assert not mod.SND and mod.PATCHES[200] == 'patch 200' and len(mod.PATCHES) == 256
        app = mod.app
        app.pick(7)
        x, y = key_point(mod, 0)
        app.keyboard.frame([(1, x, y)])
        assert app.keyboard.count == {48: 1}
        app.ui.quit()
        assert uvo_sent == []
    finally:
        sys.modules.pop('voices', None)


def test_names_come_from_the_bank():
    import patches
    import voices_patches
    assert len(voices_patches.PATCHES) == 256 and len(patches.patches) == 257
    assert voices_patches.PATCHES[0] == 'Juno A11 Brass Set 1'
    assert voices_patches.PATCHES[128].startswith('DX7 ')
    assert patches.patches[:256] == [n.split(' ', 1)[1] for n in voices_patches.PATCHES]
    assert patches.patches[256] == 'quorl Piano'


def soon(done, seconds=3):
    """The engine applies texts as it renders: waits for it to have done so."""
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def test_quitting_restores_the_engines_default_synth(fw, monkeypatch):
    """With the engine: channel 1's synth exports as before after a load and quit."""
    monkeypatch.setattr(uvo, 'override_send', None)
    fw.synth.uvo_state = real_synth.uvo_state
    before = real_synth.uvo_state(1)
    assert before, 'the engine has a default synth 1'
    sys.modules.pop('voices', None)
    try:
        ui.start('voices')
        step(fw)
        app = sys.modules['voices'].app
        app.pick(130)
        assert soon(lambda: real_synth.uvo_state(1) != before)
        app.ui.quit()
        assert soon(lambda: real_synth.uvo_state(1) == before), real_synth.uvo_state(1)
    finally:
        sys.modules.pop('voices', None)


def test_screenshot_mode_checks_the_keyboard_and_saves_a_picture(tmp_path):
    env = dict(os.environ, SURF_SHOT=str(tmp_path / 'v'), SDL_VIDEODRIVER='dummy',
               SDL_AUDIODRIVER='dummy')
    r = subprocess.run([sys.executable, '-m', 'voices'], env=env, capture_output=True, text=True,
                       timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert 'kb engine: OK' in r.stdout
    assert (tmp_path / 'v_voices.ppm').read_bytes()[:2] == b'P6'
