"""The bass-line synth: what each step writes into the sequencer (slides,
accents, the last step's slide), the keys in pitch mode and the write modes,
track play, the wall-clock steps, the status and hint lines, the sound
set-up, and the demo pattern heard end to end."""
import math
import os
import subprocess
import sys
import types

import pytest
import surfer
import ui

from surfer_scene import pixel, rgb565
from uiharness import fw, press, step  # noqa: F401 (fixture)


class Layer:
    """The synth layer as far as the panel uses it: sends and slots recorded."""

    def __init__(self):
        self.sends, self.slots, self.tick, self.is_live = [], {}, 0, False
        self.bpm, self.released, self.muted = 132.0, [], []
        layer = self

        class Oscs:
            number, live = 17, True

            def send(self, i, **f):
                layer.sends.append((i, f))

        class Seq:
            def set(self, i, tick=0, period=0, **f):
                layer.slots[i] = dict(f, tick=tick, period=period)

            def clear(self, i):
                layer.slots.pop(i, None)

            def mute(self):
                layer.muted.append(True)

            def unmute(self):
                layer.muted.append(False)

        class Group:
            def __init__(self, name):
                self.name = name

            def Oscs(self, n):
                return Oscs()

            def Seq(self, n):
                return Seq()

            def volume(self, v):
                layer.volume = v

            def release(self):
                layer.released.append(self.name)

        self.Group = Group

    def live(self):
        return self.is_live

    def seq_tick(self):
        return self.tick

    def downbeat(self):
        return 480

    def tempo(self, new=None):
        if new is not None:
            self.bpm = new
        return self.bpm

    def send(self, **f):
        self.sends.append(('all', f))


@pytest.fixture
def panel(fw, monkeypatch):
    layer = Layer()
    monkeypatch.setitem(sys.modules, 'synth', layer)
    sys.modules.pop('tb303', None)
    ui.start('tb303')
    mod = sys.modules['tb303']
    yield mod, mod.app, layer, fw
    sys.modules.pop('tb303', None)


def write(mod, steps):
    pat = mod.empty_pattern()
    for i, note, acc, slide in steps:
        pat[i] = [note, acc, slide]
    mod.st.patterns[mod.st.pattern] = pat


def test_slides_hold_into_the_next_note_with_portamento(panel):
    mod, app, layer, _ = panel
    write(mod, [(4, 40, False, True), (5, 41, True, True), (6, 43, False, False),
                (15, 50, False, True), (0, 36, False, False)])
    mod.st.phase = 96
    app.snd_pattern()
    s = layer.slots
    assert s[8] == dict(synth=17, osc=0, note=40, vel=0.55, portamento=0, tick=96 + 48, period=192)
    assert 9 not in s                                   # the first slide's note-off is empty
    assert s[10] == dict(synth=17, osc=0, note=41, vel=1.0, portamento=60, tick=156, period=192)
    assert 11 not in s
    assert s[12]['portamento'] == 60 and s[13] == dict(synth=17, osc=0, vel=0, tick=174, period=192)
    assert 31 not in s and s[0]['portamento'] == 60     # the last step slides into the first
    assert s[1]['tick'] == 96 + 6
    assert set(s) == {0, 1, 8, 10, 12, 13, 30}


def test_run_at_first_start_plays_the_demo_and_lights_the_whole_key(panel):
    mod, app, layer, _ = panel
    assert mod.st.pattern == 0 and app.status_line.startswith('PATT 1 ')
    app.toggle_transport()
    notes = {i // 2: f['note'] for i, f in layer.slots.items() if i % 2 == 0}
    assert notes == {s: note for s, note, _, _ in mod.DEMO}
    app.transport(False)
    # stopped on step 1 (C2): key 0 is lit over its whole face, its neighbour is not
    surfer.tick()
    face = app.key_lit[0]
    for dy in (4, face.h // 2, face.h - 4):
        assert pixel(face.x_pos + face.w // 2, face.y_pos + dy) == rgb565(*mod.LIT), dy
    other = app.key_lit[2]
    assert pixel(other.x_pos + other.w // 2, other.y_pos + other.h // 2) == rgb565(*mod.KEY_WHITE)


@pytest.mark.parametrize('key, transpose', [(7, -5), (5, 5), (0, 0), (6, 6), (12, 0)])
def test_pitch_mode_keys_transpose(panel, key, transpose):
    mod, app, layer, _ = panel
    mod.st.pitch_mode = True
    mod.st.pattern = 0                                  # the demo: step 1 plays C2
    app.key(key)
    assert mod.st.transpose == transpose
    assert layer.slots[0]['note'] == 36 + transpose     # the pattern is rewritten


def test_transpose_stays_in_range_and_lights_its_lamp(panel):
    mod, app, *_ = panel
    for _ in range(15):
        app.shift(1)
    assert mod.st.transpose == 12 and app.lamps['UP'].value and not app.lamps['DOWN'].value
    for _ in range(30):
        app.shift(-1)
    assert mod.st.transpose == -12 and app.lamps['DOWN'].value


def test_write_mode_keys_rest_tie_and_flags(panel):
    mod, app, layer, _ = panel
    mod.st.mode, mod.st.pattern, mod.st.cursor = mod.M_PAT_WRITE, 1, 0
    app.key(3)
    app.key(10)
    app.rest()
    app.tie()                                           # after a rest: nothing to tie
    assert [s[0] for s in mod.st.patterns[1][:4]] == [39, 46, None, None]
    assert mod.st.cursor == 4
    app.goto(2)
    app.key(0)
    app.tie()
    assert mod.st.patterns[1][2] == [36, False, True] and mod.st.patterns[1][3][0] == 36
    app.goto(3)
    app.toggle_accent()
    assert layer.slots[6]['vel'] == 1.0 and 5 not in layer.slots
    assert app.status_line == 'PATT 2   PATTERN WRITE   STEP  4  C2 AC      132 BPM   T+0   STOP'
    assert app.hint_line == mod.HINT_WRITE
    mod.st.function = True
    app.move(1)
    assert mod.st.cursor == 11
    app.clear()
    assert all(s == [None, False, False] for p in mod.st.patterns for s in p)
    assert not mod.st.function and layer.slots == {}


@pytest.mark.parametrize('mode, hint', [
    (0, 'keys a..k play/write'), (1, 'keys a..k play live'), (2, 'keys a..k play live'),
    (3, 'keys a..k play/write')])
def test_status_and_hint_per_mode(panel, mode, hint):
    mod, app, *_ = panel
    app.set_mode(mode)
    app.goto(3)
    assert app.status_line == 'PATT 1   %s   STEP  4  C3    SL   132 BPM   T+0   STOP' % mod.MODES[mode]
    assert app.hint_line.startswith(hint)
    assert app.lamps['TIME MODE'].value == (mode in (0, 3))
    assert app.lamps['SL'].value and not app.lamps['AC'].value


def test_track_play_moves_on_after_the_first_bar(panel):
    mod, app, layer, _ = panel
    layer.is_live = True
    app.set_mode(mod.M_TRK_PLAY)
    app.set_pattern(7)
    app.transport(True)
    assert mod.st.phase == 480 and layer.sends[-1] == ('all', {'sequencer_run': 1})
    seen = []
    for t in (0, 100, 191, 480 + 191, 480 + 192, 480 + 200, 480 + 384, 480 + 600):
        layer.tick = t
        app.step_frame()
        seen.append(mod.st.pattern)
    assert seen == [7, 7, 7, 7, 0, 0, 1, 2]
    assert app.pattern_sel.value == 2


def test_wall_clock_steps_every_sixteenth(panel):
    mod, app, layer, fw = panel
    write(mod, [(i, 36 + i, False, False) for i in range(16)])
    app.transport(True)
    lit = []
    for _ in range(60):
        app.step_frame()
        lit.append(app.lit_key)
        fw.clock.advance(10)
    # 132 BPM: a step every 113.6 ms, due at the first 10 ms frame at or after it
    changes = [i for i in range(1, 60) if lit[i] != lit[i - 1]]
    assert lit[0] == 0 and changes == [12, 23, 35, 46, 57]
    assert lit[59] == 5


@pytest.mark.parametrize('knobs, expect', [
    (dict(reso=0.0), dict(resonance=0.7, amp='0.620000,0,1,1')),
    (dict(reso=1.0), dict(resonance=5.0, amp='%f,0,1,1' % (0.62 / 2.3))),
    # cutoff 0.42: 469 Hz, 4.55 octaves of headroom: the envelope takes 3.575, the accent the rest
    (dict(cutoff=0.42, envmod=0.55, accent=0.5),
     dict(filter_freq='%f,0,%f,0,%f' % (100 * 40 ** 0.42, math.log2(11000 / (100 * 40 ** 0.42)) - 3.575,
                                        3.575))),
    (dict(cutoff=1.0, envmod=1.0, accent=1.0), dict(filter_freq='4000.000000,0,0.000000,0,1.459432')),
    (dict(cutoff=0.0, envmod=0.2, accent=0.2), dict(filter_freq='100.000000,0,0.500000,0,1.300000')),
    (dict(decay=0.0), dict(bp1='0,1,60,0,10,0')), (dict(decay=1.0), dict(bp1='0,1,1860,0,10,0')),
    (dict(decay=0.35), dict(bp1='0,1,280,0,10,0')),
    (dict(tuning=1.0, wave=1), dict(freq='%f,1,0,0,0,0,1' % (440 * 2 ** (1 / 12)), wave=1)),
])
def test_sound_setup_texts(panel, knobs, expect):
    mod, app, layer, _ = panel
    for k, v in knobs.items():
        setattr(mod.st, k, v)
    app.snd_params()
    i, fields = layer.sends[-1]
    assert i == 0 and fields['filter_type'] == 4 and fields['duty'] == 0.5
    for k, v in expect.items():
        assert fields[k] == pytest.approx(v) if isinstance(v, float) else fields[k] == v, k


def test_computer_keys_and_the_hooks(panel):
    mod, app, layer, fw = panel
    mod.st.mode = mod.M_TRK_WRITE
    press(surfer.KEY_TEXT, 'g')
    press(surfer.KEY_TEXT, 'k')
    press(surfer.KEY_TEXT, 'z')
    press(surfer.KEY_TEXT, ' ')
    step(fw)
    assert [s[0] for s in mod.st.patterns[mod.st.pattern][:3]] == [43, 48, None]
    assert mod.st.playing and app.lamps['RUN'].value
    press(surfer.KEY_TEXT, ' ')
    step(fw)
    assert not mod.st.playing and layer.sends[-1] == (0, {'vel': 0}) and layer.muted[-1]
    layer.bpm = 500
    app.ui.deactivate()
    app.ui.present()
    assert mod.st.bpm == 200 and app.tempo_knob.value == 1.0
    app.ui.quit()
    assert layer.released == ['tb303'] and ('all', {'sequencer_run': 1}) in layer.sends


def has_synth_layer():
    try:
        import synth
    except ImportError:
        return False
    return hasattr(synth, 'Group')


DEMO = '''
import surfer, ui, c_uvo
surfer.init(ui.W, ui.H)
surfer.frame_rate(60)
c_uvo.start()
import tb303
app = tb303.app
app.set_tempo(app.tempo_value(132.0))
app.transport(True)
for _ in range(120):
    surfer.tick()
    ui.tick()
app.ui.quit()
'''


@pytest.mark.skipif(not has_synth_layer(), reason='the synth layer is not in this build')
def test_the_demo_pattern_is_heard_in_time(tmp_path):
    import numpy as np
    out = tmp_path / 'out.raw'
    env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='disk',
               SDL_DISKAUDIOFILE=str(out), SDL_DISKAUDIOFILEIN=os.devnull, VORPA_HOME=str(tmp_path))
    (tmp_path / 'demo.py').write_text(DEMO)
    p = subprocess.run([sys.executable, str(tmp_path / 'demo.py')], capture_output=True, text=True,
                       env=env, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    x = np.frombuffer(out.read_bytes(), '<i2').reshape(-1, 2).astype(float)[:, 0]
    start = np.nonzero(np.abs(x) > 50)[0][0]

    def pitch(ms0, ms1):
        seg = x[start + int(ms0 * 44.1):start + int(ms1 * 44.1)]
        n = len(seg)
        sp = np.abs(np.fft.rfft(seg * np.hanning(n), 64 * n))
        f = np.arange(len(sp)) * 44100 / (64 * n)
        band = (f > 50) & (f < 400)
        return f[band][sp[band].argmax()]
    step_ms = 15000 / 132                               # 113.6 ms
    for s, note in ((0, 36), (2, 36), (3, 48), (6, 36), (7, 39)):
        hz = 440 * 2 ** ((note - 69) / 12)
        assert pitch(s * step_ms + 15, s * step_ms + 100) == pytest.approx(hz, rel=0.01), s
