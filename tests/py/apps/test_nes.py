"""The NES console from Python: the c_nes module's functions and texts, its pacing, its
sound through the synthesizer's external input, and the NES app."""
import os
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import c_nes
import uvo
from surfer_scene import pixel, widen
from uiharness import fw, press, step  # noqa: F401
from test_audio_disk import frequency, read_raw

ROMS = os.path.join(os.path.dirname(sys.executable), 'nes_roms')
TONE = os.path.join(ROMS, 'tone.nes')
HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))


def rom(name='tone.nes'):
    with open(os.path.join(ROMS, name), 'rb') as f:
        return f.read()


class Img(bytearray):
    """An image stand-in: a writable buffer with the attributes frame() reads."""
    format, w, h, stride = 0, 256, 224, 512

    def __init__(self, n=512 * 224, **kw):
        super().__init__(n)
        self.flushes = 0
        for k, v in kw.items():
            setattr(self, k, v)

    def flush(self):
        self.flushes += 1


@pytest.fixture(autouse=True)
def stopped():
    c_nes.stop()
    yield
    c_nes.stop()


@pytest.mark.parametrize('call, error, text', [
    (lambda: c_nes.start(12), TypeError, None),
    (lambda: c_nes.start(b'NES'), ValueError, 'not a ROM (too short)'),
    (lambda: c_nes.start(b'XES\x1a' + bytes(30)), ValueError, 'not an iNES ROM (bad magic)'),
    (lambda: c_nes.start(b'NES\x1a' + bytes(12)), ValueError, 'ROM has no PRG banks'),
    (lambda: c_nes.start(rom()[:5000]), ValueError, 'ROM image truncated'),
    # NES 2.0 exponent sizes of 2^0 * 3 and 2^0 * 1 bytes
    (lambda: c_nes.start(b'NES\x1a\x01\x00\x00\x08\x00\x0f' + bytes(6) + bytes(3)), ValueError,
     'ROM PRG size not a multiple of 8 KB'),
    (lambda: c_nes.start(b'NES\x1a\x00\x00\x00\x08\x00\x0f' + bytes(6) + bytes(1)), ValueError,
     'ROM PRG size not a multiple of 8 KB'),
    (lambda: c_nes.start(rom(), True, 1 << 70), OverflowError, None),
    (lambda: c_nes.start(rom(), True, 'pal'), TypeError, None),
    (lambda: c_nes.start(rom(), audio=False), TypeError, None),
    (lambda: c_nes.frame(b'x' * 114688), TypeError, None),
    (lambda: c_nes.frame(Img(format=1)), ValueError, 'nes needs an RGB565 image'),
    (lambda: c_nes.frame(Img(w=255)), ValueError, 'image smaller than 256x224'),
    (lambda: c_nes.frame(Img(h=223)), ValueError, 'image smaller than 256x224'),
    (lambda: c_nes.frame(Img(stride=510)), ValueError, 'image buffer too small'),
    (lambda: c_nes.frame(Img(512 * 224 - 1)), ValueError, 'image buffer too small'),
    (lambda: c_nes.frame(Img(stride=1 << 62)), ValueError, 'image buffer too small'),
    (lambda: c_nes.frame(Img(w=1 << 64)), OverflowError, None),
    (lambda: c_nes.pad('x'), TypeError, None),
    (lambda: c_nes.audio_osc('x'), TypeError, None),
    (lambda: c_nes.audio_osc(0.5), TypeError, None),
])
def test_errors(call, error, text):
    with pytest.raises(error) as e:
        call()
    if text is not None:
        assert str(e.value) == text
    assert not c_nes.running()


def test_functions_and_constants():
    assert (c_nes.TV_AUTO, c_nes.TV_NTSC, c_nes.TV_PAL, c_nes.W, c_nes.H) == (0, 1, 2, 256, 224)
    assert [c_nes.A, c_nes.B, c_nes.SELECT, c_nes.START, c_nes.UP, c_nes.DOWN, c_nes.LEFT,
            c_nes.RIGHT] == [1 << i for i in range(8)]
    assert c_nes.apu_state() == (0.0, 0, 0, 0.0, 0, 0, 0.0, 0, 0.0, 0, 0, 0)
    c_nes.start(bytearray(rom()), True, c_nes.TV_PAL)
    assert c_nes.running() and c_nes.is_pal() and abs(c_nes.fps() - 50.007) < 1e-3
    c_nes.start(memoryview(rom()), False, 3)
    assert not c_nes.is_pal() and abs(c_nes.fps() - 60.0988) < 1e-3
    assert c_nes.audio_osc(5) == c_nes.audio_osc(-1)
    img = Img()
    c_nes.pad(0x1FF)
    c_nes.reset()
    for _ in range(20):
        assert c_nes.frame(img)
        time.sleep(0.02)
    assert c_nes.frames() >= 10
    assert c_nes.frame(Img(600 * 300, w=300, h=300, stride=600))
    st = c_nes.apu_state()
    assert abs(st[0] - 440.4) < 0.1 and st[1:3] == (15, 8)
    assert len(c_nes.profile()) == 5 and c_nes.profile()[:3] == (0, 0, 0)
    assert c_nes.apu_rendered() == 0  # audio off
    c_nes.stop()
    assert not c_nes.running()
    assert c_nes.apu_state()[0] == 0.0


def test_frame_on_a_stopped_machine_flushes():
    img = Img()
    # clock pacing: a frame is due after a long pause, none right after
    time.sleep(0.05)
    assert c_nes.frame(img) is False
    assert c_nes.frame(img) is True
    assert img.flushes == 2


def test_unprimed_runs_one_frame_per_call():
    c_nes.start(rom())
    img = Img()
    for i in range(1, 3):
        assert c_nes.frame(img)
        assert c_nes.frames() == i
        assert c_nes.audio_level() == 733 * i
    assert c_nes.apu_rendered() == 2 * 733
    for _ in range(20):
        c_nes.frame(img)
        assert c_nes.audio_level() <= 8191


RING_RESTART = r'''
import sys, time
import c_nes
rom = open(sys.argv[1], 'rb').read()

class Img(bytearray):
    format, w, h, stride = 0, 256, 224, 512
    def flush(self):
        pass

img = Img(512 * 224)
c_nes.start(rom)
t0 = time.monotonic()
while c_nes.audio_level() < 8191 and time.monotonic() - t0 < 20:
    c_nes.frame(img)
    time.sleep(0.01)   # nothing takes from the ring: the clock paces the frames
held = c_nes.audio_level()
c_nes.stop()
c_nes.start(rom)
c_nes.frame(img)
print(held, c_nes.audio_level())
'''


def test_a_restart_empties_a_full_ring_that_nothing_reads():
    # A process of its own: no synthesizer was ever started there to read the ring.
    p = subprocess.run([sys.executable, '-c', RING_RESTART, os.path.join(ROMS, 'tone.nes')],
                       capture_output=True, text=True, timeout=90)
    assert p.returncode == 0, p.stdout + p.stderr
    assert p.stdout.split() == ['8191', '733']


def test_clock_paces_without_audio():
    c_nes.start(rom(), False)
    img = Img()
    c_nes.frame(img)
    start = c_nes.frames()
    t0 = time.monotonic()
    while time.monotonic() - t0 < 2.0:
        c_nes.frame(img)
        time.sleep(0.004)
    assert abs(c_nes.frames() - start - 120) <= 4


def run_disk(tmp_path, code):
    out = tmp_path / 'out.raw'
    env = dict(os.environ, SDL_AUDIODRIVER='disk', SDL_DISKAUDIOFILE=str(out),
               SDL_DISKAUDIOFILEIN=os.devnull)
    p = subprocess.run([sys.executable, '-c', textwrap.dedent(code)], capture_output=True,
                       text=True, env=env, timeout=90)
    assert p.returncode == 0, p.stdout + p.stderr
    return out, p.stdout


def test_console_sound_through_the_synthesizer(tmp_path):
    out, text = run_disk(tmp_path, '''
        import c_uvo, c_nes, time
        c_uvo.start()
        c_uvo.send_wire('v900w14l1Z')
        c_nes.start(open(%r, 'rb').read())
        class Img(bytearray):
            format, w, h, stride = 0, 256, 224, 512
            def flush(self): pass
        img = Img(512 * 224)
        c_nes.frame(img)
        f0, t0 = c_nes.frames(), time.monotonic()
        while time.monotonic() - t0 < 3:
            c_nes.frame(img)
            time.sleep(0.005)
        print(c_nes.audio_osc(0), (c_nes.frames() - f0) / (time.monotonic() - t0), c_nes.audio_taken())
    ''' % TONE)
    osc, rate, taken = text.split()
    assert osc == 'True' and int(taken) > 44100
    assert abs(float(rate) - 60.1) < 1.5
    x = read_raw(tmp_path, out)[:, 0]
    x = x[len(x) // 3:]
    assert np.abs(x).max() > 500
    assert abs(frequency(x) - 440.4) < 1.0


# -- the app ---------------------------------------------------------------------------------

class Recorder:
    """A synth-layer stand-in: a group whose oscillators record what they are sent, after
    the real keyword builder accepts it."""

    uvo = uvo

    def __init__(self):
        self.sent = []
        self.calls = []

    def Group(self, name):
        rec = self

        class G:
            def Oscs(self, n):
                return self

            def send(self, i, **kw):
                uvo.message(synth=17, osc=i, **kw)   # raises on a keyword it does not know
                rec.sent.append((i, kw))

            def mute(self):
                rec.calls.append('mute')

            def unmute(self):
                rec.calls.append('unmute')

            def release(self):
                rec.calls.append('release')
        return G()


@pytest.fixture
def app_env(fw, monkeypatch):
    rec = Recorder()
    monkeypatch.setitem(sys.modules, 'synth', rec)
    sys.modules.pop('nes', None)
    import nes
    fw.nes_module = nes
    fw.rec = rec
    yield fw
    sys.modules.pop('nes', None)


@pytest.mark.parametrize('touches, bits', [
    ([(1, 16, 346)], c_nes.LEFT | c_nes.UP),
    ([(1, 183, 513)], c_nes.RIGHT | c_nes.DOWN),
    ([(1, 100, 430)], 0),
    ([(1, 16 + 60, 346 + 2)], c_nes.UP),
    ([(1, 800, 360)], c_nes.B),
    ([(1, 950, 400)], c_nes.A),
    ([(1, 790, 500)], c_nes.SELECT),
    ([(1, 1007, 523)], c_nes.START),
    ([(1, 1008, 523)], 0),
    ([(1, 16, 346), (2, 950, 400)], c_nes.LEFT | c_nes.UP | c_nes.A),
])
def test_read_pad_touches(app_env, touches, bits):
    assert app_env.nes_module.read_pad(None, (), touches) == bits


def test_read_pad_pad_and_keys(app_env):
    class Pad:
        up = down = left = right = start = select = False
        a, b = True, False
    n = app_env.nes_module
    assert n.read_pad(Pad(), (), ()) == c_nes.B   # the pad's a is the console's B
    Pad.a, Pad.b, Pad.up = False, True, True
    assert n.read_pad(Pad(), (), ()) == c_nes.A | c_nes.UP
    assert n.read_pad(None, ((0, 'C'), (0, 'v')), ()) == c_nes.START | c_nes.SELECT


@pytest.mark.parametrize('name, saved, tv', [
    ('Game (E).nes', None, c_nes.TV_PAL),
    ('Game (E).nes', {'Game (E).nes': 'ntsc'}, c_nes.TV_NTSC),
    ('europe_run.nes', None, c_nes.TV_PAL),
    ('Palace.nes', None, c_nes.TV_PAL),
    ('game.nes', None, c_nes.TV_AUTO),
    ('game.nes', {'game.nes': 'pal'}, c_nes.TV_PAL),
])
def test_tv_choice(app_env, name, saved, tv):
    assert app_env.nes_module.tv_choice(name, saved) == tv


@pytest.mark.parametrize('zoom, w, h, want', [
    (1, 1024, 600, (1, 384, 36 + 155)),
    (2, 1024, 600, (2, 256, 36 + 43)),
    (1, 800, 480, (1, 272, 36 + 95)),
])
def test_place(app_env, zoom, w, h, want):
    assert app_env.nes_module.place(zoom, w, h) == want


def test_mixer_functions(app_env):
    n = app_env.nes_module
    m = n._mix_defaults()
    assert abs(n.cutoff_hz(m, 0) - 20000) < 1e-6
    m['cutoff'][1] = 0.0
    assert abs(n.cutoff_hz(m, 1) - 60) < 1e-9
    assert n.resonance(m, 0) == pytest.approx(0.7)
    m['resonance'][2] = 1.0
    assert n.resonance(m, 2) == pytest.approx(5.0)
    assert n.pitch_factor(m, 0) == 1.0
    m['pitch'][0] = 1.0
    assert n.pitch_factor(m, 0) == pytest.approx(2.0)
    assert n.env_octaves(m, 0, 1000) == 0           # no envelope
    m['envelope'][0] = 1.0
    assert n.env_octaves(m, 0, 1000) == pytest.approx(np.log2(11))   # held under the ceiling
    assert n.env_octaves(m, 0, 12000) == 0          # above the ceiling
    m['envelope'][0] = 0.1
    assert n.env_octaves(m, 0, 60) == pytest.approx(0.65)
    assert n.decay_ms(m, 0) == int(60 + 1800 * 0.16)
    assert n.filter_fields(m, 0, 500)['bp1'] == '0,1,%d,0,10,0' % int(60 + 1800 * 0.16)
    assert 'bp1' not in n.filter_fields(m, 1, 500)
    assert n.amplitude(m, 2, 0) == pytest.approx(1 / 2.3)   # the triangle ignores volume
    assert n.amplitude(m, 0, 15) == pytest.approx(1.0)
    assert n.amplitude(m, 0, 5) == pytest.approx(1 / 3)
    assert n.reattacks(m, 0, 440, 440 * 1.06)
    assert not n.reattacks(m, 0, 440, 441)
    assert n.reattacks(m, 0, 440, 440 / 1.06)
    assert not n.reattacks(m, 1, 440, 880)            # no envelope on channel 1
    assert not n.reattacks(m, 0, 0, 880)


def the_app(fw):
    return fw.nes_module.APP


def test_app_runs_chase_and_lists_it_last(app_env):
    app = the_app(app_env)
    assert app.rom_path == 'chase' and app.builtin
    (app_env.home / 'b.nes').write_bytes(rom())
    (app_env.home / 'a.NES').write_bytes(rom('pads.nes'))
    assert app._entries() == ['a.NES', 'b.nes', 'chase   (built-in)']
    step(app_env, n=5)
    assert c_nes.frames() >= 1


def test_picker_reverts_on_failure(app_env):
    app = the_app(app_env)
    (app_env.home / 'bad.nes').write_bytes(b'NES\x1a' + bytes(40))
    assert not app._load_cart('bad.nes')
    assert app.rom_path == 'chase' and c_nes.running()
    assert app.ui.load_data({}).get('cart') is None
    (app_env.home / 'b.nes').write_bytes(rom())
    assert app._load_cart('b.nes')
    assert app.ui.load_data({})['cart'] == 'b.nes'


def test_a_refused_pick_leaves_the_game_running_and_says_why(app_env):
    app = the_app(app_env)
    (app_env.home / 'bad.nes').write_bytes(b'NES\x1a' + bytes(40))
    for _ in range(200):
        if c_nes.frames() >= 3:
            break
        step(app_env)
        time.sleep(0.005)
    before = c_nes.frames()
    assert before >= 3
    assert not app._load_cart('bad.nes')
    assert app.rom_path == 'chase' and c_nes.running()
    assert c_nes.frames() == before                 # not started again from power-on
    assert app.notice.w > 0 and not app._fail_nodes


def tap(x, y):
    """A press let go before the next frame: only the input queue sees it."""
    import surfer
    surfer._touch(x, y, surfer.TOUCH_DOWN)
    surfer._touch(x, y, surfer.TOUCH_UP)


def test_the_cartridge_list_opens_after_a_broken_first_cartridge(app_env):
    import ui
    (app_env.home / 'a.nes').write_bytes(b'NES\x1a' + bytes(40))   # sorts first
    the_app(app_env).ui.quit()
    sys.modules.pop('nes', None)
    import nes
    app = nes.APP
    assert app.rom_path is None and app._fail_nodes
    tap(ui.W - 200, 50)                              # "cartridges"
    step(app_env, n=2)
    assert app._picker is not None
    entries = app._picker[1]
    tap(ui.W // 2, 80 + 36 + 28 * entries.index('chase   (built-in)') + 8)
    step(app_env, n=2)
    assert app._picker is None and app.rom_path == 'chase' and not app._fail_nodes


def test_a_tap_shorter_than_a_frame_presses_its_button(app_env, monkeypatch):
    nes = app_env.nes_module
    got = []
    monkeypatch.setattr(c_nes, 'pad', got.append)
    for bit, x, y, w, h in nes.BUTTONS:
        del got[:]
        tap(x + w // 2, y + h // 2)
        step(app_env)
        assert got == [bit]
        step(app_env)
        assert got == [bit, 0]                       # held for that one frame
    dx, dy, side = nes.DPAD
    tap(dx + 2, dy + side // 2)
    step(app_env)
    assert got[-1] == c_nes.LEFT


def test_the_touch_controls_are_drawn_where_they_are_read(app_env):
    import surfer
    nes = app_env.nes_module
    step(app_env)
    surfer.tick()
    pad = widen(nes.C_PAD)
    dx, dy, side = nes.DPAD
    cell = side // 3
    for x, y in ((dx + 4, dy + cell + 4), (dx + cell + 4, dy + 4), (dx + side - 4, dy + cell + 4)):
        assert pixel(x, y) == pad, (x, y)
    assert pixel(dx + 4, dy + 4) != pad             # the corners are not part of the cross
    for bit, x, y, w, h in nes.BUTTONS:
        assert pixel(x + 12, y + h // 2) == pad, nes.BUTTON_NAMES[bit]


def test_its_own_icon():
    import _icons
    import surfer
    atlas = surfer.image(_icons.ATLAS)
    try:
        def cell(name):
            i = _icons.INDEX[name]
            x, y, n = (i % _icons.COLS) * 32, (i // _icons.COLS) * 32, 4
            px = memoryview(atlas).cast('B')
            return b''.join(px[(y + r) * atlas.stride + x * n:(y + r) * atlas.stride + (x + 32) * n]
                            for r in range(32))
        assert cell('nes') != cell('solitaire')
    finally:
        atlas.destroy()


def test_run_as_a_main_module_it_runs_until_the_console_stops(tmp_path):
    # 100 frames counted into battery RAM, then the CPU jams: the app quits and the
    # standalone loop with it
    code = bytes([0x78, 0xD8, 0xA9, 0x00, 0x8D, 0x00, 0x60,     # sei cld; $6000 = 0
                  0xAD, 0x02, 0x20, 0x10, 0xFB,                 # wait for vertical blank
                  0xEE, 0x00, 0x60, 0xAD, 0x00, 0x60,           # inc $6000
                  0xC9, 0x64, 0xD0, 0xF1, 0x02])                # until 100, then jam
    prg = bytearray(16384)
    prg[:len(code)] = code
    prg[0x3FFA:] = bytes([0x00, 0xC0] * 3)
    image = b'NES\x1a\x01\x00\x02' + bytes(9) + bytes(prg)
    (tmp_path / 'count.nes').write_bytes(image)
    env = dict(os.environ, VORPA_HOME=str(tmp_path), SDL_VIDEODRIVER='dummy',
               SDL_AUDIODRIVER='dummy')
    p = subprocess.run([sys.executable, '-m', 'nes'], capture_output=True, text=True, env=env,
                       cwd=tmp_path, timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    import zlib
    sav = tmp_path / 'nes' / ('%08x.sav' % zlib.crc32(bytes(prg)))
    assert sav.read_bytes()[0] == 100


def test_p_twice_and_zoom_bounds(app_env):
    app = the_app(app_env)
    pal = c_nes.is_pal()
    for k in range(2):
        press(0, 'p')
        step(app_env)
        assert c_nes.is_pal() == (pal if k else not pal)
    assert app.ui.load_data({})['tv'] == {'chase': 'pal' if pal else 'ntsc'}
    for text, zoom in (('+', 2), ('=', 2), ('-', 1), ('-', 1), ('=', 2)):
        press(0, text)
        step(app_env)
        assert app.zoom == zoom
        assert app.spr.scale == zoom


def test_uvo_mode_sends_nothing_for_an_unchanged_state(app_env):
    app = the_app(app_env)
    app._set_audio('uvo')
    state = (440.0, 15, 8, 0.0, 0, 2, 110.0, 15, 0.0, 0, 0, 0)
    del app_env.rec.sent[:]
    app._apu_to_uvo(state)
    first = list(app_env.rec.sent)
    assert {i for i, _ in first} == {1, 2, 3, 4}
    assert dict(first)[1]['vel'] == app_env.nes_module.PULSE_LVL
    del app_env.rec.sent[:]
    app._apu_to_uvo(tuple(state))
    assert app_env.rec.sent == []
    app._apu_to_uvo((440.0, 0) + state[2:])
    assert app_env.rec.sent == [(1, {'vel': 0})]


def test_quitting_frees_the_picture(app_env):
    app = the_app(app_env)
    step(app_env)
    img = app.img
    app.ui.quit()
    step(app_env)
    with pytest.raises(AttributeError):
        img.w                                       # the image is destroyed


def test_a_console_that_stops_quits(app_env, monkeypatch):
    import ui
    app = the_app(app_env)
    monkeypatch.setattr(c_nes, 'frame', lambda img: False)
    step(app_env)
    assert 'nes' not in ui.running
    assert 'release' in app_env.rec.calls


NESRUN = os.path.join(os.path.dirname(sys.executable), 'tools', 'nesrun')
PAD_UP, PAD_DOWN, PAD_LEFT, PAD_RIGHT = 16, 32, 64, 128   # nesrun's pad bits


@pytest.mark.skipif(not os.path.exists(NESRUN), reason='nesrun is not built')
def test_the_built_in_cartridge_is_one_bank_each_and_its_square_follows_the_pad(tmp_path):
    import nes_fallback
    rom = nes_fallback.ROM
    # iNES: one 16 KB program bank, one 8 KB tile bank, mapper 0, no battery
    assert rom[:4] == b'NES\x1a' and (rom[4], rom[5]) == (1, 1)
    assert rom[6] & 0xF2 == 0 and rom[7] & 0xF0 == 0 and len(rom) == 16 + 16384 + 8192
    (tmp_path / 'chase.nes').write_bytes(rom)

    def square(*pad):
        subprocess.run([NESRUN, str(tmp_path / 'chase.nes'), '--frames', '60', *pad,
                        '--ram', str(tmp_path / 'ram')], check=True, capture_output=True)
        return tuple((tmp_path / 'ram').read_bytes()[:2])   # px, py: the player's square

    x, y = square()
    for bit, dx, dy in ((PAD_RIGHT, 1, 0), (PAD_LEFT, -1, 0), (PAD_DOWN, 0, 1), (PAD_UP, 0, -1)):
        nx, ny = square('--pad', '10:%d' % bit)
        assert ((nx > x) - (nx < x), (ny > y) - (ny < y)) == (dx, dy), bit


def test_mixer_panel_in_uvo_mode(app_env):
    app = the_app(app_env)
    assert not app.mixer_shown
    app._set_audio('uvo')
    assert app.mixer_shown
    assert app.ui.load_data({})['audio'] == 'uvo'
    del app_env.rec.sent[:]
    app._knobs['cutoff', 1].callback(0.0)
    (i, kw), = app_env.rec.sent
    assert i == 2 and kw['filter_freq']['const'] == pytest.approx(60.0)
    assert kw['resonance'] == pytest.approx(0.7) and kw['amp'] == pytest.approx(1.0)
    press(0, '+')
    step(app_env)
    assert app.mixer_shown      # 256 pixels are left at zoom 2: it still fits
    app._set_audio('direct')
    assert not app.mixer_shown
    assert app_env.rec.sent[-1] == (0, {'vel': 1.0})


def test_screenshot(app_env, tmp_path):
    import surfer
    import ui
    app = the_app(app_env)
    app._set_audio('uvo')
    for _ in range(90):
        step(app_env)
        time.sleep(0.01)
    surfer.tick()
    img = surfer.fb_image(0, 0, ui.W, ui.APP_H)
    try:
        (tmp_path / 'nes_app.png').write_bytes(surfer.write_png(img))
    finally:
        img.destroy()
    if os.environ.get('VORPA_SHOTS'):
        (tmp_path / 'nes_app.png').replace(os.environ['VORPA_SHOTS'] + '/nes_app.png')
    assert c_nes.frames() > 10


def test_cartridges_are_found_from_any_current_folder(app_env, monkeypatch):
    app = the_app(app_env)
    (app_env.home / 'b.nes').write_bytes(rom())
    (app_env.home / 'sub').mkdir()
    monkeypatch.chdir(app_env.home / 'sub')        # cd('sub') at the prompt
    assert app._entries()[0] == 'b.nes'
    assert app._load_cart('b.nes') and app.rom_path == 'b.nes'


def test_odd_names_and_unreadable_files(app_env):
    app = the_app(app_env)
    odd = os.fsdecode(b'caf\xe9 (E).nes')
    (app_env.home / odd).write_bytes(rom())
    assert app._load_cart(odd)
    assert c_nes.is_pal()                       # "(e)" in the name
    assert app.ui.subtitle == 'caf\ufffd (E).nes'
    app._open_picker()
    app._close_picker()
    assert not app._start_cart(str(app_env.home / 'missing.nes'))
    assert app.rom_path is None
    step(app_env)                                # a failed app only waits for ^Q


def test_battery_saved_at_exit_under_the_storage_root(tmp_path):
    image = bytearray(rom())
    image[6] |= 2
    (tmp_path / 'bat.nes').write_bytes(bytes(image))
    env = dict(os.environ, VORPA_HOME=str(tmp_path), SDL_AUDIODRIVER='dummy')
    code = 'import c_nes; c_nes.start(open(%r, "rb").read(), False)' % str(tmp_path / 'bat.nes')
    p = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=env,
                       timeout=60)
    assert p.returncode == 0, p.stderr
    import zlib
    crc = zlib.crc32(bytes(image[16:]))
    sav = tmp_path / 'nes' / ('%08x.sav' % crc)
    assert sav.stat().st_size == 8192
    assert not (tmp_path / 'rom.sav').exists()
    # the next save goes beside it and is renamed over it: never through a link put there
    (tmp_path / 'victim').write_bytes(b'mine')
    for name in ('%08x.sav.tmp' % crc, '.%08x.sav.tmp' % crc):
        os.symlink(str(tmp_path / 'victim'), str(tmp_path / 'nes' / name))
    p = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=env,
                       timeout=60)
    assert p.returncode == 0, p.stderr
    assert (tmp_path / 'victim').read_bytes() == b'mine' and sav.stat().st_size == 8192
    assert sorted(n for n in os.listdir(tmp_path / 'nes') if not os.path.islink(tmp_path / 'nes' / n)) \
        == [sav.name]


def test_a_refused_image_leaves_the_running_game_as_it_was():
    c_nes.start(rom(), False)
    img = Img()
    for _ in range(500):                    # paced by the wall clock without audio
        if c_nes.frames() >= 3:
            break
        c_nes.frame(img)
        time.sleep(0.005)
    before = c_nes.frames()
    assert before >= 3
    for bad in (b'NES', b'XES\x1a' + bytes(30), rom()[:5000], b'NES\x1a' + bytes(12)):
        with pytest.raises(ValueError):
            c_nes.start(bad, False)
        # a start zeroes the frame counter: the game was not started again
        assert c_nes.running() and c_nes.frames() == before


@pytest.mark.parametrize('depth', [40, 300], ids=['short path', 'path past 260'])
def test_battery_saved_under_a_deep_storage_folder(tmp_path, depth):
    home = tmp_path / ('d' * 100) / ('e' * 100) / ('f' * 100)
    home = tmp_path / 'h' if depth < 260 else home
    home.mkdir(parents=True)
    image = bytearray(rom())
    image[6] |= 2
    env = dict(os.environ, VORPA_HOME=str(home), SDL_AUDIODRIVER='dummy')
    (tmp_path / 'bat.nes').write_bytes(bytes(image))
    code = 'import c_nes; c_nes.start(open(%r, "rb").read(), False)' % str(tmp_path / 'bat.nes')
    p = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=env,
                       timeout=60)
    assert p.returncode == 0, p.stderr
    import zlib
    sav = home / 'nes' / ('%08x.sav' % zlib.crc32(bytes(image[16:])))
    assert len(str(sav)) >= 260 or depth < 260
    assert sav.stat().st_size == 8192


def test_hook_comes_back_after_an_engine_restart(tmp_path):
    env = dict(os.environ, SDL_AUDIODRIVER='dummy')
    code = textwrap.dedent('''
        import c_uvo, c_nes, time
        c_uvo.start()
        class Img(bytearray):
            format, w, h, stride = 0, 256, 224, 512
            def flush(self): pass
        img = Img(512 * 224)
        c_nes.start(open(%r, 'rb').read())
        def run():
            for _ in range(30):
                c_nes.frame(img)
                time.sleep(0.016)
        run()
        before = c_nes.audio_osc(0)
        c_uvo.audio_in(True)   # restarts the engine with a fresh hook slot
        taken = c_nes.audio_taken()
        run()
        print(before, c_nes.audio_osc(0), c_nes.audio_taken() > taken)
    ''' % TONE)
    p = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=env,
                       timeout=60)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split() == ['True', 'True', 'True']


def test_uvo_mode_sounds_through_the_synth_layer_and_quitting_frees_it(tmp_path):
    """The app under the real synth layer: the tone ROM's 440.4 Hz pulse in "direct" mode,
    then in "uvo" mode on the group's oscillator (an octave up with the pitch knob at its
    top, half as loud with the level knob at half); quitting hands the oscillators back and
    leaves the output silent."""
    home = tmp_path / 'home'
    home.mkdir()
    (home / 'tone.nes').write_bytes(rom())
    out = tmp_path / 'out.raw'
    code = textwrap.dedent('''
        import os, time
        import surfer, ui, synth, c_nes
        surfer.init(ui.W, ui.H)
        ui.UIScreen('repl').present()
        ui.tick()
        ui.start('nes')
        import nes
        app = nes.APP
        spans = []
        def run(settle, s, tick=True):
            # a span of output frames, s seconds long, after settle seconds
            for secs in (settle, s):
                t0 = time.monotonic()
                while time.monotonic() - t0 < secs:
                    if tick:
                        ui.tick()
                    time.sleep(0.01)
                spans.append(os.path.getsize(%r) // 4)
        run(0.8, 1.0)
        app._set_audio('uvo')
        run(0.3, 1.5)
        app.set_mix('pitch', 0, 1.0)
        run(0.3, 1.5)
        app.set_mix('level', 0, 0.5)
        run(0.3, 1.0)
        st = c_nes.apu_state()
        mine = [x for x in synth.owned() if x.tag == 'nes']
        app.ui.quit()
        ui.tick()
        run(0.4, 1.0, tick=False)
        held = [x for x in synth.owned() if x.tag == 'nes']
        print(st[0], st[1], len(mine), len(held), synth.bus_of('nes'), *spans)
    ''' % str(out))
    env = dict(os.environ, SDL_AUDIODRIVER='disk', SDL_DISKAUDIOFILE=str(out),
               SDL_DISKAUDIOFILEIN=os.devnull, VORPA_HOME=str(home))
    p = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=env,
                       timeout=90, cwd=str(home))
    assert p.returncode == 0, p.stdout + p.stderr
    words = p.stdout.split()
    assert float(words[0]) == pytest.approx(440.4, abs=0.5) and int(words[1]) > 0
    assert words[2:5] == ['1', '0', '0']    # one oscillator block, handed back with its bus
    ends = list(map(int, words[5:]))
    x = read_raw(tmp_path, out)[:, 0]
    direct, uvo_mode, octave, half, after = [x[ends[k]:ends[k + 1]] for k in range(0, 10, 2)]
    assert abs(frequency(direct) - 440.4) < 1.0     # the console's own samples
    assert np.abs(uvo_mode).max() > 150
    assert abs(frequency(uvo_mode) - 440.4) < 1.0
    assert abs(frequency(octave) - 880.8) < 2.0
    assert np.abs(half).max() / np.abs(octave).max() == pytest.approx(0.5, abs=0.1)
    assert np.abs(after).max() < 50
