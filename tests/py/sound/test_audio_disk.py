"""The audio path end to end, on SDL's disk driver: what the engine plays
lands in a raw file (converted with sox and checked with numpy), and a raw
file stands in for the capture device."""
import os
import subprocess
import sys
import textwrap
import wave

import numpy as np
import pytest

VORPA = sys.executable
RATE = 44100


def run_disk(tmp_path, code, capture=None):
    """Runs `code` (c_uvo imported) with the disk driver; returns the output file's path."""
    out = tmp_path / 'out.raw'
    env = dict(os.environ, SDL_AUDIODRIVER='disk', SDL_DISKAUDIOFILE=str(out),
               SDL_DISKAUDIOFILEIN=str(capture or os.devnull))
    p = subprocess.run([VORPA, '-c', 'import c_uvo, time\n' + textwrap.dedent(code)],
                       capture_output=True, text=True, env=env, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    return out, p.stdout


def read_raw(tmp_path, raw):
    """The raw 16-bit stereo file as a (frames, 2) float array, through a WAV file from sox."""
    wav = tmp_path / 'out.wav'
    subprocess.run(['sox', '-t', 'raw', '-r', str(RATE), '-e', 'signed', '-b', '16', '-c', '2',
                    str(raw), str(wav)], check=True)
    with wave.open(str(wav)) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 2, 2)
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype='<i2').reshape(-1, 2).astype(float)


def frequency(x):
    """The strongest frequency of x, from a zero-padded FFT refined by a parabola."""
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), 16 * n))
    k = int(spectrum[1:].argmax()) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / (16 * n)


def sine_residual(x, f):
    """How far x is from the best sine of frequency f, relative to its amplitude."""
    t = np.arange(len(x)) / RATE
    basis = np.column_stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)])
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return np.abs(x - basis @ coef).max() / np.hypot(coef[0], coef[1])


# The engine's level for one full-scale sine, panned to the middle, on bus 0:
# bus gain 0.1 times the pan law's share of each side (its square root of
# 0.5 is taken on the float's bits: 0.7314).
SINE_PEAK = 0.1 * 0.7314 * 32768


def test_a_440_hz_sine_reaches_the_device(tmp_path):
    raw, _ = run_disk(tmp_path, '''
        c_uvo.start()
        c_uvo.send_wire("k0")  # the default synths' patch 0 turned bus 0's chorus on
        c_uvo.send_wire("v100w0f440l1")
        time.sleep(1.0)
        c_uvo.send_wire("v100l0")
        time.sleep(0.2)
    ''')
    x = read_raw(tmp_path, raw)
    sounding = np.nonzero(np.abs(x[:, 0]) > 0)[0]
    assert len(sounding) > 0.8 * RATE
    steady = x[sounding[0] + 2048:sounding[-1] - 2048]
    assert np.array_equal(steady[:, 0], steady[:, 1])  # panned to the middle
    left = steady[:, 0]
    f = frequency(left)
    assert f == pytest.approx(440, abs=0.05)
    assert np.abs(left).max() == pytest.approx(SINE_PEAK, rel=0.01)
    assert np.sqrt(np.mean(left ** 2)) == pytest.approx(SINE_PEAK / np.sqrt(2), rel=0.01)
    # Window by window a clean sine: no block lost, doubled or torn by the ring.
    window = 4410
    worst = max(sine_residual(left[i:i + window], f) for i in range(0, len(left) - window, window))
    assert worst < 0.005
    assert np.all(x[sounding[-1] + 1:] == 0)  # silent after the note-off


def snapshots(tmp_path, signal, code):
    """Runs `code` with audio input from `signal` (frames x 2); returns its printed lines."""
    capture = tmp_path / 'in.raw'
    signal.astype('<i2').tofile(capture)
    _, out = run_disk(tmp_path, textwrap.dedent('''
        c_uvo.start()
        c_uvo.audio_in(True)
        c_uvo.tap_source(1)
        time.sleep(0.4)
    ''') + textwrap.dedent(code), capture=capture)
    return out.splitlines()


def test_captured_audio_reaches_the_input_tap(tmp_path):
    capture = tmp_path / 'in.raw'
    subprocess.run(['sox', '-n', '-r', str(RATE), '-e', 'signed', '-b', '16', '-c', '2', str(capture),
                    'synth', '3', 'sine', '1000', 'sine', '1500', 'vol', '0.5'], check=True)
    _, out = run_disk(tmp_path, '''
        c_uvo.start()
        c_uvo.audio_in(True)
        c_uvo.tap_source(1)
        time.sleep(0.4)
        c_uvo.levels()
        time.sleep(0.1)
        print(c_uvo.levels())
        for _ in range(8):
            print(c_uvo.scope(256))
            time.sleep(0.03)
    ''', capture=capture)
    lines = out.splitlines()
    assert eval(lines[0]) == (pytest.approx(0.5, abs=0.002), pytest.approx(0.5, abs=0.002))
    whole = 0
    for line in lines[1:]:
        left, right = (np.array(c, dtype=float) for c in eval(line))
        if np.any(left == 0) and np.any(right == 0) and min(np.abs(left).max(), np.abs(right).max()) < 1000:
            continue  # a block of silence where capture ran behind
        whole += 1
        assert frequency(left) == pytest.approx(1000, rel=0.01)
        assert frequency(right) == pytest.approx(1500, rel=0.01)
        assert sine_residual(left, 1000) < 0.01
        assert sine_residual(right, 1500) < 0.01
        assert np.abs(left).max() == pytest.approx(16384, rel=0.01)
    assert whole >= 4


def whole_stretches(x, edge=2048, shortest=8):
    """The stretches of x between runs of at least `shortest` zeros, less `edge` frames at
    each end. Capture that runs behind the playback under load gives the input waves a
    period of silence; the samples after it go on where the capture left off."""
    d = np.diff(np.concatenate([[0], (x == 0).astype(np.int8), [0]]))
    gaps = [(a, b) for a, b in zip(np.nonzero(d == 1)[0], np.nonzero(d == -1)[0]) if b - a >= shortest]
    bounds = [0] + [end for gap in gaps for end in gap] + [len(x)]
    return [x[a + edge:b - edge] for a, b in zip(bounds[0::2], bounds[1::2]) if b - a > 2 * edge]


def test_captured_audio_plays_through_the_input_waves(tmp_path):
    capture = tmp_path / 'in.raw'
    subprocess.run(['sox', '-n', '-r', str(RATE), '-e', 'signed', '-b', '16', '-c', '2', str(capture),
                    'synth', '3', 'sine', '1000', 'sine', '1500', 'vol', '0.5'], check=True)
    # Rendered blocks, not seconds: a loaded machine renders 1.2 s of sound more slowly.
    raw, _ = run_disk(tmp_path, '''
        c_uvo.start()
        c_uvo.audio_in(True)
        c_uvo.send_wire("k0")  # the default synths' patch 0 turned bus 0's chorus on
        c_uvo.send_wire("v100w12Q0l1Zv101w13Q1l1Z")  # input left to the left, right to the right
        first = c_uvo.blocks()
        while c_uvo.blocks() - first < 1.2 * 44100 / 64:
            time.sleep(0.01)
    ''', capture=capture)
    x = read_raw(tmp_path, raw)
    # Input at half scale, times the bus gain 0.1 and the pan law's 0.9832 at one side.
    peak = 0.5 * 32768 * 0.1 * 0.9832
    window = 4410
    for ch, f_in in ((0, 1000), (1, 1500)):
        stretches = whole_stretches(x[:, ch])
        assert sum(len(s) for s in stretches) > 0.8 * RATE
        for s in stretches:
            f = frequency(s)
            assert f == pytest.approx(f_in, abs=0.05)
            assert np.abs(s).max() == pytest.approx(peak, rel=0.02)
            if len(s) >= window:
                worst = max(sine_residual(s[i:i + window], f) for i in range(0, len(s) - window + 1, window))
                assert worst < 0.005


def spectrum_values(frames, n):
    """What spectrum(n) should give for a history, from numpy's FFT."""
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(256) / 255)
    values = []
    for ch in range(2):
        power = np.abs(np.fft.fft(frames[:, ch] * w / 32768)[:128]) ** 2
        mean = power.reshape(n, -1).mean(axis=1) if 128 % n == 0 else \
            np.array([power[j * (128 // n):(j + 1) * (128 // n)].mean() for j in range(n)])
        db = np.where(mean > 1e-12, 10 * np.log10(np.maximum(mean, 1e-300)), -120)
        values.append(np.clip(((db + 80) * 3.1875).astype(int), 0, 255))
    return values


@pytest.mark.parametrize('n', [128, 16, 3, 1])
def test_spectrum_matches_numpys_fft(tmp_path, n):
    # A signal that repeats every 64 frames: every history holds the same
    # samples, so a scope reading on each side of the spectrum pins it down.
    t = np.arange(4 * RATE)
    left = 9000 * np.sin(2 * np.pi * t / 64) + 3000 * np.sin(2 * np.pi * 3 * t / 64 + 0.3) \
        + 400 * np.sin(2 * np.pi * 11 * t / 64)
    right = 6000 * np.sin(2 * np.pi * 2 * t / 64) + 2500 * np.cos(2 * np.pi * 7 * t / 64)
    lines = snapshots(tmp_path, np.column_stack([left, right]), '''
        for _ in range(50):
            before = c_uvo.scope(256)
            s = c_uvo.spectrum(%d)
            if c_uvo.scope(256) == before and 0 not in before[0][:8]:
                print(before)
                print(s)
                break
            time.sleep(0.01)
    ''' % n)
    assert len(lines) == 2, 'no steady reading'
    history = np.array(eval(lines[0]), dtype=float).T
    got = eval(lines[1])
    want = spectrum_values(history, n)
    for ch in range(2):
        assert len(got[ch]) == n
        assert np.abs(np.array(got[ch]) - want[ch]).max() <= 1, (got[ch], list(want[ch]))
    if n == 128:  # the harmonics stand out where the signal has them
        assert got[0][4] > 200 and got[0][12] > 180 and got[1][8] > 200 and got[1][28] > 180


def test_audio_in_restarts_the_device_only_when_it_changes(tmp_path):
    capture = tmp_path / 'in.raw'
    np.zeros((5 * RATE, 2), dtype='<i2').tofile(capture)
    out = tmp_path / 'out.raw'
    _, lines = run_disk(tmp_path, '''
        import os
        size = lambda: os.path.getsize(%r)
        c_uvo.start()
        time.sleep(0.5)
        a = size()
        c_uvo.audio_in(False)  # unchanged: the device plays on
        b = size()
        c_uvo.audio_in(True)   # a restart opens the output file again
        c = size()
        print(a, b, c)
    ''' % str(out), capture=capture)
    a, b, c = map(int, lines.split())
    assert b >= a >= 0.3 * RATE * 4
    assert c < a // 2


def test_a_restart_that_cannot_open_a_device_goes_on_without_audio(tmp_path):
    out = tmp_path / 'out.raw'
    _, printed = run_disk(tmp_path, '''
        import os
        c_uvo.start()
        time.sleep(0.2)
        os.environ['SDL_DISKAUDIOFILE'] = '/nonexistent/out.raw'  # the device is gone
        c_uvo.audio_device(0, 0, True)
        c_uvo.send_wire("v200w0f440l1")  # above the default synths' oscillators
        print('still here', c_uvo.audio_device())
        os.environ['SDL_DISKAUDIOFILE'] = %r
        c_uvo.audio_device(-1, -1, False)  # the next restart finds it again
        time.sleep(0.3)
        print(os.path.getsize(%r) > 0, c_uvo.audio_device())
    ''' % (str(out), str(out)))
    assert printed == ('Failed to open playback device.\n'
                       'still here (-1, -1, False)\n'   # no input runs, and none is reported
                       'True (-1, -1, False)\n')


def test_a_capture_side_that_fails_is_named_and_input_is_reported_off(tmp_path):
    out = tmp_path / 'out.raw'
    _, printed = run_disk(tmp_path, '''
        import os
        c_uvo.start()
        os.environ['SDL_DISKAUDIOFILEIN'] = '/nonexistent/in.raw'
        c_uvo.audio_device(0, 0, True)
        print(c_uvo.audio_in(), c_uvo.limits()['audio_in'])
        time.sleep(0.3)
        print(os.path.getsize(%r) > 0)   # playback goes on without the input
    ''' % str(out))
    assert printed == 'Failed to open capture device.\nFalse False\nTrue\n'


def test_no_sound_device_at_all_starts_without_sound(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith(('SDL_AUDIO', 'PULSE', 'PIPEWIRE'))}
    env.update(XDG_RUNTIME_DIR=str(tmp_path), ALSA_CONFIG_PATH=str(tmp_path / 'no-alsa.conf'))
    (tmp_path / 'no-alsa.conf').write_text('')
    p = subprocess.run([VORPA, '-c', 'import c_uvo; print(c_uvo.start()); c_uvo.send_wire("v0w0f440l1")'],
                       capture_output=True, text=True, env=env, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    assert p.stdout == 'No sound device found: starting without sound.\nTrue\n'
    assert 'ALSA lib' not in p.stderr   # the one line says it all, alsa-lib's own stay quiet
