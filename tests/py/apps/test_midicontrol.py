"""The control surface: the saved state read with clamps and refusals, what
a movement sends (and what it does not), the editor, saving 2 s after the
last change, and the wide screen's layout."""
import sys
import types

import pytest
import surfer
import ui

import appdata
from uiharness import fw, press, step  # noqa: F401 (fixture)

NAN, INF = float('nan'), float('inf')


class Midi:
    def __init__(self):
        self.sent, self.injected = [], []

    @staticmethod
    def cc_bytes(controller, value, chan=1):
        return bytes((0xB0 | ((chan - 1) & 15), controller & 127, value & 127))

    def send(self, data):
        self.sent.append(bytes(data))
        return True

    def inject(self, data):
        self.injected.append(bytes(data))
        return True


@pytest.fixture
def surface(fw, monkeypatch):
    midi = Midi()
    monkeypatch.setitem(sys.modules, 'midi', midi)

    def launch(saved=None):
        if saved is not None:     # written as text: infinities are literals, not saveable values
            (fw.home / 'data').mkdir(exist_ok=True)
            with open(appdata.path('midicontrol'), 'w') as f:
                f.write('DATA = ' + saved + '\n')
        sys.modules.pop('midicontrol', None)
        ui.start('midicontrol')
        return sys.modules['midicontrol'], sys.modules['midicontrol'].app
    yield launch, midi, fw
    sys.modules.pop('midicontrol', None)


def test_saved_state_is_clamped_and_bad_fields_keep_their_defaults(surface):
    launch, _, _ = surface
    mod, app = launch()
    d = mod.defaults(10)
    saved = {
        'to_midi': 0, 'to_apps': 'yes',
        'sliders': [
            {'cc': 300, 'chan': 0, 'label': 'abcdefghijklmnopqrst', 'color': 0x1F800},
            {'cc': -5, 'chan': 99, 'label': 7, 'color': 'red'},
            {'cc': 2.5, 'chan': True, 'color': -1},
            'not a record',
        ],
        'knobs': 'nope',
        'slider_v': [NAN, INF, -INF, 1.5, -0.5, 0.25, 'x', True],
        'knob_v': [0.75] * 30,
    }
    s = mod.merge(saved, 10)
    assert (s['to_midi'], s['to_apps']) == (False, False)
    a, b, c, e = s['sliders'][:4]
    assert a == {'cc': 127, 'chan': 1, 'label': 'abcdefghij', 'color': 0xF800}
    assert b == {'cc': 0, 'chan': 16, 'label': '', 'color': d['sliders'][1]['color']}
    assert c == {'cc': 3, 'chan': 1, 'label': '', 'color': 0xFFFF}
    assert e == d['sliders'][3]
    assert s['knobs'] == d['knobs']
    assert s['slider_v'] == [0.0, 0.0, 0.0, 1.0, 0.0, 0.25, 0.0, 0.0, 0.0, 0.0]
    assert s['knob_v'] == [0.75] * 10
    assert [r['cc'] for r in d['sliders']] == list(range(1, 11))
    assert [r['cc'] for r in d['knobs']] == list(range(11, 21))
    assert mod.merge([1, 2], 10) == d


@pytest.mark.parametrize('saved', ["{'sliders': [", "open('x')"], ids=['cut-short', 'a-call'])
def test_a_data_file_that_does_not_read_is_kept_before_defaults_replace_it(surface, saved):
    launch, midi, fw = surface
    mod, app = launch(saved)
    app.ui.quit()
    assert (fw.home / 'data' / 'midicontrol.py.broken').read_text() == 'DATA = %s\n' % saved
    assert isinstance(appdata.load('midicontrol'), dict)


def test_a_loaded_state_reaches_the_widgets(surface):
    launch, _, _ = surface
    mod, app = launch("{'sliders': [{'cc': 300, 'chan': 0, 'color': 0x123456}],"
                      " 'slider_v': [1e999, 0.5]}")
    first, second = app.controls[0], app.controls[1]
    assert (first.rec['cc'], first.rec['chan']) == (127, 1)
    assert first.widget.color == 0x3456 and first.readout['text'] == ('CC127 CH 1', '')
    assert first.widget.value == 0.0 and second.widget.value == 0.5


def test_movements_send_only_whole_steps_and_a_save_rearms(surface):
    launch, midi, _ = surface
    mod, app = launch()
    c = app.controls[2]
    app.moved(c, 0.5)
    assert midi.sent == [bytes((0xB0, 3, 64))] and midi.injected == []
    assert app.status_text == 'cc3 ch1 = 64' and app.sent == [(3, 1, 64)]
    app.moved(c, 0.5 + 0.4 / 127)           # under half a step: the same value
    assert len(midi.sent) == 1
    app.open_editor(c)
    app.set_chan(5)
    app.set_cc(200)
    app.save_edit()
    assert c.rec['cc'] == 127 and c.rec['chan'] == 5
    app.moved(c, 0.5)                        # the value is unchanged, yet it goes
    assert midi.sent[-1] == bytes((0xB4, 127, 64))
    app.set_flag('to_midi', False)
    app.set_flag('to_apps', True)
    app.moved(c, 1.0)
    assert midi.sent[-1] == bytes((0xB4, 127, 64)) and midi.injected == [bytes((0xB4, 127, 127))]
    for i in range(40):
        app.moved(c, (i % 2) * 0.5)
    assert len(app.sent) == 32


def test_the_editor_takes_keys_for_the_name_and_cancels_on_ctrl_q(surface):
    launch, _, fw = surface
    mod, app = launch()
    c = app.controls[0]
    step(fw)
    press(surfer.KEY_TEXT, 'x')              # keys with the editor closed go nowhere
    step(fw)
    app.open_editor(c)
    for ch in 'a long control name':
        press(surfer.KEY_TEXT, ch)
    step(fw)
    assert app.edit['label'] == 'a long con'
    press(surfer.KEY_TEXT, ui.QUIT_KEY)
    step(fw)
    assert app.ui.running and not app.edit['open'] and c.rec['label'] == ''
    app.open_editor(c)
    for ch in 'bass':
        press(surfer.KEY_TEXT, ch)
    press(surfer.KEY_ENTER)
    step(fw)
    assert not app.edit['open'] and c.rec['label'] == 'bass'
    assert c.readout['text'] == ('CC  1 CH 1', 'bass')
    assert appdata.load('midicontrol')['sliders'][0]['label'] == 'bass'
    app.open_editor(c)
    surfer.tick()
    for kind in (surfer.TOUCH_DOWN, surfer.TOUCH_UP):   # a touch beside the panel (clear of the task bar) cancels
        surfer._touch(8, 8, kind)
    surfer.tick()
    assert not app.edit['open']


def test_changes_are_saved_two_seconds_after_the_last_one(surface):
    launch, _, fw = surface
    mod, app = launch()
    c = app.controls[0]
    app.moved(c, 0.25)
    step(fw, 100, 10)
    app.moved(c, 0.75)
    step(fw, 100, 19)
    assert appdata.load('midicontrol') is None
    step(fw, 100, 2)
    assert appdata.load('midicontrol')['slider_v'][0] == 0.75


def test_the_wide_screen_has_sixteen_sliders_and_no_header(surface, monkeypatch):
    launch, _, _ = surface
    monkeypatch.setattr(ui, 'WIDE', True)
    monkeypatch.setattr(ui, 'W', 1920)
    mod, app = launch()
    assert len(app.controls) == 16 and {c.kind for c in app.controls} == {'slider'}
    assert app.status is None
    assert [c.rec['cc'] for c in app.controls] == list(range(1, 17))
    w = app.controls[0].widget
    assert (w.w, w.y_pos, w.y_pos + w.h) == (96, 58, ui.APP_H - 4)   # above the task bar


SURFACE = '''
import json, surfer, ui, c_uvo, midi
surfer.init(ui.W, ui.H)
surfer.frame_rate(60)
c_uvo.start()
got = []
midi.add(lambda m: got.append((m.kind, m.chan, m.a, m.b)))
import midimon
lines = []
write = midimon.app.log.write
midimon.app.log.write = lambda texts, *a: lines.append(list(texts)) or write(texts, *a)
import midicontrol
app = midicontrol.app
app.set_flag('to_midi', False)
app.set_flag('to_apps', True)
w = app.controls[0].widget
x = w.x_pos + w.w // 2


def frame():
    surfer.tick()
    ui.tick()
    midi.poll()


surfer._touch(x, w.y_pos + w.h - 4, surfer.TOUCH_DOWN)
frame()
for y in range(w.y_pos + w.h - 4, w.y_pos, -12):
    surfer._touch(x, y, surfer.TOUCH_MOVE)
    frame()
surfer._touch(x, w.y_pos + 2, surfer.TOUCH_UP)
for _ in range(5):
    frame()
print(json.dumps({'got': got, 'lines': lines, 'count': midimon.app.count_text}))
'''


def has_midi():
    try:
        import midi
    except ImportError:
        return False
    return hasattr(midi, 'inject') and hasattr(midi, 'poll')


@pytest.mark.skipif(not has_midi(), reason='the midi module is not in this build')
def test_a_dragged_slider_reaches_the_monitor_and_subscribers(tmp_path):
    import json
    import os
    import subprocess
    env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='disk',
               SDL_DISKAUDIOFILE=str(tmp_path / 'out.raw'), SDL_DISKAUDIOFILEIN=os.devnull,
               VORPA_HOME=str(tmp_path))
    (tmp_path / 'surface.py').write_text(SURFACE)
    p = subprocess.run([sys.executable, str(tmp_path / 'surface.py')], capture_output=True,
                       text=True, env=env, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    out = json.loads(p.stdout.strip().splitlines()[-1])
    got = out['got']
    assert len(got) >= 10
    assert all(kind == 0xB0 and chan == 1 and a == 1 for kind, chan, a, _ in got)
    values = [b for *_, b in got]
    assert values == sorted(values) and len(set(values)) == len(values) and values[-1] >= 120
    assert out['count'] == '%d messages' % len(got)
    assert [line[2:] for line in out['lines']] == [
        ['cc', '1', 'ctrl 1 (mod wheel) = %d' % v] for v in values]
    assert out['lines'][0][1] == 'B0 01 %02X' % values[0]
