"""Every FM patch of the engine's table sounds the note played. Where the
patch's operators lie on a harmonic series of the note, the held spectrum is
harmonic on the note's frequency times the common measure of their ratios, and
its strongest partial lies on that series within 5 cents plus the detune the
patch's own data sets. Where they are fine-tuned off it (inharmonic on
purpose) or fixed, a strong partial lies on a carrier's own frequency."""
import math
import os
import subprocess
import sys
import wave
from functools import reduce

import numpy as np
import pytest

import uvo
from uvo import fm

TOOL = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_render')
RATE = 44100
SPAN_MS = 1100
FROM_MS, TO_MS = 250, 1050        # the held part of each note, after the attacks
RESET = uvo.RESET_ALL_OSCS | uvo.RESET_SEQUENCER
CENTS = 5
FLOOR_DB = -30                   # partials counted in the series
CARRIER_DB = -20                 # how strong a carrier's partial must be
# A carrier decaying through the held part beside its sidebands reads up to a third of the
# window's 1.25 Hz bin off (hexter's BASS 14 at note 36 reads 8 cents low, ours 8 high).
SPREAD_HZ = 0.4
# The operators each algorithm sends to the output (the DX7's algorithm chart).
CARRIERS = [(1, 3), (1, 3), (1, 4), (1, 4), (1, 3, 5), (1, 3, 5), (1, 3), (1, 3), (1, 3), (1, 4),
            (1, 4), (1, 3), (1, 3), (1, 3), (1, 3), (1,), (1,), (1,), (1, 4, 5), (1, 2, 4),
            (1, 2, 4, 5), (1, 3, 4, 5), (1, 2, 4, 5), (1, 2, 3, 4, 5), (1, 2, 3, 4, 5), (1, 2, 4),
            (1, 2, 4), (1, 3, 6), (1, 2, 3, 5), (1, 2, 3, 6), (1, 2, 3, 4, 5), (1, 2, 3, 4, 5, 6)]


def note_hz(note):
    return 440 * 2 ** ((note - 69) / 12)


def series(voice):
    """(ratios in halves, cents of detune and vibrato) of a voice whose data
    puts every sounding operator on a harmonic series of the note, or None."""
    halves, detune = [], 0
    for op in voice.ops:
        if op.opamp == 0:
            continue
        if not op.ratiotuning or op.freq_fine != 0:
            return None
        halves.append(1 if op.freq_coarse % 32 == 0 else 2 * (op.freq_coarse % 32))
        detune = max(detune, abs(cents(1 + (op.freq_detune - 7) / 800, 1)))
    vibrato = 1200 * fm.UVOPatch.from_dx7(voice).pitch_lfo_amp
    return (halves, detune + vibrato) if halves else None


def carrier_tones(voice, note):
    """(Hz, cents allowed) of each sounding carrier of the voice at the note."""
    vibrato = 1200 * fm.UVOPatch.from_dx7(voice).pitch_lfo_amp
    out = []
    for op in voice.ops:
        if op.opnum not in CARRIERS[voice.algo - 1] or op.opamp == 0:
            continue
        if op.ratiotuning:
            ratio = fm.coarse_fine_ratio(op.freq_coarse, op.freq_fine, op.freq_detune)
            hz, allowed = note_hz(note) * ratio, CENTS + vibrato
        else:
            hz, allowed = fm.coarse_fine_fixed_hz(op.freq_coarse, op.freq_fine, op.freq_detune), CENTS
        out.append((hz, allowed + cents(hz + SPREAD_HZ, hz)))
    return out


def fundamentals(halves):
    """Each series a subset of the operators can give (the others silent), in
    halves of the note's frequency."""
    out = set()
    for pick in range(1, 1 << len(halves)):
        out.add(reduce(math.gcd, [h for i, h in enumerate(halves) if pick >> i & 1]))
    return out


def render(tmp_path, note):
    lines = []
    for k in range(128):
        t0 = k * SPAN_MS
        lines += ['%d S%dZ' % (t0, RESET), '%d i20iv1K%dZ' % (t0 + 1, 128 + k),
                  '%d i20n%dl1Z' % (t0 + 50, note), '%d i20n%dl0Z' % (t0 + TO_MS, note)]
    script = tmp_path / 'script.txt'
    script.write_text('\n'.join(lines) + '\n')
    out = tmp_path / 'out.wav'
    subprocess.run([TOOL, '-f', '0x67', '-s', str(128 * SPAN_MS / 1000), str(script), str(out)],
                   check=True, timeout=300)
    with wave.open(str(out)) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
    return data.reshape(-1, 2)[:, 0].astype(float)


def partials(seg):
    """(Hz, dB below the strongest) of the spectrum's peaks, finely placed."""
    n = len(seg) * 8
    mag = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n)) + 1e-9
    db = 20 * np.log10(mag / mag.max())
    peaks = np.where((db[1:-1] > db[:-2]) & (db[1:-1] >= db[2:]) & (db[1:-1] > FLOOR_DB))[0] + 1
    out = []
    for i in peaks:
        a, b, c = db[i - 1], db[i], db[i + 1]
        shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c else 0
        out.append(((i + shift) * RATE / n, b))
    return out


def cents(a, b):
    return 1200 * math.log2(a / b)


@pytest.mark.parametrize('note', [36, 60, 84])
def test_every_fm_patch_sounds_the_note(tmp_path, note):
    samples = render(tmp_path, note)
    wrong, checked = [], 0
    for k in range(128):
        voice = fm.DX7Patch.from_patch_number(k)
        if voice.transpose != 24 or any(v != 50 for v in voice.pitch_levels):
            continue
        start = int((k * SPAN_MS + 50 + FROM_MS) * RATE / 1000)
        seg = samples[start:start + int((TO_MS - FROM_MS) * RATE / 1000)]
        tuning = series(voice)
        if tuning is None:
            checked += 1
            strong = [hz for hz, db in partials(seg) if db > CARRIER_DB]
            if not any(abs(cents(hz, want)) < allowed for want, allowed in carrier_tones(voice, note)
                       for hz in strong):
                wrong.append('%d %s: no strong partial on a carrier (%s Hz); strong: %s' % (
                    128 + k, voice.name, ', '.join('%.1f' % w for w, _ in carrier_tones(voice, note)),
                    ', '.join('%.1f' % hz for hz in strong[:8])))
            continue
        halves, detune = tuning
        base = note_hz(note) * reduce(math.gcd, halves) / 2
        found = [(hz, db) for hz, db in partials(seg) if hz > base / 2 and hz < RATE / 2 - 1000]
        if not found:
            wrong.append('%d %s: silent' % (128 + k, voice.name))
            continue
        checked += 1
        top = max(found, key=lambda p: p[1])[0]
        order = round(top / base)
        multiples = [round(hz / base) for hz, _ in found]
        lowest = reduce(math.gcd, multiples) * reduce(math.gcd, halves)
        if (order < 1 or abs(cents(top, order * base)) > CENTS + detune
                or lowest not in fundamentals(halves)):
            wrong.append('%d %s: strongest %.2f Hz (%.1f x %.2f Hz, %+.1f cents), series from '
                         '%.2f Hz' % (128 + k, voice.name, top, top / base, base,
                                      cents(top, max(order, 1) * base), lowest / 2 * note_hz(note)))
    assert checked == 128
    assert wrong == [], '\n'.join(wrong)
