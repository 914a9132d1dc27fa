"""The audio view: how far the scrolling views move for the blocks played,
how it sheds work when frames run late, the auto-gain, the drawn columns,
and a 440 Hz tone seen end to end on the disk driver."""
import os
import subprocess
import sys
import textwrap

import pytest
import surfer
import ui

from uiharness import fw  # noqa: F401 (fixture)

VORPA = sys.executable


@pytest.fixture
def view(fw):
    sys.modules.pop('audioview', None)
    ui.start('audioview')
    mod = sys.modules['audioview']
    yield mod, mod.app
    sys.modules.pop('audioview', None)


def test_pixel_debt_crosses_the_width_in_ten_seconds(view):
    mod, app = view
    assert (app.W, app.block, app.rate) == (1024, 64, 44100)
    app.view = mod.V_WAVE
    assert app.per_block == pytest.approx(0.1486, abs=0.0005)
    assert app.owe(1) == 0 and app.acc == pytest.approx(app.per_block)   # the fraction stays owed
    app.acc = 0.0
    blocks_10s = 10 * 44100 / 64
    per_frame = blocks_10s / 600                  # 60 frames a second for 10 s
    moved = sum(app.owe(per_frame) for _ in range(600))
    assert abs(moved - 1024) <= 1


@pytest.mark.parametrize('seconds, moved, acc_left', [
    (1.0, 102, True),       # a second of blocks is a tenth of the width
    (3.0, 256, False),      # longer stalls stop at a quarter, the rest dropped
    (60.0, 256, False),
])
def test_a_stall_moves_at_most_a_quarter_of_the_width(view, seconds, moved, acc_left):
    mod, app = view
    app.view = mod.V_GRAM
    assert app.owe(seconds * 44100 / 64) == moved
    assert (app.acc > 0) == acc_left


def test_both_panes_sit_between_the_tabs_and_the_task_bar(view):
    mod, app = view
    tops = [layer.y_pos for layer in app.layers]
    assert tops[0] >= mod.TAB_H and tops[1] >= tops[0] + app.pane_h
    assert tops[1] + app.pane_h <= ui.APP_H


def run_frames(fw, app, n, ms):
    for _ in range(n):
        fw.clock.advance(ms)
        app.frame()


def test_load_control_lowers_detail_then_draws_less_often_and_recovers(fw, view):
    mod, app = view
    run_frames(fw, app, 1, 16)
    assert (app.detail, app.every) == (1.0, 1)
    run_frames(fw, app, 4, 50)                    # four late frames: not yet
    assert app.detail == 1.0
    run_frames(fw, app, 1, 50)
    assert app.detail == pytest.approx(0.7)
    run_frames(fw, app, 5, 50)
    assert app.detail == pytest.approx(0.49)
    app.detail = mod.MIN_DETAIL
    everies = []
    for _ in range(7):                            # five late drawn frames per step
        run_frames(fw, app, 5 * app.every, 50)
        everies.append(app.every)
    assert everies == [2, 3, 4, 5, 6, 7, 8]
    run_frames(fw, app, 80, 50)
    assert app.every == 8 and app.detail == mod.MIN_DETAIL
    run_frames(fw, app, 200, 16)                  # on time again: every first, then detail
    assert app.every == 1 and app.detail > mod.MIN_DETAIL
    run_frames(fw, app, 100, 16)
    assert app.detail == 1.0
    assert app.status_line.endswith('d1.00')


def test_gain_decays_on_silence_and_the_scale_stops_at_the_floor(view):
    mod, app = view
    app.scale_to(0.8)
    assert app.gain == 0.8
    scales = []
    for _ in range(300):
        before = app.gain
        scales.append(app.scale_to(0.0))
        assert app.gain == pytest.approx(0.985 * before)
    floor = (app.mid - 2) / 0.05
    first_floor = next(i for i, s in enumerate(scales) if s == floor)
    assert all(a < b for a, b in zip(scales[:first_floor], scales[1:first_floor]))
    assert scales[first_floor:] == [floor] * (300 - first_floor)
    assert app.gain < 0.05


@pytest.mark.parametrize('i, colour', [
    (0, (0, 0, 0)), (10, (246, 0, 0)), (11, (255, 16, 0)), (20, (255, 238, 0)),
    (21, (255, 255, 8)), (31, (255, 255, 255)),
])
def test_hot_colours(view, i, colour):
    mod, _ = view
    assert len(mod.HOT) == 32 and mod.HOT[i] == colour


def rgb565(c):
    return surfer.rgb(*c)


def pixel(img, x, y):
    mv = memoryview(img)
    i = y * img.stride + 2 * x
    return mv[i] | mv[i + 1] << 8


def test_wave_and_spectrogram_write_columns_at_the_cursor(view, monkeypatch):
    mod, app = view
    monkeypatch.setattr(mod.c_uvo, 'levels', lambda: (0.25, 0.0))
    monkeypatch.setattr(mod.c_uvo, 'spectrum', lambda n: ([255] + [0] * (n - 1), [128] * n))
    app.choose_view(mod.V_WAVE)
    app.gain = 0.5                                # a bar half the pane's height
    app.cursor = app.W - 2                        # the strip wraps round the image
    app.draw(4)
    assert app.cursor == 2
    left, right = app.images
    for x in (app.W - 2, app.W - 1, 0, 1):
        assert pixel(left, x, app.mid) == rgb565(mod.TRACES[0])
        assert pixel(left, x, 2) == rgb565(mod.PANE)
        assert pixel(right, x, app.mid) == rgb565(mod.GRID)      # silent: only the grid line
    assert pixel(left, 2, app.mid) == rgb565(mod.GRID)            # past the strip: untouched
    app.choose_view(mod.V_GRAM)
    app.detail = 1.0
    app.draw(3)
    assert app.cursor == 3
    assert pixel(left, 1, app.pane_h - 1) == rgb565(mod.HOT[31])  # low bin at the bottom, full
    assert pixel(left, 1, app.pane_h // 2) == rgb565(mod.HOT[0])
    assert pixel(right, 1, app.pane_h // 2) == rgb565(mod.HOT[16])
    assert pixel(left, 3, app.pane_h - 1) == rgb565(mod.PANE)


class BurstEngine:
    """The engine as a sound device drives it: a burst of blocks every callback, each
    block a little after the one before, so a frame may read the block count in the
    middle of a burst. levels() follows the taps: the peaks since the last read (a
    steady tone's peak once a block came, zeros when none did)."""

    def __init__(self, burst, period_ms, peak, lag_ms=0.3):
        self.burst, self.period, self.peak, self.lag = burst, period_ms, peak, lag_ms
        self.t = 0.0
        self.read = 0

    def rendered(self, t):
        k, into = divmod(t, self.period)
        return int(k) * self.burst + min(self.burst, int(into / 0.125) + 1)

    def blocks(self):
        return self.rendered(self.t)

    def levels(self):
        n = self.rendered(self.t + self.lag)   # read a little later than the count
        came, self.read = n > self.read, n
        return (self.peak, self.peak) if came else (0.0, 0.0)


def bar_height(app, img, x):
    trace = rgb565(app_module().TRACES[0])
    return sum(pixel(img, x, y) == trace for y in range(app.pane_h))


def app_module():
    return sys.modules['audioview']


@pytest.mark.parametrize('burst, period_ms, frame_ms', [
    (16, 23.22, 16.67),     # 1024-frame callbacks at 60 frames a second
    (32, 46.4, 16.67),      # 2048-frame callbacks
    (8, 11.61, 6.94),       # 512-frame callbacks at 144 frames a second
])
def test_a_steady_tone_draws_a_steady_wave_trace(view, monkeypatch, burst, period_ms, frame_ms):
    mod, app = view
    engine = BurstEngine(burst, period_ms, 0.3)
    monkeypatch.setattr(mod.c_uvo, 'blocks', engine.blocks)
    monkeypatch.setattr(mod.c_uvo, 'levels', engine.levels)
    app.choose_view(mod.V_WAVE)
    app.last_blocks = engine.blocks()
    app.gain = 0.3
    frames = 0
    while app.cursor < 400 or frames < 50:
        engine.t += frame_ms
        app.frame()
        frames += 1
    heights = [bar_height(app, app.images[0], x) for x in range(app.cursor)]
    assert min(heights) > 0
    assert max(heights) - min(heights) <= 2, heights


@pytest.mark.parametrize('erase_redraw', [False, True])
def test_spectrum_outline_is_drawn_and_the_previous_one_erased(view, monkeypatch, erase_redraw):
    mod, app = view
    spectra = [([255] + [0] * 63, [0] * 64), ([0] * 63 + [255], [0] * 64)]
    monkeypatch.setattr(mod.c_uvo, 'spectrum', lambda n: spectra[0])
    app.choose_view(mod.V_SPECTRUM)
    app.erase_redraw = erase_redraw
    app.draw(0)
    left, right = app.images
    bottom, top, bar = app.pane_h - 1, 1, app.W // 64     # a full bar reaches row 1
    trace, pane = rgb565(mod.TRACES[0]), rgb565(mod.PANE)
    for x, y in [(0, bottom), (0, top + 5), (5, top), (bar, top), (bar, bottom - 3), (bar + 5, bottom),
                 (app.W - 1, bottom)]:
        assert pixel(left, x, y) == trace, (x, y)
    assert pixel(left, 5, top + 1) == pane and pixel(left, bar + 1, top) == pane
    assert pixel(right, 5, bottom) == rgb565(mod.TRACES[1]) and pixel(right, 5, top) == pane
    spectra[0] = spectra[1]                               # the peak moves to the last bar
    app.draw(0)
    for x, y in [(0, top + 5), (5, top), (bar, top)]:
        assert pixel(left, x, y) == pane, (x, y)
    assert pixel(left, 5, app.mid) == rgb565(mod.GRID)
    assert pixel(left, app.W - 5, top) == trace and pixel(left, app.W - 1, top + 5) == trace


def test_no_engine_module_says_so(fw, monkeypatch):
    monkeypatch.setitem(sys.modules, 'c_uvo', None)
    sys.modules.pop('audioview', None)
    ui.start('audioview')
    app = sys.modules['audioview'].app
    for _ in range(3):
        fw.clock.advance(16)
        app.frame()
    assert app.status_line == 'no UVO in this build'
    sys.modules.pop('audioview', None)


E2E = '''
import json, surfer, ui, c_uvo, time
surfer.init(ui.W, ui.H)
surfer.frame_rate(60)
c_uvo.start()
c_uvo.send_wire("k0")
c_uvo.send_wire("v100w0f440l1")
import audioview
app = audioview.app
peaks = []
for v in range(4):
    app.tabs.value = v
    app.choose_view(v)
    for _ in range(45):
        surfer.tick()
        ui.tick()
    if v == audioview.V_SPECTRUM:
        xs, ys, ws, hs = app.outline[0]
        n = (len(xs) - 1) // 2
        tops = ys[n + 1:]                    # the bars' level runs follow the joints
        peaks = [len(tops), tops.index(min(tops))]
    if SHOTS:
        surfer.screenshot(SHOTS + '/audioview-%d.ppm' % v)
print(json.dumps({'peak': peaks, 'status': app.status_line, 'cursor': app.cursor}))
'''


def test_a_440_hz_tone_peaks_in_its_spectrum_bin(tmp_path):
    env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='disk',
               SDL_DISKAUDIOFILE=str(tmp_path / 'out.raw'), SDL_DISKAUDIOFILEIN=os.devnull,
               VORPA_HOME=str(tmp_path))
    shots = os.environ.get('AUDIOVIEW_SHOTS', '')
    code = 'SHOTS = %r\n' % shots + textwrap.dedent(E2E)
    p = subprocess.run([VORPA, '-c', code], capture_output=True, text=True, env=env, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    import json
    out = json.loads(p.stdout.strip().splitlines()[-1])
    bins, peak = out['peak']
    assert bins == 64
    width = 22050 / bins
    assert peak * width <= 440 < (peak + 1) * width
    assert ' blk/s ' in out['status']
    assert out['cursor'] > 0               # the spectrogram scrolled
