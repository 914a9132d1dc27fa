"""Reference checks of the synthesizer engine against numpy.

tools/uvo_probe (built beside the executable) dumps the engine's tables,
evaluates its fixed-point helpers and renders notes offline; these tests
compute the same things in floating point and compare.
"""
import math
import os
import subprocess
import sys
import wave

import numpy as np
import pytest

PROBE = os.path.join(os.path.dirname(sys.executable), "tools", "uvo_probe")
ONE = 2.0 ** 23  # S8.23
RATE = 44100

pytestmark = pytest.mark.skipif(not os.path.exists(PROBE), reason="uvo_probe is not built")


def probe(*args, stdin=None):
    r = subprocess.run([PROBE, *map(str, args)], input=stdin, capture_output=True, text=True,
                       timeout=120, check=True)
    return r.stdout


def round_half_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


# ---------------------------------------------------------------------------
# Tables


def lut_sets(name):
    sets = []
    for line in probe("table", name).splitlines():
        f = line.split()
        sets.append((int(f[0]), int(f[1]), float(f[2]), np.array(f[3:], dtype=np.int64)))
    return sets


def saw_sum(n, h):
    x = 2 * np.pi * np.arange(n) / n
    k = np.arange(1, h + 1)[:, None]
    return (np.sin(k * x) / k).sum(axis=0)


def triangle_sum(n, h):
    x = 2 * np.pi * np.arange(n) / n
    k = np.arange(1, h + 1, 2)[:, None]
    sign = np.where(((k - 1) // 2) % 2 == 0, 1.0, -1.0)
    return (sign * np.sin(k * x) / k ** 2).sum(axis=0)


@pytest.mark.parametrize("name,harmonic_sum,sign,sizes", [
    ("saw", saw_sum, -1, [(2048, 255), (2048, 180), (1024, 127), (1024, 90), (512, 63), (512, 44),
                          (256, 31), (256, 22), (128, 15), (128, 10), (64, 7), (64, 5), (32, 3),
                          (16, 2), (8, 1)]),
    ("triangle", triangle_sum, 1, [(512, 63), (512, 44), (256, 31), (256, 22), (128, 15),
                                   (128, 10), (64, 7), (64, 5), (32, 3), (16, 2), (8, 1)]),
], ids=["saw", "triangle"])
def test_band_limited_tables_follow_their_harmonic_sums(name, harmonic_sum, sign, sizes):
    sets = lut_sets(name)
    assert [(n, h) for n, h, _, _ in sets] == sizes
    for n, h, peak, values in sets:
        s = harmonic_sum(n, h)
        m = np.abs(s).max()
        assert peak == pytest.approx(m, rel=1e-6), (n, h)
        want = np.clip(round_half_away(sign * 32768 * s / m), -32768, 32767)
        assert np.abs(values - want).max() <= 1, (n, h)


def test_sine_table_has_its_guard_entry():
    values = np.array(probe("table", "sine").split(), dtype=np.int64)
    want = np.clip(round_half_away(32768 * np.sin(2 * np.pi * np.arange(256) / 256)), -32768, 32767)
    assert len(values) == 257
    assert np.abs(values[:256] - want).max() <= 1
    assert values[256] == 0


@pytest.mark.parametrize("name,formula", [
    ("log", lambda i: -32768 * np.log2(1 + i / 256)),
    ("exp", lambda i: 32768 * (1 - np.exp2(i / 256))),
    ("qsin", lambda i: -32768 * np.sin(np.pi * i / 512)),
], ids=["log", "exp", "quarter_sine"])
def test_helper_tables(name, formula):
    values = np.array(probe("table", name).split(), dtype=np.int64)
    want = np.clip(round_half_away(formula(np.arange(257))), -32768, 32767)
    assert len(values) == 258 and values[257] == 0
    assert np.abs(values[:257] - want).max() <= 1


# ---------------------------------------------------------------------------
# Fixed-point helpers: within half a table step (0.5 / 32768), the linear
# interpolation's h^2/8 max|f''| and one S8.23 step.

HALF_STEP = 0.5 / 32768
LSB = 1 / ONE


def fxpt(func, xs):
    out = probe("fxpt", func, stdin="".join(f"{int(x)}\n" for x in xs))
    return np.array(out.split(), dtype=np.float64)


def test_log2_within_its_stated_error():
    x = np.unique(np.geomspace(8, 2 ** 31 - 1, 4000).astype(np.int64))
    y = fxpt("log2", x) / ONE
    bound = HALF_STEP + (1 / 256) ** 2 / 8 / math.log(2) + LSB
    assert np.abs(y - np.log2(x / ONE)).max() <= bound


def test_exp2_within_its_stated_error():
    x = np.linspace(-24 * ONE, 7.99 * ONE, 4000).astype(np.int64)
    y = fxpt("exp2", x) / ONE
    t = np.exp2(x / ONE)
    rel = HALF_STEP + (1 / 256) ** 2 / 8 * math.log(2) ** 2 * 2
    assert (np.abs(y - t) <= rel * t + LSB).all()


@pytest.mark.parametrize("func,ref", [("sin", np.sin), ("cos", np.cos)], ids=["sin", "cos"])
def test_sine_and_cosine_within_their_stated_error(func, ref):
    x = np.linspace(-2 * ONE, 2 * ONE, 4001).astype(np.int64)
    y = fxpt(func, x) / ONE
    bound = HALF_STEP + (np.pi / 512) ** 2 / 8 + LSB
    assert np.abs(y - ref(2 * np.pi * x / ONE)).max() <= bound


def test_fast_square_root_is_the_bit_trick():
    x = np.geomspace(1e-6, 1e6, 500).astype(np.float32)
    y = np.array(probe("fxpt", "sqrt", stdin="".join(f"{v:.9g}\n" for v in x)).split(),
                 dtype=np.float32)
    bits = (x.view(np.int32) >> 1) + np.int32(0x1FBB4000)
    assert np.array_equal(y, bits.view(np.float32))
    assert np.abs(y / np.sqrt(x) - 1).max() < 0.04


# ---------------------------------------------------------------------------
# Rendering


def render_wav(tmp_path, wave_number, freq, seconds, amp=1.0, pan=0.5):
    path = tmp_path / "out.wav"
    probe("wav", wave_number, freq, seconds, path, amp, pan)
    with wave.open(str(path)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, RATE)
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return frames.reshape(-1, 2).astype(np.float64)


def zero_crossing_frequency(x):
    """Frequency from the rising zero crossings, interpolated between samples."""
    i = np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]
    t = i + x[i] / (x[i] - x[i + 1])
    return (len(t) - 1) / (t[-1] - t[0]) * RATE


def fast_sqrt(v):
    return float(((np.array([v], np.float32).view(np.int32) >> 1) + np.int32(0x1FBB4000))
                 .view(np.float32)[0])


@pytest.mark.parametrize("freq", [440.0, 1000.0, 55.0], ids=["a440", "1khz", "55hz"])
def test_rendered_sine_has_its_frequency_and_level(tmp_path, freq):
    out = render_wav(tmp_path, 0, freq, 2.0)
    left, right = out[:, 0], out[:, 1]
    assert zero_crossing_frequency(left) == pytest.approx(freq, rel=2e-4)
    # bus gain 0.1 (838656 / 2^23) x equal-power pan at 0.5 x full scale
    peak = 32768 * 838656 / ONE * fast_sqrt(0.5)
    rms = np.sqrt(np.mean(left[RATE // 10:] ** 2))
    assert rms == pytest.approx(peak / math.sqrt(2), rel=0.01)
    assert np.array_equal(left, right)


def test_pan_moves_the_sine_to_one_side(tmp_path):
    out = render_wav(tmp_path, 0, 440.0, 0.5, 1.0, 0.0)
    left, right = np.abs(out[:, 0]).max(), np.abs(out[:, 1]).max()
    assert left == pytest.approx(32768 * 0.1 * fast_sqrt(1.0), rel=0.01)
    assert right <= 1


@pytest.mark.parametrize("wave_number", [1, 2, 3, 4], ids=["pulse", "saw_down", "saw_up", "triangle"])
def test_plain_waves_keep_the_pitch_below_the_folding_limit(tmp_path, wave_number):
    out = render_wav(tmp_path, wave_number, 220.0, 1.0)
    x = out[RATE // 10:, 0]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    assert f[np.argmax(spectrum)] == pytest.approx(220.0, abs=1.5)
    # no harmonic above 0.45 of the rate carries energy worth the name
    assert spectrum[f > 0.45 * RATE].max() < 1e-3 * spectrum.max()
    # full level, the band-limited overshoot included
    assert np.abs(x).max() <= 32768 * 0.1 * fast_sqrt(0.5) * 1.05


# ---------------------------------------------------------------------------
# Envelopes

def envelope_model(kind, bps, off_ms, clocks):
    """The envelope's formulas in floating point, for the probe's note."""
    times = [int(t / 1000 * RATE) for t in bps[0::2]]
    values = bps[1::2]
    n = len(times)
    cum = np.cumsum(times[:-1]).tolist()
    off_block = next(k for k in range(10 ** 6) if k * 64000 // 44100 >= off_ms)
    off_clock = 64 * off_block
    floor = 1677 / ONE

    def segment(o, T, t, h, g):
        if o == T or t == T or g == h:
            return g
        u = (t - o) / (T - o)
        if kind == 1:
            return h + (g - h) * u
        if kind == 3:
            h, g = max(h, floor), max(g, floor)
            return 2 ** ((math.log2(g) - math.log2(h)) * u + math.log2(h))
        return max(0.0, h + (g - h) * (1 - 2 ** (-4.328125 * u)) * 8621 / 8192)

    def sounding(t):
        j = next((j for j in range(n - 1) if t < cum[j]), None)
        if j is None:
            return values[n - 2]
        return segment(cum[j - 1] if j else 0, cum[j], t, values[j - 1] if j else 0.0, values[j])

    held = sounding(off_clock + 1)
    out = []
    for c in clocks:
        if c < off_clock:
            out.append(sounding(c + 1))
        else:
            t = c - off_clock
            out.append(values[-1] if times[-1] < t else segment(0, times[-1], t, held, values[-1]))
    return np.array(out)


@pytest.mark.parametrize("kind,bps", [
    (0, [0, 1.0, 100, 0.5, 200, 0.0]),
    (0, [10, 1.0, 50, 0.25, 150, 0.0]),
    (1, [30, 1.0, 60, 0.3, 100, 0.0]),
    (3, [40, 1.0, 60, 0.1, 120, 0.0]),
], ids=["normal_decay", "normal_attack", "linear", "true_exponential"])
def test_envelope_curves_follow_their_formulas(kind, bps):
    lines = probe("envelope", kind, ",".join(map(str, bps)), 300, 600).split("\n")
    got = np.array([l.split() for l in lines if l], dtype=np.float64)
    clocks, values = got[:, 0].astype(np.int64), got[:, 1] / ONE
    want = envelope_model(kind, bps, 300, clocks)
    assert np.abs(values - want).max() < 1e-3


# ---------------------------------------------------------------------------
# Noise


def drand48_low_bits(seed, count):
    state = (seed << 32) & (2 ** 48 - 1)
    out = []
    for _ in range(count):
        state = (state * 0x5DEECE66D + 11) % 2 ** 48
        low = state & 0xFFFFFFFF
        out.append((low - 2 ** 32 if low >= 2 ** 31 else low) >> 9)
    return out


def test_random_generator_is_the_lcg():
    got = [int(v) for v in probe("random", 2000).split()]
    assert got == drand48_low_bits(517730, 2000)


def test_noise_oscillator_follows_the_generator():
    blocks = [list(map(int, line.split())) for line in probe("blocks", 5, 440, 4).splitlines()]
    got = [s for b in blocks for s in b]
    amp = 0x800000 >> 11  # full level
    r1 = r2 = 0
    want = []
    for v in drand48_low_bits(517730, len(got)):
        r = ((v >> 9) * amp) >> 3
        want.append(r + 2 * r1 + r2)
        r1, r2 = r, r1
    assert got == want
