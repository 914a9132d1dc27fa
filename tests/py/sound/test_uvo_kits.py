"""The drum kits of the patch table, every key 0..127 played on a synth, as
wire messages and as MIDI notes: a key the kit maps plays its one sound; a key
it does not map plays nothing, never the whole kit at once."""
import os
import subprocess
import sys
import wave

import numpy as np
import pytest

import uvo

TOOL = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_render')
RATE = 44100
SPAN_MS = 400
HOLD_MS = 150
KITS = [258] + list(range(384, 391))
RESET = uvo.RESET_ALL_OSCS | uvo.RESET_SEQUENCER
# The keys each kit has a sound for (General MIDI percussion without 58 and 71..74).
MAPPED = {n: [k for k in range(35, 78 if n in (258, 384) else 82) if k not in (58, 71, 72, 73, 74)]
          for n in KITS}


def key_peaks(tmp_path, kit):
    """The peak sample of each key's span, the kit loaded afresh on synth 10
    (the sounds before cut off) for each key."""
    lines = []
    for key in range(128):
        t0 = 10 + key * SPAN_MS
        lines += ['%d S%dZ' % (t0 - 10, RESET), '%d i10K%dZ' % (t0 - 9, kit),
                  '%d i10n%dl1Z' % (t0, key), '%d i10n%dl0Z' % (t0 + HOLD_MS, key)]
    script = tmp_path / 'script.txt'
    script.write_text('\n'.join(lines) + '\n')
    out = tmp_path / 'out.wav'
    subprocess.run([TOOL, '-s', str((10 + 128 * SPAN_MS) / 1000), str(script), str(out)],
                   check=True, timeout=300)
    with wave.open(str(out)) as w:
        x = np.abs(np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(int))
    span = SPAN_MS * RATE // 1000 * 2
    start = 10 * RATE // 1000 * 2
    return [int(x[start + k * span:start + (k + 1) * span].max()) for k in range(128)]


@pytest.mark.parametrize('kit', KITS)
def test_every_key_plays_one_sound_or_nothing(tmp_path, kit):
    peaks = key_peaks(tmp_path, kit)
    mapped = MAPPED[kit]
    loudest = max(peaks[k] for k in mapped)
    assert min(peaks[k] for k in mapped) > 0, [k for k in mapped if peaks[k] == 0]
    loud = [(k, peaks[k]) for k in range(128) if k not in mapped and peaks[k] >= loudest]
    assert loud == [], 'unmapped keys at or above the loudest mapped key (%d)' % loudest
    assert [k for k in range(128) if k not in mapped and peaks[k] > 0] == []
