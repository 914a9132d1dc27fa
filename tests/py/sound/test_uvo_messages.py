"""The wire message builder and the synth layer's batching and allocations,
with every text captured through uvo.override_send."""
import math
import os
import subprocess
import sys

import pytest

import uvo


@pytest.fixture
def sent():
    got = []
    uvo.override_send = got.append
    yield got
    uvo.override_send = None


@pytest.mark.parametrize('kw, text', [
    (dict(vel=1, note=60, osc=2), 'v2n60l1Z'),
    (dict(freq=440.5), 'f440.5Z'),
    (dict(amp={'vel': 1}), 'a,,1Z'),
    (dict(amp=[1, None, None]), 'a1Z'),
    (dict(amp=(0, 1)), 'a0,1Z'),
    (dict(amp='1, 0.50'), 'a1,0.5Z'),
    (dict(ticks=None, osc=0, vel=0), 'v0l0Z'),
    (dict(note='%v'), 'n%vZ'),
    (dict(osc='%i'), 'v%iZ'),
    (dict(note=''), 'nZ'),
    (dict(note='61.50'), 'n61.5Z'),
    (dict(note=1e-07), 'n0Z'),
    (dict(vel=5e-05), 'l0.00005Z'),
    (dict(freq=123456789.5), 'f123456789.5Z'),
    (dict(note=-0.0), 'n0Z'),
    (dict(bp0=[0, 1.0, 1e-05, None, 'x']), 'A0,1,0.00001,,xZ'),
    (dict(osc=3.9), 'v3Z'),
    (dict(patch_string='v0w7Z', patch=1024), 'K1024uv0w7ZZ'),
    (dict(synth=17, synth_flags=8, num_voices=4, note=60), 'n60i17if8iv4Z'),
    (dict(ticks=[0, 48, 3], bus=2, osc=1), 'H0,48,3v1y2Z'),
    (dict(preset=3, wave=7), 'w7p3Z'),
    (dict(num_partials=4, wave=uvo.BYO_PARTIALS), 'w10p4Z'),
])
def test_message_text(kw, text):
    assert uvo.message(**kw) == text


# Keywords that make the engine act (load, transfer, map, trigger, start, stop)
# rather than set a field of an event; the serializer writes back fields only.
ACTS = {'ticks', 'client', 'debug', 'load_sample', 'transfer_file', 'disk_sample',
        'external_channel', 'sequencer_run', 'external_midi_sync', 'start_sample', 'stop_sample',
        'mode', 'midi_cc', 'midi_note_cmd', 'cv_trigger', 'note_output', 'patch_string'}
PROBE = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_probe')


@pytest.mark.skipif(not os.path.exists(PROBE), reason='uvo_probe is not built')
def test_every_field_keyword_is_read_back_by_the_engine():
    # The engine's own parser and serializer, not this module's table, say
    # what each prefix means: a field written under the wrong prefix or kind
    # comes back otherwise, or not at all.
    fields = [kw for kw, _ in uvo._KW_MAP_LIST if kw not in ACTS]
    texts = []
    for kw in fields:
        kind = uvo._KW_MAP[kw][1]
        value = {'I': 1, 'F': 0.25, 'L': [1, 2], 'C': [1, 2]}[kind]
        extra = {'wave': uvo.BYO_PARTIALS} if kw == 'num_partials' else {}
        texts.append(uvo.message(**{kw: value}, **extra))
    r = subprocess.run([PROBE, 'wire', ''.join(texts)], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    assert list(zip(fields, r.stdout.split())) == list(zip(fields, texts))


def test_numpy_float32_has_no_exponent():
    np = pytest.importorskip('numpy')
    assert uvo.message(vel=np.float32(5e-05)) == 'l0.00005Z'
    assert uvo.message(eq=[np.float32(1e-07), np.int64(3)]) == 'x0,3Z'


@pytest.mark.parametrize('kw', ['note', 'amp', 'bp0', 'osc'])
@pytest.mark.parametrize('bad', [math.nan, math.inf, -math.inf])
def test_nan_and_infinity_are_refused_by_name(kw, bad):
    value = [bad] if kw == 'bp0' else bad
    with pytest.raises(ValueError, match=kw):
        uvo.message(**{kw: value})


@pytest.mark.parametrize('kw, error', [
    (dict(nope=1), 'Unknown keyword nope'),
    (dict(osc=None), 'No arg for key osc'),
    (dict(patch=1, patch_string=5), "'patch_string' should be a wire command string, not '5'."),
    (dict(num_partials=3, preset=1, wave=10), "You cannot use 'num_partials' and 'preset'"),
    (dict(num_partials=3), "'num_partials' must be used with 'wave'=BYO_PARTIALS."),
    (dict(amp={'loud': 1}), "'loud' is not a recognized CtrlCoef field"),
])
def test_message_errors(kw, error):
    with pytest.raises(ValueError) as e:
        uvo.message(**kw)
    assert error in str(e.value)


def test_patch_string_alone_warns(capsys):
    assert uvo.message(patch_string='v0Z') == 'uv0ZZ'
    assert "'patch_string' is only valid with a 'patch'" in capsys.readouterr().out


def test_effect_helpers_write_plain_numbers(sent):
    uvo.reverb(0.5)
    uvo.reverb(0.00005, 0.9)
    uvo.chorus(1, -1, 0.5)
    uvo.echo(1, 250.0, None, 0.3)
    assert sent == ['h0.5,,,Z', 'h0.00005,0.9,,Z', 'k1,,0.5,Z', 'M1,250,,0.3,Z']
    with pytest.raises(ValueError, match='reverb'):
        uvo.reverb(math.nan)


def test_reset_defaults_to_oscillators_and_sequencer(sent):
    uvo.reset()
    uvo.reset(5)
    assert sent == ['S%dZ' % (uvo.RESET_ALL_OSCS | uvo.RESET_SEQUENCER), 'S5Z']


def test_store_patch_sends_nothing_until_stopped(sent):
    uvo.start_store_patch()
    uvo.send(osc=0, wave=uvo.SINE)
    uvo.send(osc=1, wave=uvo.SAW_UP)
    assert sent == []
    with pytest.raises(RuntimeError):
        uvo.start_store_patch()
    uvo.stop_store_patch(1024)
    assert sent == ['u1024v0w0Zv1w3Z']
    uvo.send(osc=0, vel=0)
    assert sent[-1] == 'v0l0Z' and not uvo.log


def test_failed_store_restores_the_sender(sent):
    uvo.start_store_patch()
    uvo.send(osc=0, wave=uvo.SINE)
    with pytest.raises(ValueError):
        uvo.stop_store_patch('not a number')
    assert uvo.override_send == sent.append and not uvo.log
    uvo.send(osc=0, vel=0)
    assert sent == ['v0l0Z']
    uvo.start_store_patch()   # a new store may begin
    uvo.stop_store_patch(1025)
    assert sent[-1] == 'u1025'
