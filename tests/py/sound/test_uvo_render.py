"""uvo_render and the sequencer's timing, measured on the rendered audio."""
import os
import subprocess
import sys
import wave

import numpy as np
import pytest

from conftest import documentation

TOOL = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_render')
RATE = 44100
BLOCK_S = 64 / RATE


def render(tmp_path, script, *args):
    """Renders without the default synths, whose oscillators the scripts use."""
    src = tmp_path / 'script.txt'
    src.write_text(script)
    out = tmp_path / 'out.wav'
    r = subprocess.run([TOOL, '-f', '0x67', *args, str(src), str(out)], capture_output=True,
                       text=True, timeout=120)
    return r, out


def read_wav(path):
    with wave.open(str(path)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, RATE)
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2')
    return frames.reshape(-1, 2).astype(np.float64)


def onsets(x):
    """Times (s) where sound starts after a gap: the first sample above a tenth of
    the peak, found from the 2 ms running maximum crossing half the peak."""
    m = np.abs(x).max(axis=1)
    k = 88
    env = np.lib.stride_tricks.sliding_window_view(np.concatenate([m, np.zeros(k - 1)]), k)
    env = env.max(axis=1)
    on = env > 0.5 * env.max()
    rises = np.flatnonzero(on[1:] & ~on[:-1]) + 1
    if on[0]:
        rises = np.concatenate([[0], rises])
    out = []
    for r in rises:
        lo = max(0, r - 200)
        out.append((lo + np.flatnonzero(m[lo:r + 200] > 0.1 * m.max())[0]) / RATE)
    return np.array(out)


def test_pattern_at_120_bpm_keeps_the_grid(tmp_path):
    # One beat is 48 ticks: a note on every beat and off half a beat later.
    script = ('0 j120\n'
              '0 H0,48,1v0w0P0.25f880a1l1\n'
              '0 H24,48,2v0l0\n')
    r, out = render(tmp_path, script, '-s', '60')
    assert r.returncode == 0, r.stderr
    t = onsets(read_wav(out))
    beats = np.arange(1, 120)
    assert len(t) == len(beats)
    late = t - beats * 0.5
    # A tick fires at the first block boundary at or after it.
    assert late.min() >= 0
    assert late.max() <= 0.0015
    slope = np.polyfit(beats, late, 1)[0]
    assert abs(slope * len(beats)) < 0.0002  # no drift over the minute


@pytest.mark.parametrize('line,expect_s', [
    ('250 v0w0f440a1l1', 0.250),
    ('250ms v0w0f440a1l1', 0.250),
    ('35b v0w0f440a1l1', 35 * BLOCK_S),
    ('0.5 v0w0f440a1l1', 0.0005),
], ids=['milliseconds', 'ms_suffix', 'blocks', 'fraction_of_ms'])
def test_message_sent_at_its_time(tmp_path, line, expect_s):
    r, out = render(tmp_path, '# a comment\n\n' + line + '\n', '-s', '0.5')
    assert r.returncode == 0, r.stderr
    t = onsets(read_wav(out))
    assert len(t) == 1
    # Sent before the first block starting at or after its time.
    assert expect_s <= t[0] < expect_s + BLOCK_S + 1e-6


def test_lines_are_sorted_by_time_and_length_follows_the_last(tmp_path):
    r, out = render(tmp_path, '400 v0l0\n100 v0w0f440a1l1\n')
    assert r.returncode == 0, r.stderr
    x = read_wav(out)
    assert len(x) == pytest.approx(1.4 * RATE, abs=64)
    t = onsets(x)
    assert len(t) == 1 and 0.1 <= t[0] < 0.1 + BLOCK_S + 1e-6
    assert np.abs(x[int(0.45 * RATE):]).max() < np.abs(x).max() / 10  # released


@pytest.mark.parametrize('script,text', [
    ('v0l1\n', 'line 1: expected a time'),
    ('10 v0l1\nsoon v0l0\n', 'line 2: expected a time'),
    ('10 v0l1\n20\n', 'line 2: a time with no message after it: 20'),
    ('0 v0f440' + '1' * 70000 + ' 500 v0l1\n', 'line 1: longer than 65597 characters'),
], ids=['no_time', 'bad_time_later', 'time_alone', 'line_past_the_message_limit'])
def test_bad_script_is_refused(tmp_path, script, text):
    r, out = render(tmp_path, script)
    assert r.returncode == 1
    assert text in r.stderr


def test_parser_diagnostics_reach_stderr(tmp_path):
    r, out = render(tmp_path, '0 zQ5\n', '-s', '0.1')
    assert r.returncode == 0
    assert "Unrecognized transfer-level command 'Q5'" in r.stderr


def readme_example(prefix):
    """The wire text in backquotes in the documentation that starts with prefix."""
    text = documentation().replace('\n', ' ')
    start = text.index('`' + prefix) + 1
    return text[start:text.index('`', start)]


def centroid(x, t):
    s = x[int(t * RATE):int(t * RATE) + 4096, 0] * np.hanning(4096)
    spectrum = np.abs(np.fft.rfft(s))
    return (spectrum * np.fft.rfftfreq(4096, 1 / RATE)).sum() / spectrum.sum()


def test_readme_filter_example_follows_envelope_1(tmp_path):
    r, out = render(tmp_path, '0 %s\n' % readme_example('v0w3f110G4'), '-s', '1')
    assert r.returncode == 0, r.stderr
    x = read_wav(out)
    assert centroid(x, 0.05) > 1.8 * centroid(x, 0.4)


def test_the_start_up_sound_plays_through_synth_0(tmp_path):
    r, out = render(tmp_path, '', '-f', '0xF7', '-s', '0.5')
    assert r.returncode == 0, r.stderr
    x = read_wav(out)
    first, second, after = x[:int(0.15 * RATE)], x[int(0.15 * RATE):int(0.3 * RATE)], x[int(0.31 * RATE):]

    def pitch(part):
        mono = part.sum(axis=1)
        spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono))))
        return spectrum.argmax() * RATE / len(mono)

    def loudness(part):  # RMS per side; bus 0's chorus (on with patch 0) spreads a little
        return np.sqrt((part ** 2).mean(axis=0))
    assert pitch(first[1024:]) == pytest.approx(220, abs=8)
    left, right = loudness(first)
    assert right > 2 * left
    assert pitch(second[1024:]) == pytest.approx(440, abs=8)
    left, right = loudness(second)
    assert left > 2 * right
    assert np.abs(after).max() == 0


def test_the_kick_preset_plays_a_low_decaying_thump(tmp_path):
    r, out = render(tmp_path, '0 v1000w7p0n60l1Z\n', '-s', '1')
    assert r.returncode == 0, r.stderr
    x = read_wav(out)[:, 0]
    spectrum = np.abs(np.fft.rfft(x[:8192] * np.hanning(8192)))
    assert np.argmax(spectrum) * RATE / 8192 < 120  # its energy is in the bass
    rms = lambda a, b: np.sqrt(np.mean(x[int(a * RATE):int(b * RATE)] ** 2))
    assert rms(0, 0.05) > 300 and rms(0.05, 0.1) > 4 * rms(0.4, 0.5)
    assert np.all(x[int(0.7 * RATE):] == 0)  # a one-shot: over before 0.7 s


@pytest.mark.parametrize('script', [
    '0 v10w7p256n60l1Z',                               # a bank preset
    '0 v10w19f220d0.5l1Z',                             # the wavetable, preset 19
    '0 v10w11n60l0.8Z',                                # interpolated partials
    '0 v11w9f330a1Z\n0 v12w9f660a0.5Z\n0 v10w10p2n60l1Z',  # the user's own partials
])
def test_sample_and_partials_waves_sound(tmp_path, script):
    r, out = render(tmp_path, script + '\n', '-s', '0.5')
    assert r.returncode == 0, r.stderr
    x = read_wav(out)
    assert np.sqrt(np.mean(x[:int(0.2 * RATE)] ** 2)) > 100
