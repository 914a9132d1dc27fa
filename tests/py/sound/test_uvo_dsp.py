"""Reference checks of the synthesizer's signal processing on rendered audio.

tools/uvo_render turns timed wire messages into a WAV file; these tests
compare what it renders with numpy and scipy: each filter's magnitude
response with scipy.signal.freqz of the coefficients the engine's formulas
give (made here in float32 with the engine's own sine and cosine, read
through tools/uvo_probe), the band limit of the table waves, FM sidebands
against Bessel functions, the echo against a model of its delay line, and
the reverb's decay and stability.
"""
import os
import subprocess
import sys
import wave

import numpy as np
import pytest
import scipy.signal as ss
import scipy.special as sp

TOOLS = os.path.join(os.path.dirname(sys.executable), "tools")
RENDER = os.path.join(TOOLS, "uvo_render")
PROBE = os.path.join(TOOLS, "uvo_probe")
RATE = 44100
ONE = 2.0 ** 23  # S8.23
F32 = np.float32

pytestmark = pytest.mark.skipif(not (os.path.exists(RENDER) and os.path.exists(PROBE)),
                                reason="uvo_render and uvo_probe are not built")


def render(tmp_path, script, seconds):
    """The left channel of the script's render, as floats in 16-bit units."""
    src = tmp_path / "script.txt"
    src.write_text(script)
    out = tmp_path / "out.wav"
    # Without the default synths, whose oscillators the scripts use.
    subprocess.run([RENDER, "-f", "0x67", "-s", str(seconds), str(src), str(out)], check=True,
                   capture_output=True, timeout=120)
    with wave.open(str(out)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, RATE)
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return frames.reshape(-1, 2)[:, 0].astype(np.float64)


def fxpt(func, x):
    r = subprocess.run([PROBE, "fxpt", func], input=f"{int(x)}\n", capture_output=True,
                       text=True, timeout=30, check=True)
    return int(r.stdout)


def s823(x):
    """float32 -> S8.23, truncated as the engine converts."""
    return int(np.trunc(F32(x) * F32(ONE)))


def from_s823(v):
    return F32(v / ONE)


def mix_gain(volume):
    """The mixer's multiplier of a bus volume: ((int(v 2^23) >> 9) x 819) >> 4, then >> 12."""
    return ((((s823(volume) >> 9) * 819) >> 4) >> 12)


# ---------------------------------------------------------------------------
# Filters


def engine_cutoff(hz):
    """The cut-off as a fraction of the rate, through the engine's log2 and exp2."""
    logfreq = from_s823(fxpt("log2", s823(F32(hz) / F32(1760)))) + F32(2)
    return F32(F32(1760) * from_s823(fxpt("exp2", s823(logfreq - F32(2)))) / F32(RATE))


def biquad(kind, hz, q):
    """b, a of one section as the engine makes them (S8.23, back to floats)."""
    one, two = F32(1), F32(2)
    fc, q = engine_cutoff(hz), F32(q)
    if kind in (1, 4):
        fc, q = min(max(fc, F32(0.0015915494)), F32(0.45)), max(q, F32(0.51))
    else:
        fc, q = min(fc, F32(0.45)), max(q, F32(0.0001))
    w = s823(fc)
    c, s = from_s823(fxpt("cos", w)), from_s823(fxpt("sin", w))
    alpha = F32(s / (two * q))
    a0 = F32(one + alpha)
    a1, a2 = F32(-two * c / a0), F32((one - alpha) / a0)
    if kind in (1, 4):  # low-pass, numerator negated
        b0 = F32(-((one - c) / two) / a0)
        b = [b0, two * b0, b0]
    elif kind == 2:
        b = [F32((s / two) / a0), F32(0), F32(-(s / two) / a0)]
    elif kind == 3:
        b0 = F32(((one + c) / two) / a0)
        b = [b0, F32(-(one + c) / a0), b0]
    else:  # notch: cos w as 1 - 2 sin^2(w / 2)
        h = from_s823(fxpt("sin", s823(fc / two)))
        a1 = F32(-two * (one - two * h * h) / a0)
        b = [F32(one / a0), a1, F32(one / a0)]
    return (np.array([s823(v) for v in b]) / ONE,
            np.array([1.0, s823(a1) / ONE, s823(a2) / ONE]))


def phaser_response(hz, q, f):
    """(1 + P^6 / (1 - k z^-1 P^6)) / 2 with the all-pass P = (c + z^-1) / (1 + c z^-1)."""
    fc = min(max(engine_cutoff(hz), F32(0.0001)), F32(0.45))
    half = s823(fc / F32(2))
    t = F32(from_s823(fxpt("sin", half)) / from_s823(fxpt("cos", half)))
    c = s823((t - F32(1)) / (t + F32(1))) / ONE
    k = s823(min(max((F32(q) - F32(0.51)) * F32(0.85) / F32(7.49), F32(0)), F32(0.85))) / ONE
    _, p = ss.freqz([c, 1], [1, c], worN=f, fs=RATE)
    z1 = np.exp(-2j * np.pi * f / RATE)
    p6 = p ** 6
    return np.abs((1 + p6 / (1 - k * z1 * p6)) / 2)


def response(kind, hz, q, f):
    if kind == 6:
        return phaser_response(hz, q, f)
    b, a = biquad(kind, hz, q)
    h = np.abs(ss.freqz(b, a, worN=f, fs=RATE)[1])
    return h * h if kind == 4 else h


NOISE_SECONDS = 8
NOISE = "v0w5a0.05"  # filtered white noise, the same after every engine start


@pytest.fixture(scope="module")
def dry_noise(tmp_path_factory):
    return render(tmp_path_factory.mktemp("dry"), f"0 V10{NOISE}l1\n", NOISE_SECONDS)


FILTERS = [(1, "lpf"), (2, "bpf"), (3, "hpf"), (4, "lpf24"), (5, "notch"), (6, "phaser")]


@pytest.mark.parametrize("q", [0.7, 2, 8], ids=["q0_7", "q2", "q8"])
@pytest.mark.parametrize("hz", [100, 1000, 5000], ids=["100hz", "1khz", "5khz"])
@pytest.mark.parametrize("kind", [k for k, _ in FILTERS], ids=[n for _, n in FILTERS])
def test_filter_magnitude_follows_its_coefficients(tmp_path, dry_noise, kind, hz, q):
    # Where the filter gains, the bus volume drops by a power of two so the
    # output neither clips nor loses resolution; the mixer's gains are exact.
    grid = np.linspace(0, RATE / 2, 4096, endpoint=False)
    shape = np.cos(np.pi * grid / RATE) ** 4  # the noise's own (1 + z^-1)^2
    gain = np.sqrt(np.sum(response(kind, hz, q, grid) ** 2 * shape) / np.sum(shape))
    volume = 10 / 2 ** max(0, int(np.ceil(np.log2(gain))))
    wet = render(tmp_path, f"0 V{volume}{NOISE}G{kind}F{hz}R{q}l1\n", NOISE_SECONDS)
    n = 2 ** 15
    f, pxy = ss.csd(dry_noise, wet, fs=RATE, nperseg=n)
    _, pxx = ss.welch(dry_noise, fs=RATE, nperseg=n)
    _, pyy = ss.welch(wet, fs=RATE, nperseg=n)
    measured = np.abs(pxy / pxx) * mix_gain(10) / mix_gain(volume)
    want = response(kind, hz, q, f)
    # Bins where the output stands 40 dB above 16-bit quantisation noise.
    lsb_density = (1 / 12) / (RATE / 2)
    use = (pyy > 1e4 * lsb_density) & (f > 20) & (f < 20000)
    assert use.sum() > 100
    err = 20 * np.log10(measured[use] / want[use])
    assert abs(err.mean()) < 0.1
    assert np.median(np.abs(err)) < 0.15
    assert np.percentile(np.abs(err), 95) < 0.5


# ---------------------------------------------------------------------------
# Band-limited waves


def spectrum(x):
    w = ss.windows.blackmanharris(len(x))
    return np.fft.rfftfreq(len(x), 1 / RATE), np.abs(np.fft.rfft(x * w)) ** 2


@pytest.mark.parametrize("wave_number,duty,hz,alias_db", [
    (3, 0.5, 440, -60), (3, 0.5, 3520, -60), (3, 0.5, 7040, -52), (3, 0.5, 12000, -46),
    (2, 0.5, 3520, -60), (2, 0.5, 7040, -52),
    (1, 0.5, 440, -65), (1, 0.5, 3520, -65), (1, 0.25, 3520, -60), (1, 0.5, 7040, -65),
    (4, 0.5, 440, -62), (4, 0.5, 3520, -57), (4, 0.5, 7040, -40),
], ids=["saw_up_a4", "saw_up_a7", "saw_up_a8", "saw_up_12k", "saw_down_a7", "saw_down_a8",
        "pulse_a4", "pulse_a7", "pulse_quarter_a7", "pulse_a8", "triangle_a4", "triangle_a7",
        "triangle_a8"])
def test_table_waves_keep_aliases_down(tmp_path, wave_number, duty, hz, alias_db):
    x = render(tmp_path, f"0 V10v0w{wave_number}d{duty}a0.5f{hz}l1\n", 2.5)
    x = x[RATE // 2:RATE // 2 + 2 ** 16]
    f, p = spectrum(x)
    i = np.argmax(p)
    lo, mid, hi = np.log(p[i - 1:i + 2])
    f0 = (i + (lo - hi) / (2 * (lo - 2 * mid + hi))) * RATE / len(x)
    assert f0 == pytest.approx(hz, rel=1e-4)
    harmonic = f < 20
    for k in range(1, int(RATE / 2 / f0) + 1):
        harmonic |= np.abs(f - k * f0) < 6 * RATE / len(x)
    total = p.sum()
    # Nothing folded back from beyond the rate: what is not a harmonic stays down,
    assert 10 * np.log10(p[~harmonic].sum() / total) < alias_db
    # and the tables keep their harmonics below 0.45 of the rate.
    assert 10 * np.log10(p[f > 0.45 * RATE].sum() / total) < -60


# ---------------------------------------------------------------------------
# FM: a sine modulating a sine puts lines at fc + k fm with the Bessel amplitudes.


@pytest.mark.parametrize("fc,ratio,beta,kmax", [
    (2000, 0.15, 2.0, 6),
    (3000, 0.1, 2.405, 6),  # the first zero of J0: the carrier all but vanishes
    (4000, 0.3, 1.5, 3),
], ids=["beta2", "carrier_null", "beta1_5"])
def test_fm_sidebands_follow_the_bessel_functions(tmp_path, fc, ratio, beta, kmax):
    fm = fc * ratio
    depth = beta / (2 * np.pi)  # a phase modulation of 1.0 is a whole cycle
    # Algorithm 1: slot 4 writes scratch bus 1, slot 5 is the carrier it modulates.
    script = (f"0 v1w0I{ratio}a{depth:.6f},0,0\n"
              "0 v2w0I1a1,0,0\n"
              f"0 V10v0w8o1O32767,32767,32767,32767,1,2f{fc}l1\n")
    x = render(tmp_path, script, 2.5)[RATE // 2:RATE // 2 + 2 ** 16]
    f, p = spectrum(x)
    step = RATE / len(x)

    def line(hz):
        i = int(round(hz / step))
        return np.sqrt(p[i - 4:i + 5].sum())

    ks = np.arange(-kmax, kmax + 1)
    got = np.array([line(fc + k * fm) for k in ks])
    assert (got ** 2).sum() > 0.999 * p.sum()  # every line is a sideband
    want = np.abs(sp.jv(ks, beta))
    assert got / np.linalg.norm(got) == pytest.approx(want / np.linalg.norm(want), abs=0.005)


# ---------------------------------------------------------------------------
# Echo: the rendered repeats against a model of the line in floating point.


def echo_model(x, delay, level, feedback, filt):
    if filt < 0:
        feedback = feedback / (1 - filt)
    line = np.zeros(len(x))
    y = x.copy()
    last = 0.0
    for n in range(len(x)):
        e = line[n - delay] if n >= delay else 0.0
        if filt < 0 and n > delay:
            e += filt * line[n - delay - 1]
        v = feedback * e + x[n]
        if filt > 0:
            v += filt * (last - v)
        line[n] = last = v
        y[n] = x[n] + level * e
    return y


CLICK = "100 v0w0f8000a0.5l1\n102 v0l0\n"  # 2 ms of 8 kHz at 100 ms


@pytest.mark.parametrize("feedback,filt", [(0.5, 0), (0.6, 0.5), (0.4, -0.5), (0.9, 0.2)],
                         ids=["plain", "low_passed", "comb", "long_tail"])
def test_echo_repeats_at_its_delay_and_decays_by_its_feedback(tmp_path, feedback, filt):
    dry = render(tmp_path, "0 V10\n" + CLICK, 1.4)
    wet = render(tmp_path, f"0 V10M0.7,250,743.039,{feedback},{filt}\n" + CLICK, 1.4)
    model = echo_model(dry, 11025, 0.7, feedback, filt)  # 250 ms
    assert np.abs(wet - model).max() < 0.002 * np.abs(dry).max()
    first = slice(int(0.34 * RATE), int(0.36 * RATE))
    assert np.abs(wet[first]).max() > 0.1 * np.abs(dry).max()


def test_echo_delay_past_the_maximum_stays_inside_the_line(tmp_path):
    dry = render(tmp_path, "0 V10\n" + CLICK, 1.2)
    wet = render(tmp_path, "0 V10M0.7,900,743.039,0,0\n" + CLICK, 1.2)
    model = echo_model(dry, 32767, 0.7, 0, 0)  # cut to the line, 743 ms
    assert np.abs(wet - model).max() < 0.002 * np.abs(dry).max()


# ---------------------------------------------------------------------------
# Reverb


def window_db(y, seconds=0.1):
    w = int(seconds * RATE)
    e = np.array([np.sum(y[i:i + w] ** 2) for i in range(0, len(y) - w + 1, w)])
    return 10 * np.log10(e / e.max() + 1e-30)


BURST = "100 v0w5a0.3l1\n110 v0l0\n"  # 10 ms of noise at 100 ms


# One pass through the feedback lines takes 72 ms on average (3183 samples);
# per pass the band below the crossover keeps the liveness, the band above it
# half of that (damping 0.5). The tail's decay lies between the two rates.
LOOP_MS = (2586 + 3062 + 3286 + 3798) / 4 / RATE * 1000


@pytest.mark.parametrize("liveness", [0.5, 0.85, 0.97], ids=["dead", "default", "live"])
def test_reverb_tail_decays_at_the_rate_of_its_liveness(tmp_path, liveness):
    y = render(tmp_path, f"0 V10h1,{liveness},0.5,3000\n" + BURST, 12)
    # What is left at the end is the last step of the output's pre-shift
    # (2^11 in S8.23, 8 units of 16 bits at this volume), not a tail.
    assert np.sqrt(np.mean(y[-2 * RATE:] ** 2)) <= 8
    db = window_db(y, 0.05)
    floor = db[-40:].max()
    tail = db[5:][db[5:] > floor + 10]  # from 0.25 s until 10 dB above the floor
    assert len(tail) >= 3
    assert np.all(np.diff(tail) < 1.5)  # never swells
    per_100ms = -2 * np.polyfit(np.arange(len(tail)), tail, 1)[0]
    low_band = -20 * np.log10(liveness) * 100 / LOOP_MS
    high_band = -20 * np.log10(0.5 * liveness) * 100 / LOOP_MS
    assert 0.9 * low_band < per_100ms < high_band


def test_reverb_stays_bounded_under_a_long_input(tmp_path):
    y = render(tmp_path, "0 V10h1,0.97,0.1,8000\n0 v0w5a0.05l1\n", 16)
    rms = [np.sqrt(np.mean(y[i * RATE:(i + 2) * RATE] ** 2)) for i in range(2, 16, 2)]
    assert max(rms) < 1.2 * min(rms)
    assert np.abs(y).max() < 32767
