"""The two banks rendered offline by uvo_render: every patch of 0..255 played
as plain oscillators, and some of them through a synth of the engine's table."""
import array
import math
import os
import re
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


def patch_text(n):
    got = []
    saved, uvo.override_send = uvo.override_send, got.append
    try:
        if n < 128:
            juno.JunoPatch.from_patch_number(n).init_UVO()
        else:
            fm.UVOPatch.from_dx7(fm.DX7Patch.from_patch_number(n - 128)).send_to_UVO(reset=False)
    finally:
        uvo.override_send = saved
    return ''.join(got)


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


def test_no_patch_clips_and_no_two_are_the_same(tmp_path, bank_texts):
    assert len(set(bank_texts)) == 256
    samples = render(tmp_path, notes(bank_texts, 'v0n60l1Z', 'v0l0Z'), 256 * SPAN_MS / 1000)
    peaks = [max(map(abs, one_second(samples, n * SPAN_MS + 10))) for n in range(256)]
    assert [n for n, p in enumerate(peaks) if p >= 32767] == []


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
