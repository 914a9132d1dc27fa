"""C programs from Python: c_cc's texts and calls, compiled oscillators and
effects heard through SDL's disk driver, and the cc front end's files."""
import array
import mmap
import os
import signal
import subprocess
import sys
import textwrap
import struct
import zlib

import numpy as np
import pytest

import c_cc
import cc
import fs
from test_audio_disk import RATE, frequency, read_raw, run_disk

GOLDEN = os.path.join(os.path.dirname(__file__), '..', 'golden')

CALLS = """
int add(int a, int b) { return a + b; }
int second(int a, int b) { return b; }
int first(char *s) { return s[0]; }
int poke(char *s) { s[0] = 99; return 0; }
int fill(int *p, int n, int v) { for (int i = 0; i < n; i++) p[i] = v + i; return n; }
int null(int x) { int *p = 0; return *p; }
int render(int *b, int n, int *p) { return 0; }
int six(int a, int b, int c, int d, int e, int f) { return a + b + c + d + e + f; }
"""

SINE = """
int render(int *buf, int n, int *p) {
  int ph = p[P_PHASE]; int step = p[P_STEP]; int amp = p[P_AMP0]; int inc = p[P_AMP_INC];
  for (int i = 0; i < n; i++) { buf[i] = fxmul(isin(ph >> 16), amp, 15); ph += step; amp += inc; }
  return 0;
}
"""

ZERO_BUS = """
int process(int *b, int frames, int chans) {
  for (int i = 0; i < frames * chans; i++) b[i] = 0;
  return 0;
}
"""


@pytest.fixture
def prog():
    p = c_cc.compile(CALLS)
    yield p
    p.close()


def closed():
    p = c_cc.compile(CALLS)
    p.close()
    return p


# (call, exception type, text)
TEXTS = [
    (lambda p: c_cc.osc_stats(4), ValueError, 'slot out of range'),
    (lambda p: c_cc.osc_stats(-1), ValueError, 'slot out of range'),
    (lambda p: c_cc.osc(None, None, 4), ValueError, 'slot out of range'),
    (lambda p: c_cc.osc(p), TypeError, 'osc(program, name, slot=0)'),
    (lambda p: c_cc.effect(p), TypeError, 'effect(program, name, bus=0)'),
    (lambda p: c_cc.osc(1, 'render'), TypeError, 'not a compiled program'),
    (lambda p: c_cc.effect('x', 'process'), TypeError, 'not a compiled program'),
    (lambda p: c_cc.osc(closed(), 'render'), ValueError, 'program was closed'),
    (lambda p: c_cc.effect(closed(), 'render'), ValueError, 'program was closed'),
    (lambda p: closed().call('add', 1, 2), ValueError, 'program was closed'),
    (lambda p: c_cc.osc(p, 'nothing'), KeyError, "'no function nothing in this program'"),
    (lambda p: p.call('nothing'), KeyError, "'no function nothing in this program'"),
    (lambda p: c_cc.compile('int f() { return 1; }\0'), ValueError, 'source contains a NUL character'),
    (lambda p: c_cc.compile('int f() { return 1 }'), ValueError, "line 1: expected ';', got '}'"),
    (lambda p: p.call('poke', b'abc'), RuntimeError, 'bad memory write at 0x10000000'),
    (lambda p: p.call('null', 0), RuntimeError, 'bad memory read'),
    (lambda p: p.call('add', True, 1), TypeError, 'call() argument 1 must be an int or a buffer, not bool'),
    (lambda p: p.call('add', 1.5, 1), TypeError, 'call() argument 1 must be an int or a buffer, not float'),
    (lambda p: p.call('six', *range(7)), TypeError, 'call() takes at most 7 positional arguments but 8 were given'),
    (lambda p: p.call('first', mmap.mmap(-1, 0x10000000)), ValueError, 'buffer too big'),
]


@pytest.mark.parametrize('call, kind, text', TEXTS)
def test_fixed_texts(prog, call, kind, text):
    with pytest.raises(kind) as e:
        call(prog)
    assert str(e.value) == text


def test_the_module_lists():
    assert c_cc.SLOTS == 4 and c_cc.native() is False
    assert c_cc.helpers() == ('isin', 'icos', 'fxmul', 'irand', 'isqrt')
    assert c_cc.params()[0] == 'P_OSC' and c_cc.params()[-1] == 'P_BUS' and len(c_cc.params()) == 20
    with pytest.raises(TypeError):
        c_cc.Program()


def test_call_arguments(prog):
    assert prog.symbols()[:3] == ('add', 'second', 'first')
    code, globals_, image = prog.size()
    assert 0 < code <= image
    rows = [
        (('add', 2, 3), 5),
        (('add', 2 ** 32 + 5, 0), 5),          # ints are cut to 32 bits
        (('add', 0x7FFFFFFF, 1), -0x80000000),  # the result is signed
        (('second', 7, b'x'), 0x20000000),      # argument k sits at 0x10000000 x (k + 1)
        (('second', b'x', bytearray(4)), 0x20000000),
        (('first', 'Z'), ord('Z')),             # str as its bytes, read only
        (('first', b'A'), 65),
        (('first', memoryview(b'Q')), 81),
        (('six', 1, 2, 3, 4, 5, 6), 21),
    ]
    for args, want in rows:
        assert prog.call(*args) == want, args
    buf = bytearray(b'abc')
    prog.call('poke', buf)
    assert buf == b'cbc'
    ints = array.array('i', [0] * 4)
    assert prog.call('fill', ints, 4, 10) == 4
    assert list(ints) == [10, 11, 12, 13]
    with pytest.raises(RuntimeError):
        prog.call('poke', memoryview(bytearray(1)).toreadonly())
    assert prog.call('add', 1, 1) == 2  # still usable after an error


def test_close_stops_every_slot_and_the_effect():
    p = c_cc.compile(CALLS + 'int process(int *b, int f, int c) { return 0; }')
    c_cc.osc(p, 'render', 0)
    c_cc.osc(p, 'render', 2)
    c_cc.effect(p, 'process')
    assert c_cc.osc_stats(0)[0] and c_cc.osc_stats(2)[0]
    p.close()
    p.close()  # later calls do nothing
    assert c_cc.osc_stats(0)[0] is False and c_cc.osc_stats(2)[0] is False
    assert c_cc.effect_stats()[0] is False


def test_a_missing_function_leaves_the_slot_stopped(prog):
    c_cc.osc(prog, 'render', 3)
    assert c_cc.osc_stats(3)[0]
    with pytest.raises(KeyError):
        c_cc.osc(prog, 'missing', 3)
    assert c_cc.osc_stats(3) == (False, 0, None)


# ---------------------------------------------------------------------------
# Heard through the disk driver


def sounding(x):
    idx = np.nonzero(np.abs(x) > 0)[0]
    return x[idx[0] + 4096:idx[-1] - 4096]


def play(tmp_path, wave_setup, seconds=1.0):
    raw, out = run_disk(tmp_path, '''
        import c_cc
        prog = c_cc.compile(%r)
        c_cc.osc(prog, "render", 1)  # before the start: oscillator 200 must get a voice all the same
        c_cc.effect(prog, "render")
        print(c_cc.effect_stats())   # no engine yet: it will run from the start
        c_cc.effect(None)
        c_uvo.start()
        c_uvo.send_wire("k0")
        c_uvo.send_wire(%r)
        time.sleep(%r)
        c_uvo.send_wire("v200l0")
        time.sleep(0.2)
        print(c_cc.osc_stats(1))
    ''' % (SINE, wave_setup, seconds))
    return read_raw(tmp_path, raw)[:, 0], out


def test_a_compiled_sine_plays_its_note_at_the_sines_level(tmp_path):
    mine, out = play(tmp_path, 'v200w21p1n69l1')
    assert out.splitlines()[0] == '(True, 0, None)'
    assert out.splitlines()[1].startswith('(True, ')
    builtin, _ = play(tmp_path, 'v200w0n69l1')
    a, b = sounding(mine), sounding(builtin)
    assert len(a) > 0.6 * RATE
    assert frequency(a) == pytest.approx(440, abs=0.5)
    assert np.sqrt(np.mean(a ** 2)) == pytest.approx(np.sqrt(np.mean(b ** 2)), rel=0.03)


def test_a_bus_zeroing_effect_silences_and_none_restores(tmp_path):
    raw, _ = run_disk(tmp_path, '''
        import c_cc
        c_uvo.start()
        c_uvo.send_wire("k0")
        c_uvo.send_wire("v200w0f440l1")
        time.sleep(0.4)
        prog = c_cc.compile(%r)
        c_cc.effect(prog, "process", 0)
        time.sleep(0.4)
        c_cc.effect(None)
        time.sleep(0.4)
        c_uvo.send_wire("v200l0")
        time.sleep(0.1)
    ''' % ZERO_BUS)
    x = read_raw(tmp_path, raw)[:, 0]
    start = np.nonzero(np.abs(x) > 0)[0][0]
    quarter = int(0.1 * RATE)
    before = x[start + quarter:start + 3 * quarter]
    during = x[start + int(0.5 * RATE):start + int(0.7 * RATE)]
    after = x[start + int(0.9 * RATE):start + int(1.1 * RATE)]
    assert np.abs(before).max() > 1000
    assert np.abs(during).max() == 0
    assert np.abs(after).max() > 1000


def test_an_effect_bound_before_the_start_runs_from_it(tmp_path):
    raw, out = run_disk(tmp_path, '''
        import c_cc
        prog = c_cc.compile(%r)
        c_cc.effect(prog, "process", 0)
        c_uvo.start()
        print(c_cc.effect_stats()[0])
        c_uvo.send_wire("k0")
        c_uvo.send_wire("v200w0f440l1")
        blocks = c_uvo.blocks()
        while c_uvo.blocks() < blocks + 100:
            time.sleep(0.01)
        c_uvo.send_wire("v200l0")
        enabled, runs, error = c_cc.effect_stats()
        print(enabled, runs >= 100, error)
    ''' % ZERO_BUS)
    assert out.split() == ['True', 'True', 'True', 'None']
    x = read_raw(tmp_path, raw)[:, 0]
    assert len(x) > 100 * 64 and np.abs(x).max() == 0   # the sine never got past the effect


SLOW = ('int render(int *b, int n, int *p) { int s = 0; for (int i = 0; i < 300000; i++) s += i;'
        ' for (int i = 0; i < n; i++) b[i] = s & 255; return 0; }')


def test_a_slow_oscillator_is_stopped_within_its_first_block(tmp_path):
    # Within its own run budget, but far past what one block leaves the compiled slots:
    # sixteen voices of it would hold the audio thread for most of a second a block.
    _, out = run_disk(tmp_path, '''
        import c_cc
        c_uvo.start()
        prog = c_cc.compile(%r)
        c_cc.osc(prog, "render", 0)
        for v in range(16):
            c_uvo.send_wire("v%%dw21p0a0.1n%%dl1Z" %% (200 + v, 48 + v))
        blocks = c_uvo.blocks()
        while c_uvo.blocks() < blocks + 50:
            time.sleep(0.01)
        print(c_cc.osc_stats(0))
    ''' % SLOW)
    assert out.strip() == "(False, 1, 'ran too long (a loop that never ends?)')"


def test_the_vowel_voice_sings_at_its_note(tmp_path):
    raw, out = run_disk(tmp_path, '''
        import c_cc, cc
        c_uvo.start()
        c_uvo.send_wire("k0")
        prog = c_cc.compile(cc.VOWELS)
        c_cc.osc(prog, "render", 0)
        c_uvo.send_wire("v200w21p0n57l1")
        time.sleep(1.0)
        c_uvo.send_wire("v200l0")
        time.sleep(0.1)
        print(c_cc.osc_stats(0))
    ''')
    assert out.startswith('(True, ')
    x = sounding(read_raw(tmp_path, raw)[:, 0])[:RATE // 2]
    assert np.abs(x).max() > 500
    # The pitch is the period of the bursts: the autocorrelation's strongest lag.
    c = np.correlate(x, x, 'full')[len(x) - 1:]
    lo, hi = RATE // 1000, RATE // 60
    lag = lo + int(np.argmax(c[lo:hi]))
    assert RATE / lag == pytest.approx(220, rel=0.02)


# ---------------------------------------------------------------------------
# The cc front end


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(tmp_path))
    monkeypatch.chdir(tmp_path)
    yield tmp_path
    for slot in range(c_cc.SLOTS):
        cc.osc_off(slot)
    cc.effect_off()


def test_examples_are_written_once(home):
    assert cc.examples() == fs.root() + 'examples'
    names = sorted(os.listdir(home / 'examples'))
    assert names == ['effect.c', 'osc.c', 'shader.c']
    assert (home / 'examples' / 'osc.c').read_text() == cc.VOWELS
    os.remove(home / 'examples' / 'osc.c')
    (home / 'examples' / 'effect.c').write_text('mine')
    assert cc.examples() == fs.root() + 'examples'
    assert sorted(os.listdir(home / 'examples')) == ['effect.c', 'shader.c']
    assert (home / 'examples' / 'effect.c').read_text() == 'mine'
    assert cc.example('osc.c') == os.path.join(fs.root() + 'examples', 'osc.c')
    assert (home / 'examples' / 'osc.c').read_text() == cc.VOWELS


def test_a_start_killed_while_writing_the_examples_leaves_them_whole_later(home):
    # The kill lands half way through the second file's text.
    code = textwrap.dedent('''
        import os, signal
        import cc, fs
        real_open, opened = fs.writing.open, []

        class Half:
            def __init__(self, f):
                self.f = f
            def write(self, data):
                if len(opened) == 2:
                    self.f.write(data[:len(data) // 2])
                    self.f.flush()
                    os.kill(os.getpid(), signal.SIGKILL)
                return self.f.write(data)
            def __getattr__(self, name):
                return getattr(self.f, name)

        def killing_open(self):
            opened.append(self.path)
            return Half(real_open(self))
        fs.writing.open = fs.writing.__enter__ = killing_open
        cc.examples()
    ''')
    p = subprocess.run([sys.executable, '-c', code], cwd=home, env=dict(os.environ), timeout=60)
    assert p.returncode == -signal.SIGKILL
    assert cc.examples() == str(home / 'examples')
    for name, text in cc.EXAMPLES:
        assert (home / 'examples' / name).read_text() == text


def test_examples_go_to_the_storage_folder_from_any_current_folder(home, monkeypatch):
    elsewhere = home / 'elsewhere'
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    assert cc.example('osc.c') == str(home / 'examples' / 'osc.c')
    assert cc.examples() == str(home / 'examples')
    assert os.listdir(elsewhere) == []


def test_examples_never_raise(home):
    (home / 'blocked').write_text('')
    old = cc.EXAMPLES_DIR
    try:
        cc.EXAMPLES_DIR = 'blocked/examples'
        assert cc.examples() is None
    finally:
        cc.EXAMPLES_DIR = old


def test_ensure_and_stamp(home):
    assert cc.ensure('a.c', 'x') is True
    assert cc.ensure('a.c', 'y') is False
    assert (home / 'a.c').read_text() == 'x'
    assert cc.stamp('a.c')[0] == 1
    assert cc.stamp('missing.c') is None


@pytest.mark.parametrize('name, text, symbol', [
    ('osc.c', cc.VOWELS, 'render'), ('shader.c', cc.SHADER, 'shade'),
    ('effect.c', cc.EFFECT, 'process'), ('OSC', cc.OSC, 'render')])
def test_the_examples_compile(name, text, symbol):
    p = cc.compile(text)
    assert symbol in p.symbols()
    p.close()


def test_osc_writes_the_simple_oscillator_and_keeps_the_old_on_errors(home):
    p = cc.osc()
    assert (home / 'osc.c').read_text() == cc.OSC
    assert c_cc.osc_stats(0)[0] is True
    (home / 'osc.c').write_text('int render(int *b, int n, int *p) {\n  return 0\n}\n')
    with pytest.raises(ValueError) as e:
        cc.osc()
    assert str(e.value) == "osc.c: line 3: expected ';', got '}'"
    assert c_cc.osc_stats(0)[0] is True
    assert p.size()[0] > 0  # the old program is still open
    with pytest.raises(FileNotFoundError):
        cc.load('missing.c')


@pytest.mark.parametrize('data, error', [
    (b'// caf\xe9\nint f() { return 1; }\n', 'bad.c: line 1: byte 0xE9 is not UTF-8 text'),
    (b'int f() {\r\r  return 1\xff;\r}\r', 'bad.c: line 3: byte 0xFF is not UTF-8 text'),
    (b'int f() {\r\n\r\n  return 1\r\n}\r\n', "bad.c: line 4: expected ';', got '}'"),
    (b'int f() {\r\r  return 1\r}\r', "bad.c: line 4: expected ';', got '}'"),
    (b'// one\r/* two\r three */\rint f() {\r  return 1\r}', "bad.c: line 6: expected ';', got '}'"),
], ids=['latin1-byte', 'latin1-after-cr-lines', 'crlf-lines', 'cr-only-lines', 'cr-only-comments'])
def test_load_says_which_file_and_line(home, data, error):
    (home / 'bad.c').write_bytes(data)
    with pytest.raises(ValueError) as e:
        cc.load('bad.c')
    assert str(e.value) == error


def test_effect_binds_and_replaces(home):
    first = cc.effect()
    assert (home / 'effect.c').read_text() == cc.EFFECT
    second = cc.effect()
    with pytest.raises(ValueError):
        first.call('process', bytearray(8), 1, 2)  # replaced, so closed
    assert second.call('process', bytearray(8), 1, 2) == 0
    cc.effect_off()
    assert cc.effect_stats()[0] is False


def png(path, w, h, rgb565):
    """A PNG of RGB565 pixels."""
    rows = b''
    for y in range(h):
        rows += b'\0'
        for v in rgb565[y * w:(y + 1) * w]:
            rows += bytes((((v >> 11) & 31) * 255 // 31, ((v >> 5) & 63) * 255 // 63, (v & 31) * 255 // 31))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def test_the_shader_draws_its_picture(tmp_path):
    w, h = 96, 64
    px = array.array('H', [0] * (w * h))
    knobs = array.array('i', [500, 300, 0, 0, 0xFD20])
    p = cc.compile(cc.SHADER)
    assert p.call('shade', px, w, h, 2 * w, 1200, knobs) == 0
    p.close()
    out = tmp_path / 'cc_shader.png'
    png(out, w, h, px)
    assert out.read_bytes() == open(os.path.join(GOLDEN, 'cc_shader.png'), 'rb').read()


# ---------------------------------------------------------------------------
# Patches and voices through the synth layer

@pytest.mark.parametrize('args, settings, text', [
    ((), {}, 'v0w21A5,1,300,0.7,400,0p0Z'),
    ((2,), {}, 'v0w21A5,1,300,0.7,400,0p2Z'),
    ((), {'bp0': '400,1,1500,0.8,1800,0'}, 'v0w21A400,1,1500,0.8,1800,0p0Z'),
    ((3,), {'filter_freq': 400, 'wave': 0}, 'v0w0F400A5,1,300,0.7,400,0p3Z'),
])
def test_patch_sets_the_custom_wave_on_top_of_the_settings(args, settings, text):
    assert cc.patch(*args, **settings) == text


def test_a_voice_plays_the_slots_program_on_several_notes(tmp_path):
    raw, out = run_disk(tmp_path, '''
        import cc, synth
        open(%r, "w").write(%r)
        c_uvo.start()
        c_uvo.send_wire("k0")
        cc.osc(%r)
        v = cc.voice(tag="choir")
        print(v.polyphony, v.tag)
        v.send(note=69, vel=1)
        time.sleep(0.6)
        v.send(note=76, vel=1)
        time.sleep(0.6)
        v.all_off()
        time.sleep(0.6)
        print(cc.osc_stats(0))
    ''' % (str(tmp_path / 'sine.c'), SINE, str(tmp_path / 'sine.c')))
    lines = out.splitlines()
    assert lines[0] == '4 choir'
    assert lines[-1].startswith('(True, ')
    x = read_raw(tmp_path, raw)[:, 0]
    start = np.nonzero(np.abs(x) > 0)[0][0]
    one = x[start + RATE // 10:start + RATE // 2]
    assert frequency(one) == pytest.approx(440, abs=0.5)
    two = x[start + int(0.7 * RATE):start + int(1.1 * RATE)]
    spectrum = np.abs(np.fft.rfft(two * np.hanning(len(two))))
    hz = np.fft.rfftfreq(len(two), 1 / RATE)
    peaks = sorted(hz[np.argsort(spectrum)[-40:]])
    assert any(abs(f - 440) < 5 for f in peaks) and any(abs(f - 659.3) < 5 for f in peaks)
    # all_off released both notes: the amplitude envelope's 0.4 s release runs out
    assert np.abs(x[start + int(1.65 * RATE):start + int(1.75 * RATE)]).max() == 0
