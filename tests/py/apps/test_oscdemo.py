"""The oscillator demo through the app framework with the real synth layer:
its texts and chords, pausing, recompiling an edited osc.c (a broken one keeps
the old program), the app hooks, and quitting unbinding the slot it took (the
first free one) and no other."""
import os
import re
import sys

import numpy as np
import pytest

import c_cc
import cc
import surfer
import synth as real_synth
import ui
import uvo
from test_audio_disk import RATE, read_raw, run_disk
from uiharness import fw, press, step  # noqa: F401  (fw is a fixture)

BROKEN = 'int render(int *b, int n, int *p) {\n  return 0\n}\n'


@pytest.fixture
def demo(fw, monkeypatch):
    monkeypatch.setitem(sys.modules, 'synth', real_synth)
    sys.modules.pop('oscdemo', None)
    real_synth.reset()
    sent = []
    monkeypatch.setattr(uvo, 'override_send', sent.append)
    yield fw, sent
    sys.modules.pop('oscdemo', None)
    cc.osc_off()
    real_synth.reset()


def notes(text, vel):
    return sorted(int(n) for n in re.findall(r'n(\d+)l%s(?![.\d])' % re.escape(vel), text))


def wait(fw, ms):
    # the framework takes at most 500 ms a frame
    while ms > 0:
        step(fw, ms=min(ms, 100))
        ms -= 100


def smoke(fw, watch):
    seen = []

    def look(screen):
        app = sys.modules['oscdemo'].app
        seen.append(app)
        watch(app)
    ui.smoke('oscdemo', frames=2, watch=look,
             done=lambda: seen.append(c_cc.osc_stats(0)[0]))
    return seen


def test_it_compiles_sings_chords_and_unbinds_on_quit(demo):
    fw, sent = demo
    mod = {}

    def watch(app):
        mod['app'] = app
        text = ''.join(sent)
        assert app.status_text == 'compiled: %d bytes of code, %s' % (
            cc._oscs[0].size()[0], 'native' if cc.native() else 'interpreted')
        assert (fw.home / 'examples' / 'osc.c').read_text() == cc.VOWELS
        bus = real_synth.bus_of('oscdemo')
        assert bus > 0 and ('h0.7,0.9,0.4,3000y%dZ' % bus) in text
        assert 'iv6' in text and 'uv0w21A400,1,1500,0.8,1800,0p0Z' in text
        assert notes(text, '0.5') == sorted(CHORDS[0])
        del sent[:]
        wait(fw, sys.modules['oscdemo'].BEAT_MS)
        text = ''.join(sent)
        assert notes(text, '0') == sorted(CHORDS[0]) and notes(text, '0.5') == sorted(CHORDS[1])
        # going to the back mutes, coming to the front unmutes
        del sent[:]
        fw.console.present()
        fw.console.deactivate()
        app.ui.present()
        text = ''.join(sent)
        assert text.index('i%diV0Z' % app.voice.number) < text.index('i%diV1Z' % app.voice.number)
        assert c_cc.osc_stats(0)[0] is True
        del sent[:]

    seen = smoke(fw, watch)
    assert seen[-1] is False                       # slot 0 unbound
    n = mod['app'].voice.number
    assert 'i%div0Z' % n in ''.join(sent) and not mod['app'].voice.live
    assert real_synth.bus_of('oscdemo') == 0


def test_a_slot_bound_at_the_prompt_is_left_alone(demo):
    fw, sent = demo
    mine = cc.osc(cc.example('osc.c'), slot=0)   # as from the prompt, before the demo opens

    def watch(app):
        assert app.slot == 1 and 'uv0w21A400,1,1500,0.8,1800,0p1Z' in ''.join(sent)
        assert cc.bound(0) is mine and c_cc.osc_stats(1)[0] is True

    seen = smoke(fw, watch)
    assert seen[-1] is True                        # slot 0 still runs the prompt's program
    assert cc.bound(0) is mine and c_cc.osc_stats(1)[0] is False


def test_space_pauses_and_r_recompiles_without_a_gap(demo):
    fw, sent = demo

    def watch(app):
        beat = sys.modules['oscdemo'].BEAT_MS
        timer = app.timer
        del sent[:]
        press(ui.KEY_TEXT, ' ')
        step(fw)
        assert app.status_text == 'paused' and app.held == []
        assert 'n0l0i%dZ' % app.voice.number in ''.join(sent)
        del sent[:]
        wait(fw, beat)
        assert notes(''.join(sent), '0.5') == []     # paused: no chord
        press(ui.KEY_TEXT, ' ')
        step(fw)
        assert app.status_text == 'playing'
        # a broken edit: the message on the status line, the old program plays on
        old = cc._oscs[0]
        (fw.home / 'examples' / 'osc.c').write_text(BROKEN)
        press(ui.KEY_TEXT, 'r')
        step(fw)
        assert app.status_text == "examples/osc.c: line 3: expected ';', got '}'"
        assert cc._oscs[0] is old and c_cc.osc_stats(0)[0] is True
        # a good edit: a new program in the same slot, the same timer, the next beat on time
        (fw.home / 'examples' / 'osc.c').write_text(cc.OSC)
        wait(fw, beat - 3 * 16 - 100)
        press(ui.KEY_TEXT, 'r')
        del sent[:]
        step(fw)
        assert cc._oscs[0] is not old and app.status_text.startswith('compiled: ')
        assert app.timer is timer and app.timer in app.ui.timers
        assert notes(''.join(sent), '0.5') == []
        step(fw, ms=100)
        assert len(notes(''.join(sent), '0.5')) == 5
        assert c_cc.osc_stats(0)[0] is True

    smoke(fw, watch)


@pytest.mark.parametrize('source, status', [
    ('int render(int *b, int n, int *p) { return %s; }\n' % ('abcdefghij' * 6),
     ('examples/osc.c: line 1: undefined variable: ' + 'abcdefghij' * 6)[:70]),
    ('int draw(int *b, int n, int *p) { return 0; }\n', 'no function render in this program'),
])
def test_a_first_compile_that_fails_shows_why_and_plays_nothing(demo, source, status):
    fw, sent = demo
    os.makedirs(fw.home / 'examples')
    (fw.home / 'examples' / 'osc.c').write_text(source)

    def watch(app):
        assert app.voice is None and app.timer is None
        assert app.status_text == status
        assert notes(''.join(sent), '0.5') == []
        assert c_cc.osc_stats(0)[0] is False

    smoke(fw, watch)


def test_the_screen_shows_the_title_and_the_hint_on_its_background(demo, tmp_path):
    fw, _ = demo
    import oscdemo

    def colours(img):
        raw = memoryview(img).cast('B')
        stride = len(raw) // img.h   # rows are padded
        return set(int.from_bytes(raw[y * stride + 2 * x:y * stride + 2 * x + 2], 'little')
                   for y in range(img.h) for x in range(img.w))

    def watch(app):
        surfer.tick()
        img = surfer.fb_image(0, 0, ui.W, ui.APP_H)
        corner = surfer.fb_image(ui.W - 40, ui.APP_H - 40, 20, 20)
        title = surfer.fb_image(30, 30, 300, 24)
        hint = surfer.fb_image(30, 80, 300, 14)
        try:
            assert colours(corner) == {surfer.rgb(*oscdemo.BG)}
            assert surfer.rgb(*oscdemo.INK) in colours(title)
            shades = colours(hint)   # the small face is thin: its dim ink, blended, never the bright one
            assert len(shades) > 4 and surfer.rgb(*oscdemo.INK) not in shades
            if os.environ.get('VORPA_SHOTS'):
                with open(os.environ['VORPA_SHOTS'] + '/oscdemo.png', 'wb') as f:
                    f.write(surfer.write_png(img))
        finally:
            for i in (img, corner, title, hint):
                i.destroy()

    smoke(fw, watch)


def test_it_sings_through_the_engine_until_it_quits(tmp_path, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(tmp_path))
    raw, out = run_disk(tmp_path, '''
        import os, sys
        os.chdir(os.environ["VORPA_HOME"])
        import c_cc, surfer, ui
        c_uvo.start()
        surfer.init(ui.W, ui.H)
        screen = ui.start("oscdemo")
        t0 = time.time()
        while time.time() - t0 < 3.2:
            ui.tick()
            time.sleep(0.016)
        print(sys.modules["oscdemo"].app.step)
        screen.quit()
        time.sleep(0.3)
        print(c_cc.osc_stats(0)[0])
    ''')
    assert out.split() == ['2', 'False']     # the second chord came; quitting unbound slot 0
    x = read_raw(tmp_path, raw)[:, 0]
    start = np.nonzero(np.abs(x) > 0)[0][0]
    halves = [x[start + k * RATE // 2:start + (k + 1) * RATE // 2] for k in range(5)]
    assert all(np.sqrt(np.mean(h ** 2)) > 300 for h in halves)
    seg = np.concatenate(halves[1:5])
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    hz = np.fft.rfftfreq(len(seg), 1 / RATE)
    strong = hz[np.argsort(spectrum)[-20:]]
    # the first chord's D3 (note 50) and its octave D4 (note 62)
    assert any(abs(f - 146.8) < 2 for f in strong) and any(abs(f - 293.7) < 3 for f in strong)
    assert np.abs(x[-RATE // 10:]).max() == 0   # released: silent after the quit


CHORDS = ((38, 50, 57, 62, 65), (34, 46, 53, 58, 62), (41, 48, 53, 57, 60), (36, 48, 55, 60, 64))
