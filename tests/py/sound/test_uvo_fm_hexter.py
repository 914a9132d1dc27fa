"""uvo.fm against hexter's own voice packing (called through ctypes) and its
432 voices, a test corpus only. scripts/install-deps.sh test unpacks the
package into the cache folder; without it these tests are skipped."""
import ctypes
import math
import os
import random
import re

import pytest

import uvo
from uvo import fm

HEXTER = os.environ.get('VORPA_HEXTER') or os.path.join(
    os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'), 'vorpa', 'hexter')
LIB = os.path.join(HEXTER, 'usr/lib/dssi/hexter.so')
BANKS = os.path.join(HEXTER, 'usr/share/hexter')

pytestmark = pytest.mark.skipif(not os.path.isfile(LIB), reason='hexter not unpacked in ' + HEXTER)


@pytest.fixture(scope='module')
def hexter():
    lib = ctypes.CDLL(LIB)
    lib.dx7_patch_unpack.argtypes = (ctypes.c_char_p, ctypes.c_uint8, ctypes.c_char_p)
    lib.dx7_patch_pack.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint8)
    return lib


def unpack(lib, packed):
    out = ctypes.create_string_buffer(160)
    lib.dx7_patch_unpack(bytes(packed), 0, out)
    return out.raw[:155]


def pack(lib, voice):
    bank = ctypes.create_string_buffer(4096)
    lib.dx7_patch_pack(bytes(voice) + bytes(5), bank, 0)
    return bank.raw[:128]


def corpus():
    files = {}
    for name in sorted(os.listdir(BANKS)):
        with open(os.path.join(BANKS, name), 'rb') as f:
            files[name] = f.read()
    return files


def test_every_corpus_voice_unpacks_as_hexter_does_and_packs_back(hexter):
    n = 0
    for name, data in corpus().items():
        for i in range(len(data) // 128):
            packed = data[128 * i:128 * i + 128]
            ours = fm.unpack_packed_voice(packed)
            assert ours == unpack(hexter, packed), (name, i)
            assert fm.pack_packed_voice(ours) == packed, (name, i)
            n += 1
    assert n == 432


def test_in_range_voices_pack_as_hexter_packs(hexter):
    from test_uvo_fm import random_voice
    rng = random.Random(74)
    for _ in range(2000):
        v = random_voice(rng)
        assert fm.pack_packed_voice(v) == pack(hexter, v)


def test_banks_names_dumps_and_the_half_bank(hexter):
    sums = {}
    for name, data in corpus().items():
        whole, tail = divmod(len(data), 4096)
        for b in range(whole):
            bank = data[4096 * b:4096 * b + 4096]
            names = fm.syx_names(bank)
            assert names == [unpack(hexter, bank[128 * i:128 * i + 128])[145:].decode('ascii', 'replace')
                             for i in range(32)]
            dump = fm.make_bank_syx([bank[128 * i:128 * i + 128] for i in range(32)])
            assert len(dump) == 4104 and dump[:6] == bytes((0xF0, 0x43, 0x00, 0x09, 0x20, 0x00))
            assert dump[6:-2] == bank and dump[-1] == 0xF7
            assert fm.syx_names(dump) == names
            for i in (0, 17, 31):
                assert fm.DX7Patch.from_syx(dump, i).get_bytestream() == fm.unpack_packed_voice(
                    bank[128 * i:128 * i + 128])
            sums.setdefault(name, []).append(dump[-2])
        if tail:
            assert tail == 2048
            with pytest.raises(ValueError, match=re.escape('unrecognized DX7 data (2048 bytes)')):
                fm.syx_names(data[4096 * whole:])
    assert sums['dx7_roms.dx7'] == [51, 127, 116, 65]


def test_no_corpus_voice_text_has_an_exponent_or_non_number(uvo_sent):
    for data in corpus().values():
        for i in range(len(data) // 128):
            p = fm.DX7Patch.from_syx(data[128 * i:128 * i + 128])
            fm.UVOPatch.from_dx7(p).send_to_UVO(reset=False)
    assert len(uvo_sent) == 432 * 8
    for t in uvo_sent:
        assert not re.search(r'[0-9.]e|nan|inf', t), t


# -- hexter playing: its plug-in interface through ctypes --------------------

class _Port(ctypes.Structure):
    _fields_ = [('UniqueID', ctypes.c_ulong), ('Label', ctypes.c_char_p), ('Properties', ctypes.c_int),
                ('Name', ctypes.c_char_p), ('Maker', ctypes.c_char_p), ('Copyright', ctypes.c_char_p),
                ('PortCount', ctypes.c_ulong), ('PortDescriptors', ctypes.c_void_p),
                ('PortNames', ctypes.c_void_p), ('PortRangeHints', ctypes.c_void_p),
                ('ImplementationData', ctypes.c_void_p),
                ('instantiate', ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong)),
                ('connect_port', ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p)),
                ('activate', ctypes.CFUNCTYPE(None, ctypes.c_void_p)),
                ('run', ctypes.c_void_p), ('run_adding', ctypes.c_void_p), ('set_run_adding_gain', ctypes.c_void_p),
                ('deactivate', ctypes.CFUNCTYPE(None, ctypes.c_void_p)),
                ('cleanup', ctypes.CFUNCTYPE(None, ctypes.c_void_p))]


class _Event(ctypes.Structure):   # the sequencer's note event, the frame in the tick
    _pack_ = 1
    _fields_ = [('type', ctypes.c_uint8), ('flags', ctypes.c_uint8), ('tag', ctypes.c_uint8),
                ('queue', ctypes.c_uint8), ('tick', ctypes.c_uint32), ('nsec', ctypes.c_uint32),
                ('source', ctypes.c_uint16), ('dest', ctypes.c_uint16), ('channel', ctypes.c_uint8),
                ('note', ctypes.c_uint8), ('velocity', ctypes.c_uint8), ('off_velocity', ctypes.c_uint8),
                ('duration', ctypes.c_uint32), ('unused', ctypes.c_uint32)]


class _Synth(ctypes.Structure):
    _fields_ = [('api', ctypes.c_int), ('plugin', ctypes.POINTER(_Port)),
                ('configure', ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)),
                ('get_program', ctypes.c_void_p),
                ('select_program', ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong)),
                ('get_midi_controller_for_port', ctypes.c_void_p),
                ('run_synth', ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong))]


_B64 = b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'


def _seven_in_six(data):
    """hexter's text form of a bank: the length, 7 bits a byte in 6-bit characters, the sum."""
    bits = ''.join(format(b & 0x7f, '07b') for b in data)
    bits += '0' * (-len(bits) % 6)
    chars = bytes(_B64[int(bits[i:i + 6], 2)] for i in range(0, len(bits), 6))
    return b'%d %s %d' % (len(data), chars, sum(b & 0x7f for b in data))


def hexter_play(lib, packed, seconds, note=57, velocity=100, rate=44100, off=None):
    """hexter playing a 128-byte packed voice from the note-on (to a note-off at `off`
    seconds), mono floats."""
    import numpy as np
    lib.dssi_descriptor.restype = ctypes.POINTER(_Synth)
    synth = lib.dssi_descriptor(0).contents
    plugin = synth.plugin.contents
    h = plugin.instantiate(ctypes.byref(plugin), rate)
    buf = (ctypes.c_float * 64)()
    tuning, volume = ctypes.c_float(440.0), ctypes.c_float(0.0)
    for port, where in enumerate((buf, tuning, volume)):
        plugin.connect_port(h, port, ctypes.byref(where))
    plugin.activate(h)
    synth.configure(h, b'patches0', _seven_in_six(bytes(packed) * 32))
    synth.select_program(h, 0, 0)
    events = {0: _Event(type=6, note=note, velocity=velocity)}   # note on, channel 1
    if off is not None:
        events[int(off * rate) // 64] = _Event(type=7, note=note)
    out = []
    for b in range(int(seconds * rate) // 64):
        e = events.get(b)
        synth.run_synth(h, 64, ctypes.byref(e) if e else None, 1 if e else 0)
        out.append(np.ctypeslib.as_array(buf).copy())
    plugin.cleanup(h)
    return np.concatenate(out)


def test_seven_in_six_reads_back_in_hexter(hexter):
    data = bytes(random.Random(3).randrange(128) for _ in range(4096))
    out = ctypes.create_string_buffer(4096)
    hexter.decode_7in6.argtypes = (ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p)
    assert hexter.decode_7in6(_seven_in_six(data), 4096, out) == 1 and out.raw == data


def test_pitch_levels_are_hexters_table(hexter):
    table = (ctypes.c_double * 100).in_dll(hexter, 'dx7_voice_pitch_level_to_shift')
    for level in range(100):
        assert 12 * math.log2(fm.pitchval_to_ratio(level)) == pytest.approx(table[level], abs=0.01), level


@pytest.mark.parametrize('rates, levels, release', [
    ([99, 99, 99, 99], [99, 99, 99, 50], False),     # the top of the table, fastest
    ([70, 99, 99, 99], [74, 74, 74, 50], False),     # +9 semitones in about 100 ms
    ([50, 99, 99, 99], [80, 80, 80, 50], False),
    ([85, 99, 99, 99], [30, 30, 30, 50], False),     # falling
    ([60, 99, 99, 99], [10, 10, 10, 50], False),     # down into the steep part of the table
    ([80, 60, 99, 99], [70, 35, 35, 50], False),     # up, then down past the start
    ([99, 99, 99, 65], [62, 62, 62, 40], True),      # held up, then the release from the note-off
])
def test_pitch_sweeps_track_hexters(hexter, tmp_path, rates, levels, release):
    """The engine's pitch track against hexter's for the same voice: within 0.5 semitone of
    it at some time within 10 % of the sweep's length."""
    import numpy as np
    from test_uvo_fm import engine_voice, pitch_track, sweep_voice
    d = sweep_voice(rates, levels)
    bps = fm.eg_to_bp_pitch(rates, levels)
    held_ms = sum(t for t, _ in bps[:4])
    off = held_ms / 1000 + 0.1 if release else None
    sweep_ms = bps[4][0] if release else held_ms
    seconds = (off or 0) + sweep_ms / 1000 + 0.15
    hx_ms, hx_st = pitch_track(hexter_play(hexter, fm.pack_packed_voice(d.get_bytestream()), seconds, off=off))
    ms, st = pitch_track(engine_voice(tmp_path, d, seconds, off=off))
    slack = 0.1 * sweep_ms
    keep = ms < hx_ms[-1] - slack
    ms, st = ms[keep], st[keep]
    near = [np.interp(ms + k * slack / 4, hx_ms, hx_st) for k in range(-4, 5)]
    lo, hi = np.min(near, axis=0) - 0.5, np.max(near, axis=0) + 0.5
    bad = (st < lo) | (st > hi)
    assert not bad.any(), list(zip(ms[bad][:5].round(1), st[bad][:5].round(2), near[4][bad][:5].round(2)))


def test_fm_notes_start_from_silence_as_hexters_do(hexter, tmp_path):
    """Every FM patch at middle C, the engine and hexter: the first sample is within 1/16 of
    the note's peak and no step of the first 32 is more than a quarter of it (a jump to the
    operators' full level is a click). hexter meets the same bound."""
    import numpy as np
    from test_uvo_fm import engine_render
    span = 300
    reset = uvo.RESET_ALL_OSCS | uvo.RESET_SEQUENCER
    script = ''.join('%d S%dZ\n%d i1iv1K%dZ\n%d i1n60l1Z\n%d i1n60l0Z\n' % (
        k * span, reset, k * span + 1, 128 + k, k * span + 20, k * span + 250) for k in range(128))
    ours = engine_render(tmp_path, script, 128 * span / 1000)

    def start(x):
        x = x[np.nonzero(x)[0][0]:]
        peak = np.abs(x).max()
        return abs(x[0]) / peak, np.abs(np.diff(x[:33])).max() / peak

    clicks = []
    for k in range(128):
        voice = fm.DX7Patch.from_patch_number(k)
        seg = ours[int((k * span + 10) * 44.1):int((k * span + 240) * 44.1)]
        theirs = hexter_play(hexter, fm.pack_packed_voice(voice.get_bytestream()), 0.23, note=60)
        for who, x in (('ours', seg), ('hexter', theirs)):
            first, step = start(x)
            if first > 1 / 16 or step > 1 / 4:
                clicks.append((128 + k, voice.name, who, round(first, 3), round(step, 3)))
    assert clicks == []
