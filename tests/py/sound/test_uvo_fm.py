"""The FM patch model: voice and bank layouts, dumps, the curves, the texts a
voice sends, and bad data (only ValueError, the sender always restored)."""
import base64
import math
import random
import re

import pytest

import uvo
from uvo import fm


@pytest.fixture
def sent(uvo_sent):
    return uvo_sent


# Each field of the 155-byte layout with its top value.
OP_TOPS = [99] * 8 + [99, 99, 99, 3, 3, 7, 3, 7, 99, 1, 31, 99, 14]
TOPS = OP_TOPS * 6 + [99] * 8 + [31, 7, 1, 99, 99, 99, 99, 1, 5, 7, 48] + [127] * 10


def random_voice(rng):
    v = bytearray(rng.randint(0, top) for top in TOPS)
    v[145:155] = bytes(rng.choice(b'ABCXYZ 0123') for _ in range(10))
    return bytes(v)


def voice(**fields):
    """The default voice with some bytes changed, by offset."""
    v = bytearray(fm.DX7Patch.from_patch_number(0).get_bytestream())
    for offset, value in fields.items():
        v[int(offset[1:])] = value
    return bytes(v)


def test_pack_and_unpack_are_inverse_for_in_range_voices():
    rng = random.Random(5)
    for _ in range(300):
        v = random_voice(rng)
        packed = fm.pack_packed_voice(v)
        assert len(packed) == 128 and max(packed) < 128
        assert fm.unpack_packed_voice(packed) == v
        assert fm.pack_packed_voice(fm.unpack_packed_voice(packed)) == packed


def test_pack_masks_fields_so_no_byte_ends_a_dump():
    assert max(fm.pack_packed_voice(bytes([255] * 155))) < 128
    bank = fm.make_bank_syx([bytes([255] * 155), bytes([200] * 128)])
    assert max(bank[1:-1]) < 128 and bank[-1] == 0xF7


def test_packed_field_positions():
    v = bytearray(155)
    v[11], v[12] = 2, 3              # operator 6 curves: bits 0..1 and 2..3 of byte 11
    v[13], v[20] = 5, 14             # rate scaling and detune share byte 12
    v[17], v[18] = 1, 31             # fixed mode and coarse share byte 15
    v[134], v[135], v[136] = 31, 7, 1   # algorithm; feedback with sync
    v[141], v[142], v[143] = 1, 5, 7    # LFO sync, wave, pitch sensitivity
    p = fm.pack_packed_voice(v)
    assert (p[11], p[12], p[15]) == (2 | 3 << 2, 5 | 14 << 3, 1 | 31 << 1)
    assert (p[110], p[111], p[116]) == (31, 7 | 8, 1 | 5 << 1 | 7 << 4)


def test_bank_dump_format_and_read_back():
    rng = random.Random(9)
    voices = [random_voice(rng) for _ in range(3)]
    dump = fm.make_bank_syx(voices)
    assert len(dump) == 4104 and dump[:6] == bytes((0xF0, 0x43, 0x00, 0x09, 0x20, 0x00))
    assert (sum(dump[6:-2]) + dump[-2]) % 128 == 0 and dump[-1] == 0xF7
    for i in range(32):   # filled up with the last voice
        assert fm.DX7Patch.from_syx(dump, i).get_bytestream() == voices[min(i, 2)]
    assert fm.syx_names(dump)[:3] == [v[145:].decode() for v in voices]
    assert len(fm.syx_names(dump)) == 32
    assert fm.syx_names(voices[1]) == [voices[1][145:].decode()]


@pytest.mark.parametrize('voices, error', [
    ([], 'at least one voice'),
    ([bytes(155)] * 33, 'a DX7 bank holds at most 32 voices'),
    ([bytes(100)], 'unpacked voice must be 155 bytes, got 100'),
])
def test_bank_dump_refusals(voices, error):
    with pytest.raises(ValueError, match=error):
        fm.make_bank_syx(voices)


def test_wrong_checksum_loads_with_a_warning(capsys):
    dump = bytearray(fm.make_bank_syx([voice()]))
    good = dump[-2]
    dump[-2] = (good + 1) & 127
    p = fm.DX7Patch.from_syx(bytes(dump))
    assert p.get_bytestream() == voice()
    assert capsys.readouterr().out == (
        'Warning: DX7 sysex checksum mismatch (got %d, expected %d)\n' % (dump[-2], good))
    uvo.show_warnings = False
    try:
        fm.DX7Patch.from_syx(bytes(dump))
    finally:
        uvo.show_warnings = True
    assert capsys.readouterr().out == ''


def single_dump(v):
    return bytes((0xF0, 0x43, 0x00, 0x00, 0x01, 0x1B)) + v + bytes(((128 - sum(v)) & 127, 0xF7))


@pytest.mark.parametrize('data, error', [
    (bytes(157), 'unrecognized DX7 data (157 bytes)'),
    (bytes(2048), 'unrecognized DX7 data (2048 bytes)'),
    (b'', 'unrecognized DX7 data (0 bytes)'),
    (b'\xf0\x43\x00', 'not a Yamaha sysex message'),
    (b'\xf0\x41\x00\x09\x20\x00\x00\xf7', 'not a Yamaha sysex message'),
    (b'\xf0\x43\x00\x09\x20\x00' + bytes(100) + b'\x00\xf7',
     'unsupported DX7 sysex (format 9, 100 byte payload)'),
    ('@@@ not base64', 'not Base64'),
    (12, 'must be bytes'),
    ([1, 2, 300], 'must be bytes'),
])
def test_refused_data(data, error):
    with pytest.raises(ValueError, match=re.escape(error)):
        fm.DX7Patch.from_syx(data)


def test_accepted_forms_of_one_voice():
    v = voice()
    forms = [v, v + b'\x00', fm.pack_packed_voice(v), single_dump(v),
             base64.b64encode(single_dump(v)).decode(),
             '\n'.join(re.findall('.{1,20}', base64.b64encode(v).decode()))]
    for data in forms:
        assert fm.DX7Patch.from_syx(data).get_bytestream() == v
    bank = fm.make_bank_syx([v])
    with pytest.raises(ValueError, match='bank voice must be 0-31'):
        fm.DX7Patch.from_syx(bank, 32)


def test_default_bank_by_number():
    import voices_patches
    for n in (0, 127):
        p = fm.DX7Patch.from_patch_number(n)
        assert voices_patches.PATCHES[128 + n] == 'DX7 ' + p.name.rstrip()
    for n in (128, -1):
        with pytest.raises(ValueError, match=re.escape('no DX7 patch %d (0..127)' % n)):
            fm.DX7Patch.from_patch_number(n)


def test_names_decode_with_replacement():
    v = voice(o145=0xC1, o146=ord('A'))
    p = fm.DX7Patch.from_bytestream(v)
    assert p.name[:2] == '\ufffdA' and p.get_bytestream() == v
    p = fm.DX7Patch.from_bytestream(bytes(155))
    assert p.name == '\0' * 10 and p.get_bytestream() == bytes(155)


# -- curves ------------------------------------------------------------------

@pytest.mark.parametrize('value, steps', [
    (50, 0), (82, 32), (18, -32), (85, 35), (86, 38), (16, -35), (99, 127), (0, -128),
])
def test_pitch_values(value, steps):
    """The pitch-envelope table in 1/32 octave, steeper past 85 and below 17."""
    assert fm.pitchval_to_ratio(value) == pytest.approx(2 ** (steps / 32))
    assert fm.ratio_to_pitchval(2 ** (steps / 32)) == pytest.approx(value)


@pytest.mark.parametrize('speed, hz', [
    (0, 0.064), (6, 1), (64, 64 / 6), (65, 65 - 53.33333333333334), (85, 85 - 53.33333333333334),
    (86, 31.67 + 1.33), (99, 31.67 + 14 * 1.33),
])
def test_lfo_speeds(speed, hz):
    assert fm.lfo_speed_to_hz(speed) == pytest.approx(hz)


def test_levels_and_ratios():
    assert fm.dx7level_to_linear(99) == 1 and fm.dx7level_to_linear(91) == 0.5
    assert fm.linear_to_dx7level(0.5) == pytest.approx(91)
    assert fm.linear_to_dx7level(0) == pytest.approx(0)
    assert fm.coarse_fine_ratio(0, 0) == 0.5
    assert fm.coarse_fine_ratio(0, 50) == 0.75
    assert fm.coarse_fine_ratio(32 + 3, 0, 15) == pytest.approx(3.03)
    assert fm.coarse_fine_fixed_hz(6, 0) == 100
    op = fm.DX7Operator.from_bytes(bytes(16) + bytes((99, 0, 1, 0, 7)), 6)
    assert fm.UVOOscillator.from_dx7_op(op).op_amp == 2
    op.opamp = 91
    assert fm.UVOOscillator.from_dx7_op(op).op_amp == 1


def test_pitch_envelope_times():
    """A flat envelope takes no time; a stage's time is its change in semitones over the
    rate's speed, added up from the note-on (the release from the note-off)."""
    assert fm.eg_to_bp_pitch([0] * 4, [50] * 4) == [(0, 1)] * 5
    bps = fm.eg_to_bp_pitch([70, 99, 50, 60], [74, 74, 26, 50])
    assert [t for t, _ in bps] == [0, round(9000 / fm.pitch_rate_semitones(70)), 0,
                                   round(18000 / fm.pitch_rate_semitones(50)),
                                   round(9000 / fm.pitch_rate_semitones(60))]
    assert [12 * math.log2(r) for _, r in bps] == pytest.approx([0, 9, 9, -9, 0])


def test_amplitude_envelope_times_are_each_stages_own():
    """The engine adds the stages up itself: a stage that does not move takes no time, and the
    rounded stages sum to the rounded total."""
    raw = fm.calc_loglin_eg_breakpoints([50, 50, 50, 50], [99, 80, 80, 0])
    pairs = fm.eg_to_bp([50, 50, 50, 50], [99, 80, 80, 0])
    times = [t for t, _ in pairs]
    assert times[0] == 0 and 0 < times[1] < times[2] and times[3] == 0   # the sustain stage is flat
    assert sum(times[:4]) == round(1000 * sum(t for t, _ in raw[:4]))
    assert times[4] == round(1000 * raw[4][0])
    assert pairs[1][1] == 1 and pairs[4][1] == fm.dx7level_to_linear(0)


# -- sending ---------------------------------------------------------------

def texts_of(v, reset=False):
    got = []
    uvo.override_send = got.append
    try:
        fm.UVOPatch.from_dx7(fm.DX7Patch.from_bytestream(v)).send_to_UVO(reset=reset)
    finally:
        uvo.override_send = None
    return got


def test_voice_texts_address_all_eight_oscillators():
    got = texts_of(voice(o134=4))
    assert [t[:2] for t in got] == ['v2', 'v3', 'v4', 'v5', 'v6', 'v7', 'v1', 'v0']
    assert 'o5' in got[-1] and 'w8' in got[-1] and 'O2,3,4,5,6,7' in got[-1]
    assert texts_of(voice(), reset=True)[0] == 'S%dZ' % (uvo.RESET_ALL_OSCS | uvo.RESET_SEQUENCER)


@pytest.mark.parametrize('wave, expect', [(0, 'w4'), (4, 'w0'), (5, 'w5'), (6, None), (7, None)])
def test_lfo_wave(wave, expect):
    lfo = texts_of(voice(o142=wave))[6]
    assert lfo.startswith('v1')
    if expect is None:
        assert 'w' not in lfo
    else:
        assert lfo.startswith('v1' + expect + 'a')


def test_out_of_range_bytes_are_clamped_for_sound_and_kept_in_the_voice():
    raw = voice(o16=127, o4=127, o0=127, o134=127, o135=127, o137=127, o143=127, o19=127)
    p = fm.DX7Patch.from_bytestream(raw)
    u = fm.UVOPatch.from_dx7(p)
    assert u.algo == 32 and u.feedback == 0.00125 * 2 ** 7 and u.oscs[0].op_amp == 2
    assert u.lfo_freq == fm.lfo_speed_to_hz(99)
    assert p.get_bytestream() == raw
    for t in texts_of(raw):
        assert not re.search(r'[0-9.]e|nan|inf', t), t


def test_no_default_voice_text_has_an_exponent_or_non_number():
    for n in range(128):
        v = fm.DX7Patch.from_patch_number(n).get_bytestream()
        for t in texts_of(v):
            assert not re.search(r'[0-9.]e|nan|inf', t), (n, t)


def test_load_syx_stores_one_memory_patch(sent):
    dump = fm.make_bank_syx([voice(), voice(o142=6, o145=ord('Q'))])
    assert fm.load_syx(dump, voice=1, patch=1030).startswith('Q')
    assert len(sent) == 1 and sent[0].startswith('u1030v2') and sent[0].count('Z') == 8
    assert uvo.override_send == sent.append
    with pytest.raises(ValueError):
        fm.load_syx(bytes(2048))
    assert len(sent) == 1 and uvo.override_send == sent.append
    uvo.send(osc=1, vel=0)
    assert sent[-1] == 'v1l0Z'


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.random()
        if choice < 0.6 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif choice < 0.8 and data:
            k = rng.randrange(len(data))
            del data[k:k + rng.randint(1, 4)]
        else:
            data.insert(rng.randrange(len(data) + 1), rng.randrange(256))
    return bytes(data)


def test_mutated_data_raises_only_value_error(sent):
    rng = random.Random(23)
    v = voice()
    seeds = [fm.make_bank_syx([v, random_voice(rng)]), single_dump(v), v, fm.pack_packed_voice(v),
             bytes(4096), v + b'\x00']
    for i in range(20000):
        data = mutate(rng, rng.choice(seeds))
        if i % 5 == 0:
            data = base64.b64encode(data).decode()
            if i % 10 == 0 and data:
                k = rng.randrange(len(data))
                data = data[:k] + rng.choice('=\n !-') + data[k + 1:]
        call = i % 3
        try:
            if call == 0:
                fm.load_syx(data, voice=rng.randrange(-1, 33), patch=1024 + i % 8)
            elif call == 1:
                fm.UVOPatch.from_dx7(fm.DX7Patch.from_syx(data)).send_to_UVO(reset=False)
            else:
                fm.syx_names(data)
        except ValueError:
            pass
        assert uvo.override_send == sent.append
    assert all(t.isascii() and 'nan' not in t for t in sent)


# -- the pitch envelope through the engine ------------------------------------

def sweep_voice(rates, levels):
    """A voice of one carrier at ratio 1 with the pitch envelope given; it sounds on for
    seconds after a note-off."""
    d = fm.DX7Patch()
    d.algo = 32
    for op in d.ops:
        op.opamp = 99 if op.opnum == 1 else 0
        op.rates[3] = 20
    d.pitch_rates, d.pitch_levels = rates, levels
    return d


def engine_render(tmp_path, script, seconds):
    """The left channel of the engine's offline render of a timed wire script."""
    import os
    import subprocess
    import sys
    import wave
    import numpy as np
    path = tmp_path / 'script.txt'
    path.write_text(script)
    tool = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_render')
    out = tmp_path / 'out.wav'
    subprocess.run([tool, '-s', str(seconds), str(path), str(out)], check=True, capture_output=True)
    with wave.open(str(out)) as w:
        return np.frombuffer(w.readframes(w.getnframes()), np.int16).reshape(-1, 2)[:, 0].astype(float)


def engine_voice(tmp_path, d, seconds, note=57, off=None):
    """The engine playing a voice from the note-on (to a note-off at `off` seconds), the chorus
    off."""
    text = ''.join(uvo.message(**m) for m in fm.UVOPatch.from_dx7(d).messages())
    script = '0 k0\n0 K1030u%s\n10 i5iv1K1030\n50 i5n%dl1\n' % (text, note)
    if off is not None:
        script += '%d i5n%dl0\n' % (50 + round(1000 * off), note)
    return engine_render(tmp_path, script, seconds + 0.05)


def pitch_track(x, note_hz=220):
    """(ms from the first sound, semitones from the note) from the periods between upward
    zero crossings."""
    import numpy as np
    x = x[np.nonzero(x)[0][0]:]
    up = np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]
    t = up + x[up] / (x[up] - x[up + 1])            # crossings between samples
    mid, period = (t[1:] + t[:-1]) / 2, np.diff(t)
    return mid / 44.1, 12 * np.log2(44100 / period / note_hz)


def _pitch_track(tmp_path, rates, levels, seconds=0.6):
    return pitch_track(engine_voice(tmp_path, sweep_voice(rates, levels), seconds))


@pytest.mark.parametrize('rate, level', [(99, 99), (70, 68), (50, 80), (85, 30), (60, 10)])
def test_pitch_sweeps_follow_the_pitch_envelope_table(tmp_path, rate, level):
    """The pitch moves at a steady rate from the start level to the target in the time the
    table gives, and stays there: within 0.5 semitone and 10 % of the sweep's time."""
    import numpy as np
    bps = fm.eg_to_bp_pitch([rate, 99, 99, 99], [level, level, level, 50])
    sweep_ms, target = bps[1][0], 12 * math.log2(bps[1][1])
    assert sweep_ms > 20
    ms, st = _pitch_track(tmp_path, [rate, 99, 99, 99], [level, level, level, 50], seconds=sweep_ms / 1000 + 0.2)
    slack = 0.1 * sweep_ms

    def expected(t):
        return target * np.clip(t / sweep_ms, 0, 1)
    lo = np.minimum(expected(ms - slack), expected(ms + slack)) - 0.5
    hi = np.maximum(expected(ms - slack), expected(ms + slack)) + 0.5
    bad = (st < lo) | (st > hi)
    assert not bad.any(), list(zip(ms[bad][:5].round(1), st[bad][:5].round(2), expected(ms[bad][:5]).round(2)))
    assert abs(np.median(st[ms > sweep_ms + 20]) - target) < 0.1
