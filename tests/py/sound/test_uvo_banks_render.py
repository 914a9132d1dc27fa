"""The two banks rendered offline by uvo_render: every patch of 0..255 played
as plain oscillators (how soon it sounds, how loud against the bank's median,
no clipping), and some of them through a synth of the engine's table."""
import array
import math
import os
import re
import statistics
import subprocess
import sys
import wave

import pytest

import uvo
from uvo import fm, juno

TOOL = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_render')
RATE = 44100
SPAN_MS = 1500
RESET = uvo.RESET_ALL_OSCS | uvo.RESET_SEQUENCER


def captured(send):
    got = []
    saved, uvo.override_send = uvo.override_send, got.append
    try:
        send()
    finally:
        uvo.override_send = saved
    return ''.join(got)


def patch_text(n):
    if n < 128:
        return captured(juno.JunoPatch.from_patch_number(n).init_UVO)
    voice = fm.UVOPatch.from_dx7(fm.DX7Patch.from_patch_number(n - 128))
    return captured(lambda: voice.send_to_UVO(reset=False))


def render(tmp_path, lines, seconds):
    script = tmp_path / 'script.txt'
    script.write_text('\n'.join(lines) + '\n')
    out = tmp_path / 'out.wav'
    subprocess.run([TOOL, '-s', str(seconds), str(script), str(out)], check=True, timeout=120)
    with wave.open(str(out)) as w:
        return array.array('h', w.readframes(w.getnframes()))


def one_second(samples, start_ms):
    s = int(start_ms / 1000 * RATE) * 2
    return samples[s:s + 2 * RATE]


def rms_db(seg):
    rms = math.sqrt(sum(x * x for x in seg) / len(seg)) / 32768
    return 20 * math.log10(max(rms, 1e-9))


def notes(texts, note_text, release_text):
    """Each text set up, then a note for one second, SPAN_MS apart."""
    lines = []
    for k, t in enumerate(texts):
        t0 = k * SPAN_MS
        lines += ['%d S%dZ' % (t0, RESET), '%d %s' % (t0 + 1, t),
                  '%d %s' % (t0 + 10, note_text), '%d %s' % (t0 + 1010, release_text)]
    return lines


@pytest.fixture(scope='module')
def bank_texts():
    return [patch_text(n) for n in range(256)]


ONSET_MS = 200
FLOOR = 0.01            # -40 dBFS
WINDOW_MS, STEP_MS = 20, 5
LEVEL_SPREAD_DB = 12


def onset_ms(seg):
    """When a 20 ms stretch first reaches the floor in RMS, or None."""
    win, step = int(WINDOW_MS / 1000 * RATE) * 2, int(STEP_MS / 1000 * RATE) * 2
    limit = (FLOOR * 32768) ** 2
    for i in range(0, int((ONSET_MS + WINDOW_MS) / 1000 * RATE) * 2 - win + 1, step):
        w = seg[i:i + win]
        if sum(x * x for x in w) / len(w) >= limit:
            return i / 2 / RATE * 1000
    return None


@pytest.fixture(scope='module')
def bank_figures(tmp_path_factory, bank_texts):
    """(first-second RMS in dBFS, peak sample, onset ms) of each patch after
    note 60, the gain corrections in place as loading by number gives them."""
    samples = render(tmp_path_factory.mktemp('banks'), notes(bank_texts, 'v0n60l1Z', 'v0l0Z'),
                     256 * SPAN_MS / 1000)
    out = []
    for n in range(256):
        seg = one_second(samples, n * SPAN_MS + 10)
        out.append((rms_db(seg), max(map(abs, seg)), onset_ms(seg)))
    return out


def describe(n, figures, median):
    name = juno.get_juno_patch(n)[0] if n < 128 else fm.DX7Patch.from_patch_number(n - 128).name
    rms, peak, onset = figures[n]
    return '%d %s: %.1f dB (%+.1f), peak %d, onset %s' % (
        n, name.strip(), rms, rms - median, peak, 'none' if onset is None else '%.0f ms' % onset)


def test_no_patch_clips_and_no_two_are_the_same(bank_texts, bank_figures):
    assert len(set(bank_texts)) == 256
    assert len({juno.get_juno_patch(n)[1] for n in range(128)}) == 128
    assert len({fm.DX7Patch.from_patch_number(n).get_bytestream() for n in range(128)}) == 128
    assert [n for n, f in enumerate(bank_figures) if f[1] >= 32767] == []


def test_every_patch_sounds_soon_and_near_the_bank_level(bank_figures):
    median = statistics.median(f[0] for f in bank_figures)
    ranked = sorted(range(256), key=lambda n: bank_figures[n][0])
    print('bank median %.1f dBFS; quietest %s; loudest %s' % (
        median, describe(ranked[0], bank_figures, median),
        describe(ranked[-1], bank_figures, median)))
    late = [describe(n, bank_figures, median) for n, f in enumerate(bank_figures)
            if f[2] is None or f[2] > ONSET_MS]
    assert late == [], 'no sound above -40 dBFS within %d ms:\n' % ONSET_MS + '\n'.join(late)
    off = [describe(n, bank_figures, median) for n, f in enumerate(bank_figures)
           if abs(f[0] - median) > LEVEL_SPREAD_DB]
    assert off == [], 'more than %d dB from the median %.1f dBFS:\n' % (
        LEVEL_SPREAD_DB, median) + '\n'.join(off)


def test_the_records_loading_turns_down_are_loud_raw_and_do_not_clip(tmp_path, bank_figures):
    corrected = sorted(juno._PATCH_GAIN_MODS)
    texts = [captured(juno.JunoPatch.from_sysex(juno.get_juno_patch(n)[1]).init_UVO)
             for n in corrected]
    samples = render(tmp_path, notes(texts, 'v0n60l1Z', 'v0l0Z'), len(texts) * SPAN_MS / 1000)
    raw = [one_second(samples, k * SPAN_MS + 10) for k in range(len(texts))]
    assert [n for n, seg in zip(corrected, raw) if max(map(abs, seg)) >= 32767] == []
    # Louder raw than every record loaded at its own level (0 and 1 are given, not ours).
    loudest = max(bank_figures[n][0] for n in range(2, 128) if n not in corrected)
    quiet = [(n, round(rms_db(seg), 1)) for n, seg in zip(corrected, raw) if rms_db(seg) <= loudest]
    assert quiet == [], 'raw no louder than %.1f dBFS' % loudest


def table_precision(text):
    """The engine's table holds these texts with three decimals, the precision
    its export writes (detuned operators then beat a little differently)."""
    def three(m):
        t = ('%.3f' % float(m.group())).rstrip('0').rstrip('.')
        return '0' if t in ('', '-0') else t
    return re.sub(r'-?[0-9]+\.[0-9]{4,}', three, text)


@pytest.mark.parametrize('n', [0, 1, 127, 128, 255])
def test_a_synth_plays_a_built_in_patch_as_loud_as_plain_oscillators(tmp_path, bank_texts, n):
    plain = render(tmp_path, notes([table_precision(bank_texts[n])], 'v0n60l1Z', 'v0l0Z'), 1.5)
    synth = render(tmp_path, ['0 S%dZ' % RESET, '1 i5iv1K%dZ' % n, '10 i5n60l1Z', '1010 i5n60l0Z'],
                   1.5)
    a, b = rms_db(one_second(plain, 10)), rms_db(one_second(synth, 10))
    assert a > -90
    assert abs(a - b) < 1, (n, a, b)
