"""The pedal board: knob mappings and their texts, what each pedal sends,
the equal-power mix, the microphone button, and the input choice put back
as it was found."""
import math
import sys
import types

import pytest
import ui

from uiharness import fw  # noqa: F401 (fixture)


class Group:
    """The synth layer's group as far as the board uses it: calls recorded."""

    def __init__(self, name, log):
        self.name, self.log = name, log
        self.vol = None
        self.oscs = []

    def Oscs(self, n):
        group = self

        class Oscs:
            def send(self, i, **fields):
                group.log.append((group.name, 'osc', i, fields))
        self.oscs.append(n)
        return Oscs()

    def volume(self, v):
        self.vol = v

    def fx(self, **fields):
        self.log.append((self.name, 'fx', fields))

    def mute(self):
        self.log.append((self.name, 'mute'))

    def unmute(self):
        self.log.append((self.name, 'unmute'))

    def release(self):
        self.log.append((self.name, 'release'))


class Engine:
    """c_uvo's audio-input switch; `refuse` makes switching on fail."""

    def __init__(self, on):
        self.on, self.refuse, self.calls = on, None, []

    def audio_in(self, flag=None):
        if flag is not None:
            self.calls.append(flag)
            if flag and self.refuse:
                raise OSError(self.refuse)
            self.on = bool(flag)
        return self.on


def launch(monkeypatch, input_on=False, engine_module=True):
    log, groups = [], {}

    def group(name):
        groups[name] = Group(name, log)
        return groups[name]
    monkeypatch.setitem(sys.modules, 'synth', types.SimpleNamespace(Group=group))
    engine = Engine(input_on)
    monkeypatch.setitem(sys.modules, 'c_uvo', engine if engine_module else None)
    sys.modules.pop('pedals', None)
    ui.start('pedals')
    mod = sys.modules['pedals']
    return mod, mod.app, log, groups, engine


@pytest.fixture
def pedals(fw, monkeypatch):
    yield lambda **kw: launch(monkeypatch, **kw)
    sys.modules.pop('pedals', None)


# every knob at 0, 0.5 and 1
KNOB_TEXTS = {
    'cutoff': ('40 Hz', '692 Hz', '12.0 kHz'), 'reso': ('0.5', '4.2', '8.0'),
    'dr_drive': ('1.0x', '4.0x', '16.0x'), 'dr_mix': ('0.00', '0.50', '1.00'),
    'dr_bits': ('2 bit', '13 bit', 'off'), 'dr_rate': ('off', '/8', '/64'),
    'rv_level': ('0.00', '0.50', '1.00'), 'rv_live': ('0.00', '0.50', '1.00'),
    'rv_damp': ('0.00', '0.50', '1.00'), 'rv_xover': ('200 Hz', '1.3 kHz', '8.0 kHz'),
    'ch_level': ('0.00', '0.50', '1.00'), 'ch_depth': ('0.00', '0.50', '1.00'),
    'ch_lfo': ('0.05 Hz', '0.50 Hz', '5.00 Hz'), 'ch_delay': ('40 smp', '620 smp', '1200 smp'),
    'ec_level': ('0.00', '0.50', '1.00'), 'ec_time': ('20 ms', '381 ms', '743 ms'),
    'ec_fb': ('0.00', '0.47', '0.95'), 'ec_tone': ('0.00', '0.47', '0.95'),
    'eq_lo': ('-15.0 dB', '+0.0 dB', '+15.0 dB'), 'eq_mid': ('-15.0 dB', '+0.0 dB', '+15.0 dB'),
    'eq_hi': ('-15.0 dB', '+0.0 dB', '+15.0 dB'),
}


def test_every_knob_text_at_its_ends_and_middle(pedals):
    mod, app, *_ = pedals()
    table = mod.knob_table()
    assert sorted(table) == sorted(KNOB_TEXTS)
    for key, texts in KNOB_TEXTS.items():
        assert tuple(mod.value_text(key, v) for v in (0, 0.5, 1)) == texts, key
    fn, _ = table['cutoff']
    assert fn(0.5) == pytest.approx(692.8, abs=0.05)
    assert table['dr_bits'][0](0.5) == 13 and table['dr_rate'][0](1) == 64


def test_defaults_are_shown_and_every_pedal_is_sent_once(pedals):
    mod, app, log, groups, _ = pedals()
    assert app.texts['cutoff'] == '12.0 kHz' and app.texts['ch_delay'] == '318 smp'
    assert app.texts['ec_time'] == '251 ms' and app.texts['rv_xover'] == '3.0 kHz'
    assert sorted(groups) == ['pedals dry', 'pedals wet']
    for name in groups:
        sends = [e for e in log if e[0] == name and e[1] == 'osc' and 'wave' in e[3]]
        assert sends == [(name, 'osc', 0, dict(wave=12, pan=0.0, vel=1, amp=10)),
                         (name, 'osc', 1, dict(wave=13, pan=1.0, vel=1, amp=10))]
    wet_fx = [e[2] for e in log if e[:2] == ('pedals wet', 'fx')]
    assert wet_fx == [
        dict(dist_clip=0, dist_fold=0, dist_drive=1.0, dist_mix=1.0, dist_crush=0),
        dict(reverb=[0.0, 0.85, 0.5, pytest.approx(200 * 40 ** 0.73)]),
        dict(chorus=[0.0, pytest.approx(318.4), pytest.approx(0.5), 0.5]),
        dict(echo=[0.0, pytest.approx(251.36), 743, pytest.approx(0.304), 0.0]),
        dict(eq=[0.0, 0.0, 0.0]),
    ]
    vcf = [e for e in log if e[:2] == ('pedals wet', 'osc') and 'filter_type' in e[3]]
    assert [(e[2], e[3]) for e in vcf] == [
        (i, dict(filter_type=4, filter_freq=pytest.approx(12000), resonance=0.5)) for i in (0, 1)]
    assert not any(e[0] == 'pedals dry' and e[1] == 'fx' for e in log)


@pytest.mark.parametrize('bits, rate, crush', [
    (1.0, 0.0, 0),            # 24 bits at the full rate: no crushing
    (10 / 22, 0.0, [12, 1]),
    (1.0, 0.5, [24, 8]),
])
def test_crushing_is_sent_only_when_it_does_something(pedals, bits, rate, crush):
    mod, app, log, *_ = pedals()
    app.turn('dr_bits', bits)
    app.turn('dr_rate', rate)
    app.switch('dr_fold', True)
    last = [e[2] for e in log if e[:2] == ('pedals wet', 'fx')][-1]
    assert last['dist_crush'] == crush and last['dist_fold'] == 1


@pytest.mark.parametrize('v, dry, wet, text', [
    (0.0, 1.0, 0.0, 'dry 100%   wet   0%'),
    (0.5, math.sqrt(0.5), math.sqrt(0.5), 'dry  50%   wet  50%'),
    (1.0, 0.0, 1.0, 'dry   0%   wet 100%'),
])
def test_the_mix_is_equal_power(pedals, v, dry, wet, text):
    mod, app, log, groups, _ = pedals()
    app.set_mix(v)
    assert groups['pedals dry'].vol == pytest.approx(dry, abs=1e-12)
    assert groups['pedals wet'].vol == pytest.approx(wet, abs=1e-12)
    assert app.mix_text == text


@pytest.mark.parametrize('found', [False, True])
def test_the_input_choice_is_put_back_as_found(pedals, found):
    mod, app, log, groups, engine = pedals(input_on=found)
    assert app.note_text == mod.NOTE_MIC and app.mic_text == ('mic: on' if found else 'mic: off')
    app.toggle_mic()
    assert engine.on is (not found)
    app.ui.deactivate()
    assert engine.on is found
    assert ('pedals dry', 'mute') in log and ('pedals wet', 'mute') in log
    app.ui.present()
    app.toggle_mic()
    app.ui.quit()
    assert engine.on is found
    assert ('pedals dry', 'release') in log and ('pedals wet', 'release') in log


def test_a_microphone_that_fails_says_why(pedals):
    mod, app, log, groups, engine = pedals()
    engine.refuse = 'Failed to open capture device.'
    app.toggle_mic()
    assert app.note_text == 'no microphone here: Failed to open capture device.'
    assert app.mic_text == 'mic: off'


def test_without_an_engine_the_board_says_there_is_no_input(pedals):
    mod, app, *_ = pedals(engine_module=False)
    assert app.note_text == mod.NOTE_NO_INPUT and app.mic_button is None


BOARD = '''
import sys, surfer, ui, c_uvo
surfer.init(ui.W, ui.H)
surfer.frame_rate(60)
c_uvo.start()
c_uvo.audio_in(True)
import pedals
pedals.app.set_mix(float(sys.argv[1]))
pedals.app.turn('cutoff', float(sys.argv[2]))
for _ in range(90):
    surfer.tick()
    ui.tick()
pedals.app.ui.quit()
print('input after quit', c_uvo.audio_in())
'''


def has_synth_layer():
    try:
        import synth
    except ImportError:
        return False
    return hasattr(synth, 'Group')


@pytest.mark.skipif(not has_synth_layer(), reason='the synth layer is not in this build')
def test_a_2_khz_capture_through_the_board(tmp_path):
    import os
    import subprocess
    import numpy as np
    t = np.arange(44100 * 4) / 44100
    tone = (0.5 * 32767 * np.sin(2 * np.pi * 2000 * t)).astype('<i2')
    capture = tmp_path / 'in.raw'
    capture.write_bytes(np.stack([tone, tone], 1).tobytes())
    (tmp_path / 'board.py').write_text(BOARD)
    levels = {}
    for mix, cutoff in ((0.0, 1.0), (1.0, 0.0)):
        out = tmp_path / ('out-%g-%g.raw' % (mix, cutoff))
        env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='disk',
                   SDL_DISKAUDIOFILE=str(out), SDL_DISKAUDIOFILEIN=str(capture),
                   VORPA_HOME=str(tmp_path))
        p = subprocess.run([sys.executable, str(tmp_path / 'board.py'), str(mix), str(cutoff)],
                           capture_output=True, text=True, env=env, timeout=60)
        assert p.returncode == 0, p.stdout + p.stderr
        assert 'input after quit True' in p.stdout
        x = np.frombuffer(out.read_bytes(), '<i2').reshape(-1, 2).astype(float)
        left = x[np.nonzero(x[:, 0])[0][0]:, 0] if x[:, 0].any() else x[:, 0]
        # the median of 100 ms windows: the start and the release after quitting count little
        windows = [left[i:i + 4410] for i in range(0, len(left) - 4410, 4410)]
        levels[mix] = float(np.median([np.sqrt(np.mean(w ** 2)) for w in windows]))
    # dry: half scale, amplitude 10, the bus gain 0.1 and the pan law's 0.9832 at one side
    assert levels[0.0] == pytest.approx(0.5 * 32767 * 0.9832 / math.sqrt(2), rel=0.03)
    assert 20 * math.log10(max(levels[1.0], 1e-9) / levels[0.0]) <= -40
